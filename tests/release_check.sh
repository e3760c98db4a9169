#!/bin/sh
# The release of a repository's commit: scripts/release, run in two clones at
# different paths, writes the same files byte for byte, for every row of
# cmake/machines.txt; each package, unpacked (never installed), holds what
# it should and a delay that works under the row's emulator; the record
# names this host's Debian release, the commit, each binary's compiler and C
# library, CMake, make and the packaging tools, and every file that the
# first clone's traced release read (from its traces), by its package or as
# unpackaged; and the clones downloaded no package lists where the cache's
# were fresh.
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
# The first clone keeps its traces.
traces=$tmp/traces
for clone in "$one" "$two"; do
	git clone -q "$repo" "$clone" && (cd "$clone" &&
		DELAY_RELEASE_TRACES=$([ "$clone" != "$one" ] || echo "$traces") sh scripts/release >"$tmp/log" 2>&1) ||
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
# read_by PRESET [FIELD]: the lines of the preset's FIELD (Read-Packages)
read_by() {
	awk -v preset="Preset: $1" -v field="${2:-Read-Packages}:" '
		$0 == preset { on = 1; next }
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

machines >"$tmp/machines"
while IFS='|' read -r debian name uname preset target format emulator release; do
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
for file in $(ls | grep -v -e SHA256SUMS -e '\.buildinfo$'); do
	grep -q "^Files:.* $file\( \|\$\)" "$record" || fail "the record does not say what made $file"
done

# Every file that a process of the first clone's release read or ran, as
# its traces show, is in the record: in Read-Packages, its package with the
# version installed (as dpkg's lists of the packages' files have it, under
# either name that merged /usr gives it), or where it is in the cache, its
# root's packages or the ARM64 runtime; or else in Read-Unpackaged. Left
# out: the kernel's files, the release's own (all in this check's temporary
# folder) and the loader's cache.
# "PRESET<tab>NAME<tab>FOUND": each file opened to read, by the name given
# (the kernel's where relative) and the kernel's; each program run, FOUND
# empty.
for dir in "$traces"/*/; do
	[ -d "$dir" ] || { fail "the first clone's release kept no traces in $traces"; break; }
	awk -v preset="$(basename "$dir")" '
		FNR == 1 && relative != "" { print preset "\t" relative "\t"; relative = "" }
		/AT_FDCWD</ && relative != "" {
			cwd = $0
			sub(/^[^<]*AT_FDCWD</, "", cwd)
			sub(/>.*/, "", cwd)
			print preset "\t" cwd "/" relative "\t"
			relative = ""
		}
		/^execve\(.* = 0$/ {
			split($0, field, "\"")
			if (field[2] ~ /^\//)
				print preset "\t" field[2] "\t"
			else
				relative = field[2]
		}
		/^open(at)?\(/ && !/O_DIRECTORY/ && !/O_WRONLY/ && match($0, / = [0-9]+<.*>$/) {
			found = substr($0, RSTART, RLENGTH)
			sub(/^ = [0-9]+</, "", found)
			sub(/>$/, "", found)
			split($0, field, "\"")
			print preset "\t" (field[2] ~ /^\// ? field[2] : found) "\t" found
		}
		END { if (relative != "") print preset "\t" relative "\t" }' "$dir"process.*
done | awk -F '\t' -v own="$tmp/" -v own_real="$(realpath "$tmp")/" '
	function ours(file) {
		return file ~ /^\/(proc|sys|dev|run)\// || file == "/etc/ld.so.cache" ||
			index(file, own) == 1 || index(file, own_real) == 1
	}
	!ours($2) && ($3 == "" || !ours($3))' | sort -u >"$tmp/traced"
# "NAME<tab>ALIAS<tab>FOUND": the file as named, with .. taken out, and as
# found, links followed
cut -f 2,3 "$tmp/traced" | sort -u | while IFS='	' read -r name found; do
	[ -n "$found" ] || found=$(realpath -m -- "$name")
	[ -d "$found" ] && continue
	printf '%s\t%s\t%s\n' "$name" "$(realpath -m -s -- "$name")" "$found" "$name" "$found" "$found"
done >"$tmp/aliases"
# "PRESET<tab>WHAT<tab>FILE" for each file read: WHAT a package as dpkg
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
# The lines the record must have: "PRESET<tab>FIELD<tab>LINE<tab>FILE".
cut -f 2 "$tmp/read" | grep -v -e '^root ' -e '^runtime$' -e '^unpackaged ' | sort -u | while read -r package; do
	printf '%s\t%s\n' "$package" "$(dpkg-query -W -f '${binary:Package} ${Version}' "$package")"
done >"$tmp/versions"
{
	awk -F '\t' '
		FILENAME == ARGV[1] { line[$1] = $2; next }
		$2 ~ /^unpackaged / { print $1 "\tRead-Unpackaged\t" substr($2, 12) "\t" $3 }
		$2 !~ /^(root |runtime$|unpackaged )/ { print $1 "\tRead-Packages\t" line[$2] "\t" $3 }' "$tmp/versions" "$tmp/read"
	# A root's packages and the runtime, once for each preset that read them.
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
	echo "the record names all $(cut -f 3 "$tmp/read" | sort -u | wc -l) files that the traced release read, in $(cut -f 1 "$tmp/read" | sort -u | wc -l) presets"
fi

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
