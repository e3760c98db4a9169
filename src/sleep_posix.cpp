#include "sleep.h"

#include <errno.h>
#include <stdint.h>
#include <time.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

// Configuring asks the C library what it has: HAVE_CLOCK_NANOSLEEP, a wait
// until a time on a given clock, which macOS and OpenBSD lack, and
// HAVE_CLOCK_BOOTTIME, the boot-time clock.

static const long nanoseconds_per_second = 1000000000L;

// Sets the deadline to the given time from now on the clock; false where the
// system lacks the clock. Without 64-bit division, which 32-bit machines
// would link from their compiler's library.
static bool deadline_on(clockid_t clock, uint32_t milliseconds, timespec &deadline)
{
	if (clock_gettime(clock, &deadline) != 0)
		return false;
	deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
	deadline.tv_nsec += static_cast<long>(milliseconds % 1000 * 1000000u);
	if (deadline.tv_nsec >= nanoseconds_per_second) {
		deadline.tv_sec += 1;
		deadline.tv_nsec -= nanoseconds_per_second;
	}
	return true;
}

// Waits until the given time from now on the clock has passed: a deadline,
// so that a signal interrupting the wait neither shortens nor lengthens it.
// False where the system cannot wait on this clock.
static bool wait_on(clockid_t clock, uint32_t milliseconds)
{
	timespec deadline;
	if (!deadline_on(clock, milliseconds, deadline))
		return false;
#ifdef HAVE_CLOCK_NANOSLEEP
	int error;
	while ((error = clock_nanosleep(clock, TIMER_ABSTIME, &deadline, nullptr)) == EINTR)
		;
	return error == 0;
#else
	// nanosleep waits on a clock of the system's choosing, which on macOS
	// stops while the machine sleeps: in pieces of at most a second, each
	// followed by a look at this clock, a wait ends at most about a second
	// after a resume, and never before the deadline.
	timespec now, piece;
	while (clock_gettime(clock, &now) == 0) {
		const time_t seconds_left = deadline.tv_sec - now.tv_sec;
		if (seconds_left < 0)
			return true;
		piece.tv_sec = 1;
		piece.tv_nsec = 0;
		if (seconds_left <= 1) {
			// Under two seconds: fits a 32-bit long.
			const long left = static_cast<long>(seconds_left) * nanoseconds_per_second + (deadline.tv_nsec - now.tv_nsec);
			if (left <= 0)
				return true;
			if (left < nanoseconds_per_second) {
				piece.tv_sec = 0;
				piece.tv_nsec = left;
			}
		}
		nanosleep(&piece, nullptr); // interrupted: the clock says what is left
	}
	return false;
#endif
}

void platform::Sleep(uint32_t milliseconds)
{
	if (milliseconds == 0)
		return;
#ifdef PR_SET_TIMERSLACK
	// Wake at the deadline, not up to the default 50 us after it (0 would
	// mean "back to the default").
	prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
#ifdef HAVE_CLOCK_BOOTTIME
	// Time spent suspended counts, as it does for the person waiting: so it
	// does on Linux's and OpenBSD's boot-time clock. FreeBSD's is its uptime,
	// which, as its CLOCK_MONOTONIC, stops while the machine sleeps.
	if (wait_on(CLOCK_BOOTTIME, milliseconds))
		return;
#endif
	// macOS's CLOCK_MONOTONIC counts time asleep; most others' does not.
	wait_on(CLOCK_MONOTONIC, milliseconds);
}
