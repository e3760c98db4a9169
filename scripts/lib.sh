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
# Its variables are step_*, so that it changes none of its caller's.
step() {
	step_show=
	if [ "$1" = --show ]; then
		step_show=1
		shift
	fi
	step_what=$1
	shift
	echo "$step_what"
	step_started=$(date +%s)
	if [ -t 1 ]; then
		"$@" && step_status=0 || step_status=$?
	else
		rm -f "$tmp/step.log" "$tmp/step.status"
		: >"$tmp/step.log"
		("$@" >>"$tmp/step.log" 2>&1 && echo 0 >"$tmp/step.status" || echo $? >"$tmp/step.status") &
		step_shown=0 step_quiet=0
		while :; do
			[ -f "$tmp/step.status" ] && step_finished=1 || step_finished=
			step_size=$(wc -c <"$tmp/step.log")
			if [ -n "$step_show" ] && [ "$step_size" -gt "$step_shown" ]; then
				tail -c +$((step_shown + 1)) "$tmp/step.log" | head -c $((step_size - step_shown))
				step_shown=$step_size step_quiet=0
			elif [ -z "$step_finished" ] && [ $((step_quiet += 1)) -ge 20 ]; then
				step_last=$(tail -n 1 "$tmp/step.log" | cut -c 1-100)
				echo "  ... still at it after $(($(date +%s) - step_started)) s${step_last:+: $step_last}"
				step_quiet=0
			fi
			[ -n "$step_finished" ] && break
			sleep 1
		done
		wait
		step_status=$(cat "$tmp/step.status")
		[ "$step_status" -eq 0 ] || [ -n "$step_show" ] || cat "$tmp/step.log" >&2
	fi
	if [ "$step_status" -ne 0 ]; then
		echo "failed after $(($(date +%s) - step_started)) s: $step_what" >&2
		return "$step_status"
	fi
	echo "  done in $(($(date +%s) - step_started)) s"
}

# The rows of cmake/machines.txt, their fields separated by | alone:
#   machines | while IFS='|' read -r debian name uname preset target format emulator; do ...
machines() {
	sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' -e 's/[[:space:]]*|[[:space:]]*/|/g' \
		-e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$top/cmake/machines.txt"
}
