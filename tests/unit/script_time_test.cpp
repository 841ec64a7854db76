// Script time: the clock that script calls read, the time-limit check the
// interrupt makes with it, and the count of the budget history's bits.
#include "modctx.hpp"
#include "numbers.hpp"
#include "script_clock.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <thread>

namespace vesk {
namespace {

using Steady = std::chrono::steady_clock;

// A reading of both clocks from a bracket no interruption widened much.
struct BothClocks {
    Steady::time_point steady;
    ScriptClock::time_point script;
};

BothClocks read_both() {
    for (;;) {
        auto before = Steady::now();
        auto script = ScriptClock::now();
        auto after = Steady::now();
        if (after - before < std::chrono::microseconds(50)) return {before + (after - before) / 2, script};
    }
}

TEST(ScriptClock, KeepsSteadyClocksTimeAndEpoch) {
    BothClocks first = read_both();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    BothClocks last = read_both();
    auto steady = std::chrono::duration_cast<Duration>(last.steady - first.steady).count();
    auto script = (last.script - first.script).count();
    // The calibration errs by far less than this; the brackets by 0.25% at most.
    EXPECT_NEAR(static_cast<double>(script), static_cast<double>(steady), static_cast<double>(steady) / 100);
    auto offset = last.script.time_since_epoch() - last.steady.time_since_epoch();
    EXPECT_LT(std::chrono::abs(offset), std::chrono::milliseconds(1));
}

TEST(ScriptClock, NeverGoesBack) {
    ScriptClock::time_point last = ScriptClock::now();
    for (int i = 0; i < 100000; ++i) {
        ScriptClock::time_point now = ScriptClock::now();
        ASSERT_GE(now, last);
        last = now;
    }
}

ScriptBudget armed_budget(Duration limit) {
    ScriptBudget budget;
    budget.call_limit = limit;
    budget.track_entry();
    budget.armed = true;
    budget.start_clock(ScriptClock::now());
    return budget;
}

// How many interrupt points pass before the check says the call is over.
int points_until_over(ScriptBudget& budget, int most) {
    for (int point = 1; point <= most; ++point)
        if (budget.over_limit_at_interrupt()) return point;
    return 0;
}

// As if `time` had passed since the budget last read the clock. Tests move
// the budget's times back rather than sleep: the check then meets the same
// times however long the test itself takes to run.
void let_time_pass(ScriptBudget& budget, Duration time) {
    if (budget.started) *budget.started -= time;
    budget.deadline -= time;
    budget.last_read -= time;
}

TEST(TimeLimitCheck, ACallPastItsLimitIsCaughtWithinAFewPoints) {
    ScriptBudget budget = armed_budget(std::chrono::milliseconds(50));
    // Points of a call far inside its limit: an hour is beyond any stall.
    let_time_pass(budget, -std::chrono::hours(1));
    EXPECT_EQ(points_until_over(budget, 1000), 0);
    let_time_pass(budget, std::chrono::hours(1) + std::chrono::milliseconds(60));
    int point = points_until_over(budget, 1000);
    EXPECT_GE(point, 1);
    EXPECT_LE(point, static_cast<int>(kPointsPerClockRead));
    // Once points come slowly, every one of them reads the clock.
    EXPECT_TRUE(budget.over_limit_at_interrupt());
}

TEST(TimeLimitCheck, APausedClockMovesTheDeadline) {
    // Times an hour ahead: every reading the check makes comes before them.
    ScriptClock::time_point start = ScriptClock::now() + std::chrono::hours(1);
    ScriptBudget budget;
    budget.call_limit = std::chrono::milliseconds(50);
    budget.track_entry();
    budget.armed = true;
    budget.start_clock(start);
    budget.pause_clock(start + std::chrono::milliseconds(10));
    // Time while paused is the host's, not the script's.
    ScriptClock::time_point resumed = start + std::chrono::milliseconds(90);
    budget.start_clock(resumed);
    EXPECT_EQ(budget.deadline, resumed + std::chrono::milliseconds(40));
    EXPECT_EQ(budget.elapsed(resumed + std::chrono::milliseconds(5)), std::chrono::milliseconds(15));
    EXPECT_EQ(points_until_over(budget, static_cast<int>(kPointsPerClockRead)), 0);
}

TEST(TimeLimitCheck, AUsedUpPausedCallIsOverAtTheNextRead) {
    ScriptBudget budget = armed_budget(std::chrono::milliseconds(1));
    budget.used = std::chrono::milliseconds(2);
    budget.started.reset();
    budget.track_clock(ScriptClock::now());
    int point = points_until_over(budget, 100);
    EXPECT_GE(point, 1);
    EXPECT_LE(point, static_cast<int>(kPointsPerClockRead));
}

// Pausing and restarting the clock between points (a loop around host
// calls) does not put the next read off.
TEST(TimeLimitCheck, PausesBetweenPointsDoNotPutTheReadOff) {
    ScriptBudget budget = armed_budget(std::chrono::milliseconds(1));
    budget.used = std::chrono::milliseconds(2);
    budget.track_clock(ScriptClock::now());
    int point = 1;
    for (; point <= 100; ++point) {
        if (budget.over_limit_at_interrupt()) break;
        budget.pause_clock(ScriptClock::now());
        budget.start_clock(ScriptClock::now());
    }
    EXPECT_LE(point, static_cast<int>(kPointsPerClockRead));
}

// The one deadline holds whichever limit comes first: the call's own, or
// what is left of the mod's time within the host's entry after its other
// calls there (finished, or open beneath this one). Once it has passed, the
// limit passed is the call's own when the call itself ran over it.
TEST(TimeLimitCheck, TheDeadlineHoldsTheNearerOfTheTwoLimits) {
    struct Case {
        const char* name;
        Duration entry_time; // the mod's other calls within the entry
        Duration used;       // the running call's time before its last pause
        Duration left;       // from the clock's start to the deadline
        Duration past;       // a time past the deadline...
        TimeOver passed;     // ...and the limit passed then
    };
    using ms = std::chrono::milliseconds;
    const Case cases[] = {
        {"first in the entry", {}, {}, ms(50), ms(51), TimeOver::call_limit},
        {"after a little of the entry", ms(900), ms(10), ms(40), ms(41), TimeOver::call_limit},
        {"late in the entry", ms(980), {}, ms(20), ms(21), TimeOver::entry_limit},
        {"late in the entry, after a pause", ms(970), ms(20), ms(10), ms(11), TimeOver::entry_limit},
        {"late in the entry and past its own", ms(980), {}, ms(20), ms(51), TimeOver::call_limit},
        {"the entry used up", ms(1200), {}, ms(-200), {}, TimeOver::entry_limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptClock::time_point start = ScriptClock::now() + std::chrono::hours(1);
        ScriptBudget budget;
        budget.call_limit = ms(50);
        budget.entry_limit = ms(1000);
        budget.entry_time = c.entry_time;
        budget.track_entry();
        budget.used = c.used;
        budget.armed = true;
        budget.start_clock(start);
        EXPECT_EQ(budget.deadline, start + c.left);
        EXPECT_EQ(budget.limit_passed_at(start + c.past), c.passed);
        // Paused, the call is over as soon as either limit is used up.
        budget.pause_clock(start + c.past);
        EXPECT_EQ(budget.deadline, ScriptClock::time_point::min());
    }
}

TEST(BitCount, MatchesPopcount) {
    const uint64_t cases[] = {0, 1, 0x8000000000000000ull, 0x0FFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull,
                              0x5555555555555555ull, 0x123456789ABCDEFull, 0x3FFFFFFFull};
    for (uint64_t x : cases) EXPECT_EQ(count_set_bits(x), std::popcount(x)) << std::hex << x;
}

} // namespace
} // namespace vesk
