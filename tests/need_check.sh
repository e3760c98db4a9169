#!/bin/sh
# scripts/need where cron, env -i or another system put it: with HOME unset
# it still works, and without apt and dpkg it names the packages and says to
# install them with the system's own package manager; never a shell error.
#
#   need_check.sh
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/delay-need-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A PATH with every program of this one but apt's and dpkg's.
mkdir "$work/bin"
for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
	for program in "$dir"/*; do
		name=$(basename "$program")
		case $name in apt* | dpkg*) continue ;; esac
		[ -e "$work/bin/$name" ] || ln -s "$program" "$work/bin/$name"
	done
done
status=0
# HOME, PATH, the package asked for, the status, and the words its message
# must hold
while read -r home path package expected words; do
	what="HOME $home, PATH $path: scripts/need $package"
	if [ "$home" = unset ]; then
		set -- env -u HOME -u XDG_CACHE_HOME -u DELAY_CACHE
	else
		set -- env -u XDG_CACHE_HOME DELAY_CACHE="$work/cache"
	fi
	[ "$path" = system ] || set -- "$@" PATH="$work/bin"
	"$@" sh "$top/scripts/need" "$package" >"$work/out" 2>&1
	got=$?
	[ "$got" -eq "$expected" ] || { echo "FAILED: $what: status $got, not $expected"; status=1; }
	if grep -E -q 'parameter not set|not found|No such file|: [0-9]+: ' "$work/out"; then
		echo "FAILED: $what: a shell error:"
		cat "$work/out"
		status=1
	fi
	for word in $words; do
		grep -q -- "$word" "$work/out" || { echo "FAILED: $what: its message does not say \"$word\":"; cat "$work/out"; status=1; }
	done
	echo "$what: status $got$([ ! -s "$work/out" ] || printf ', %s' "$(head -n 1 "$work/out")")"
done <<TABLE
unset system coreutils 0
set no-apt musl-tools 1 musl-tools package
unset no-apt musl-tools 1 musl-tools package
TABLE
exit $status
