#include "sleep.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Windows 10 1803 and later; older SDK headers lack it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

typedef HANDLE(WINAPI *create_timer_function)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);

// The high-resolution timer, made once; NULL where Windows has none, or once
// a wait on it has failed: kernel32's Sleep then waits instead.
static HANDLE timer;
static bool timer_tried;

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

// Waits about this many counts of the performance counter (at most a second's).
static void wait_about(uint64_t counts, uint64_t per_second)
{
	if (HANDLE t = high_resolution_timer()) {
		LARGE_INTEGER due; // relative, in 100 ns units, rounded up
		due.QuadPart = -static_cast<LONGLONG>((counts * 10000000u + per_second - 1) / per_second);
		if (SetWaitableTimer(t, &due, 0, NULL, NULL, FALSE) && WaitForSingleObject(t, INFINITE) == WAIT_OBJECT_0)
			return;
		timer = NULL;
	}
	// Ends on a tick of the system clock (15.6 ms by default), and may end
	// up to a tick early.
	::Sleep(static_cast<DWORD>((counts * 1000u + per_second - 1) / per_second));
}

// Neither kind of wait is sure to end on time, and neither counts time spent
// suspended; the performance counter does both. So the counter decides when
// the wait is over, and is read at least once a second.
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
	for (uint64_t passed = 0; passed < due;) {
		const uint64_t left = due - passed;
		wait_about(left < per_second ? left : per_second, per_second);
		QueryPerformanceCounter(&now);
		passed = static_cast<uint64_t>(now.QuadPart) - static_cast<uint64_t>(start.QuadPart);
	}
}
