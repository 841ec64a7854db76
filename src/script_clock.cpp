#include "script_clock.hpp"

#include <cpuid.h>

#include <fstream>
#include <string>

namespace vesk {

namespace clock_detail {
CycleScale g_scale;
}

namespace {

using Steady = std::chrono::steady_clock;

bool invariant_counter() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000007u) return false;
    __get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx);
    return (edx & (1u << 8)) != 0;
}

// The kernel keeps time with the counter only once it has found it in step
// across all cores; a counter it distrusts is not ours to trust either.
bool kernel_keeps_time_with_counter() {
    std::ifstream file("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string source;
    return std::getline(file, source) && source == "tsc";
}

struct Reading {
    int64_t ns = 0;
    uint64_t cycles = 0;
};

// A steady_clock reading paired with the counter, from the narrowest of a
// few brackets: a bracket that an interruption widened pairs badly.
Reading paired_reading() {
    Reading best;
    uint64_t narrowest = UINT64_MAX;
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t before = __rdtsc();
        int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
        uint64_t after = __rdtsc();
        if (after - before < narrowest) {
            narrowest = after - before;
            best = {ns, before + (after - before) / 2};
        }
    }
    return best;
}

// A millisecond against steady_clock pins the rate to within a few parts in
// 100000, the width of two brackets over the interval.
clock_detail::CycleScale calibrate() {
    if (!invariant_counter() || !kernel_keeps_time_with_counter()) return {};
    Reading first = paired_reading();
    auto until = Steady::now() + std::chrono::milliseconds(1);
    while (Steady::now() < until) {
    }
    Reading last = paired_reading();
    if (last.cycles <= first.cycles || last.ns <= first.ns) return {};
    auto ns = static_cast<uint64_t>(last.ns - first.ns);
    uint64_t cycles = last.cycles - first.cycles;
    // Counters run between 100 MHz and 10 GHz; anything else is a bad pairing.
    if (cycles < ns / 10 || cycles > ns * 10) return {};
    __extension__ using Wide = unsigned __int128;
    auto scale = static_cast<uint64_t>((static_cast<Wide>(ns) << 32) / cycles);
    return clock_detail::CycleScale{last.cycles, last.ns, scale};
}

// Runs while the library loads, before any export can be called.
const bool g_calibrated = [] {
    clock_detail::g_scale = calibrate();
    return true;
}();

} // namespace

} // namespace vesk
