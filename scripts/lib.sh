# Sourced by the scripts in scripts/ and tests/: the project's top folder,
# where the downloads are kept, a temporary folder removed on exit, the table
# of machines, and how a step says what it does.

top=$(cd "$(dirname "$0")/.." && pwd)

# One cache for every clone and build folder on this machine: the private apt
# state (package lists and archives), and what the set-up unpacks or builds
# from it. DELAY_CACHE overrides it.
cache=${DELAY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/delay}

# This script's own temporary folder, removed however it ends.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/delay-$(basename "$0").XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# apt's progress indicators where a person watches; plain lines for a log.
[ -t 1 ] && apt_quiet= || apt_quiet=-q

# step [--show] WHAT COMMAND...: says what is being done, runs COMMAND and
# says how long it took. On a terminal COMMAND's output shows as it comes.
# Elsewhere it is kept, and shown only if COMMAND fails (with --show: as it
# comes); meanwhile no 20 s pass without a line saying that it still runs.
step() {
	show=
	if [ "$1" = --show ]; then
		show=1
		shift
	fi
	what=$1
	shift
	echo "$what"
	started=$(date +%s)
	if [ -t 1 ]; then
		"$@" && status=0 || status=$?
	else
		rm -f "$tmp/step.log" "$tmp/step.status"
		: >"$tmp/step.log"
		("$@" >>"$tmp/step.log" 2>&1 && echo 0 >"$tmp/step.status" || echo $? >"$tmp/step.status") &
		shown=0 quiet=0
		while :; do
			[ -f "$tmp/step.status" ] && finished=1 || finished=
			size=$(wc -c <"$tmp/step.log")
			if [ -n "$show" ] && [ "$size" -gt "$shown" ]; then
				tail -c +$((shown + 1)) "$tmp/step.log" | head -c $((size - shown))
				shown=$size quiet=0
			elif [ -z "$finished" ] && [ $((quiet += 1)) -ge 20 ]; then
				last=$(tail -n 1 "$tmp/step.log" | cut -c 1-100)
				echo "  ... still at it after $(($(date +%s) - started)) s${last:+: $last}"
				quiet=0
			fi
			[ -n "$finished" ] && break
			sleep 1
		done
		wait
		status=$(cat "$tmp/step.status")
		[ "$status" -eq 0 ] || [ -n "$show" ] || cat "$tmp/step.log" >&2
	fi
	if [ "$status" -ne 0 ]; then
		echo "failed after $(($(date +%s) - started)) s: $what" >&2
		return "$status"
	fi
	echo "  done in $(($(date +%s) - started)) s"
}

# The rows of cmake/machines.txt, their fields separated by | alone:
#   machines | while IFS='|' read -r debian name uname preset target format emulator; do ...
machines() {
	sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' -e 's/[[:space:]]*|[[:space:]]*/|/g' \
		-e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$top/cmake/machines.txt"
}
