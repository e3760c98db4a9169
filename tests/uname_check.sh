#!/bin/sh
# A row of cmake/machines.txt names its machine rightly: a program built by
# the row's preset and run under its emulator finds itself on a machine
# whose uname -m the row lists, and the release files take one of those
# names, or Debian's (where uname -m fits more machines, or does not tell
# the byte order).
#
#   uname_check.sh UNAME_MACHINE ROW [EMULATOR]    EMULATOR as the row gives it, with its path
set -u
program=$1 row=$2 emulator=${3:-}
[ -f "$program" ] || { echo "skipped: no build at $program; build its preset first"; exit 77; }
debian=$(echo "$row" | cut -d'|' -f1 | tr -d ' ')
name=$(echo "$row" | cut -d'|' -f2 | tr -d ' ')
uname=$(echo $(echo "$row" | cut -d'|' -f3))
# $emulator unquoted: the emulator and its options.
machine=$($emulator "$program") || { echo "$program did not run"; exit 1; }
status=0
case " $uname " in
*" $machine "*) ;;
*) echo "runs on $machine, which the row does not list: $uname"; status=1 ;;
esac
case " $uname $debian " in
*" $name "*) ;;
*) echo "named $name in the release files: neither $debian nor one of $uname"; status=1 ;;
esac
[ $status -eq 0 ] && echo "$debian: runs on $machine; its release files are named $name"
exit $status
