// A mod's script time: the per-call limit its calls run under, the limit on
// all its script time within one entry of the host, the clock that leaves
// out the host's work done for a call, the time each tick's calls take
// against the tick budget, and the reading of the clock one call hands to
// the next.
//
// Contract: `used`, `started` and the deadline the interrupt compares move
// together, through start_clock, pause_clock and track_clock; nothing else
// writes them while a call is armed. The one deadline holds both limits, so
// that the interrupt and the end of a call compare a single instant: the
// nearer of the two (`allowance`) is worked out by track_entry whenever a
// limit or `entry_time` changes, and which one was passed only once one
// was. The clock is paused around whatever leaves a script for work that
// can take long or run scripts again (ScriptClockPause), and every call in
// the tick adds its time to `tick_time`, which the frame's budget check
// takes.
#pragma once

#include "script_clock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace vesk {

struct Runtime;

// The time-limit interrupt reads the clock only at every kPointsPerClockRead-th
// interrupt point of a call, and at every point once points come further
// apart than kSlowPointGap (a loop around slow library calls): a call is
// caught within a few loop turns of passing its limit, or at the first point
// after a slow one.
inline constexpr uint32_t kPointsPerClockRead = 8;
inline constexpr Duration kSlowPointGap = std::chrono::microseconds(100);

// The tick budget's stop: a mod is stopped once kBudgetStopTicks of its last
// kBudgetHistoryTicks ticks ran over the stop limit. The kBudgetWarmupTicks
// ticks after a load or a level load do not count: loading work is no
// steady cost.
inline constexpr int kBudgetWarmupTicks = 10;
inline constexpr int kBudgetHistoryTicks = 60;
inline constexpr int kBudgetStopTicks = 30;
inline constexpr uint64_t kBudgetHistoryMask = (uint64_t{1} << kBudgetHistoryTicks) - 1;

// A mod's script time within one entry of the host (one outermost export of
// its loader on the stack it runs on: a frame, a hooked call, an event, a
// load; StackEntry numbers them) may reach this many
// times its call limit, its finished calls and those still open beneath game
// calls together. Each call stays under its own limit, but calls nest as
// deep as the thread's stack lets them, thousands of levels, and a handler
// that calls the game twice runs twice as many below it at every level:
// without this bound one call from the game could run for minutes or for
// ever. At the default limit it is a second, ten times what a frame that
// runs a hundred hooked calls of a millisecond each takes.
inline constexpr int kEntryLimitCalls = 20;

// Which limit the running call went over.
enum class TimeOver : uint8_t { none, call_limit, entry_limit };

// The host's calls besides the current one whose script time a mod keeps:
// a call stays open on a stack the port switched away from (a fiber
// waiting inside it) while others run on the thread's, and a runaway that
// nests across two stacks alternates between their calls. Each keeps its
// own time, so alternating between stacks holds each stack's share to the
// bound; the least recent is dropped when a further one begins.
inline constexpr size_t kOtherEntries = 3;

struct EntryTime {
    uint64_t entry = 0;
    Duration time{};
};

// Thrown where a mod's script call is resumed by the port while a later call
// of the same mod runs on the same state (a fiber parked inside the first,
// resumed from inside the second): the later call's frames lie above the
// first one's, and returning into the first would run it on them. It is no
// std::exception, so Luau's protected calls let it pass without touching
// the state; protected_call takes it, and the call is left as it stands.
struct ResumedOutOfOrder {};

struct ScriptBudget {
    // What the interrupt and every script call read and write lead, in the
    // order they are read, so that a frame's walk over the mods touches as
    // few cache lines of each as it can; what a tick's check reads follows,
    // and what only a call on another stack reads is last.
    //
    // What the interrupt compares, kept in step with `used` and `started`
    // by the functions below: the points left before it reads the clock
    // again, and the instant past which the running call is over its limit.
    uint32_t points_to_read = 1;
    TimeOver tripped = TimeOver::none;
    bool armed = false;
    bool warned = false;
    ScriptClock::time_point deadline = ScriptClock::time_point::max();
    ScriptClock::time_point last_read{};
    Duration used{}; // time of the running call before its clock last paused
    std::optional<ScriptClock::time_point> started;
    // What the running call may take: its own limit, or less when the
    // mod's time within the entry leaves less (track_entry).
    Duration allowance{};
    Duration call_limit{}; // the longest one script call may run
    // The most script time within one entry of the host; none until set.
    Duration entry_limit = Duration::max();
    // The mod's script time within the entry of the host numbered `entry`
    // (StackEntry) but the running call's own: its calls that finished, and
    // the time of those still open beneath the running one.
    Duration entry_time{};
    uint64_t entry = 0;
    // The innermost script call of the mod that is open, by the number it
    // got from `calls_begun`; a call that is resumed must still be it.
    uint64_t innermost_call = 0;
    uint64_t calls_begun = 0;
    Duration free_file_work{}; // require's file work in the running call that did not count
    Duration tick_time{};      // script time of this mod in the current tick
    uint64_t history = 0;      // bit i: the tick i ticks ago ran over `stop`
    Duration stop{};           // max(tick budget, stop limit)
    Duration budget{};         // the tick budget
    uint32_t warmup = kBudgetWarmupTicks;
    // The time within other entries, the most recent first (switch_entry).
    EntryTime other_entries[kOtherEntries];

    // Time of the running call so far.
    Duration elapsed(ScriptClock::time_point now) const {
        return used + (started ? now - *started : Duration{});
    }

    void start_clock(ScriptClock::time_point now) {
        started = now;
        track_clock(now);
    }
    void pause_clock(ScriptClock::time_point now) {
        if (!started) return;
        used += now - *started;
        started.reset();
        track_clock(now);
    }
    // After `used` and `started` were set directly (a saved account restored).
    // The count of points to the next read goes on: a loop that pauses the
    // clock in every turn (a host call) must still reach a read.
    void track_clock(ScriptClock::time_point now) {
        Duration left = allowance - used;
        if (started)
            deadline = *started + left;
        else
            deadline = left < Duration{} ? ScriptClock::time_point::min() : ScriptClock::time_point::max();
        last_read = now;
    }

    // After a limit or `entry_time` changed, before the clock is tracked.
    void track_entry() { allowance = std::min(call_limit, entry_limit - entry_time); }

    // Makes `to` the entry whose time `entry_time` holds, the current one
    // kept among the others; an entry not kept starts with none.
    void switch_entry(uint64_t to);

    // Once the deadline has passed at `now`: which of the two limits it was.
    // The call's own limit when the call itself ran over it, as the deadline
    // reckons it.
    TimeOver limit_passed_at(ScriptClock::time_point now) const {
        return elapsed(now) > call_limit ? TimeOver::call_limit : TimeOver::entry_limit;
    }

    // At an interrupt point of an armed call: whether it is over its limit.
    bool over_limit_at_interrupt() {
        if (--points_to_read != 0) return false;
        ScriptClock::time_point now = ScriptClock::now();
        points_to_read = now - last_read > kSlowPointGap ? 1 : kPointsPerClockRead;
        last_read = now;
        return now > deadline;
    }

    // After a level load, as after the mod's load: the warm-up again, with
    // no tick of the level before counting.
    void restart_warmup() {
        warmup = kBudgetWarmupTicks;
        history = 0;
        tick_time = Duration{};
    }
};

// A fresh account with the Runtime's limits.
ScriptBudget make_script_budget(const Runtime& runtime);

// Pauses the mod's script clock for the lifetime of the object and restarts
// it afterwards when a call is still armed. What runs meanwhile is the
// port's (the game's code, its callbacks), and the port may switch stacks
// in it: when the call that paused is no longer the mod's innermost as the
// pause ends, the port resumed it from inside a later call of the mod, and
// the end throws ResumedOutOfOrder instead of going back into the script.
class ScriptClockPause {
  public:
    explicit ScriptClockPause(ScriptBudget& budget);
    ~ScriptClockPause() noexcept(false);
    ScriptClockPause(const ScriptClockPause&) = delete;
    ScriptClockPause& operator=(const ScriptClockPause&) = delete;

  private:
    ScriptBudget& budget_;
    uint64_t call_; // the call that paused; 0 outside a call
};

// A clock reading handed from the end of one script call to the start of
// the next, where nothing but the runtime's own bookkeeping runs between
// them (the frame's walk over the mods): one reading serves both. Whoever
// runs anything else between two calls (the host, a plug-in) drops it.
struct ClockRelay {
    std::optional<ScriptClock::time_point> last;
    void drop() { last.reset(); }
};

} // namespace vesk
