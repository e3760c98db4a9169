#!/bin/sh
# The release of a repository's commit, and a download site made of it.
# scripts/release runs in two clones of the commit, at once, on the
# machine's cache:
#
#   one    signed by throwaway keys made here, its traces kept, and made
#          into a site (--site), for http://127.0.0.1:8080
#   two    at another path, unsigned, from a caller whose environment would
#          change every file if the release took it (compiler and archivers'
#          flags, a PATH whose first gzip is not gzip, ~/.rpmmacros, git's
#          configuration, the time zone)
#
# Then: one's and two's files are the same byte for byte, but for the
# signatures: each signed delay.exe with its signature removed, and each
# signed RPM's header and payload, are two's; their records differ by the
# keys and the signing tools' packages alone. The signatures hold: SHA256SUMS
# by the key (gpgv), the RPMs (rpmkeys), each delay.exe against the
# certificate's CA (osslsigncode). The record names this host's Debian
# release, the commit, the environment, each binary's compiler and C
# library, CMake, make and the packaging tools, and every file that one's
# traced release read (from its traces), by its package or as unpackaged.
# Each archive and package, unpacked (never installed), holds what it
# should and a delay that works under the row's emulator. A site without the
# OpenPGP key is refused. The clones download no package lists where the
# cache's were fresh.
#
#   release_check.sh REPOSITORY CLI_TEST CACHE WINES SITES
#   release_check.sh --next REPOSITORY CACHE SITES
#
# The second, once the first has made SITES/first, runs the release in a
# third clone, of a commit on top that makes the version the next one,
# signed by the same keys, and adds it to a copy of that site: SITES/second.
#
# CLI_TEST is the end-to-end test program; its Delay tests run on each
# unpacked binary, the foreign ones under Wine or under QEMU's emulators in
# CACHE/qemu. WINES is the folder of the suite's Wine launchers
# (tests/wine.in), each named as the table's emulator column names its Wine.
# CACHE is also the clones' cache (DELAY_CACHE). The sites are left in
# SITES, with the keys that signed them (keys/), for the checks of what a
# site's users do (tests/repository_check.sh, site_files_check.sh).
set -u
. "$(dirname "$0")/../scripts/lib.sh"
next=
if [ "${1-}" = --next ]; then
	next=1 repo=$2 sites=$4
	DELAY_CACHE=$3
else
	repo=$1 cli_test=$2 wines=$4 sites=$5
	DELAY_CACHE=$3
fi
export DELAY_CACHE
status=0
fail() { echo "FAILED: $*"; status=1; }
url=http://127.0.0.1:8080
# release CLONE LOG [VARIABLE=VALUE...]: the release command in CLONE, with
# those variables set, and made into the site release_site names, if any
release() {
	release_clone=$1 release_log=$2
	shift 2
	(cd "$release_clone" && env "$@" sh scripts/release ${release_site:+--site "$release_site" "$url"}) >"$release_log" 2>&1
}
# signed KEYS: the variables that give the release the keys in KEYS
signed() { echo "DELAY_OPENPGP_KEY=$1/openpgp.key DELAY_AUTHENTICODE_CERTIFICATE=$1/chain.pem DELAY_AUTHENTICODE_KEY=$1/code.key"; }

if [ -n "$next" ]; then
	git -C "$repo" rev-parse -q --verify HEAD >/dev/null || { echo "skipped: $repo is not a git clone"; exit 77; }
	[ -f "$sites/first/index.html" ] || { echo "FAILED: no site in $sites/first"; exit 1; }
	three=$tmp/three/delay
	git clone -q "$repo" "$three" || { echo "FAILED: cloning $repo"; exit 1; }
	version=$(sed -n 's/^project(delay VERSION \([^ ]*\) .*/\1/p' "$three/CMakeLists.txt")
	later=$(echo "$version" | awk -F. '{ print $1 "." $2 "." $3 + 1 }')
	sed -i "s/^project(delay VERSION $version /project(delay VERSION $later /" "$three/CMakeLists.txt"
	git -C "$three" -c user.name=check -c user.email=check@example.invalid commit -q -a -m "Version $later" ||
		{ echo "FAILED: making version $later"; exit 1; }
	cp -a "$sites/first" "$tmp/second"
	release_site=$tmp/second
	release "$three" "$tmp/three.log" $(signed "$sites/keys") ||
		{ cat "$tmp/three.log"; echo "FAILED: the release of $later in $three"; exit 1; }
	[ "$(ls "$tmp/second/releases" | sort)" = "$(printf '%s\n' "$version" "$later" | sort)" ] ||
		{ echo "FAILED: the second site holds the releases" $(ls "$tmp/second/releases"); exit 1; }
	rm -rf "$sites/second"
	cp -a "$tmp/second" "$sites/second"
	echo "$later added to the site of $version: $sites/second"
	exit 0
fi

git -C "$repo" rev-parse -q --verify HEAD >/dev/null || { echo "skipped: $repo is not a git clone"; exit 77; }
# The lists as they were, if they are fresh: then no clone may fetch them.
lists=$DELAY_CACHE/apt/lists
# Their names, sizes and times: the set-up's tests link them into caches of
# their own, which changes their link counts alone.
lists_as_they_are() { find "$lists" -printf '%P %s %T@\n' | sort; }
[ -n "$(find "$DELAY_CACHE/apt/updated" -mmin -1440 2>/dev/null)" ] && lists_as_they_are >"$tmp/lists.before"

# The throwaway keys: an OpenPGP key (gpg, whose agent ends with the check),
# and a code-signing certificate issued by a CA of the check's own.
keys=$tmp/keys
GNUPGHOME=$tmp/gnupg
export GNUPGHOME
at_exit() { gpgconf --kill all 2>/dev/null; }
mkdir -m 700 "$keys" "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key 'delay release check <check@example.invalid>' ed25519 sign never 2>/dev/null &&
	gpg --batch --quiet --armor --export-secret-keys >"$keys/openpgp.key" &&
	gpg --batch --quiet --armor --export >"$keys/openpgp.asc" &&
	gpg --batch --quiet --export >"$keys/openpgp.gpg" || { echo "FAILED: making an OpenPGP key"; exit 1; }
fingerprint=$(gpg --batch --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
gpgconf --kill all
printf 'basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\nextendedKeyUsage = codeSigning\n' >"$keys/code.ext"
{
	openssl req -x509 -newkey rsa:2048 -nodes -days 7 -subj "/CN=delay release check CA" -keyout "$keys/ca.key" \
		-out "$keys/ca.pem" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign &&
		openssl req -newkey rsa:2048 -nodes -subj "/CN=delay release check" -keyout "$keys/code.key" -out "$keys/code.csr" &&
		openssl x509 -req -days 7 -in "$keys/code.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial \
			-extfile "$keys/code.ext" -out "$keys/code.pem" &&
		cat "$keys/code.pem" "$keys/ca.pem" >"$keys/chain.pem"
} >"$tmp/log" 2>&1 || { cat "$tmp/log"; echo "FAILED: making a code-signing certificate"; exit 1; }
certificate=$(openssl x509 -in "$keys/code.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g')

one=$tmp/one/delay two=$tmp/two/at/a/longer/path/delay
# One keeps its traces.
traces=$tmp/traces
for clone in "$one" "$two"; do
	git clone -q "$repo" "$clone" || { echo "FAILED: cloning $repo"; exit 1; }
done
version=$(sed -n 's/^project(delay VERSION \([^ ]*\) .*/\1/p' "$one/CMakeLists.txt")
# The caller whose environment two's release must not take.
hostile=$tmp/hostile
mkdir -p "$hostile/bin" "$hostile/home"
printf '#!/bin/sh\necho not gzip\n' >"$hostile/bin/gzip"
chmod +x "$hostile/bin/gzip"
printf '%%_buildhost hostile\n%%_binary_payload w1.gzdio\n' >"$hostile/home/.rpmmacros"
printf '[tar]\n\tumask = 0\n[core]\n\tautocrlf = true\n' >"$hostile/home/.gitconfig"

# One, and two beside it (each mostly waits on one core).
release_site=$tmp/first
release "$one" "$tmp/one.log" DELAY_RELEASE_TRACES="$traces" $(signed "$keys") &
own
one_job=$!
release_site=
release "$two" "$tmp/two.log" PATH="$hostile/bin:$PATH" HOME="$hostile/home" CXXFLAGS='-fno-inline -O1' \
	CFLAGS=-O0 LDFLAGS=-Wl,--build-id=sha1 TAR_OPTIONS=--mtime=@0 GZIP=-1 ZIPOPT=-D TZ=Pacific/Kiritimati \
	SOURCE_DATE_EPOCH= &
own
two_job=$!
await $one_job || { cat "$tmp/one.log"; echo "FAILED: the release in $one"; exit 1; }
await $two_job || { cat "$tmp/two.log"; echo "FAILED: the release in $two"; exit 1; }
release_site=
grep -q 'this release is not signed' "$tmp/two.log" || fail "the unsigned release did not say so"
(cd "$two" && sh scripts/release --site "$tmp/refused" "$url") >"$tmp/log" 2>&1 &&
	fail "a site was made without the OpenPGP key"
grep -q 'a site needs the OpenPGP key' "$tmp/log" && [ ! -e "$tmp/refused" ] ||
	{ cat "$tmp/log"; fail "a site without the OpenPGP key was not refused as it should be"; }
if [ -f "$tmp/lists.before" ]; then
	lists_as_they_are | diff "$tmp/lists.before" - >/dev/null &&
		echo "the package lists were fresh, and no clone fetched them" ||
		fail "a clone fetched the package lists, though they were fresh"
fi
# rpm_body RPM: the package less its lead and signature header, that is its
# header and payload, which signing leaves as they were. The signature
# header, after the lead's 96 bytes, has 16 bytes of its own, 16 for each
# entry of its index and then their data, and is padded to 8 bytes.
rpm_body() {
	set -- "$1" $(od -An -tu1 -j 104 -N 8 "$1")
	rpm_body_end=$((96 + 16 + 16 * (($2 << 24) | ($3 << 16) | ($4 << 8) | $5) + (($6 << 24) | ($7 << 16) | ($8 << 8) | $9)))
	tail -c +$(((rpm_body_end + 7) / 8 * 8 + 1)) "$1"
}
# without_checksum EXE: the program with its PE checksum (4 bytes, 64 into
# the optional header, which starts 24 bytes after the PE signature, at the
# offset that 0x3c holds) as 0: removing a signature sets it anew, where the
# linker left it 0.
without_checksum() {
	set -- "$1" $(od -An -tu1 -j 60 -N 4 "$1")
	without_checksum_at=$((($5 << 24 | $4 << 16 | $3 << 8 | $2) + 24 + 64))
	head -c "$without_checksum_at" "$1"
	printf '\0\0\0\0'
	tail -c +$((without_checksum_at + 5)) "$1"
}
# One's and two's files: the same, but for the signatures.
compare=$tmp/compare
mkdir "$compare"
for file in $(ls "$one/dist" "$two/dist" | grep -v -e '^/' -e '^$' | sort -u); do
	signed=$one/dist/$file unsigned=$two/dist/$file
	case $file in
	SHA256SUMS.asc) [ ! -e "$unsigned" ] || fail "the unsigned release has $file" ;;
	*.zip)
		rm -rf "$compare/signed" "$compare/unsigned"
		unzip -q "$signed" -d "$compare/signed" && unzip -q "$unsigned" -d "$compare/unsigned" || { fail "$file: unzip"; continue; }
		unzip -Z "$signed" | awk '$1 ~ /^[-d]r/ { print $1, $NF }' >"$compare/signed.list"
		unzip -Z "$unsigned" | awk '$1 ~ /^[-d]r/ { print $1, $NF }' >"$compare/unsigned.list"
		cmp -s "$compare/signed.list" "$compare/unsigned.list" || fail "$file: the zips' names or modes differ"
		exe=${file%.zip}/delay.exe
		cmp -s "$compare/signed/${file%.zip}/README.txt" "$compare/unsigned/${file%.zip}/README.txt" ||
			fail "$file: README.txt differs"
		rm -f "$compare/removed.exe"
		osslsigncode remove-signature -in "$compare/signed/$exe" -out "$compare/removed.exe" >/dev/null &&
			without_checksum "$compare/removed.exe" >"$compare/removed.body" &&
			without_checksum "$compare/unsigned/$exe" | cmp - "$compare/removed.body" &&
			! cmp -s "$compare/signed/$exe" "$compare/unsigned/$exe" ||
			fail "$exe: signed, less its signature, is not the unsigned one"
		cmp -s "$compare/removed.exe" "$compare/unsigned/$exe" || echo "$exe: the same but for the PE checksum"
		;;
	*.rpm)
		rpm_body "$signed" >"$compare/signed.body"
		rpm_body "$unsigned" >"$compare/unsigned.body"
		[ -s "$compare/signed.body" ] && cmp "$compare/signed.body" "$compare/unsigned.body" ||
			fail "$file: the signed package's header and payload are not the unsigned one's"
		;;
	SHA256SUMS)
		grep -v -e '\.zip$' -e '\.rpm$' -e '\.buildinfo$' "$signed" >"$compare/signed.sums"
		grep -v -e '\.zip$' -e '\.rpm$' -e '\.buildinfo$' "$unsigned" | cmp -s - "$compare/signed.sums" ||
			fail "$file: the unsigned files' sums differ"
		;;
	*.buildinfo)
		# Two's lines are all in one's, which adds the keys and the
		# packages that signing read.
		sort -u "$signed" >"$compare/signed.record"
		sort -u "$unsigned" >"$compare/unsigned.record"
		[ -z "$(comm -13 "$compare/signed.record" "$compare/unsigned.record")" ] ||
			fail "$file: the unsigned record has lines the signed one lacks:" $(comm -13 "$compare/signed.record" "$compare/unsigned.record")
		comm -23 "$compare/signed.record" "$compare/unsigned.record" >"$compare/added"
		! grep -v -e '^OpenPGP-Fingerprint: ' -e '^Authenticode-Certificate-SHA256: ' -e '^ [^ ]* [^ ]*$' "$compare/added" ||
			fail "$file: the signed record adds the lines above"
		for tool in sqop osslsigncode; do
			grep -q "^ $tool " "$compare/added" || fail "$file: the signed record does not name $tool"
		done
		;;
	*) cmp "$signed" "$unsigned" || fail "$file differs between the two releases" ;;
	esac
done
[ $status -ne 0 ] || echo "two clones, two paths, one environment hostile: the same files, byte for byte, but for the signatures"
cat "$one/dist/SHA256SUMS"
for dist in "$one/dist" "$two/dist"; do
	(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "$dist/SHA256SUMS does not match the files"
done

# The signatures, as their users check them.
gpgv --keyring "$keys/openpgp.gpg" "$one/dist/SHA256SUMS.asc" "$one/dist/SHA256SUMS" 2>"$tmp/log" ||
	{ cat "$tmp/log"; fail "gpgv refuses SHA256SUMS.asc"; }
mkdir "$tmp/rpmdb"
rpmkeys --dbpath "$tmp/rpmdb" --import "$keys/openpgp.asc" || fail "rpm takes no key from $keys/openpgp.asc"
for rpm in "$one"/dist/*.rpm; do
	rpmkeys --dbpath "$tmp/rpmdb" -K "$rpm" >"$tmp/log" 2>&1 && grep -q ': digests signatures OK$' "$tmp/log" ||
		{ cat "$tmp/log"; fail "$(basename "$rpm"): its signature"; }
done
for zip in "$one"/dist/*.zip; do
	exe=$compare/verify/$(basename "${zip%.zip}")/delay.exe
	unzip -q "$zip" -d "$compare/verify"
	osslsigncode verify -CAfile "$keys/ca.pem" -in "$exe" >"$tmp/log" 2>&1 && grep -q '^Signature verification: ok' "$tmp/log" ||
		{ cat "$tmp/log"; fail "$(basename "$zip"): its delay.exe's signature"; }
done
echo "the signatures hold: SHA256SUMS (gpgv), $(ls "$one"/dist/*.rpm | wc -l) RPM packages (rpmkeys), $(ls "$one"/dist/*.zip | wc -l) delay.exe (osslsigncode, against the CA)"

# works DELAY [LAUNCHER]: the end-to-end tests of the command pass on it
works() {
	"$cli_test" --gtest_filter='Delay.*' --gtest_brief=1 --delay="$1" ${2:+"--launcher=$2"} >"$tmp/log" 2>&1 ||
		{ cat "$tmp/log"; fail "$*: the end-to-end tests"; return; }
	echo "$*: the end-to-end tests pass"
}
# contains ARCHIVE-LISTING EXPECTED...: the listing holds exactly these names
contains() {
	listing=$1
	shift
	printf '%s\n' "$@" | sort | diff - "$listing" >/dev/null || { fail "holds:"; cat "$listing"; }
}

cd "$one/dist" || exit 1
# The source tarball; an archive, a Debian package and (where RPM
# distributions run) an RPM package for each Linux machine, a zip for each
# Windows one; the record, SHA256SUMS and its signature.
expected=$(machines | awk -F'|' '{ n += $1 == "-" ? 1 : 2 + ($9 != "-") } END { print n + 4 }')
[ "$(ls | wc -l)" -eq "$expected" ] || fail "dist/ holds, not $expected files:" $(ls)
package=delay-tenths

# The record, and in it the packages read to build a preset.
record=$(echo delay-*.buildinfo)
[ -f "$record" ] || fail "no record of what made the release"
grep -q "  $record\$" SHA256SUMS || fail "SHA256SUMS does not list $record"
for field in "Build-Origin: $PRETTY_NAME, $(cat /etc/debian_version)" "Commit: $(git -C "$repo" rev-parse HEAD)" \
	"Source-Date-Epoch: $(git -C "$repo" log -1 --format=%ct)" " PATH=/usr/sbin:/usr/bin:/sbin:/bin" " LC_ALL=C" \
	"OpenPGP-Fingerprint: $fingerprint" "Authenticode-Certificate-SHA256: $certificate"; do
	grep -qxF "$field" "$record" || fail "the record lacks \"$field\": $(grep "^${field%%:*}:" "$record")"
done
# read_by JOB [FIELD]: the lines of the job's FIELD (Read-Packages): a
# preset's, or the source tarball's
read_by() {
	awk -v job="$([ "$1" = source ] && echo "Made-By: git archive" || echo "Preset: $1")" -v field="${2:-Read-Packages}:" '
		$0 == job { on = 1; next }
		/^$/ { on = 0 }
		on && /^[^ ]/ { in_field = $0 == field; next }
		on && in_field { print substr($0, 2) }' "$record"
}
# listed PRESET PACKAGE-OF-FILE FILE: the package that holds FILE (under
# either name that merged /usr gives it) is listed
listed() {
	file=$(realpath -e "$3" 2>/dev/null) || { fail "the $2 is not on this machine: $3"; return; }
	case $file in
	/usr/bin/* | /usr/sbin/* | /usr/lib/*) other=${file#/usr} ;;
	*) other=/usr$file ;;
	esac
	owner=$(dpkg-query -S "$file" 2>/dev/null || dpkg-query -S "$other" 2>/dev/null)
	owner=$(echo "$owner" | sed -n '1s/: .*//p')
	[ -n "$owner" ] && read_by "$1" | grep -q "^${owner%%,*}[: ]" ||
		fail "the record's $1 lacks the $2, ${owner:-the package of $3}"
}
llvm=$(${LLVM_CONFIG:-llvm-config} --bindir)
# The CMake module that gives a release build -O3 and -DNDEBUG, for GCC and
# clang alike.
echo 'message("${CMAKE_ROOT}")' >"$tmp/root.cmake"
cmake_modules=$(cmake -P "$tmp/root.cmake" 2>&1)/Modules
# dpkg-deb's xz: the library it links, or else the program.
xz=$(ldd "$(command -v dpkg-deb)" | awk '$1 ~ /^liblzma/ { print $3 }')

listed source "archiver" "$(command -v git)"
listed source "compressor" "$(command -v gzip)"
machines >"$tmp/machines"
while IFS='|' read -r debian name uname preset target format emulator release rpm; do
	listed $preset "configuring and build tool" "$(command -v cmake)"
	listed $preset "CMake's modules" "$cmake_modules/Compiler/GNU.cmake"
	listed $preset make "$(command -v make)"
	if [ "$debian" = - ]; then
		listed $preset "zip" "$(command -v zip)"
	else
		listed $preset "tar" "$(command -v tar)"
		listed $preset "gzip" "$(command -v gzip)"
		listed $preset "dpkg-deb" "$(command -v dpkg-deb)"
		listed $preset "compressor of dpkg-deb" "${xz:-$(command -v xz)}"
		[ "$rpm" = - ] || listed $preset rpmbuild "$(command -v rpmbuild)"
	fi
	case $preset in
	release)
		listed $preset compiler "$(g++ -print-prog-name=cc1plus)"
		listed $preset "C library" /usr/lib/x86_64-linux-musl/libc.a
		;;
	linux-*)
		listed $preset compiler "$llvm/clang"
		# Not in a pipe, whose subshell would lose fail's status.
		while read -r line; do
			read_by $preset | grep -qxF "$line, unpacked from $(head -n 1 "$DELAY_CACHE/sysroot/$target/packages")" ||
				fail "the record's $preset lacks $line"
		done <<EOF
$(sed 1d "$DELAY_CACHE/sysroot/$target/packages")
EOF
		;;
	windows-arm64)
		listed $preset compiler "$llvm/clang"
		read_by $preset | grep -qxF "the MinGW-w64 runtime for ARM64, built here: $(cat "$DELAY_CACHE/mingw-arm64/version")" ||
			fail "the record's $preset lacks its MinGW-w64 runtime"
		;;
	windows-*)
		listed $preset compiler "$($target-g++ -print-prog-name=cc1plus)"
		listed $preset "C library" "/usr/$target/lib/libmsvcrt.a"
		;;
	esac
done <"$tmp/machines"
for file in $(ls | grep -v -e '^SHA256SUMS' -e '\.buildinfo$'); do
	grep -q "^Files:.* $file\( \|\$\)" "$record" || fail "the record does not say what made $file"
done

# Every file that a process of the first clone's release read or ran, as
# its traces show, is in the record: in Read-Packages, its package with the
# version installed (as dpkg's lists of the packages' files have it, under
# either name that merged /usr gives it), or where it is in the cache, its
# root's packages or the ARM64 runtime; or else in Read-Unpackaged. Left
# out: the kernel's files, the release's own (all in this check's temporary
# folder) and the loader's cache.
# "JOB<tab>NAME<tab>FOUND", as the release reads its traces, all its own
# files being in this check's temporary folder.
for dir in "$traces"/*/; do
	[ -d "$dir" ] || { fail "the first clone's release kept no traces in $traces"; break; }
	awk -v job="$(basename "$dir")" -v own="$tmp
$(realpath "$tmp")" -f "$top/scripts/traces.awk" "$dir"process.*
done | sort -u >"$tmp/traced"
# "NAME<tab>ALIAS<tab>FOUND": the file as named, with .. taken out, and as
# found, links followed
cut -f 2,3 "$tmp/traced" | sort -u | while IFS='	' read -r name found; do
	[ -n "$found" ] || found=$(realpath -m -- "$name")
	[ -d "$found" ] && continue
	printf '%s\t%s\t%s\n' "$name" "$(realpath -m -s -- "$name")" "$found" "$name" "$found" "$found"
done >"$tmp/aliases"
# "JOB<tab>WHAT<tab>FILE" for each file read: WHAT a package as dpkg
# lists it, "root TARGET", "runtime", or "unpackaged NAME".
awk -F '\t' -v cache="$DELAY_CACHE/" -v cache_real="$(realpath -m "$DELAY_CACHE")/" '
	function strip(file) {
		if (index(file, cache) == 1) return substr(file, length(cache) + 1)
		if (index(file, cache_real) == 1) return substr(file, length(cache_real) + 1)
		return ""
	}
	FILENAME ~ /\.list$/ {
		package = FILENAME
		sub(/.*\//, "", package)
		sub(/\.list$/, "", package)
		holds[$0] = holds[$0] " " package
		if ($0 ~ /^\/usr\/(s?bin|lib(32|64)?)\//)
			holds[substr($0, 5)] = holds[substr($0, 5)] " " package
		else if ($0 ~ /^\/(s?bin|lib(32|64)?)\//)
			holds["/usr" $0] = holds["/usr" $0] " " package
		next
	}
	FILENAME == ARGV[ARGC - 2] { alias[$1] = alias[$1] "\t" $2; real[$1] = $3; if (!($1 in shown)) shown[$1] = $2; next }
	!($2 in alias) { next }
	{
		what = ""
		cached = strip(real[$2])
		if (cached ~ /^sysroot\//) {
			split(cached, part, "/")
			what = " root " part[2]
		} else if (cached ~ /^mingw-arm64\//)
			what = " runtime"
		else {
			n = split(substr(alias[$2], 2), names, "\t")
			for (i = 1; i <= n; i++)
				what = what holds[names[i]]
		}
		if (what == "")
			what = " unpackaged " shown[$2]
		if (what ~ /^ (root |runtime$|unpackaged )/)
			print $1 "\t" substr(what, 2) "\t" $2
		else {
			m = split(what, owner, " ")
			for (j = 1; j <= m; j++)
				print $1 "\t" owner[j] "\t" $2
		}
	}' /var/lib/dpkg/info/*.list "$tmp/aliases" "$tmp/traced" | sort -u >"$tmp/read"
# The lines the record must have: "JOB<tab>FIELD<tab>LINE<tab>FILE".
cut -f 2 "$tmp/read" | grep -v -e '^root ' -e '^runtime$' -e '^unpackaged ' | sort -u | while read -r package; do
	printf '%s\t%s\n' "$package" "$(dpkg-query -W -f '${binary:Package} ${Version}' "$package")"
done >"$tmp/versions"
{
	awk -F '\t' '
		FILENAME == ARGV[1] { line[$1] = $2; next }
		$2 ~ /^unpackaged / { print $1 "\tRead-Unpackaged\t" substr($2, 12) "\t" $3 }
		$2 !~ /^(root |runtime$|unpackaged )/ { print $1 "\tRead-Packages\t" line[$2] "\t" $3 }' "$tmp/versions" "$tmp/read"
	# A root's packages and the runtime, once for each job that read them.
	awk -F '\t' '$2 ~ /^(root |runtime$)/ && !seen[$1 "\t" $2]++' "$tmp/read" | while IFS='	' read -r preset what file; do
		case $what in
		"root "*)
			packages=$DELAY_CACHE/sysroot/${what#root }/packages
			sed '1d; s/$/, unpacked from '"$(head -n 1 "$packages")"'/' "$packages" |
				sed "s|^|$preset	Read-Packages	|; s|\$|	$file|"
			;;
		runtime) printf '%s\tRead-Packages\t%s\t%s\n' "$preset" \
			"the MinGW-w64 runtime for ARM64, built here: $(cat "$DELAY_CACHE/mingw-arm64/version")" "$file" ;;
		esac
	done
} >"$tmp/expected"
awk '
	/^Preset: / { preset = $2; next }
	/^Made-By: git archive$/ { preset = "source"; next }
	/^$/ { preset = "" }
	preset != "" && /^[^ ]/ { field = $0; sub(/:.*/, "", field); next }
	preset != "" { print preset "\t" field "\t" substr($0, 2) }' "$record" | sort -u >"$tmp/recorded"
awk -F '\t' 'FILENAME == ARGV[1] { has[$1 "\t" $2 "\t" $3]; next }
	!(($1 "\t" $2 "\t" $3) in has) && !seen[$1 "\t" $2 "\t" $3]++ { print "  " $1 ", " $2 ": " $3 " (read: " $4 ")" }' \
	"$tmp/recorded" "$tmp/expected" >"$tmp/missing"
if [ ! -s "$tmp/expected" ]; then
	fail "the traces show no file read"
elif [ -s "$tmp/missing" ]; then
	fail "the record misses what the traced release read ($(wc -l <"$tmp/missing") lines):"
	head -n 40 "$tmp/missing"
else
	echo "the record names all $(cut -f 3 "$tmp/read" | sort -u | wc -l) files that the traced release read, in $(cut -f 1 "$tmp/read" | sort -u | wc -l) jobs"
fi

# The source: the commit as git archive makes it, its time written in.
source=delay-$version
tar -tzf "$source.tar.gz" >"$tmp/listing" && git -C "$repo" ls-files | sed "s|^|$source/|" | sort >"$tmp/files" &&
	grep -v '/$' "$tmp/listing" | sort | cmp -s - "$tmp/files" || fail "$source.tar.gz does not hold the commit's files"
tar -xzf "$source.tar.gz" -O "$source/cmake/commit-time" | grep -qx "$(git -C "$repo" log -1 --format=%ct)" ||
	fail "$source.tar.gz: cmake/commit-time is not the commit's time"

while IFS='|' read -r debian name uname preset target format emulator release rpm; do
	case $emulator in
	-) launcher= ;;
	wine*) launcher=$wines/$emulator ;;
	*) launcher="$DELAY_CACHE/qemu/$emulator" ;;
	esac
	if [ "$debian" = - ]; then
		zip=$(echo delay-*-windows-$name.zip)
		[ -f "$zip" ] || { fail "no zip for Windows on $name"; continue; }
		inner=${zip%.zip}
		unzip -Z1 "$zip" | sort >"$tmp/listing"
		contains "$tmp/listing" "$inner/" "$inner/README.txt" "$inner/delay.exe"
		mkdir "$tmp/$name" && unzip -q "$zip" -d "$tmp/$name"
		readme=$tmp/$name/$inner/README.txt
		grep -qv "$(printf '\r')\$" "$readme" && fail "$zip: README.txt has lines without CR LF"
		grep -q '^BSD 2-Clause License' "$readme" || fail "$zip: README.txt lacks the license"
		sh "$top/tests/pe_check.sh" "$tmp/$name/$inner/delay.exe" "$format" || status=1
		works "$tmp/$name/$inner/delay.exe" "$launcher"
		continue
	fi

	tarball=$(echo delay-*-linux-$name.tar.gz)
	[ -f "$tarball" ] || { fail "no archive for $name"; continue; }
	inner=${tarball%.tar.gz}
	tar -tzf "$tarball" | sort >"$tmp/listing"
	contains "$tmp/listing" "$inner/" "$inner/LICENSE" "$inner/README.md" "$inner/bin/" "$inner/bin/delay" \
		"$inner/share/" "$inner/share/man/" "$inner/share/man/man1/" "$inner/share/man/man1/delay.1"
	mkdir "$tmp/tar-$name" && tar -C "$tmp/tar-$name" -xzf "$tarball"
	delay=$tmp/tar-$name/$inner/bin/delay
	sh "$top/tests/elf_check.sh" "$delay" --machine="$format" --target="$target" --at-most=16384 || status=1
	works "$delay" "$launcher"

	deb=$(echo ${package}_*_$debian.deb)
	[ -f "$deb" ] || { fail "no Debian package for $debian"; continue; }
	dpkg-deb -c "$deb" | awk '{ print $NF }' | sort >"$tmp/listing"
	contains "$tmp/listing" ./ ./usr/ ./usr/bin/ ./usr/bin/delay ./usr/share/ ./usr/share/doc/ \
		./usr/share/doc/$package/ ./usr/share/doc/$package/changelog.gz ./usr/share/doc/$package/copyright \
		./usr/share/lintian/ ./usr/share/lintian/overrides/ ./usr/share/lintian/overrides/$package \
		./usr/share/man/ ./usr/share/man/man1/ ./usr/share/man/man1/delay.1.gz
	fields=$(dpkg-deb -f "$deb" Package Architecture Conflicts Section)
	[ "$fields" = "$(printf 'Package: %s\nArchitecture: %s\nConflicts: delay\nSection: utils' $package $debian)" ] ||
		fail "$deb: $fields"
	dpkg-deb -x "$deb" "$tmp/deb-$debian"
	cmp -s "$tmp/deb-$debian/usr/bin/delay" "$delay" || fail "$deb: its delay is not the archive's"
	zcat "$tmp/deb-$debian/usr/share/man/man1/delay.1.gz" | cmp -s - "$tmp/tar-$name/$inner/share/man/man1/delay.1" ||
		fail "$deb: its manual page is not the archive's"

	[ "$rpm" != - ] || continue
	file=$package-$version-1.$rpm.rpm
	[ -f "$file" ] || { fail "no RPM package for $rpm"; continue; }
	rpm --dbpath "$tmp/rpmdb" -qlp "$file" 2>/dev/null | sort >"$tmp/listing"
	contains "$tmp/listing" /usr/bin/delay /usr/share/licenses/$package/LICENSE /usr/share/man/man1/delay.1.gz
	fields=$(rpm --dbpath "$tmp/rpmdb" -qp --qf '%{NAME} %{ARCH} %{CONFLICTNAME} %{LICENSE}' "$file" 2>/dev/null)
	[ "$fields" = "$package $rpm delay BSD-2-Clause" ] || fail "$file: $fields"
	mkdir "$tmp/rpm-$rpm" && (cd "$tmp/rpm-$rpm" && rpm2cpio "$one/dist/$file" | cpio -idm --quiet)
	cmp -s "$tmp/rpm-$rpm/usr/bin/delay" "$delay" || fail "$file: its delay is not the archive's"
	cmp -s "$tmp/rpm-$rpm/usr/share/man/man1/delay.1.gz" "$tmp/deb-$debian/usr/share/man/man1/delay.1.gz" ||
		fail "$file: its manual page is not the Debian package's"
done <"$tmp/machines"

# The site, for the checks of what its users do, and the keys that signed
# it, which sign the next version's release too (--next).
[ -f "$tmp/first/index.html" ] && [ "$(ls "$tmp/first/releases")" = "$version" ] ||
	fail "the site holds no page, or not the release $version alone"
rm -rf "$sites"
mkdir -p "$sites/keys"
cp -a "$tmp/first" "$sites/"
cp "$keys/openpgp.key" "$keys/chain.pem" "$keys/code.key" "$keys/ca.pem" "$sites/keys/"
exit $status
