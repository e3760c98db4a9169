#include "sleep.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string.h>

// Windows 10 1803 and later; older SDK headers lack it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// winmm.dll's, from <mmsystem.h>, which WIN32_LEAN_AND_MEAN leaves out.
#ifndef TIMERR_NOERROR
#define TIMERR_NOERROR 0
#endif

typedef HANDLE(WINAPI *create_timer_function)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);
typedef UINT(WINAPI *period_function)(UINT);

// The high-resolution timer, made once; NULL where Windows has none, or once
// a wait on it has failed: kernel32's Sleep then waits instead.
static HANDLE timer;
static bool timer_tried;

// winmm.dll's timeBeginPeriod and timeEndPeriod, loaded once, and only where
// Sleep waits; NULL where either could not be had.
static period_function begin_period, end_period;
static bool winmm_tried;

static HANDLE high_resolution_timer()
{
	if (!timer_tried) {
		timer_tried = true;
		// Looked up, not imported: Windows XP has no CreateWaitableTimerExW
		// and would not load a program that imports it. Windows before 1803
		// refuses the flag.
		HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
		FARPROC create = kernel32 ? GetProcAddress(kernel32, "CreateWaitableTimerExW") : NULL;
		if (create)
			timer = reinterpret_cast<create_timer_function>(reinterpret_cast<void (*)(void)>(create))(
				NULL, NULL, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
	}
	return timer;
}

// Waits about this many counts of the performance counter (at most a
// second's) on the high-resolution timer; false where there is none, or it
// failed.
static bool wait_on_timer(uint64_t counts, uint64_t per_second)
{
	HANDLE t = high_resolution_timer();
	if (!t)
		return false;
	LARGE_INTEGER due; // relative, in 100 ns units, rounded up
	due.QuadPart = -static_cast<LONGLONG>((counts * 10000000u + per_second - 1) / per_second);
	if (SetWaitableTimer(t, &due, 0, NULL, NULL, FALSE) && WaitForSingleObject(t, INFINITE) == WAIT_OBJECT_0)
		return true;
	timer = NULL;
	return false;
}

// Makes the system clock tick every millisecond or so until end_period(1);
// false where winmm.dll or the period cannot be had.
static bool hold_fine_tick()
{
	if (!winmm_tried) {
		winmm_tried = true;
		// By its full path: winmm is not a known DLL, so by its bare name a
		// winmm.dll beside delay.exe would be loaded. With a full path, the
		// flag resolves winmm's own DLLs from the system directory too; XP has
		// no LOAD_LIBRARY_SEARCH_SYSTEM32. Never imported, so that Windows 10
		// 1803 and later never load it; never freed, as it is loaded once.
		static const char name[] = "\\winmm.dll";
		char path[MAX_PATH];
		const UINT length = GetSystemDirectoryA(path, MAX_PATH);
		if (length != 0 && length <= MAX_PATH - sizeof name) {
			memcpy(path + length, name, sizeof name);
			HMODULE winmm = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
			FARPROC begin = winmm ? GetProcAddress(winmm, "timeBeginPeriod") : NULL;
			FARPROC end = winmm ? GetProcAddress(winmm, "timeEndPeriod") : NULL;
			if (begin && end) {
				begin_period =
					reinterpret_cast<period_function>(reinterpret_cast<void (*)(void)>(begin));
				end_period = reinterpret_cast<period_function>(reinterpret_cast<void (*)(void)>(end));
			}
		}
	}
	return begin_period && begin_period(1) == TIMERR_NOERROR;
}

// Neither kind of wait is sure to end on time, and neither counts time spent
// suspended; the performance counter does both. So the counter decides when
// the wait is over, and is read at least once a second. Only its largest
// reading counts: on some multi-processor machines a thread that moves to
// another processor reads less than before, and a reading below the first
// would otherwise make the time passed wrap to nearly 2^64 counts.
//
// kernel32's Sleep ends on a tick of the system clock, 15.625 ms by default,
// up to a tick early or late. A 1 ms tick would end it within about a
// millisecond, but before Windows 10 2004 it is the whole system's and costs
// power, so it is held only over the last two ticks of the wait.
void platform::Sleep(uint32_t milliseconds)
{
	if (milliseconds == 0)
		return;
	LARGE_INTEGER frequency, start, now;
	QueryPerformanceFrequency(&frequency);
	QueryPerformanceCounter(&start);
	const uint64_t per_second = static_cast<uint64_t>(frequency.QuadPart);
	// Rounded up; in two parts, so that no counter frequency overflows it.
	const uint64_t due = milliseconds / 1000 * per_second + (milliseconds % 1000 * per_second + 999) / 1000;
	// 32 ms, two default ticks: a coarse Sleep that ends a tick late still
	// leaves more than a tick, so the tail begins before the deadline even
	// where a new period takes hold only at the next tick. Rounded up; it
	// fits 64 bits wherever due does.
	const uint64_t tail = (per_second * 32 + 999) / 1000;
	bool in_tail = false, fine = false;
	LONGLONG latest = start.QuadPart;
	for (uint64_t passed = 0; passed < due;) {
		const uint64_t left = due - passed;
		if (!wait_on_timer(left < per_second ? left : per_second, per_second)) {
			// Up to the tail, in whole milliseconds rounded down, as it may
			// end a tick late; then the rest, rounded up.
			const uint64_t coarse = left > tail ? left - tail : 0;
			const uint64_t piece = coarse < per_second ? coarse : per_second;
			const DWORD ms = static_cast<DWORD>(piece * 1000 / per_second);
			if (ms != 0) {
				::Sleep(ms);
			} else {
				if (!in_tail) {
					in_tail = true;
					fine = hold_fine_tick();
				}
				::Sleep(static_cast<DWORD>((left * 1000 + per_second - 1) / per_second));
			}
		}
		QueryPerformanceCounter(&now);
		if (now.QuadPart > latest)
			latest = now.QuadPart;
		passed = static_cast<uint64_t>(latest) - static_cast<uint64_t>(start.QuadPart);
	}
	if (fine)
		end_period(1);
}
