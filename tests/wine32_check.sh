#!/bin/sh
# The 32-bit Wine runs every 32-bit process under qemu-i386, none natively: a
# kernel without IA-32 emulation runs no 32-bit code at all. strace -f lists
# every program that the kernel itself started, as Wine runs delay.exe: none
# may be a 32-bit x86 ELF file.
#
#   wine32_check.sh WINE EXE WINE32     WINE: the suite's launcher (tests/wine.in);
#                                   WINE32: the 32-bit Wine it runs
set -u
wine=$1 exe=$2 wine32=$3
[ -f "$exe" ] || { echo "skipped: no build at $exe; build its preset first"; exit 77; }
case $(readlink -f "$wine32") in
/usr/*) echo "skipped: the 32-bit Wine is the system's own wine32, which the kernel runs"; exit 77 ;;
esac
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
strace -f -qq -e trace=execve -e signal=none -o "$trace" "$wine" "$exe" 1 >/dev/null 2>&1 || { echo "$exe 1 failed"; exit 1; }
programs=$(sed -n 's/^[0-9]*  *execve("\([^"]*\)".* = 0$/\1/p' "$trace" | sort -u)
[ -n "$programs" ] || { echo "FAILED: strace saw no program started"; exit 1; }
status=0
for program in $programs; do
	# An ELF header: class 1 (32-bit) at byte 4, machine 3 (x86) at 18.
	header=$(head -c 20 "$program" | od -An -tx1 | tr -d ' \n')
	case $header in
	7f454c4601*0300) echo "FAILED: the kernel ran $program, a 32-bit x86 program"; status=1 ;;
	esac
done
[ $status -ne 0 ] || echo "every 32-bit process ran under QEMU; the kernel ran only:" $programs
exit $status
