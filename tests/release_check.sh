#!/bin/sh
# The release of a repository's commit: scripts/release, run in two clones at
# different paths, writes the same files byte for byte, for every row of
# cmake/machines.txt; each package, unpacked (never installed), holds what
# it should and a delay that works under the row's emulator; the record
# names this host's Debian release, the commit, and each binary's compiler
# and C library; and the clones downloaded no package lists where the
# cache's were fresh.
#
#   release_check.sh REPOSITORY CLI_TEST CACHE WINES
#
# CLI_TEST is the end-to-end test program; its Delay tests run on each
# unpacked binary, the foreign ones under Wine or under QEMU's emulators in
# CACHE/qemu. WINES is the folder of the suite's Wine launchers
# (tests/wine.in), each named as the table's emulator column names its Wine.
# CACHE is also the clones' cache (DELAY_CACHE).
set -u
. "$(dirname "$0")/../scripts/lib.sh"
repo=$1 cli_test=$2 wines=$4
DELAY_CACHE=$3
export DELAY_CACHE
status=0
fail() { echo "FAILED: $*"; status=1; }

git -C "$repo" rev-parse -q --verify HEAD >/dev/null || { echo "skipped: $repo is not a git clone"; exit 77; }
# The lists as they were, if they are fresh: then no clone may fetch them.
lists=$DELAY_CACHE/apt/lists
# Their names, sizes and times: the set-up's tests link them into caches of
# their own, which changes their link counts alone.
lists_as_they_are() { find "$lists" -printf '%P %s %T@\n' | sort; }
[ -n "$(find "$DELAY_CACHE/apt/updated" -mmin -1440 2>/dev/null)" ] && lists_as_they_are >"$tmp/lists.before"
one=$tmp/one/delay two=$tmp/two/at/a/longer/path/delay
for clone in "$one" "$two"; do
	git clone -q "$repo" "$clone" && (cd "$clone" && sh scripts/release >"$tmp/log" 2>&1) ||
		{ cat "$tmp/log"; echo "FAILED: scripts/release in $clone"; exit 1; }
done
if [ -f "$tmp/lists.before" ]; then
	lists_as_they_are | diff "$tmp/lists.before" - >/dev/null &&
		echo "the package lists were fresh, and neither clone fetched them" ||
		fail "a clone fetched the package lists, though they were fresh"
fi
dist=$one/dist
if diff -r "$dist" "$two/dist" >/dev/null; then
	echo "two clones, two paths: the same files, byte for byte"
	cat "$dist/SHA256SUMS"
else
	fail "two releases of one commit differ:"
	diff "$dist/SHA256SUMS" "$two/dist/SHA256SUMS"
fi
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"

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

cd "$dist" || exit 1
# An archive and a package for each Linux machine, a zip for each Windows
# one, the record and SHA256SUMS.
expected=$(machines | awk -F'|' '{ n += $1 == "-" ? 1 : 2 } END { print n + 2 }')
[ "$(ls | wc -l)" -eq "$expected" ] || fail "dist/ holds, not $expected files:" $(ls)
package=delay-tenths

# The record, and in it the packages read to build a preset.
record=$(echo delay-*.buildinfo)
[ -f "$record" ] || fail "no record of what made the release"
grep -q "  $record\$" SHA256SUMS || fail "SHA256SUMS does not list $record"
for field in "Build-Origin: $PRETTY_NAME, $(cat /etc/debian_version)" "Commit: $(git -C "$repo" rev-parse HEAD)" \
	"Source-Date-Epoch: $(git -C "$repo" log -1 --format=%ct)"; do
	grep -qxF "$field" "$record" || fail "the record lacks \"$field\": $(grep "^${field%%:*}:" "$record")"
done
read_by() {
	awk -v preset="Preset: $1" '$0 == preset { on = 1; next } /^$/ { on = 0 } on && /^ / { print substr($0, 2) }' "$record"
}
# listed PRESET PACKAGE-OF-FILE FILE: the package that holds FILE is listed
listed() {
	owner=$(dpkg-query -S "$(realpath "$3")" 2>/dev/null | sed -n 's/: .*//p')
	[ -n "$owner" ] && read_by "$1" | grep -q "^${owner%%,*}[: ]" ||
		fail "the record's $1 lacks the $2, ${owner:-the package of $3}"
}
llvm=$(${LLVM_CONFIG:-llvm-config} --bindir)

machines >"$tmp/machines"
while IFS='|' read -r debian name uname preset target format emulator release; do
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
for file in $(ls | grep -v -e SHA256SUMS -e '\.buildinfo$'); do
	grep -q "^Files:.* $file\( \|\$\)" "$record" || fail "the record does not say what made $file"
done

while IFS='|' read -r debian name uname preset target format emulator release; do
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
done <"$tmp/machines"
exit $status
