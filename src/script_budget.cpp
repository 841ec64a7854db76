#include "script_budget.hpp"

#include "shared.hpp"

#include <algorithm>

namespace vesk {

ScriptBudget make_script_budget(const Runtime& runtime) {
    ScriptBudget budget;
    budget.budget = runtime.tick_budget;
    budget.stop = std::max(runtime.tick_budget, runtime.stop_limit);
    budget.call_limit = runtime.call_limit;
    budget.entry_limit = runtime.call_limit * kEntryLimitCalls;
    budget.track_entry();
    return budget;
}

ScriptClockPause::ScriptClockPause(ScriptBudget& budget) : budget_(budget) {
    if (budget_.started) budget_.pause_clock(ScriptClock::now());
}

ScriptClockPause::~ScriptClockPause() {
    if (budget_.armed) budget_.start_clock(ScriptClock::now());
}

} // namespace vesk
