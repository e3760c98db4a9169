#!/bin/sh
# How delay waits, as strace sees its system calls:
#
#   wait_trace.sh deadline DELAY   delay 2 makes one clock_nanosleep on
#                                  CLOCK_BOOTTIME with TIMER_ABSTIME, for 0.2 s
#                                  after it started: time suspended counts, and
#                                  signals neither shorten nor lengthen the wait
#   wait_trace.sh pieces DELAY     delay 25, built without clock_nanosleep,
#                                  sleeps 1 s, 1 s and what is left of 2.5 s,
#                                  each for a length, not to a deadline, and
#                                  not less than 2.5 s in all
#   wait_trace.sh fallback DELAY   delay 3, its clock_nanosleep refused (EPERM,
#                                  as a seccomp filter answers), sleeps by
#                                  nanosleep instead: 0.3 s, status 0
#   wait_trace.sh refused DELAY    delay 30, every way of waiting refused:
#                                  status 1 at once, one line on standard
#                                  error, each way asked once on each clock
set -u
mode=$1 delay=$2
log=$(mktemp)
trap 'rm -f "$log" "$log".*' EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }
# The boot-time clock, in seconds, as /proc/uptime gives it (to 10 ms).
uptime() { cut -d' ' -f1 /proc/uptime; }
inject= expected=0
case $mode in
deadline) tenths=2 ;;
pieces) tenths=25 ;;
fallback) tenths=3 inject=clock_nanosleep ;;
refused) tenths=30 inject=clock_nanosleep,nanosleep expected=1 ;;
*) echo "wait_trace.sh: no mode $mode"; exit 2 ;;
esac
before=$(uptime) started=$(date +%s%N)
# Bounded: a wait that is not what it should be may never end.
timeout 30 strace -qq -e trace=nanosleep,clock_nanosleep ${inject:+-e inject=$inject:error=EPERM} -o "$log" \
	"$delay" $tenths >"$log.out" 2>"$log.err"
status_of_delay=$?
after=$(uptime) ended=$(date +%s%N)
cat "$log" "$log.err"
[ $status_of_delay -eq $expected ] || fail "delay $tenths under strace exited with $status_of_delay, not $expected"
[ ! -s "$log.out" ] || fail "delay $tenths wrote to standard output"
elapsed_ms=$((${ended%??????} - ${started%??????}))
case $mode in
deadline)
	[ "$(wc -l <"$log")" -eq 1 ] || fail "not one wait"
	awk -v before="$before" -v after="$after" '
		match($0, /^clock_nanosleep\(CLOCK_BOOTTIME, TIMER_ABSTIME, \{tv_sec=[0-9]+, tv_nsec=[0-9]+\}, NULL\) *= 0$/) {
			split($0, f, /[=,}]/)
			deadline = f[4] + f[6] / 1e9
			if (deadline >= before + 0.19 && deadline <= after + 0.01) found = 1
			else printf "the deadline %.3f is not 0.2 s after %s (and by %s)\n", deadline, before, after
		}
		END { exit !found }' "$log" || fail "not a wait on CLOCK_BOOTTIME with TIMER_ABSTIME until 0.2 s after the start"
	;;
pieces)
	# A C library's nanosleep is the system call of that name, or
	# clock_nanosleep on CLOCK_REALTIME with no flags.
	sed -n -e 's/^nanosleep({tv_sec=\([0-9]*\), tv_nsec=\([0-9]*\)}, .*) *= 0$/\1 \2/p' \
		-e 's/^clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=\([0-9]*\), tv_nsec=\([0-9]*\)}, .*) *= 0$/\1 \2/p' \
		"$log" >"$log.pieces"
	[ "$(wc -l <"$log.pieces")" -eq "$(wc -l <"$log")" ] || fail "a wait that is not a relative nanosleep"
	# Whole seconds, then what is left, less than a second: the 0.5 s of
	# 2.5 s, less what a loaded machine took past the others.
	awk '{ piece[NR] = $1 + $2 / 1e9 }
		END {
			for (n = 1; n < NR; n++) if (piece[n] != 1) exit 1
			exit !(NR >= 2 && piece[NR] > 0 && piece[NR] <= 0.5)
		}' "$log.pieces" || fail "not pieces of a second, then what was left of 2.5 s"
	[ $elapsed_ms -ge 2500 ] || fail "ended after $elapsed_ms ms"
	;;
fallback)
	grep -q '^nanosleep(.*) *= 0$\|^clock_nanosleep(CLOCK_REALTIME, 0, .*) *= 0$' "$log" || fail "no sleep by nanosleep"
	[ ! -s "$log.err" ] || fail "wrote to standard error"
	[ $elapsed_ms -ge 300 ] || fail "ended after $elapsed_ms ms"
	;;
refused)
	[ "$(cat "$log.err")" = "delay: the system refused to wait" ] || fail "not the one line on standard error"
	# Each of the two ways, on each of the two clocks, at most: a way
	# asked again after a refusal spins.
	[ "$(grep -c 'INJECTED' "$log")" -le 4 ] || fail "asked again after a refusal"
	grep -v -q 'INJECTED' "$log" && fail "a wait that was not refused"
	;;
esac
[ $status -eq 0 ] && echo "$mode: passed"
exit $status
