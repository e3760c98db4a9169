// The Windows wait as on Windows XP, which has no CreateWaitableTimerExW:
// built into delay_xp.exe, so that the suite runs the wait through kernel32's
// Sleep and winmm.dll's 1 ms tick under Wine, whose kernel32 has the timer.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

static FARPROC WINAPI xp_get_proc_address(HMODULE module, LPCSTR name)
{
	// The wait looks functions up by name alone, never by ordinal.
	return strcmp(name, "CreateWaitableTimerExW") == 0 ? NULL : GetProcAddress(module, name);
}

#define GetProcAddress xp_get_proc_address
#include "sleep_windows.cpp"
