#!/bin/sh
# The download site that scripts/site makes (sh scripts/release --site DIR
# URL), made for http://127.0.0.1:8080, taken as its users' tools and
# browsers take it: served at that address by a small HTTP server, in a
# network and a PID namespace of the check's own, which end with it.
#
#   site_files_check.sh manifests SITE OUTPUT
#       winget's manifests (every version's) and Scoop's validate against
#       those projects' own schemas (tests/schemas); for the newest release,
#       each download that they and the Homebrew formula name is that
#       release's file for the machine, served, with the SHA-256 that
#       SHA256SUMS lists and the file has, holding delay.exe where the
#       manifest says; Scoop's checkver and autoupdate find this release
#       again; the formula, read from the tap and cloned from it over HTTP as
#       brew clones it, is Ruby.
#   site_files_check.sh page SITE OUTPUT
#       index.html in headless Chromium, as a phone (390 px wide) and a
#       desktop (1280 px) show it: every link answers 200 and every #fragment
#       is an element's id; the page requests nothing from elsewhere (what
#       Chromium requested, not what the page's Content-Security-Policy
#       allows), names nothing elsewhere to load and logs no error or
#       warning; on the phone it is no wider than the screen. The whole
#       page's screenshots stay in OUTPUT: phone-390.png, desktop-1280.png.
#
# Each fault is a line "FAILED: ..."; the status is then 1.
set -u
. "$(dirname "$0")/../scripts/lib.sh"
usage="usage: site_files_check.sh manifests|page SITE OUTPUT"

if [ "${1:-}" != --in-namespaces ]; then
	[ $# -eq 3 ] || { echo "$usage" >&2; exit 2; }
	case $1 in
	manifests | page) ;;
	*) echo "$usage" >&2; exit 2 ;;
	esac
	[ -f "$2/index.html" ] || { echo "FAILED: $2 holds no site (no index.html)"; exit 1; }
	[ "$(id -u)" -eq 0 ] || { echo "skipped: the check's namespaces need root"; exit 77; }
	mkdir -p "$3" || exit 1
	# The namespaces end with this shell, as scripts/test-in-chroot's do:
	# setpriv has the kernel kill unshare when this shell ends, and unshare
	# (--kill-child) kills the namespace's first process, and so every other
	# one there (the server, Chromium), when it ends.
	setpriv --pdeathsig KILL sh -c '[ "$PPID" = "$1" ] || exit 1; shift; exec "$@"' - $$ \
		unshare --net --mount --propagation private --pid --fork --mount-proc --kill-child \
		sh "$0" --in-namespaces "$1" "$(realpath "$2")" "$(realpath "$3")" &
	own
	await $!
	exit
fi

# In the namespaces, PID 1 there.
case=$2 site=$3 output=$4
url=http://127.0.0.1:8080
faults=0
fail() { echo "FAILED: $*"; faults=$((faults + 1)); }
# Debian's Python, which has python3-jsonschema (not another that PATH may
# name first, a pyenv's or a virtual environment's).
python=/usr/bin/python3
# Chromium, git and the rest keep their files (HOME, TMPDIR), and Chromium
# its shared memory, in a /dev/shm of the namespace's own, which goes with it
# however the check ends: a short path, as Chromium's sockets there must
# have (108 bytes at most). The namespace reaches no proxy.
mount -t tmpfs -o mode=1777 site-check /dev/shm || exit 1
HOME=/dev/shm/home TMPDIR=/dev/shm/tmp
export HOME TMPDIR
mkdir "$HOME" "$TMPDIR"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_RUNTIME_DIR \
	http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# http_status URL: the server's status for it (000: no answer)
http_status() { curl -s --noproxy '*' --max-time 60 -o /dev/null -w '%{http_code}' "$1"; }
# fetch URL FILE: the body, if the status is 200
fetch() { curl -fsS --noproxy '*' --max-time 60 -o "$2" "$1"; }

ip link set lo up || exit 1
"$python" -m http.server --bind 127.0.0.1 --directory "$site" 8080 >"$tmp/server.log" 2>&1 &
own
for _ in $(seq 300); do
	[ "$(http_status "$url/")" != 200 ] || break
	run sleep 0.1
done
[ "$(http_status "$url/")" = 200 ] || { cat "$tmp/server.log"; echo "FAILED: the HTTP server did not start in 30 s"; exit 1; }
echo "$site served at $url, in a network namespace of the check's own"

# validate WHAT SCHEMA JSON
validate() {
	if "$python" "$top/tests/validate_json.py" "$2" "$3" >"$tmp/faults" 2>&1; then
		echo "$1 validates against ${2#"$top/"}"
	else
		fail "$1 does not validate against ${2#"$top/"}:"
		sed "s|^$3: |  |" "$tmp/faults"
	fi
}

manifests() {
	newest=$(ls "$site/releases" | sort -V | tail -n 1)
	release=releases/$newest
	echo "the newest release: $newest"
	if (cd "$site/$release" && sha256sum --quiet --strict -c SHA256SUMS >"$tmp/sums" 2>&1); then
		echo "$release: every file has the SHA-256 that its SHA256SUMS lists"
	else
		fail "$release: its files and its SHA256SUMS differ:"
		cat "$tmp/sums"
	fi

	# winget: the three manifests of each version, each against the schema
	# of its type and version; the YAML read once, by yq, into JSON.
	installer=
	for folder in "$site"/winget/*/; do
		version=$(basename "$folder")
		mkdir -p "$tmp/winget/$version"
		types= identifiers=
		for manifest in "$folder"*.yaml; do
			name=winget/$version/$(basename "$manifest")
			json=$tmp/$name.json
			yq . "$manifest" >"$json" || { fail "$name is not YAML"; continue; }
			type=$(jq -r '.ManifestType // empty' "$json") schema_version=$(jq -r '.ManifestVersion // empty' "$json")
			[ -n "$type" ] && [ -n "$schema_version" ] || { fail "$name has no ManifestType or ManifestVersion"; continue; }
			schema=$top/tests/schemas/winget/manifest.$type.$schema_version.json
			if [ -f "$schema" ]; then
				validate "$name" "$schema" "$json"
			else
				fail "$name: tests/schemas/winget has no copy of winget's schema for a $type manifest of version $schema_version"
			fi
			[ "$(jq -r .PackageVersion "$json")" = "$version" ] || fail "$name: its PackageVersion is not $version"
			types="$types $type" identifiers="$identifiers $(jq -r '.PackageIdentifier // empty' "$json")"
			[ "$version/$type" != "$newest/installer" ] || installer=$json
		done
		[ "$(printf '%s\n' $types | sort | tr '\n' ' ')" = "defaultLocale installer version " ] ||
			fail "winget/$version holds manifests of the types$types, not one each of version, installer and defaultLocale"
		[ "$(printf '%s\n' $identifiers | sort -u | wc -l)" -eq 1 ] ||
			fail "winget/$version: its manifests name several packages:$identifiers"
	done
	if [ -n "$installer" ]; then
		echo "winget's installers of $newest:"
		jq -r '. as $manifest | .Installers[] | [.Architecture, .InstallerUrl, .InstallerSha256,
			((.NestedInstallerFiles // $manifest.NestedInstallerFiles // [])[] | .RelativeFilePath)] | join("|")' \
			"$installer" >"$tmp/installers"
		windows_downloads winget "$tmp/installers" '\\' x86=x86 x64=x64 arm64=arm64
	else
		fail "winget/$newest holds no installer manifest"
	fi

	# Scoop: the latest release, and how Scoop finds and takes a later one.
	scoop=$site/scoop/delay.json
	validate scoop/delay.json "$top/tests/schemas/scoop/schema.json" "$scoop"
	[ "$(jq -r .version "$scoop")" = "$newest" ] || fail "scoop/delay.json: its version is not $newest"
	bin=$(jq -r '.bin | strings' "$scoop")
	jq -r --arg bin "$bin" '.architecture | to_entries[] |
		[.key, .value.url, .value.hash, ((.value.extract_dir // "") + "/" + $bin)] | join("|")' \
		"$scoop" >"$tmp/architectures"
	echo "Scoop's architectures:"
	windows_downloads Scoop "$tmp/architectures" / 32bit=x86 64bit=x64 arm64=arm64
	before=$faults
	while IFS='|' read -r architecture download _ file; do
		update=$(jq -r --arg architecture "$architecture" --arg bin "$bin" '.autoupdate.architecture[$architecture] // {} |
			[.url, ((.extract_dir // "") + "/" + $bin)] | join("|")' "$scoop" | sed "s/\\\$version/$newest/g")
		[ "$update" = "$download|$file" ] ||
			fail "Scoop's autoupdate for $architecture, given $newest, takes ${update%%|*} and ${update#*|} from it," \
				"where the manifest has $download and $file"
		sums=$(jq -r '.autoupdate.hash.url // empty' "$scoop" | sed -e "s|\\\$baseurl|${download%/*}|" -e "s/\\\$version/$newest/g")
		if [ -z "$sums" ] || ! fetch "$sums" "$tmp/update.sums"; then
			fail "Scoop's autoupdate for $architecture finds no hashes at ${sums:-(no hash.url)}"
		elif [ -z "$(awk -v file="${download##*/}" '$2 == file { print $1 }' "$tmp/update.sums")" ]; then
			fail "Scoop's autoupdate for $architecture: $sums does not list ${download##*/}"
		fi
	done <"$tmp/architectures"
	[ "$faults" -ne "$before" ] ||
		echo "Scoop's autoupdate, given $newest, takes these files again, their hashes from the release's SHA256SUMS"
	checkver=$(jq -r '.checkver.url // empty' "$scoop")
	if [ -n "$checkver" ] && fetch "$checkver" "$tmp/checkver"; then
		# The version is the regex's group: here, that of the source tarball.
		found=$(grep -oP "$(jq -r .checkver.regex "$scoop")" "$tmp/checkver" | head -n 1)
		[ "$found" = "delay-$newest.tar.gz" ] &&
			echo "Scoop's checkver finds $found first at $checkver" ||
			fail "Scoop's checkver finds \"$found\" first at $checkver, not delay-$newest.tar.gz"
	else
		fail "Scoop's checkver has no page to read at ${checkver:-(no url)}"
	fi
	served "Scoop's homepage" "$(jq -r .homepage "$scoop")"
	served "winget's PackageUrl" "$(jq -r '.PackageUrl // empty' "$tmp/winget/$newest"/*.json)"

	# Homebrew: the formula at the tap's HEAD, and as brew clones it.
	tap=$site/homebrew-tap.git
	formula=Formula/delay-tenths.rb
	if ! git --git-dir="$tap" cat-file blob "HEAD:$formula" >"$tmp/formula.rb"; then
		fail "homebrew-tap.git has no $formula at its HEAD"
		return
	fi
	if git clone -q "$url/homebrew-tap.git" "$tmp/tap" 2>"$tmp/clone"; then
		cmp -s "$tmp/tap/$formula" "$tmp/formula.rb" && echo "the tap, cloned over HTTP, holds $formula" ||
			fail "the tap, cloned over HTTP, holds another $formula than the tap's HEAD"
	else
		fail "git clone $url/homebrew-tap.git: $(cat "$tmp/clone")"
	fi
	ruby -c "$tmp/formula.rb" >"$tmp/ruby" 2>&1 && echo "$formula is Ruby: $(cat "$tmp/ruby")" ||
		fail "$formula: ruby -c: $(cat "$tmp/ruby")"
	# brew loads Formula/NAME.rb as the class NAME in CamelCase.
	class=$(basename "$formula" .rb | sed -E 's/(^|[-_.])([a-z0-9])/\U\2/g')
	grep -q "^class $class < Formula\$" "$tmp/formula.rb" || fail "$formula defines no class $class < Formula"
	served "the formula's homepage" "$(sed -n 's/^  homepage "\([^"]*\)"$/\1/p' "$tmp/formula.rb")"
	release_download "the formula's source" "$(sed -n 's/^  url "\([^"]*\)"$/\1/p' "$tmp/formula.rb")" \
		"$(sed -n 's/^  sha256 "\([^"]*\)"$/\1/p' "$tmp/formula.rb")" "delay-$newest.tar.gz"
}

# served WHAT URL: the site serves it
served() {
	if [ -z "$2" ]; then
		fail "$1: there is none"
	elif [ "$(http_status "$2")" = 200 ]; then
		echo "$1, $2, is served"
	else
		fail "$1, $2, is not served: HTTP $(http_status "$2")"
	fi
}

# release_download WHAT URL SHA256 FILE: URL is the newest release's FILE,
# served, and SHA256 (either case) is the one SHA256SUMS lists for it and
# that of the file served.
release_download() {
	[ "$2" = "$url/$release/$4" ] || { fail "$1: $2 is not $url/$release/$4"; return 1; }
	listed=$(awk -v file="$4" '$2 == file { print $1 }' "$site/$release/SHA256SUMS")
	given=$(printf '%s' "$3" | tr A-F a-f)
	[ -n "$listed" ] || { fail "$1: $release/SHA256SUMS lists no $4"; return 1; }
	[ "$given" = "$listed" ] || { fail "$1: SHA-256 $3, but SHA256SUMS lists $listed for $4"; return 1; }
	fetch "$2" "$tmp/download" || { fail "$1: $2 is not served"; return 1; }
	[ "$(sha256sum <"$tmp/download" | cut -d ' ' -f 1)" = "$listed" ] ||
		{ fail "$1: $2, served, has another SHA-256 than $listed"; return 1; }
	echo "$1: $2, SHA-256 $3: as SHA256SUMS lists it, and as served"
}

# windows_downloads WHAT LIST SEPARATOR NAME=MACHINE...: LIST's lines are
# "NAME|URL|SHA256|PATH|...", one for each machine, which the manifest names
# NAME, PATH each a file in the zip, its folders separated by SEPARATOR (as
# tr reads it: \\ for a backslash). Each is the release's zip for that
# machine, and the machines are the release's three, each once.
windows_downloads() {
	what=$1 list=$2 separator=$3
	shift 3
	names=
	while IFS='|' read -r name download hash paths; do
		names="$names $name"
		machine=
		for pair in "$@"; do
			[ "${pair%%=*}" != "$name" ] || machine=${pair#*=}
		done
		[ -n "$machine" ] || { fail "$what names an unknown machine, $name"; continue; }
		zip=delay-$newest-windows-$machine.zip
		release_download "$what $name" "$download" "$hash" "$zip" || continue
		[ -n "$paths" ] || fail "$what $name names no file in $zip"
		unzip -Z1 "$site/$release/$zip" >"$tmp/zip"
		printf '%s\n' "$paths" | tr '|' '\n' >"$tmp/paths"
		while IFS= read -r path; do
			grep -qxF "$(printf '%s' "$path" | tr "$separator" /)" "$tmp/zip" && echo "  $zip holds $path" ||
				fail "$what $name: $zip holds no $path"
		done <"$tmp/paths"
	done <"$list"
	expected=$(for pair in "$@"; do echo "${pair%%=*}"; done | sort | tr '\n' ' ')
	[ "$(printf '%s\n' $names | sort | tr '\n' ' ')" = "$expected" ] ||
		fail "$what names the machines$names, not each of $expected once"
}

page() {
	# facts KIND: what Chromium reported of that kind, one a line
	facts() { sed -n "s/^$1 //p" "$tmp/facts"; }
	mkdir /dev/shm/chromium
	if ! "$python" "$top/tests/page_in_chromium.py" "$url/" /dev/shm/chromium "$output" phone=390 desktop=1280 \
		>"$tmp/facts" 2>"$tmp/chromium.error"; then
		cat "$tmp/chromium.error" /dev/shm/chromium/chromium.log 2>/dev/null | tail -n 20
		fail "Chromium did not show the page"
		return
	fi

	facts width >"$tmp/widths"
	while read -r kind width document; do
		[ "$document" -le "$width" ] && echo "as a $kind, $width px wide: the page is as wide as the screen" ||
			fail "as a $kind, $width px wide: the page is $document px wide, wider than the screen"
	done <"$tmp/widths"
	# Not a fault, but worth a look: what a reader must scroll sideways to see.
	facts scrolls | sed 's/^\([^ ]*\) \([^ ]*\) \([^ ]*\) \([^ ]*\) \(.*\)/as a \1, a \2 \3 px wide holds \4 px, seen by scrolling sideways: "\5 ..."/'
	facts screenshot >"$tmp/screenshots"
	while read -r screenshot; do
		# A PNG's header, then its width and height (bytes 17 to 24).
		size=$(od -An -tu1 -N24 "$screenshot" | tr -s ' \n' ' ' | awk '
			$1 == 137 && $2 == 80 && $3 == 78 && $4 == 71 {
				print ($17 * 16777216 + $18 * 65536 + $19 * 256 + $20) " " ($21 * 16777216 + $22 * 65536 + $23 * 256 + $24)
			}')
		width=$(basename "$screenshot" .png | sed 's/.*-//')
		[ "${size%% *}" = "$width" ] && echo "$screenshot: the whole page, ${size% *} x ${size#* } px" ||
			fail "$screenshot is not a PNG $width px wide: ${size:-not a PNG}"
	done <"$tmp/screenshots"

	# Every link answers; a fragment names an element of the page.
	facts link | sort -u >"$tmp/links"
	before=$faults
	while IFS= read -r link; do
		case $link in
		"$url/"*) ;;
		*) fail "the link $link leads off the site"; continue ;;
		esac
		case $link in
		*'#'*)
			if [ "${link%%#*}" != "$url/" ]; then
				fail "the link $link names a part of another page, which this check does not read"
			elif ! facts id | grep -qxF "${link#*#}"; then
				fail "the link $link names no element of the page"
			fi ;;
		esac
		code=$(http_status "${link%%#*}")
		[ "$code" = 200 ] || fail "the link $link answers HTTP $code"
	done <"$tmp/links"
	[ "$faults" -ne "$before" ] || echo "$(wc -l <"$tmp/links") links, each answers 200; the" \
		"$(grep -c '#' "$tmp/links") to a part of the page each name an element there"

	# What Chromium requested for the page, and what else the page names to
	# load (or to connect to: a preconnect requests nothing).
	facts request | sort -u >"$tmp/requests"
	before=$faults
	grep -qxF "$url/" "$tmp/requests" || fail "Chromium recorded no request for the page: the check sees nothing"
	while IFS= read -r request; do
		case $request in
		"$url/"*) ;;
		*) fail "the page asked Chromium for $request, from elsewhere" ;;
		esac
	done <"$tmp/requests"
	[ "$faults" -ne "$before" ] || echo "the page asked Chromium only for:" $(cat "$tmp/requests")
	facts resource | sort -u >"$tmp/resources"
	before=$faults
	while IFS= read -r resource; do
		case $resource in
		"$url/"*) ;;
		*) fail "the page names $resource to load, from elsewhere" ;;
		esac
	done <"$tmp/resources"
	[ "$faults" -ne "$before" ] ||
		echo "the page names $(wc -l <"$tmp/resources") files to load besides its links, none elsewhere"
	facts console | sort -u >"$tmp/console"
	while IFS= read -r entry; do
		fail "the page logged: $entry"
	done <"$tmp/console"
	[ -s "$tmp/console" ] || echo "the page logged no error or warning"
}

"$case"
[ "$faults" -eq 0 ]
