#!/bin/sh
# A Windows build's wait, run for real under Wine: `delay 3` with Wine's relay
# trace of the calls the .exe makes, each line stamped by strace as Wine
# writes it.
#
#   wine_wait.sh WINE EXE timer|sleep
#
# timer: delay.exe, where Windows has the high-resolution timer, as Wine
# does: the timer is made with the high-resolution flag, set and waited on;
# kernel32's Sleep is never called and no library is loaded.
# sleep: delay_xp.exe, a test build that finds no timer, as on Windows XP:
# kernel32's Sleep waits; once the wait reaches its last 32 ms, winmm.dll is
# loaded by its full path in the system folder, its timeBeginPeriod(1)
# holds the 1 ms tick, and timeEndPeriod(1) gives it back after the last
# Sleep. A loaded machine may end the first Sleep past that point, and the
# wait then rightly has no tail: it is run again, up to three times.
#
# Either way the wait, from the .exe's first look at the counter's frequency
# to its call of exit, is never shorter than the 300 ms asked for. It is
# timed inside the process, so that Wine's start-up does not count: by
# strace, which stamps each relay line as Wine writes it, just before the
# call it names (Wine's own stamps follow a coarse tick).
# WINE: the suite's launcher (tests/wine.in).
set -u
wine=$1 exe=$2 path=$3
[ -f "$exe" ] || { echo "skipped: no build at $exe; build its preset first"; exit 77; }
trace=$(mktemp)
trap 'rm -f "$trace" "$trace.err"' EXIT
for attempt in 1 2 3; do
	# Wine writes no trace where standard error is /dev/null.
	WINEDEBUG=+relay strace -f -qq -ttt -e trace=write -e signal=none -s 4096 -o "$trace" "$wine" "$exe" 3 \
		>/dev/null 2>"$trace.err" || { echo "$exe 3 failed"; exit 1; }
	# The relay lines are "thread:Call DLL.Name(arguments) ret=caller" and
	# "thread:Ret  DLL.Name() retval=value ret=caller", here as
	# "seconds:thread:...", with strace's escapes undone. Only the calls that
	# the .exe's own code makes count: those from the thread and the 64 KiB of
	# the .exe's first look at the counter's frequency (the whole .exe is
	# smaller), not those that the DLLs it calls make on its behalf.
	sed -n 's/^[0-9]*  *\([0-9.]*\) write(2, "\([0-9a-f]*:[CR].*\)\\n", [0-9]*.*/\1:\2/p' "$trace" |
		sed 's/\\"/"/g; s/\\\\/\\/g' | awk -v path="$path" -v asked=300 '
		function value(line) { sub(/.*retval=/, "", line); sub(/ .*/, "", line); return line }
		function caller(line) { sub(/.* ret=/, "", line); return substr(line, 1, length(line) - 4) }
		function call(name) { return index($0, ":Call " name "(") > 0 }
		function ret(name) { return index($0, ":Ret  " name "() ") > 0 }
		function ms(line) { split(line, f, ":"); return f[1] * 1000 }
		thread == "" && /:Call KERNEL32\.QueryPerformanceFrequency\(/ {
			split($0, f, ":"); thread = f[2]; exe = caller($0); started = ms($0)
		}
		thread == "" { next }
		{ split($0, f, ":") }
		f[2] != thread || caller($0) != exe { next }
		call("KERNEL32.CreateWaitableTimerExW") { made = index($0, "(00000000,00000000,00000002,001f0003)") > 0 }
		ret("KERNEL32.CreateWaitableTimerExW") { timer = value($0) }
		call("KERNEL32.SetWaitableTimer") && timer != "" && index($0, "(" timer ",") { setting = 1 }
		ret("KERNEL32.SetWaitableTimer") && setting { set += value($0) == "00000001"; setting = 0 }
		call("KERNEL32.WaitForSingleObject") && timer != "" && index($0, "(" timer ",ffffffff)") { waiting = 1 }
		ret("KERNEL32.WaitForSingleObject") && waiting { waited += value($0) == "00000000"; waiting = 0 }
		call("KERNEL32.Sleep") { slept++; held_while_sleeping += held }
		index($0, ":Call KERNEL32.LoadLibrary") { loads++; library = $0; sub(/^[^"]*"/, "", library); sub(/".*/, "", library); gsub(/\\\\/, "\\", library) }
		call("KERNEL32.GetSystemDirectoryA") { asked_directory = 1 }
		call("winmm.timeBeginPeriod") { begins++; beginning = index($0, "(00000001)") > 0 }
		ret("winmm.timeBeginPeriod") && beginning { if (value($0) == "00000000") held = 1; beginning = 0 }
		call("winmm.timeEndPeriod") { ends++; if (index($0, "(00000001)")) { held = 0; given_back = slept } }
		call("msvcrt.exit") && !ended { ended = ms($0) }
		END {
			if (thread == "") { print "the wait never asked for the counter frequency"; exit 1 }
			if (!ended) { print "no exit after the wait"; exit 1 }
			status = 0
			if (path == "timer") {
				if (!made || timer == "" || timer ~ /^0+$/) { print "no timer made with the high-resolution flag"; status = 1 }
				if (set == 0 || waited == 0) { print "the timer was set " set + 0 " times and waited on " waited + 0 " times"; status = 1 }
				if (slept) { print "kernel32 Sleep was called " slept " times"; status = 1 }
				if (loads) { print "a library was loaded (winmm.dll is for the Sleep path alone): " library; status = 1 }
				how = "on the high-resolution timer " timer ", set " set " and waited on " waited " times; no Sleep, no library"
			} else {
				if (made || set) { print "the timer was used where there is none"; status = 1 }
				if (!slept) { print "kernel32 Sleep was never called"; status = 1 }
				if (status == 0 && !asked_directory && !loads && !begins && ended - started >= asked) {
					printf "the first Sleep ended %.3f ms after the wait began: no tail\n", ended - started
					exit 2
				}
				if (loads != 1 || !asked_directory || library !~ /^[A-Za-z]:\\.*\\winmm\.dll$/) {
					print "winmm.dll not loaded once by its full path in the system folder: " loads + 0 " loads, " library; status = 1
				}
				if (begins != 1 || !held_while_sleeping) { print "timeBeginPeriod(1) called " begins + 0 " times, held over " held_while_sleeping + 0 " Sleeps"; status = 1 }
				if (ends != 1 || held || given_back != slept) { print "the 1 ms tick not given back once after the last Sleep"; status = 1 }
				how = "on kernel32 Sleep, " slept " times, the 1 ms tick held over the last " held_while_sleeping "; " library " loaded once; timeEndPeriod(1) after the last Sleep"
			}
			span = ended - started
			if (span < asked) { printf "the wait lasted %.3f ms, less than the %d ms asked for\n", span, asked; status = 1 }
			if (status == 0) printf "%.3f ms for %d ms asked, %s\n", span, asked, how
			exit status
		}
	'
	status=$?
	[ $status -eq 2 ] || exit $status
done
echo "FAILED: three waits had no tail"
exit 1
