/*
 * Builds a call's budget from the runtime's limits, keeps the time already counted for recently
 * switched-away entries in a most-recent-first list, and pauses the script clock around a call
 * out. On return the clock restarts, or ResumedOutOfOrder is thrown when a later call has become
 * innermost.
 */
#include "script_budget.hpp"

#include "shared.hpp"

#include <algorithm>
#include <exception>

namespace vesk {

ScriptBudget make_script_budget(const Runtime& runtime) {
    ScriptBudget budget;
    budget.budget = runtime.tick_budget;
    // The stop point is never below the tick budget.
    budget.stop = std::max(runtime.tick_budget, runtime.stop_limit);
    budget.call_limit = runtime.call_limit;
    budget.entry_limit = runtime.call_limit * kEntryLimitCalls;
    budget.track_entry();
    return budget;
}

void ScriptBudget::switch_entry(uint64_t to) {
    size_t found = 0;
    while (found < kOtherEntries && other_entries[found].entry != to) ++found;
    Duration time = found < kOtherEntries ? other_entries[found].time : Duration{};
    if (found == kOtherEntries) found = kOtherEntries - 1;
    for (size_t i = found; i > 0; --i) other_entries[i] = other_entries[i - 1];
    other_entries[0] = {entry, entry_time};
    entry = to;
    entry_time = time;
}

ScriptClockPause::ScriptClockPause(ScriptBudget& budget)
    : budget_(budget), call_(budget.armed ? budget.innermost_call : 0) {
    if (budget_.started) budget_.pause_clock(ScriptClock::now());
}

ScriptClockPause::~ScriptClockPause() noexcept(false) {
    // A `call_` of 0 means the budget was not armed at pause, so there is no call to compare.
    if (call_ != budget_.innermost_call && call_ != 0) [[unlikely]] {
        // Unwinding already (the port's call threw): that goes on. The
        // clock is the later call's, paused where it called out.
        if (std::uncaught_exceptions() == 0) throw ResumedOutOfOrder{};
        return;
    }
    if (budget_.armed) budget_.start_clock(ScriptClock::now());
}

} // namespace vesk
