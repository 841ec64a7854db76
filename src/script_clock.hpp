// The monotonic clock of script time accounting. Every script call reads it
// at its start and end, on the game's thread, and steady_clock costs a vDSO
// call each time. Where the CPU has an invariant time-stamp counter that the
// kernel itself keeps time with, now() reads the counter and scales it to
// nanoseconds by a factor calibrated against steady_clock once, while the
// library loads; elsewhere it is steady_clock.
//
// Contract: now() counts nanoseconds at steady_clock's rate (the calibration
// errs by well under 0.1%) from steady_clock's epoch, never goes back, takes
// no lock and is safe on any thread once the library has loaded.
#pragma once

#include <chrono>
#include <cstdint>

#include <x86intrin.h>

namespace vesk {

// The unit of every script time: limits, budgets and the time of calls.
using Duration = std::chrono::nanoseconds;

struct ScriptClock {
    using duration = Duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ScriptClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

namespace clock_detail {

// Written once, before anything can read the clock; read-only afterwards.
struct CycleScale {
    uint64_t base_cycles = 0;
    int64_t base_ns = 0;
    uint64_t ns_per_cycle = 0; // 32.32 fixed point; 0 while the counter is not used
};
extern CycleScale g_scale;

} // namespace clock_detail

inline ScriptClock::time_point ScriptClock::now() noexcept {
    const clock_detail::CycleScale& scale = clock_detail::g_scale;
    if (scale.ns_per_cycle != 0) [[likely]] {
        __extension__ using Wide = unsigned __int128;
        uint64_t cycles = __rdtsc();
        // A core whose counter lags the calibrating one by a few cycles
        // must not read a time before the base.
        cycles = cycles > scale.base_cycles ? cycles - scale.base_cycles : 0;
        auto ns = static_cast<int64_t>((static_cast<Wide>(cycles) * scale.ns_per_cycle) >> 32);
        return time_point(duration(scale.base_ns + ns));
    }
    return time_point(std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

} // namespace vesk
