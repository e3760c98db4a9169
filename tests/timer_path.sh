#!/bin/sh
# A Windows build waits on the high-resolution timer where Windows has one,
# as Wine does: shown by Wine's relay trace of the calls the .exe makes into
# KERNEL32.dll during `delay 1`. The timer is made with the high-resolution
# flag, set and waited on; kernel32's Sleep is never called, and no library
# is loaded.
#
#   timer_path.sh WINE EXE      WINE: the suite's launcher (tests/wine.in)
set -u
wine=$1 exe=$2
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
WINEDEBUG=+relay "$wine" "$exe" 1 >/dev/null 2>"$trace" || { echo "$exe 1 failed"; exit 1; }
# The relay lines are "thread:Call KERNEL32.Name(arguments) ret=..." and
# "thread:Ret  KERNEL32.Name() retval=value ret=...".
awk '
	function value(line) { sub(/.*retval=/, "", line); sub(/ .*/, "", line); return line }
	function thread_of(line) { sub(/:.*/, "", line); return line }
	/:Call KERNEL32\.CreateWaitableTimerExW\(00000000,00000000,00000002,001f0003\)/ { thread = thread_of($0); next }
	thread == "" { next }
	index($0, thread ":Ret  KERNEL32.CreateWaitableTimerExW() ") == 1 { timer = value($0); next }
	timer != "" && index($0, thread ":Call KERNEL32.SetWaitableTimer(" timer ",") == 1 { setting = 1; next }
	setting && index($0, thread ":Ret  KERNEL32.SetWaitableTimer() ") == 1 { set += value($0) == "00000001"; setting = 0; next }
	timer != "" && index($0, thread ":Call KERNEL32.WaitForSingleObject(" timer ",ffffffff)") == 1 { waiting = 1; next }
	waiting && index($0, thread ":Ret  KERNEL32.WaitForSingleObject() ") == 1 { waited += value($0) == "00000000"; waiting = 0; next }
	index($0, thread ":Call KERNEL32.Sleep(") == 1 { slept++ }
	index($0, thread ":Call KERNEL32.LoadLibrary") == 1 { loaded++ }
	END {
		if (thread == "") { print "CreateWaitableTimerExW was not called with the high-resolution flag"; exit 1 }
		if (timer == "" || timer ~ /^0+$/) { print "CreateWaitableTimerExW made no timer"; exit 1 }
		if (set == 0 || waited == 0) { print "the timer was set " set + 0 " times and waited on " waited + 0 " times"; exit 1 }
		if (slept) { print "kernel32 Sleep was called " slept " times"; exit 1 }
		if (loaded) { print "a library was loaded (winmm.dll is for the Sleep path alone)"; exit 1 }
		printf "the high-resolution timer %s, set %d and waited on %d times; no Sleep\n", timer, set, waited
	}
' "$trace"
