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

static const uint64_t nanoseconds_per_second = 1000000000u;

// The time on the clock, in nanoseconds; false where the system lacks the
// clock.
static bool read_clock(clockid_t clock, uint64_t &nanoseconds)
{
	timespec now;
	if (clock_gettime(clock, &now) != 0)
		return false;
	nanoseconds = static_cast<uint64_t>(now.tv_sec) * nanoseconds_per_second + static_cast<uint64_t>(now.tv_nsec);
	return true;
}

static timespec as_timespec(uint64_t nanoseconds)
{
	timespec t;
	t.tv_sec = static_cast<time_t>(nanoseconds / nanoseconds_per_second);
	t.tv_nsec = static_cast<long>(nanoseconds % nanoseconds_per_second);
	return t;
}

// Waits until the given time from now on the clock has passed: a deadline,
// so that a signal interrupting the wait neither shortens nor lengthens it.
// False where the system cannot wait on this clock.
static bool wait_on(clockid_t clock, uint32_t milliseconds)
{
	uint64_t now;
	if (!read_clock(clock, now))
		return false;
	const uint64_t deadline = now + static_cast<uint64_t>(milliseconds) * 1000000u;
#ifdef HAVE_CLOCK_NANOSLEEP
	const timespec until = as_timespec(deadline);
	int error;
	while ((error = clock_nanosleep(clock, TIMER_ABSTIME, &until, nullptr)) == EINTR)
		;
	return error == 0;
#else
	// nanosleep waits on a clock of the system's choosing, which on macOS
	// stops while the machine sleeps: in pieces of at most a second, each
	// followed by a look at this clock, a wait ends at most about a second
	// after a resume, and never before the deadline.
	while (now < deadline) {
		const uint64_t left = deadline - now;
		const timespec piece = as_timespec(left < nanoseconds_per_second ? left : nanoseconds_per_second);
		nanosleep(&piece, nullptr); // interrupted: the clock says what is left
		if (!read_clock(clock, now))
			return false;
	}
	return true;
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
