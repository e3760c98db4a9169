#!/bin/sh
# Checks a Windows build without running it: a stripped console program of
# the given format that needs no DLL but KERNEL32.dll and msvcrt.dll. The x86
# and x64 ones load on Windows XP (the x64 one on XP x64 and Server 2003
# x64): they import from KERNEL32.dll only functions that XP's has; anything
# newer is looked up at run time. Windows on ARM64 starts at Windows 10, so
# the ARM64 one is held to no such list, but carries no link time either.
#
#   pe_check.sh EXE FORMAT      FORMAT as objdump names it: pei-i386 or pei-x86-64,
#                               or as llvm-objdump does: coff-arm64
set -u
exe=$1 format=$2
case $format in
pei-i386) objdump=i686-w64-mingw32-objdump kind=PE32 ;;
pei-x86-64) objdump=x86_64-w64-mingw32-objdump kind=PE32+ ;;
coff-arm64) objdump= kind=PE32+ ;; # GNU objdump does not read ARM64 programs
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
status=0
fail() { echo "$exe: $*"; status=1; }

if [ -n "$objdump" ]; then
	headers=$("$objdump" -p "$exe") || exit 1
	printf '%s\n' "$headers" | grep -q "file format $format\$" || fail "not $format"
	printf '%s\n' "$headers" | grep -q "^Magic.*($kind)\$" || fail "not $kind"
	printf '%s\n' "$headers" | grep -q '^Subsystem.*(Windows CUI)$' || fail "not a console program"
	printf '%s\n' "$headers" | grep -q 'symbols stripped$' || fail "has a symbol table: not stripped"
	# DLL:function for each import: the rows of each "DLL Name:" block are
	# "address hint name", or from binutils 2.44 (Debian 13) "address
	# <none> hint name", an ordinal column between.
	imports=$(printf '%s\n' "$headers" | awk '
		/^[ \t]*DLL Name:/ { dll = $3; print dll; next }
		dll != "" && /^[ \t]*$/ { dll = "" }
		dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll ":" $3 }
		dll != "" && NF == 4 && $1 ~ /^[0-9a-f]+$/ && $2 == "<none>" { print dll ":" $4 }')
	oldest="XP's " timeless=
else
	headers=$("$(${LLVM_CONFIG:-llvm-config} --bindir)/llvm-readobj" --file-headers --coff-imports "$exe") || exit 1
	has() { printf '%s\n' "$headers" | grep -qx "[[:space:]]*$1"; }
	has 'Format: COFF-ARM64' && has 'Machine: IMAGE_FILE_MACHINE_ARM64 (0xAA64)' || fail "not $format"
	has 'Magic: 0x20B' || fail "not $kind"
	has 'Subsystem: IMAGE_SUBSYSTEM_WINDOWS_CUI (0x3)' || fail "not a console program"
	has 'PointerToSymbolTable: 0x0' && has 'SymbolCount: 0' || fail "has a symbol table: not stripped"
	has 'TimeDateStamp: .* (0x0)' || fail "carries its link time: a rebuild would differ"
	# "Name: DLL", then a "Symbol: function (hint)" line for each import.
	imports=$(printf '%s\n' "$headers" | awk '
		$1 == "Import" && $2 == "{" { inside = 1; next }
		inside && $1 == "Name:" { dll = $2; print dll; next }
		inside && $1 == "Symbol:" { print dll ":" $2; next }
		inside && $1 == "}" { inside = 0 }')
	oldest= timeless=", no link time"
fi
printf '%s\n' "$imports" | grep -qx 'KERNEL32.dll:Sleep' || fail "does not import Sleep from KERNEL32.dll"
for import in $imports; do
	case $import in
	KERNEL32.dll | msvcrt.dll | msvcrt.dll:*) ;;
	KERNEL32.dll:*)
		[ -z "$oldest" ] || printf '%s\n' "$xp_kernel32" | grep -q "^${import#KERNEL32.dll:} " ||
			fail "imports ${import#KERNEL32.dll:} from KERNEL32.dll, which Windows XP's lacks"
		;;
	*:*) ;;
	*) fail "needs $import" ;;
	esac
done
[ $status -eq 0 ] && echo "$exe: $format, $kind, console, stripped$timeless; imports only ${oldest}KERNEL32.dll and msvcrt.dll:" \
	$(printf '%s\n' "$imports" | sed -n 's/^KERNEL32.dll://p')
exit $status
