#!/bin/sh
# Checks a Linux build without running it: static (no program interpreter,
# so no loader and no library runs before main), stripped, and, where given,
# for the right machine, no newer ARM than its target triple names (armv5te:
# readelf -A's Tag_CPU_arch v5TE), on RISC-V compressed instructions and
# the double-float ABI (RV64GC and lp64d, as Debian's), and no larger than a
# size.
#
#   elf_check.sh DELAY [--machine=NAME] [--target=TRIPLE] [--at-most=BYTES]    NAME as readelf -h prints it
set -u
delay=$1
shift
machine= target= at_most=
for option in "$@"; do
	case $option in
	--machine=*) machine=${option#--machine=} ;;
	--target=*) target=${option#--target=} ;;
	--at-most=*) at_most=${option#--at-most=} ;;
	*) echo "elf_check.sh: unknown option $option"; exit 2 ;;
	esac
done
[ -f "$delay" ] || { echo "skipped: no build at $delay; build its preset first"; exit 77; }
status=0
fail() { echo "$delay: $*"; status=1; }
readelf -lW "$delay" | grep -q 'INTERP' && fail "has a program interpreter: not static"
readelf -SW "$delay" | grep -q ' \.symtab ' && fail "has a symbol table: not stripped"
found=$(readelf -hW "$delay" | sed -n 's/^ *Machine: *//p')
[ -z "$machine" ] || [ "$found" = "$machine" ] || fail "built for $found, not $machine"
arm_arch=$(echo "$target" | sed -n 's/^armv\([0-9]*\)\([a-z]*\)-.*/v\1 \2/p')
if [ -n "$arm_arch" ]; then
	arm_arch=${arm_arch% *}$(echo "${arm_arch#* }" | tr a-z A-Z)
	found_arch=$(readelf -AW "$delay" | sed -n 's/^ *Tag_CPU_arch: *//p')
	[ "$found_arch" = "$arm_arch" ] || fail "built for ARM ${found_arch:-of no stated architecture}, not $arm_arch"
	found="$found $found_arch"
fi
case $machine in
RISC-V)
	flags=$(readelf -hW "$delay" | sed -n 's/^ *Flags: *//p')
	case "$flags, " in
	*", RVC, "*"double-float ABI, "*) found="$found, RVC, double-float ABI" ;;
	*) fail "flags $flags: not RV64GC with the double-float ABI" ;;
	esac
	;;
esac
size=$(stat -c %s "$delay")
[ -z "$at_most" ] || [ "$size" -le "$at_most" ] || fail "$size bytes, more than $at_most"
[ $status -eq 0 ] && echo "$delay: static, stripped, $found, $size bytes"
exit $status
