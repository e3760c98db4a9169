#!/bin/sh
# A Wine prefix that the tests of the Windows builds share: the x86 and x64
# builds' one, or the ARM64 build's.
#
#   wine_prefix.sh start WINE PREFIX    makes the prefix if need be and
#                                       starts its server, kept running
#                                       until stop
#   wine_prefix.sh wow64 WINE32 PREFIX  fills the prefix's 32-bit half
#                                       (syswow64) with the 32-bit Wine
#   wine_prefix.sh stop WINE PREFIX     stops the server and the services it
#                                       runs, and removes the server's
#                                       folder
#
# WINE (wine64 or wine-arm64) and WINE32 are the suite's launchers
# (tests/wine.in). Wine's services (services.exe, winedevice.exe, ...) start
# with the first program and inherit its pipes. Started here with output to
# /dev/null, under a server that does not exit between the tests, they are
# never started by a test, so no test's pipes stay open after its program
# has ended.
set -eu
action=$1 wine=$2
quiet() { "$@" >/dev/null 2>&1 </dev/null; }
case $action in
start)
	prefix=$3
	[ -f "$prefix/system.reg" ] || quiet "$wine" wineboot -i
	# A server left from an earlier run would not be persistent.
	quiet "$wine" --server -k || true
	quiet "$wine" --server -w || true
	quiet "$wine" --server -p
	quiet "$wine" cmd /c exit
	echo "prefix $prefix, server running"
	;;
wow64)
	prefix=$3
	syswow64=$prefix/drive_c/windows/syswow64
	if [ ! -f "$syswow64/kernel32.dll" ]; then
		WINEBOOTSTRAPMODE=1 quiet "$wine" 'C:\windows\syswow64\rundll32.exe' \
			setupapi,InstallHinfSection Wow64Install 128 '\\?\unix/usr/share/wine/wine.inf'
	fi
	[ -f "$syswow64/kernel32.dll" ] || { echo "$wine did not fill $syswow64"; exit 1; }
	echo "32-bit half of $prefix filled"
	;;
stop)
	# No server may be running (a test stopped it, or it never started).
	"$wine" --server -k 2>/dev/null || :
	"$wine" --server -w 2>/dev/null || :
	# Named relative to /tmp, where TMPDIR is unset (tests/wine.in).
	server=$(cat "$3/wineserver" 2>/dev/null) || exit 0
	case $server in
	/*) rm -rf "$server" ;;
	?*) rm -rf "/tmp/$server" ;;
	esac
	;;
esac
