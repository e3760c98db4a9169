#!/bin/sh
# Checks a Windows build without running it: a stripped console program of
# the given format that loads on Windows XP (the x64 one on XP x64 and
# Server 2003 x64). It needs no DLL but KERNEL32.dll and msvcrt.dll, and
# imports from KERNEL32.dll only functions that XP's has; anything newer is
# looked up at run time.
#
#   pe_check.sh EXE FORMAT      FORMAT as objdump names it: pei-i386 or pei-x86-64
set -u
exe=$1 format=$2
case $format in
pei-i386) objdump=i686-w64-mingw32-objdump kind=PE32 ;;
pei-x86-64) objdump=x86_64-w64-mingw32-objdump kind=PE32+ ;;
*) echo "pe_check.sh: no check for $format"; exit 2 ;;
esac

# The KERNEL32.dll functions the .exe files import, each with the minimum
# supported client that Microsoft's documentation gives for it.
xp_kernel32='
DeleteCriticalSection        Windows XP
EnterCriticalSection         Windows XP
FreeLibrary                  Windows XP
GetLastError                 Windows XP
GetModuleHandleA             Windows XP
GetProcAddress               Windows XP
GetStartupInfoW              Windows XP
GetSystemDirectoryA          Windows 2000
InitializeCriticalSection    Windows XP
LeaveCriticalSection         Windows XP
LoadLibraryA                 Windows XP
LoadLibraryExA               Windows XP
QueryPerformanceCounter      Windows 2000
QueryPerformanceFrequency    Windows 2000
SetUnhandledExceptionFilter  Windows XP
SetWaitableTimer             Windows XP
Sleep                        Windows XP
TlsGetValue                  Windows XP
VirtualProtect               Windows XP
VirtualQuery                 Windows XP
WaitForSingleObject          Windows XP
__C_specific_handler         x64 only: no minimum given; every x64 KERNEL32.dll, XP x64 on, forwards it to ntdll
'

[ -f "$exe" ] || { echo "skipped: no build at $exe; build its preset first"; exit 77; }
headers=$("$objdump" -p "$exe") || exit 1
status=0
fail() { echo "$exe: $*"; status=1; }

printf '%s\n' "$headers" | grep -q "file format $format\$" || fail "not $format"
printf '%s\n' "$headers" | grep -q "^Magic.*($kind)\$" || fail "not $kind"
printf '%s\n' "$headers" | grep -q '^Subsystem.*(Windows CUI)$' || fail "not a console program"
printf '%s\n' "$headers" | grep -q 'symbols stripped$' || fail "has a symbol table: not stripped"
# DLL:function for each import: the rows of each "DLL Name:" block are
# "address hint name".
imports=$(printf '%s\n' "$headers" | awk '
	/^[ \t]*DLL Name:/ { dll = $3; print dll; next }
	dll != "" && /^[ \t]*$/ { dll = "" }
	dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll ":" $3 }')
printf '%s\n' "$imports" | grep -qx 'KERNEL32.dll:Sleep' || fail "does not import Sleep from KERNEL32.dll"
for import in $imports; do
	case $import in
	KERNEL32.dll | msvcrt.dll | msvcrt.dll:*) ;;
	KERNEL32.dll:*)
		printf '%s\n' "$xp_kernel32" | grep -q "^${import#KERNEL32.dll:} " ||
			fail "imports ${import#KERNEL32.dll:} from KERNEL32.dll, which Windows XP's lacks"
		;;
	*:*) ;;
	*) fail "needs $import" ;;
	esac
done
[ $status -eq 0 ] && echo "$exe: $format, $kind, console, stripped; imports only XP's KERNEL32.dll and msvcrt.dll:" \
	$(printf '%s\n' "$imports" | sed -n 's/^KERNEL32.dll://p')
exit $status
