#!/bin/sh
# Checks a macOS build of delay without running it, which nothing here can:
# a Mach-O executable for the CPU given, whose one library is libSystem and
# which imports only what delay calls of it, the wait's nanosleep and
# clock_gettime among them (macOS has no clock_nanosleep), and errno's
# __error, write and exit, with which a refused wait is said; on arm64, where
# macOS runs no unsigned program, signed ad hoc over the whole file; and
# built with no warning (build.log, which scripts/macos keeps).
#
#   macho_check.sh BUILD CPU LLVM_BIN    CPU as llvm-objdump names it: X86_64, ARM64
set -u
build=$1 cpu=$2 llvm=$3
delay=$build/delay
status=0
fail() { echo "$delay: $*"; status=1; }
[ -f "$delay" ] || { echo "FAILED: no build at $delay; sh scripts/macos makes it"; exit 1; }
headers=$("$llvm/llvm-objdump" --macho --private-headers "$delay") || exit 1

# MH_MAGIC_64 ARM64 ALL 0x00 EXECUTE 17 1464 NOUNDEFS DYLDLINK TWOLEVEL PIE
set -- $(echo "$headers" | sed -n 's/^ *MH_MAGIC_64 /MH_MAGIC_64 /p')
[ "${1:-}" = MH_MAGIC_64 ] && [ "${2:-}" = "$cpu" ] && [ "${5:-}" = EXECUTE ] ||
	fail "not a 64-bit Mach-O executable for $cpu: $*"
case " $* " in *" PIE "*) ;; *) fail "not position-independent: $*" ;; esac

libraries=$(echo "$headers" | awk '/cmd LC_LOAD_DYLIB/ { on = 1 } on && /name/ { print $2; on = 0 }')
[ "$libraries" = /usr/lib/libSystem.B.dylib ] || fail "links" $libraries

imports=$(echo $("$llvm/llvm-nm" --undefined-only "$delay" | awk '{ print $NF }' | sort))
[ "$imports" = "___error ___stdoutp _clock_gettime _exit _fputs _nanosleep _signal _write dyld_stub_binder" ] ||
	fail "imports $imports"

# The signature: a SuperBlob whose CodeDirectory (its first blob here) has
# CS_ADHOC (0x2) among its flags, at the end of the file.
big_endian() { od -A n -t u1 -j "$2" -N 4 "$1" | awk '{ printf "%.0f\n", (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }
if [ "$cpu" = ARM64 ]; then
	set -- $(echo "$headers" | awk '/cmd LC_CODE_SIGNATURE/ { on = 1 } on && /dataoff|datasize/ { print $2 }')
	if [ $# -ne 2 ]; then
		fail "is not signed"
	else
		[ $(($1 + $2)) -eq "$(stat -c %s "$delay")" ] || fail "its signature does not end the file"
		directory=$(($1 + $(big_endian "$delay" $(($1 + 16)))))
		[ "$(big_endian "$delay" $1)" -eq $((0xfade0cc0)) ] &&
			[ "$(big_endian "$delay" $directory)" -eq $((0xfade0c02)) ] &&
			[ $(($(big_endian "$delay" $((directory + 12))) & 2)) -eq 2 ] || fail "is not signed ad hoc"
	fi
fi

warnings=$(grep -E 'warning:|CMake Warning' "$build/build.log")
[ -z "$warnings" ] || fail "built with warnings: $warnings"
[ $status -eq 0 ] && echo "$delay: Mach-O, $cpu, $(stat -c %s "$delay") bytes, libSystem alone, imports:" \
	"$imports$([ "$cpu" != ARM64 ] || echo "; signed ad hoc");" "no warnings"
exit $status
