#!/bin/sh
# The set-up survives what befalls it, shown on scripts/cross and a cache of
# the test's own (DELAY_CACHE), seeded with the machine's package lists and
# downloaded packages (linked, or copied where they cannot be: nothing is
# downloaded twice), so that only the machines' roots are to be made:
#
#   setup_check.sh truncated CACHE      a package cut short in the cache, as by
#                                       an interrupted download, is fetched
#                                       again whole, through apt, from an
#                                       archive on this machine (no network),
#                                       and the next run completes
#   setup_check.sh interrupted CACHE    Ctrl-C sent to the process group of a
#                                       set-up whose output is piped ends every
#                                       process within three seconds, leaves
#                                       nothing in its temporary folder
#                                       (TMPDIR) nor half-made in the cache,
#                                       and the next run completes
#   setup_check.sh concurrent CACHE     two set-ups at once on one cache both
#                                       complete, the second waiting for the
#                                       first
#
# CACHE is the machine's cache, which sh scripts/test has filled.
set -u
check=$1 cache=$2
top=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$cache/apt/updated" ] || { echo "skipped: no package lists in $cache; sh scripts/test fetches them"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/delay-setup-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
private=$work/cache
mkdir -p "$private"
# Taken while no fetch changes them, and without their locks, which apt
# would share through a link.
# Links where the caches share a file system, else copies; but scripts/fetch
# rewrites its sources file in place, so that one is a copy of its own.
flock "$cache/apt.lock" sh -c '{ cp -al "$1" "$2" 2>/dev/null || { rm -rf "$2" && cp -a "$1" "$2"; }; } &&
	rm -r "$2/etc" && cp -a "$1/etc" "$2/etc"' - "$cache/apt" "$private/apt" || exit 1
find "$private/apt" -name lock -delete
status=0
fail() { echo "FAILED: $*"; status=1; }
# cross [NAME=VALUE...]: scripts/cross on the test's cache, with those in its environment.
cross() { env DELAY_CACHE="$private" "$@" sh "$top/scripts/cross"; }
# The roots scripts/cross makes, one for each target of the table.
roots=$(sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' "$top/cmake/machines.txt" |
	awk -F'|' '{ gsub(/[[:space:]]/, "", $1); gsub(/[[:space:]]/, "", $4); gsub(/[[:space:]]/, "", $5) }
		$1 != "-" && $4 != "release" { print $5 }' | sort -u)
# Every root made, whole.
complete() {
	for root in $roots; do
		[ -s "$private/sysroot/$root/packages" ] && [ -f "$private/sysroot/$root/usr/lib/libc.a" ] ||
			fail "$1: no whole root for $root"
	done
	left=$(cd "$private" && find . -name '*.part.*')
	[ -z "$left" ] || fail "$1: half-made in the cache:" $left
}
# The processes in a session that have not ended (zombies have).
in_session() {
	cat /proc/[0-9]*/stat 2>/dev/null |
		awk -v session="$1" '{ pid = $1; sub(/.*\) /, "") } $4 == session && $1 != "Z" { print pid }'
}
# local_archive DEB: a Debian archive on this machine, $work/archive, with
# the suites of the machine's package lists and its copy of the package
# file DEB, and $work/apt.conf, a configuration (APT_CONFIG) whose sources
# are those suites alone, so that scripts/fetch takes it for the system's
# mirror and downloads from it through apt, with no network. Each suite
# keeps the mirror's own InRelease, which Debian's keyring checks. apt keeps
# the lists it took recompressed (lz4), whose hashes no InRelease gives,
# but it gives those of the uncompressed files too: each is put back
# uncompressed where an archive keeps a file by its hash (by-hash/SHA256/),
# where apt, told to look there (By-Hash "force"), finds it and links to it.
local_archive() {
	archive=$work/archive
	mkdir -p "$work/sources" "$work/lists" "$work/apt-cache"
	: >"$work/suites"
	for release in "$private/apt/lists/"*_dists_*_InRelease; do
		[ -f "$release" ] || { echo "no package lists in $private/apt/lists"; return 1; }
		# apt names a list by its URI: SITE_PATH_dists_SUITE_InRelease.
		name=${release##*/}
		root=$(printf '%s' "${name%%_dists_*}" | tr -c 'A-Za-z0-9.-' -)
		suite=${name#*_dists_}
		suite=${suite%_InRelease}
		mkdir -p "$archive/$root/dists/$suite"
		cp "$release" "$archive/$root/dists/$suite/InRelease"
		echo "$root $suite" >>"$work/suites"
		# The files the InRelease gives a SHA-256 for, uncompressed.
		sed -n '/^SHA256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) *[0-9]* \(.*\/[^./]*\)$/\1 \2/p' "$release" |
			while read -r hash path; do
				# The list apt keeps of it, in whichever compression, if any.
				list=${release%InRelease}$(printf '%s' "$path" | tr / _)
				for kept in "$list" "$list.lz4" "$list.zst" "$list.gz" "$list.xz" "$list.bz2" "$list.lzma" ''; do
					[ -z "$kept" ] || [ -f "$kept" ] && break
				done
				[ -n "$kept" ] || continue
				dir=$archive/$root/dists/$suite/${path%/*}/by-hash/SHA256
				mkdir -p "$dir"
				/usr/lib/apt/apt-helper cat-file "$kept" >"$dir/$hash" || return 1
			done || return 1
	done
	# The package file where its Packages entry puts it in the archive: its
	# name there has no epoch, which apt's has as N%3a.
	name=$(printf '%s' "$1" | sed 's/_[0-9]*%3a/_/')
	found=$(grep -H -m 1 -x "Filename: pool/.*/$(printf '%s' "$name" | sed 's/[].[\*^$]/\\&/g')" \
		"$archive"/*/dists/*/*/binary-*/by-hash/SHA256/* | head -n 1)
	[ -n "$found" ] || { echo "no Packages entry names $name in the package lists in $cache"; return 1; }
	root=${found#"$archive"/}
	root=${root%%/*}
	file=$archive/$root/${found##*:Filename: }
	mkdir -p "${file%/*}"
	cp "$private/apt/archives/$1" "$file"
	# Only this configuration and these sources, none of the system's; and
	# lists and caches of its own: apt-get, even indextargets, rebuilds the
	# caches of the sources it reads, and the system's stay as they are.
	awk '{ suites[$1] = suites[$1] " " $2 }
		END { for (root in suites) printf "Types: deb\nURIs: file:%s/%s\nSuites:%s\nComponents: main\nSigned-By: %s\n\n",
			archive, root, suites[root], "/usr/share/keyrings/debian-archive-keyring.gpg" }' \
		archive="$archive" "$work/suites" >"$work/sources/archive.sources"
	cat >"$work/apt.conf" <<EOF
Dir::Etc::Main "/dev/null";
Dir::Etc::Parts "/dev/null";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$work/sources";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/apt-cache";
Acquire::By-Hash "force";
// The lists are the machine's, however old: past their Valid-Until, say.
Acquire::Check-Valid-Until "false";
EOF
}

case $check in
truncated)
	deb=$(cd "$private/apt/archives" && ls musl-dev_*_arm64.deb | head -n 1)
	[ -n "$deb" ] || { echo "skipped: no musl-dev for arm64 in $cache"; exit 77; }
	# Fetched again through apt from an archive on this machine: the test
	# needs no network, and a second run downloads nothing.
	local_archive "$deb" >"$work/log" 2>&1 ||
		{ cat "$work/log"; fail "no archive on this machine to fetch $deb from"; exit 1; }
	# A copy of its own, cut short, where a download would have left it.
	rm "$private/apt/archives/$deb"
	head -c 100000 "$cache/apt/archives/$deb" >"$private/apt/archives/$deb"
	cross APT_CONFIG="$work/apt.conf" >"$work/log" 2>&1 || { cat "$work/log"; fail "scripts/cross with $deb cut short"; }
	cmp -s "$private/apt/archives/$deb" "$cache/apt/archives/$deb" || fail "$deb was not fetched again whole"
	complete "after $deb was cut short"
	grep "^downloading" "$work/log"
	grep -q "^downloading 1 file " "$work/log" || fail "scripts/fetch did not download $deb, and it alone"
	;;
interrupted)
	# In a session of its own, with SIGINT as a terminal's foreground job
	# has it, not ignored, whatever this test inherited, and a temporary
	# folder of its own.
	: >"$work/log"
	mkdir "$work/tmp"
	perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!"' setsid sh -c \
		'echo $$ >"$4"; DELAY_CACHE="$1" TMPDIR="$5" sh "$2/scripts/cross" 2>&1 | cat >>"$3"' - \
		"$private" "$top" "$work/log" "$work/session" "$work/tmp" &
	job=$!
	# Interrupted while it unpacks the second machine's root, which a loaded
	# machine may take minutes to reach.
	for tenth in $(seq 3000); do
		[ "$(grep -c '^unpacking' "$work/log")" -lt 2 ] || break
		sleep 0.1
	done
	grep -q '^unpacking' "$work/log" || { cat "$work/log"; fail "scripts/cross never began unpacking"; exit 1; }
	leader=$(cat "$work/session")
	sent=$(date +%s%N)
	kill -INT "-$leader"
	for tenth in $(seq 30); do
		[ -n "$(in_session "$leader")" ] || break
		sleep 0.1
	done
	gone=$(date +%s%N)
	wait $job 2>/dev/null
	left=$(in_session "$leader")
	if [ -n "$left" ]; then
		fail "still running 3 s after Ctrl-C:"
		for pid in $left; do tr '\0' ' ' <"/proc/$pid/cmdline"; echo; done
		kill -KILL $left 2>/dev/null
	else
		echo "after Ctrl-C during \"$(grep '^unpacking' "$work/log" | tail -n 1)\":" \
			"every process gone within $(((gone - sent) / 1000000)) ms"
	fi
	[ -z "$(ls -A "$work/tmp")" ] || fail "left in its temporary folder:" $(ls -A "$work/tmp")
	left=$(cd "$private" && find . -name '*.part.*')
	[ -z "$left" ] || fail "half-made in the cache:" $left
	whole=$(for root in $roots; do [ ! -s "$private/sysroot/$root/packages" ] || echo "$root"; done | wc -l)
	[ "$whole" -lt "$(echo $roots | wc -w)" ] || fail "scripts/cross had made every root before Ctrl-C"
	cross >"$work/log" 2>&1 || { cat "$work/log"; fail "scripts/cross after the interruption"; }
	complete "the run after the interruption"
	;;
concurrent)
	cross >"$work/one" 2>&1 &
	one=$!
	cross >"$work/two" 2>&1 &
	two=$!
	wait $one || { cat "$work/one"; fail "the first of two set-ups at once"; }
	wait $two || { cat "$work/two"; fail "the second of two set-ups at once"; }
	complete "two set-ups at once"
	grep -h '^waiting for' "$work/one" "$work/two" || fail "neither set-up waited for the other"
	;;
esac
[ $status -eq 0 ] && echo "$check: passed"
exit $status
