#include "sleep.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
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

#ifdef HAVE_CLOCK_NANOSLEEP
// One sleep until the deadline, so that a signal interrupting it neither
// shortens nor lengthens the wait. False where the system refuses it.
static bool sleep_until(clockid_t clock, const timespec &deadline)
{
	int error;
	while ((error = clock_nanosleep(clock, TIMER_ABSTIME, &deadline, nullptr)) == EINTR)
		;
	return error == 0;
}
#endif

// nanosleep waits on a clock of the system's choosing, which on macOS stops
// while the machine sleeps: in pieces of at most a second, each followed by a
// look at this clock, a wait ends at most about a second after a resume, and
// never before the deadline. False where the system refuses it.
static bool sleep_in_pieces(clockid_t clock, const timespec &deadline)
{
	timespec now, piece;
	while (clock_gettime(clock, &now) == 0) {
		piece.tv_sec = deadline.tv_sec - now.tv_sec;
		piece.tv_nsec = deadline.tv_nsec - now.tv_nsec;
		if (piece.tv_nsec < 0) {
			piece.tv_sec -= 1;
			piece.tv_nsec += nanoseconds_per_second;
		}
		if (piece.tv_sec < 0 || (piece.tv_sec == 0 && piece.tv_nsec == 0))
			return true;
		if (piece.tv_sec > 0) {
			piece.tv_sec = 1;
			piece.tv_nsec = 0;
		}
		// Interrupted, the clock says what is left; refused, the next way.
		if (nanosleep(&piece, nullptr) != 0 && errno != EINTR)
			return false;
	}
	return false;
}

// Waits the given time on the clock, by the best way the system lets it: a
// deadline where there is clock_nanosleep, else pieces. False where it has
// waited not at all, as the system refused each (an old kernel, or a
// seccomp filter that answers EPERM).
static bool wait_on(clockid_t clock, uint32_t milliseconds)
{
	timespec deadline;
	if (!deadline_on(clock, milliseconds, deadline))
		return false;
#ifdef HAVE_CLOCK_NANOSLEEP
	if (sleep_until(clock, deadline))
		return true;
#endif
	return sleep_in_pieces(clock, deadline);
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
	if (wait_on(CLOCK_MONOTONIC, milliseconds))
		return;
	// A wait that did not happen must not look like one that did.
	static const char refused[] = "delay: the system refused to wait\n";
	write(2, refused, sizeof refused - 1);
	exit(1);
}
