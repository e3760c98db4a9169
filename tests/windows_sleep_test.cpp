// The Windows wait on three generations of Windows, simulated: built on Linux
// against a stand-in <windows.h> whose calls run on a clock of the test's own.
//
//   XP                no CreateWaitableTimerExW: kernel32's Sleep
//   Vista to 10 1709  the high-resolution flag refused: kernel32's Sleep
//   10 1803 on        the high-resolution timer
//
// kernel32's Sleep ends on a tick of the system clock (15.625 ms, or
// 0.9765625 ms while winmm.dll's timeBeginPeriod(1) is held), and Microsoft
// allows both: up to a tick before the time asked for, or on the first tick at
// or after it. Every generation runs under each. The timer signals at its due
// time rounded up to its 0.5 ms resolution. Neither counts time spent
// suspended; the performance counter does. Whatever happens, the wait must
// never end early.
#include "sleep.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Windows { xp, vista_to_1709, since_1803 };

// Where in its tick kernel32's Sleep ends.
enum class SleepEnds { early, late };

// What winmm.dll gives.
enum class Winmm { works, missing, no_begin, no_end, refuses };

// The simulated machine; time runs in the performance counter's counts.
struct Machine {
	Windows windows = Windows::since_1803;
	SleepEnds sleep_ends = SleepEnds::early;
	uint64_t counts_per_second = 0;
	uint64_t tick = 0; // the system clock's, 15.625 ms
	uint64_t fine_tick = 0; // the system clock's while timeBeginPeriod(1) is held, 0.9765625 ms
	uint64_t resolution = 0; // the high-resolution timer's, 0.5 ms
	uint64_t now = 0;

	// Faults: the nth call fails (0: none); a timer that signals early; a
	// suspend that begins with the nth wait.
	unsigned failing_set = 0, failing_wait = 0;
	bool timer_early = false; // by 1 ms
	unsigned suspend_at = 0;
	uint64_t suspend_for = 0;
	bool timer_failed = false;
	// A counter that steps back: at these readings of a wait (the first is
	// 1), it reads this far behind the true time, or with 0, one count below
	// the wait's first reading.
	std::vector<unsigned> stepping_back;
	uint64_t behind = 0;

	// winmm.dll, and what the wait should make of it.
	Winmm winmm = Winmm::works;
	std::string system_directory = "C:\\WINDOWS\\system32"; // empty: GetSystemDirectoryA fails
	bool expect_begin = true, expect_fine = true;

	// Counted over the process.
	unsigned creations = 0, sets = 0, timer_waits = 0;
	unsigned directory_queries = 0, loads = 0;
	uint64_t longest_held = 0; // microseconds
	// Counted over one wait of the tool.
	unsigned waits = 0, sleeps = 0, begins = 0, readings = 0, steps_back = 0;
	bool suspended = false;
	uint64_t resumed_at = 0, first_reading = 0;

	unsigned periods_held = 0; // timeBeginPeriod(1) less timeEndPeriod(1)
	uint64_t held_since = 0;

	bool timer_set = false;
	uint64_t timer_due = 0;
	uint64_t deadline = 0; // of the tool's wait under way
};

Machine machine;
int kernel32, winmm, timer; // their addresses are the modules' and the timer's handles

// Rounded up. The product fits 64 bits: 4,294,967,200 ms at 2.9 GHz is
// 1.25e19 counts.
uint64_t counts_for(uint64_t milliseconds) { return (milliseconds * machine.counts_per_second + 999) / 1000; }

uint64_t round_up(uint64_t count, uint64_t step) { return (count + step - 1) / step * step; }

uint64_t left() { return machine.deadline > machine.now ? machine.deadline - machine.now : 0; }

// Each piece of a wait is all that is left, or a second where more is left:
// less would wake for nothing, more would miss a resume by more than that.
void expect_a_piece(uint64_t counts)
{
	const uint64_t second = machine.counts_per_second;
	EXPECT_GE(counts, std::min(left(), second)) << "less than is left";
	EXPECT_LE(counts, second + 1) << "longer than a second";
}

// kernel32's Sleep may end a tick late, so on the default tick it must end
// before the last 32 ms (two ticks) of the wait, and never ask for more than a
// second. Only over that tail, with the 1 ms tick held where winmm.dll gives
// it, may it run to the deadline: then it asks for what is left, and less
// than a millisecond more.
void expect_a_sleep(DWORD milliseconds)
{
	const uint64_t tail = counts_for(32), asked = counts_for(milliseconds);
	EXPECT_LE(milliseconds, 1000u) << "a Sleep longer than a second";
	// Once the counter has stepped back, the wait knows less time passed
	// than has: it may only wait longer.
	if (machine.steps_back != 0)
		return;
	if (left() > tail && asked <= left() - tail) {
		EXPECT_EQ(machine.periods_held, 0u) << "the 1 ms tick held before the tail";
		return;
	}
	EXPECT_GE(asked, left()) << "a Sleep into the tail that ends before the deadline";
	EXPECT_LE(asked, left() + counts_for(1)) << "a Sleep of more than is left";
	EXPECT_LE(left(), tail + counts_for(1)) << "a Sleep runs into the tail from before it";
}

// A wait begins: the machine may be suspended now. Time suspended passes on
// the counter, not on the wait's own clock, and costs no power for a tick
// held.
uint64_t suspend_if_due()
{
	if (++machine.waits != machine.suspend_at)
		return 0;
	machine.now += machine.suspend_for;
	machine.held_since += machine.suspend_for;
	machine.suspended = true;
	machine.resumed_at = machine.now;
	return machine.suspend_for;
}

// winmm.dll's exports; the tool reaches them only through GetProcAddress.
UINT WINAPI timeBeginPeriod(UINT period)
{
	++machine.begins;
	EXPECT_EQ(period, 1u);
	if (machine.winmm == Winmm::refuses)
		return 97; // TIMERR_NOCANDO
	if (machine.periods_held++ == 0)
		machine.held_since = machine.now;
	return 0; // TIMERR_NOERROR
}

UINT WINAPI timeEndPeriod(UINT period)
{
	EXPECT_EQ(period, 1u);
	if (machine.periods_held == 0) {
		ADD_FAILURE() << "timeEndPeriod without a timeBeginPeriod that succeeded";
		return 97;
	}
	if (--machine.periods_held == 0) {
		const uint64_t held = machine.now - machine.held_since;
		machine.longest_held = std::max(machine.longest_held, held * 1000000 / machine.counts_per_second);
		// The tail, 32 ms and up to 1 ms of rounding, and the last Sleep
		// late: about 35 ms; a tail more for each step back of the counter.
		EXPECT_LE(held, counts_for(50) * (1 + machine.steps_back)) << "the 1 ms tick held for " << held * 1000 / machine.counts_per_second
						<< " ms";
	}
	return 0;
}

HMODULE load(const char *name)
{
	++machine.loads;
	EXPECT_EQ(machine.loads, 1u) << "winmm.dll loaded more than once";
	EXPECT_TRUE(machine.windows != Windows::since_1803 || machine.timer_failed)
		<< "winmm.dll loaded where the high-resolution timer serves";
	EXPECT_LE(left(), counts_for(33)) << "winmm.dll loaded before the wait reached its tail";
	EXPECT_LT(std::strlen(name), static_cast<size_t>(MAX_PATH)) << "a path longer than its MAX_PATH buffer";
	// By its bare name, Windows would look beside delay.exe first.
	EXPECT_EQ(std::string(name), machine.system_directory + "\\winmm.dll")
		<< "winmm.dll not loaded by its full path in the system directory";
	return machine.winmm == Winmm::missing ? nullptr : reinterpret_cast<HMODULE>(&winmm);
}

} // namespace

HANDLE WINAPI CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD access)
{
	++machine.creations;
	EXPECT_EQ(attributes, nullptr);
	EXPECT_EQ(name, nullptr);
	EXPECT_EQ(flags, 2u) << "not the high-resolution flag alone";
	EXPECT_EQ(access, TIMER_ALL_ACCESS);
	// Before Windows 10 1803: ERROR_INVALID_PARAMETER.
	return machine.windows == Windows::since_1803 ? &timer : nullptr;
}

HMODULE GetModuleHandleA(LPCSTR name)
{
	EXPECT_STREQ(name, "kernel32.dll");
	return reinterpret_cast<HMODULE>(&kernel32);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
	if (module == reinterpret_cast<HMODULE>(&winmm)) {
		if (std::strcmp(name, "timeBeginPeriod") == 0)
			return machine.winmm == Winmm::no_begin
				       ? nullptr
				       : reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&timeBeginPeriod));
		if (std::strcmp(name, "timeEndPeriod") == 0)
			return machine.winmm == Winmm::no_end
				       ? nullptr
				       : reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&timeEndPeriod));
		ADD_FAILURE() << "looked up " << name << " in winmm.dll";
		return nullptr;
	}
	EXPECT_EQ(module, reinterpret_cast<HMODULE>(&kernel32));
	EXPECT_STREQ(name, "CreateWaitableTimerExW");
	if (machine.windows == Windows::xp)
		return nullptr;
	return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&CreateWaitableTimerExW));
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
	++machine.directory_queries;
	EXPECT_EQ(machine.directory_queries, 1u) << "the system directory asked for more than once";
	const std::string &directory = machine.system_directory;
	if (directory.empty())
		return 0;
	// Too long: the size it needs, with its terminating null, and nothing
	// written.
	if (directory.size() >= size)
		return static_cast<UINT>(directory.size() + 1);
	std::memcpy(buffer, directory.c_str(), directory.size() + 1);
	return static_cast<UINT>(directory.size());
}

HMODULE LoadLibraryA(LPCSTR name) { return load(name); }

HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags)
{
	EXPECT_EQ(file, nullptr);
	EXPECT_EQ(flags, LOAD_WITH_ALTERED_SEARCH_PATH) << "winmm.dll's own DLLs looked for beside delay.exe";
	return load(name);
}

BOOL SetWaitableTimer(HANDLE handle, const LARGE_INTEGER *due, LONG period, PTIMERAPCROUTINE routine, void *argument,
		      BOOL resume)
{
	++machine.sets;
	EXPECT_EQ(handle, &timer);
	EXPECT_LT(due->QuadPart, 0) << "not a relative due time";
	EXPECT_EQ(period, 0);
	EXPECT_EQ(routine, nullptr);
	EXPECT_EQ(argument, nullptr);
	EXPECT_EQ(resume, FALSE);
	if (machine.sets == machine.failing_set) {
		machine.timer_failed = true;
		return 0;
	}
	// 100 ns units, rounded up to the counter's.
	const uint64_t hundreds = static_cast<uint64_t>(-due->QuadPart);
	const uint64_t counts = (hundreds * machine.counts_per_second + 9999999) / 10000000;
	expect_a_piece(counts);
	machine.timer_due = machine.now + counts;
	machine.timer_set = true;
	return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
	EXPECT_EQ(handle, &timer);
	EXPECT_EQ(milliseconds, INFINITE);
	if (++machine.timer_waits == machine.failing_wait) {
		machine.timer_failed = true;
		return WAIT_FAILED;
	}
	if (!machine.timer_set) {
		ADD_FAILURE() << "a wait on a timer that was not set would never end";
		return WAIT_FAILED;
	}
	machine.timer_due += suspend_if_due();
	// Never before the timer's next step, however early it runs.
	const uint64_t next_step = round_up(machine.now + 1, machine.resolution);
	machine.now = std::max(next_step, round_up(machine.timer_due, machine.resolution) - (machine.timer_early ? counts_for(1) : 0));
	machine.timer_set = false; // a synchronization timer: reset by the wait
	return WAIT_OBJECT_0;
}

void Sleep(DWORD milliseconds)
{
	++machine.sleeps;
	EXPECT_NE(milliseconds, INFINITE) << "kernel32 waits forever";
	if (milliseconds == 0) {
		ADD_FAILURE() << "Sleep(0) only gives up the processor: a busy wait";
		return;
	}
	expect_a_sleep(milliseconds);
	suspend_if_due();
	const uint64_t due = machine.now + counts_for(milliseconds);
	const uint64_t tick = machine.periods_held != 0 ? machine.fine_tick : machine.tick;
	if (machine.sleep_ends == SleepEnds::early)
		machine.now = std::max(round_up(machine.now + 1, tick), due > tick ? round_up(due - tick, tick) : 0);
	else
		machine.now = round_up(due, tick);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER *count)
{
	uint64_t reading = machine.now;
	if (++machine.readings == 1)
		machine.first_reading = reading;
	const auto &back = machine.stepping_back;
	if (std::find(back.begin(), back.end(), machine.readings) != back.end()) {
		++machine.steps_back;
		reading = machine.behind != 0 ? reading - machine.behind : machine.first_reading - 1;
	}
	count->QuadPart = static_cast<int64_t>(reading);
	return 1;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency)
{
	frequency->QuadPart = static_cast<int64_t>(machine.counts_per_second);
	return 1;
}

namespace {

// A 10 MHz counter (Windows 10 on), the ACPI timer, a 2.9 GHz TSC.
const uint64_t frequencies[] = {10000000, 3579545, 2900000000};

void set_frequency(uint64_t frequency)
{
	machine.counts_per_second = frequency;
	machine.tick = counts_for(15625) / 1000;
	machine.fine_tick = machine.tick / 16;
	machine.resolution = frequency / 2000;
}

// Started anywhere between two ticks of the system clock.
std::vector<uint64_t> phases() { return {0, 1, machine.tick / 2, machine.tick - 1}; }

const struct {
	SleepEnds ends;
	const char *name;
} sleep_models[] = {{SleepEnds::early, "Sleep up to a tick early"}, {SleepEnds::late, "Sleep up to a tick late"}};

struct Outcome {
	uint64_t late; // counts after the deadline, or after the resume where that came later
	unsigned wakes;
	bool slept; // kernel32's Sleep waited, not the timer
};

// One wait of the tool, checked: never early; late by at most the wait's own
// grain, or a second more where the machine was suspended; the 1 ms tick
// given back; no busy waiting.
//
// The grain: 1 ms on the timer. On Sleep, with the 1 ms tick held over the
// tail, the last Sleep is of what is left rounded up to whole milliseconds
// (under 1 ms more), and ends up to a 0.9765625 ms tick after that: at most
// 1.9765625 ms late, or 1 ms where Sleep ends early. On the default tick,
// 15.625 ms, or 16.625 ms where Sleep ends late.
Outcome wait_and_check(uint32_t milliseconds, uint64_t phase)
{
	machine.now = 1000 * machine.tick + phase;
	machine.waits = machine.sleeps = machine.begins = machine.readings = machine.steps_back = 0;
	machine.suspended = false;
	const uint64_t start = machine.now;
	const uint64_t deadline = machine.deadline = start + counts_for(milliseconds);
	const unsigned sets_before = machine.sets, queries_before = machine.directory_queries;

	platform::Sleep(milliseconds);

	EXPECT_GE(machine.now, deadline) << "ended " << deadline - machine.now << " counts early";
	EXPECT_EQ(machine.periods_held, 0u) << "the 1 ms tick not given back";
	const Outcome outcome = {
		machine.now - std::max(deadline, machine.suspended ? machine.resumed_at : 0),
		machine.waits,
		machine.sleeps > 0,
	};
	uint64_t grain = counts_for(1);
	if (outcome.slept) {
		// A suspend may leave a coarse piece to end the wait.
		const uint64_t tick = machine.expect_fine && !machine.suspended ? machine.fine_tick : machine.tick;
		grain = machine.sleep_ends == SleepEnds::early ? std::max(tick, counts_for(1)) : tick + counts_for(1);
	}
	if (machine.suspended)
		grain += machine.counts_per_second;
	// Each step back may cost a piece more, of at most a second.
	grain += machine.steps_back * (grain + std::min(deadline - start, machine.counts_per_second));
	EXPECT_LE(outcome.late, grain) << (outcome.slept ? "Sleep" : "timer") << " path"
				       << (machine.suspended ? ", suspended" : "");
	// Where Sleep waits, every wait reaches its tail, unless a suspend took
	// it past its deadline: timeBeginPeriod once there, where winmm.dll has
	// it.
	EXPECT_LE(machine.begins, 1u) << "timeBeginPeriod more than once in a wait";
	if (outcome.slept && !machine.suspended && machine.steps_back == 0) {
		EXPECT_EQ(machine.begins, machine.expect_begin ? 1u : 0u) << "timeBeginPeriod calls in the tail";
	}
	// About once a second (Sleep's pieces may each end a tick short), and a
	// few more at the end and over the tail: no busy waiting.
	EXPECT_LE(outcome.wakes, milliseconds / 984 + 6 + 3 * machine.steps_back) << "wakes too often";
	if (milliseconds == 0) {
		EXPECT_EQ(outcome.wakes + machine.sets - sets_before + machine.directory_queries - queries_before +
				  machine.begins,
			  0u)
			<< "waited for 0 ms";
	}
	return outcome;
}

const uint32_t lengths[] = {0, 1, 2, 15, 16, 17, 100, 999, 1000, 1001, 2500, 10000};
const uint32_t longest_piece = 4294967200u;

// Ends the process at its first failure, once it has been printed: a fault
// would otherwise fail each of millions of calls.
struct EndAtFirstFailure : testing::EmptyTestEventListener {
	void OnTestPartResult(const testing::TestPartResult &result) override
	{
		if (result.failed()) {
			std::fflush(stdout);
			_exit(1);
		}
	}
};

// Runs check in a process of its own, as the wait makes its timer and loads
// winmm.dll once per process.
template <class Check> void in_own_process(Check check)
{
	std::fflush(stdout);
	const pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		testing::UnitTest::GetInstance()->listeners().Append(new EndAtFirstFailure);
		machine = Machine{};
		check();
		std::fflush(stdout);
		_exit(0);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed in the child process: see above";
}

// What winmm.dll and the system directory give, and what the wait makes of
// them. The path "DIRECTORY\winmm.dll" fits MAX_PATH (260, with its null)
// while the directory has at most 249 characters.
struct WinmmCase {
	const char *name;
	Winmm winmm;
	int directory_length; // -1: C:\WINDOWS\system32; 0: GetSystemDirectoryA fails
	bool load, begin, fine;
};

const WinmmCase winmm_works = {"", Winmm::works, -1, true, true, true};

std::string directory_of(int length)
{
	if (length < 0)
		return "C:\\WINDOWS\\system32";
	if (length == 0)
		return "";
	return "C:\\" + std::string(static_cast<size_t>(length) - 3, 'w');
}

// Every length, frequency and phase, and the longest piece, in one process
// for each way Sleep may end: the worst lateness, the wake-ups of a 10 s wait
// and the longest time the 1 ms tick was held are printed.
void check_generation(Windows windows, const char *name, bool timer_early = false,
		      const WinmmCase &given = winmm_works, bool longest = true)
{
	for (const auto &model : sleep_models)
		in_own_process([&] {
			machine.windows = windows;
			machine.sleep_ends = model.ends;
			machine.timer_early = timer_early;
			machine.winmm = given.winmm;
			machine.system_directory = directory_of(given.directory_length);
			machine.expect_begin = given.begin;
			machine.expect_fine = given.fine;
			uint64_t worst_late = 0;
			unsigned wakes_10s = 0;
			bool slept = false;
			for (uint64_t frequency : frequencies) {
				set_frequency(frequency);
				for (uint64_t phase : phases())
					for (uint32_t milliseconds : lengths) {
						SCOPED_TRACE(testing::Message() << model.name << ", " << frequency
										<< " Hz, phase " << phase << ", "
										<< milliseconds << " ms");
						const Outcome o = wait_and_check(milliseconds, phase);
						worst_late = std::max(worst_late, o.late * 1000000 / frequency);
						slept = slept || o.slept;
						if (frequency == 10000000 && phase == 0 && milliseconds == 10000)
							wakes_10s = o.wakes;
					}
			}
			// Long enough for any overflow to show; 4.3 million wake-ups.
			for (uint64_t frequency : {uint64_t{3579545}, uint64_t{2900000000}}) {
				if (!longest)
					break;
				set_frequency(frequency);
				SCOPED_TRACE(testing::Message()
					     << model.name << ", " << frequency << " Hz, the longest piece");
				wait_and_check(longest_piece, machine.tick / 3);
			}
			const bool sleeps = windows != Windows::since_1803;
			EXPECT_EQ(slept, sleeps) << "the wrong kind of wait";
			EXPECT_EQ(machine.creations, windows == Windows::xp ? 0u : 1u) << "timers made";
			EXPECT_EQ(machine.directory_queries, sleeps ? 1u : 0u) << "system directory asked for";
			EXPECT_EQ(machine.loads, sleeps && given.load ? 1u : 0u) << "winmm.dll loads";
			EXPECT_EQ(machine.longest_held != 0, sleeps && given.fine) << "the 1 ms tick held";
			std::printf("Windows %s%s, %s: %s; worst lateness %.3f ms; a 10 s wait woke %u times; "
				    "1 ms tick held at most %.3f ms\n",
				    name, given.name, model.name,
				    !slept ? "high-resolution timer"
				    : machine.longest_held ? "kernel32's Sleep, 1 ms tick over the tail"
							   : "kernel32's Sleep",
				    static_cast<double>(worst_late) / 1000, wakes_10s,
				    static_cast<double>(machine.longest_held) / 1000);
		});
}

TEST(WindowsSleep, XPWaitsWithSleep) { check_generation(Windows::xp, "XP"); }

TEST(WindowsSleep, VistaTo1709WaitWithSleepWhenTheFlagIsRefused)
{
	check_generation(Windows::vista_to_1709, "Vista to 10 1709");
}

TEST(WindowsSleep, Windows10From1803WaitsOnTheHighResolutionTimer)
{
	check_generation(Windows::since_1803, "10 1803 and later");
}

TEST(WindowsSleep, ATimerThatSignalsEarlyIsCaughtByTheCounter)
{
	check_generation(Windows::since_1803, "10 1803 and later, timer 1 ms early", true);
}

// Without winmm.dll's 1 ms tick the tail waits on the default tick, as the
// whole wait did before: at most a tick late, and a millisecond more from
// rounding the rest up where Sleep ends late (16.625 ms). A directory one
// character shorter than the longest that fits loads winmm.dll as usual.
TEST(WindowsSleep, WithoutWinmmTheTailWaitsOnTheDefaultTick)
{
	const WinmmCase cases[] = {
		{", winmm.dll missing", Winmm::missing, -1, true, false, false},
		{", no timeBeginPeriod in winmm.dll", Winmm::no_begin, -1, true, false, false},
		{", no timeEndPeriod in winmm.dll", Winmm::no_end, -1, true, false, false},
		{", timeBeginPeriod refuses", Winmm::refuses, -1, true, true, false},
		{", GetSystemDirectoryA fails", Winmm::works, 0, false, false, false},
		{", system directory of 250 characters", Winmm::works, 250, false, false, false},
		{", system directory of 300 characters", Winmm::works, 300, false, false, false},
		{", system directory of 249 characters", Winmm::works, 249, true, true, true},
	};
	for (const WinmmCase &given : cases) {
		check_generation(Windows::xp, "XP", false, given, false);
		check_generation(Windows::vista_to_1709, "Vista to 10 1709", false, given, false);
	}
}

TEST(WindowsSleep, ATimerThatFailsMidWayLeavesTheRestToSleep)
{
	for (const auto &model : sleep_models)
		for (bool set_fails : {true, false})
			for (unsigned nth : {1u, 2u, 3u})
				for (uint64_t frequency : {uint64_t{10000000}, uint64_t{3579545}})
					for (uint32_t milliseconds : {1u, 17u, 1000u, 2500u, 10000u})
						in_own_process([&] {
							set_frequency(frequency);
							machine.sleep_ends = model.ends;
							(set_fails ? machine.failing_set : machine.failing_wait) = nth;
							SCOPED_TRACE(testing::Message()
								     << model.name << ", "
								     << (set_fails ? "SetWaitableTimer" : "WaitForSingleObject")
								     << " fails at call " << nth << ", " << frequency << " Hz, "
								     << milliseconds << " ms");
							const unsigned pieces = (milliseconds + 999) / 1000;
							const bool fails = nth <= pieces;
							EXPECT_EQ(wait_and_check(milliseconds, machine.tick / 2).slept, fails);
							EXPECT_EQ(machine.sets, fails ? nth : pieces)
								<< "the timer used after it failed";
							// Sleep takes over with its tail, and so winmm.dll.
							EXPECT_EQ(machine.loads, fails ? 1u : 0u) << "winmm.dll loads";
							if (fails) {
								// The process's next wait goes straight to Sleep.
								EXPECT_TRUE(wait_and_check(500, 0).slept);
								EXPECT_EQ(machine.sets, nth);
								EXPECT_EQ(machine.loads, 1u);
							}
							EXPECT_EQ(machine.creations, 1u);
						});
}

const struct {
	Windows windows;
	const char *name;
} generations[] = {{Windows::xp, "XP"}, {Windows::vista_to_1709, "Vista to 10 1709"},
		   {Windows::since_1803, "10 1803 and later"}};

// Runs check(frequency, model) on every generation and Sleep model, each in a
// process of its own, at every counter frequency; check returns how late its
// waits ended at worst, in counts, and the worst of all is printed.
template <class Check> void on_every_generation(const char *fault, const char *after, Check check)
{
	for (const auto &model : sleep_models)
		for (const auto &generation : generations)
			in_own_process([&] {
				machine.windows = generation.windows;
				machine.sleep_ends = model.ends;
				uint64_t worst_late = 0;
				for (uint64_t frequency : frequencies) {
					set_frequency(frequency);
					worst_late = std::max(worst_late, check(frequency, model.name) * 1000000 / frequency);
				}
				std::printf("Windows %s, %s, %s: ended at worst %.3f ms after %s\n", generation.name, fault,
					    model.name, static_cast<double>(worst_late) / 1000, after);
			});
}

// On some multi-processor machines of Windows XP's time, a thread that moves
// to another processor can read the performance counter below its earlier
// reading. The wait may then last longer, never less.
TEST(WindowsSleep, ACounterThatStepsBackNeverEndsTheWaitEarly)
{
	const struct {
		std::vector<unsigned> readings;
		uint64_t behind_ms; // 0: one count below the wait's first reading
		const char *name;
	} faults[] = {
		{{2}, 0, "the second reading one count below the first"},
		{{2, 5}, 0, "the second and fifth readings one count below the first"},
		{{3}, 2000, "the third reading 2 s behind"},
		{{3, 40}, 2000, "the third and 40th readings 2 s behind"},
	};
	on_every_generation("counter stepping back", "the deadline", [&](uint64_t frequency, const char *model) {
		uint64_t worst_late = 0;
		for (const auto &fault : faults)
			for (uint32_t milliseconds : {2u, 17u, 100u, 1000u, 2500u, 65500u}) {
				machine.stepping_back = fault.readings;
				machine.behind = counts_for(fault.behind_ms);
				SCOPED_TRACE(testing::Message() << model << ", " << frequency << " Hz, " << fault.name << ", "
								<< milliseconds << " ms");
				worst_late = std::max(worst_late, wait_and_check(milliseconds, machine.tick / 2).late);
			}
		return worst_late;
	});
}

TEST(WindowsSleep, TimeSuspendedCounts)
{
	const uint64_t minute = 60;
	on_every_generation("suspended", "the deadline or the resume", [&](uint64_t frequency, const char *model) {
		uint64_t worst_late = 0;
		for (unsigned at : {1u, 3u})
			// Resumed before the deadline, and long after it.
			for (uint64_t seconds : {5 * minute, 60 * minute})
				for (uint32_t milliseconds : {10000u, 600000u}) {
					machine.suspend_at = at;
					machine.suspend_for = seconds * frequency;
					SCOPED_TRACE(testing::Message() << model << ", " << frequency << " Hz, suspended for "
									<< seconds << " s at wait " << at << ", " << milliseconds
									<< " ms");
					const Outcome o = wait_and_check(milliseconds, machine.tick / 2);
					EXPECT_TRUE(machine.suspended);
					worst_late = std::max(worst_late, o.late);
				}
		return worst_late;
	});
}

} // namespace
