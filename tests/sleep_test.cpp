// The POSIX Sleep, built once for each way a C library may let it wait
// (tests/CMakeLists.txt), as configuring would choose it:
//
//   HAVE_CLOCK_NANOSLEEP  one wait for an absolute deadline (Linux, FreeBSD,
//                         NetBSD, illumos); without it, nanosleep in pieces
//                         of at most a second (macOS, OpenBSD)
//   HAVE_CLOCK_BOOTTIME   on the boot-time clock; without it, CLOCK_MONOTONIC
//
// First real waits: at least the time asked for, however many signals with a
// handler interrupt them. Then the seam: the linker hands sleep_posix.cpp's
// calls of clock_gettime, clock_nanosleep and nanosleep (--wrap) to clocks of
// the test's own, which check each call as it comes: the wait never ends
// before its deadline, reads the clock again after each piece, and sleeps
// exactly what is left, or a second; where the system refuses a way of
// waiting, it takes the next, and where it refuses them all, it says so and
// exits with status 1, never asking twice.
#include "sleep.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/time.h>
#include <time.h>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

extern "C" {
int __real_clock_gettime(clockid_t clock, timespec *now);
int __real_clock_nanosleep(clockid_t clock, int flags, const timespec *request, timespec *left);
int __real_nanosleep(const timespec *request, timespec *left);
}

namespace {

#ifdef HAVE_CLOCK_NANOSLEEP
const bool in_pieces = false;
#else
const bool in_pieces = true;
#endif
#ifdef HAVE_CLOCK_BOOTTIME
const clockid_t wait_clock = CLOCK_BOOTTIME;
#else
const clockid_t wait_clock = CLOCK_MONOTONIC;
#endif

const std::uint64_t second = 1000000000;

// How the system's waits end.
enum class Ends {
	on_time, // when asked
	late, // 3 ms late, as on a loaded machine
	interrupted, // half-way, by a signal with a handler
};

// The clocks, and what the wait did with them. Time runs in nanoseconds.
struct Fake {
	bool on = false;
	Ends ends = Ends::on_time;
	bool boottime_missing = false; // clock_gettime refuses it, as before Linux 2.6.39
	// What the system refuses to do, as a seccomp filter answering EPERM
	// would: clock_nanosleep on the boot-time clock, or on any; nanosleep.
	bool boottime_sleep_refused = false;
	bool clock_nanosleep_refused = false;
	bool nanosleep_refused = false;
	unsigned refusals = 0;
	unsigned suspend_in = 0; // the machine sleeps for an hour during this sleep (1 is the first)
	std::uint64_t boottime = 5 * second, monotonic = 3 * second;

	// Of the wait under way: its length, and the clock it reads.
	std::uint64_t milliseconds = 0;
	clockid_t clock = CLOCK_REALTIME;
	bool started = false, read_since_sleep = false;
	std::uint64_t deadline = 0, last_read = 0;
	unsigned reads = 0, sleeps = 0, sleeps_after_suspend = 0;
	bool suspended = false;
	std::vector<std::string> faults;

	void fault(const std::string &what)
	{
		if (faults.size() < 5)
			faults.push_back(what);
	}
	std::uint64_t &on_clock(clockid_t id) { return id == CLOCK_BOOTTIME ? boottime : monotonic; }
	// A refused call. Asked again and again, a wait would spin on a whole
	// CPU: no way is worth more than one refusal a clock.
	void refuse()
	{
		if (++refusals > 4) {
			fputs("a refused way of waiting was asked again\n", stderr);
			_Exit(3);
		}
	}
	bool refuses_clock_nanosleep(clockid_t id) const
	{
		return clock_nanosleep_refused || (id == CLOCK_BOOTTIME && boottime_sleep_refused);
	}
	// Time passes; asleep, the machine's boot-time clock alone counts it.
	void pass(std::uint64_t nanoseconds, bool asleep = false)
	{
		boottime += nanoseconds;
		if (!asleep)
			monotonic += nanoseconds;
	}
	// A sleep of this long ends as the machine lets it: how much passed.
	std::uint64_t sleep(std::uint64_t nanoseconds)
	{
		++sleeps;
		if (suspended)
			++sleeps_after_suspend;
		if (sleeps == suspend_in) {
			suspended = true;
			pass(3600 * second, true);
			// Where no clock counts it, the one the wait reads jumps as well,
			// as a resume shows it to macOS's CLOCK_MONOTONIC.
			if (clock == CLOCK_MONOTONIC)
				monotonic += 3600 * second;
		}
		const std::uint64_t passed = ends == Ends::interrupted ? nanoseconds / 2 + 1
			: ends == Ends::late			       ? nanoseconds + 3000000
								       : nanoseconds;
		pass(passed);
		read_since_sleep = false;
		return passed;
	}
};

Fake fake;

std::uint64_t nanoseconds(const timespec &t)
{
	return static_cast<std::uint64_t>(t.tv_sec) * second + static_cast<std::uint64_t>(t.tv_nsec);
}

timespec as_timespec(std::uint64_t nanoseconds)
{
	timespec t;
	t.tv_sec = static_cast<time_t>(nanoseconds / second);
	t.tv_nsec = static_cast<long>(nanoseconds % second);
	return t;
}

} // namespace

extern "C" int __wrap_clock_gettime(clockid_t clock, timespec *now)
{
	if (!fake.on)
		return __real_clock_gettime(clock, now);
	if (clock != CLOCK_BOOTTIME && clock != CLOCK_MONOTONIC) {
		fake.fault("read clock " + std::to_string(clock));
		errno = EINVAL;
		return -1;
	}
	if (clock == CLOCK_BOOTTIME && fake.boottime_missing) {
		errno = EINVAL;
		return -1;
	}
	if (!fake.started || clock != fake.clock) {
		// The first reading of a clock starts the wait on it.
		fake.started = true;
		fake.clock = clock;
		fake.deadline = fake.on_clock(clock) + fake.milliseconds * 1000000;
	}
	*now = as_timespec(fake.on_clock(clock));
	fake.last_read = fake.on_clock(clock);
	fake.read_since_sleep = true;
	++fake.reads;
	return 0;
}

extern "C" int __wrap_clock_nanosleep(clockid_t clock, int flags, const timespec *request, timespec *left)
{
	if (!fake.on)
		return __real_clock_nanosleep(clock, flags, request, left);
	if (in_pieces)
		fake.fault("clock_nanosleep, which this system lacks");
	if (fake.refuses_clock_nanosleep(clock)) {
		fake.refuse();
		return EPERM;
	}
	if (clock != fake.clock || flags != TIMER_ABSTIME || nanoseconds(*request) != fake.deadline)
		fake.fault("clock_nanosleep(" + std::to_string(clock) + ", " + std::to_string(flags) + ", " +
			   std::to_string(nanoseconds(*request)) + "), not the deadline " + std::to_string(fake.deadline) +
			   " on clock " + std::to_string(fake.clock));
	const std::uint64_t now = fake.on_clock(clock);
	const std::uint64_t until = nanoseconds(*request);
	const std::uint64_t passed = fake.sleep(until > now ? until - now : 0);
	return fake.ends == Ends::interrupted && now + passed < until ? EINTR : 0;
}

extern "C" int __wrap_nanosleep(const timespec *request, timespec *left)
{
	if (!fake.on)
		return __real_nanosleep(request, left);
	if (!in_pieces && !fake.refuses_clock_nanosleep(fake.clock))
		fake.fault("nanosleep, where the system has clock_nanosleep");
	if (fake.nanosleep_refused) {
		fake.refuse();
		errno = EPERM;
		return -1;
	}
	const std::uint64_t asked = nanoseconds(*request);
	if (!fake.read_since_sleep)
		fake.fault("nanosleep without reading the clock since the last");
	const std::uint64_t left_then = fake.deadline > fake.last_read ? fake.deadline - fake.last_read : 0;
	const std::uint64_t expected = left_then < second ? left_then : second;
	if (asked != expected)
		fake.fault("nanosleep of " + std::to_string(asked) + " ns, where " + std::to_string(left_then) +
			   " ns were left");
	const std::uint64_t passed = fake.sleep(asked);
	if (fake.ends == Ends::interrupted && passed < asked) {
		errno = EINTR;
		return -1;
	}
	return 0;
}

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t interruptions;

void count_interruption(int) { interruptions = interruptions + 1; }

double seconds_for(std::uint32_t milliseconds)
{
	const auto start = Clock::now();
	platform::Sleep(milliseconds);
	return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Sleep, ReturnsAtOnceForZero)
{
	EXPECT_LT(seconds_for(0), 1.0);
}

TEST(Sleep, NeverEndsEarly)
{
	// 1001 ms: past a whole piece, where the wait goes in pieces.
	for (std::uint32_t milliseconds : {1u, 20u, 1001u}) {
		SCOPED_TRACE(milliseconds);
		const double seconds = seconds_for(milliseconds);
		EXPECT_GE(seconds, milliseconds / 1000.0);
		EXPECT_LT(seconds, milliseconds / 1000.0 + 2.0);
	}
}

TEST(Sleep, SignalsWithAHandlerNeitherShortenNorEndIt)
{
	struct sigaction action = {};
	action.sa_handler = count_interruption; // no SA_RESTART: every one is an EINTR
	sigemptyset(&action.sa_mask);
	ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
	const itimerval every_7ms = {{0, 7000}, {0, 7000}};
	ASSERT_EQ(setitimer(ITIMER_REAL, &every_7ms, nullptr), 0);
	interruptions = 0;

	const double seconds = seconds_for(300);

	const itimerval off = {};
	setitimer(ITIMER_REAL, &off, nullptr);
	signal(SIGALRM, SIG_DFL);
	EXPECT_GT(interruptions, 5);
	EXPECT_GE(seconds, 0.3);
	EXPECT_LT(seconds, 2.0);
}

#ifdef PR_SET_TIMERSLACK
TEST(Sleep, LowersTheTimerSlack)
{
	platform::Sleep(1);
	EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
}
#endif

// One wait on the clocks of the test's own, as the machine is set up.
struct Seam : testing::Test {
	void SetUp() override { fake = Fake(); }
	void TearDown() override { fake.on = false; }

	void wait(std::uint32_t milliseconds)
	{
		fake.milliseconds = milliseconds;
		fake.on = true;
		platform::Sleep(milliseconds);
		fake.on = false;
	}
	// Never before the deadline, and not a sleep more once it has passed.
	void expect_ended_on_time(clockid_t clock)
	{
		EXPECT_EQ(fake.faults, std::vector<std::string>());
		EXPECT_EQ(fake.clock, clock);
		EXPECT_GE(fake.on_clock(fake.clock), fake.deadline) << "ended early";
		if (in_pieces || fake.refuses_clock_nanosleep(clock)) {
			EXPECT_TRUE(fake.read_since_sleep) << "returned without reading the clock after the last sleep";
		}
	}
};

TEST_F(Seam, NoWaitCallsNothing)
{
	wait(0);
	EXPECT_EQ(fake.reads + fake.sleeps, 0u);
}

TEST_F(Seam, WaitsUntilTheDeadlineHoweverTheSleepsEnd)
{
	// The longest length Sleep is handed: 4294967 pieces of a second and
	// one of 0.2 s, in pieces.
	for (Ends ends : {Ends::on_time, Ends::late, Ends::interrupted}) {
		for (std::uint32_t milliseconds : {1u, 999u, 1000u, 1001u, 2500u, 4294967200u}) {
			SCOPED_TRACE(std::to_string(milliseconds) + " ms, ending " + std::to_string(static_cast<int>(ends)));
			fake = Fake();
			fake.ends = ends;
			wait(milliseconds);
			expect_ended_on_time(wait_clock);
			// On time, the pieces are exactly those the length makes; the
			// deadline is one sleep, and one more for each interruption.
			if (ends == Ends::on_time) {
				EXPECT_EQ(fake.sleeps, in_pieces ? (std::uint64_t(milliseconds) + 999) / 1000 : 1u);
			}
			if (ends == Ends::interrupted && !in_pieces) {
				EXPECT_GT(fake.sleeps, 1u);
			}
		}
	}
}

TEST_F(Seam, TimeSuspendedCountsOnTheClockTheWaitReads)
{
	// A 10 s wait whose third sleep the machine spends suspended for an
	// hour: in pieces, it ends when that piece does, at most a second after
	// the resume; on a deadline, the system ends that one sleep.
	fake.suspend_in = 3;
	wait(10000);
	expect_ended_on_time(wait_clock);
	EXPECT_EQ(fake.sleeps_after_suspend, 0u);
	EXPECT_EQ(fake.sleeps, in_pieces ? 3u : 1u);
}

TEST_F(Seam, WhatTheSystemRefusesGivesWayToTheNextWay)
{
	// Each way refused in turn: the boot-time clock missing (Linux before
	// 2.6.39) sends the wait to CLOCK_MONOTONIC; a refused clock_nanosleep,
	// to nanosleep in pieces on the same clock; a refused nanosleep matters
	// only where the wait goes in pieces.
	struct Case {
		const char *refused;
		bool boottime_missing, boottime_sleep_refused, clock_nanosleep_refused, nanosleep_refused;
	};
	for (const Case &c : {
		     Case{"clock_gettime on the boot-time clock", true, false, false, false},
		     Case{"clock_nanosleep on the boot-time clock", false, true, false, false},
		     Case{"clock_nanosleep", false, false, true, false},
		     Case{"clock_nanosleep, and the boot-time clock", true, false, true, false},
		     Case{"nanosleep", false, false, false, true},
	     }) {
		if (in_pieces && c.nanosleep_refused)
			continue; // no way left: below
		SCOPED_TRACE(std::string("refused: ") + c.refused);
		fake = Fake();
		fake.boottime_missing = c.boottime_missing;
		fake.boottime_sleep_refused = c.boottime_sleep_refused;
		fake.clock_nanosleep_refused = c.clock_nanosleep_refused;
		fake.nanosleep_refused = c.nanosleep_refused;
		wait(2500);
		expect_ended_on_time(c.boottime_missing ? CLOCK_MONOTONIC : wait_clock);
		EXPECT_LE(fake.refusals, 2u);
	}
}

TEST_F(Seam, EveryWayRefusedExitsWithStatus1AndSaysSo)
{
	// Nothing waited must not pass for a wait: a line on standard error
	// and status 1, after one refusal of each way on each clock (the fake
	// ends the process with status 3 on the fifth).
	for (bool boottime_missing : {false, true}) {
		SCOPED_TRACE(boottime_missing ? "no boot-time clock" : "both clocks");
		fake = Fake();
		fake.boottime_missing = boottime_missing;
		fake.clock_nanosleep_refused = true;
		fake.nanosleep_refused = true;
		EXPECT_EXIT(wait(2500), testing::ExitedWithCode(1), "^delay: the system refused to wait\n$");
	}
}

} // namespace
