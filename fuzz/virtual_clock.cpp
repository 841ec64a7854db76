// The clock of the fuzz targets that run scripts: every reading is one tick
// later than the one before, whoever reads it. The runtime's time limits,
// Luau's garbage collector (which paces itself by the clock) and os.clock
// then see the same times for the same input on any machine at any load, so
// a mod stops at the same point of its work every run, and what a run finds
// depends on its input alone, not on the machine's speed nor on what ran
// before it in the process.
//
// The link redirects every reference to the system's clocks (steady and
// system clock, lua_clock, time, clock) here (-Wl,--wrap, see
// CMakeLists.txt), libFuzzer's own among them: while it timed inputs by the
// real clock, the edges it reported after running the seeds changed from one
// run to the next. Its -timeout and -max_total_time therefore count virtual
// seconds too, and scripts/fuzz bounds these targets by real time from
// outside.
#include "fake_host.hpp"

#include "script_clock.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <type_traits>

namespace {

// One tick is about what a real reading costs with a few interrupt points
// between readings, so a call limit in microseconds stays about as generous
// as on a real machine: a loop that never ends is stopped within a few
// thousand turns, a load script of a few hundred calls is never stopped.
constexpr int64_t kTickNs = 1000;

// Read from static initialisers of the runtime (its clock's calibration) as
// well as from the fuzz loop: constant-initialised, so there is no order to
// keep.
constinit int64_t g_now_ns = 1'000'000'000;

// Until the fuzz loop starts, a tick is a second: the runtime calibrates its
// cycle counter against this clock while the program starts, and a second
// between two readings makes it give the counter up at once, the same way
// on every machine, instead of depending on how many cycles a reading took.
constinit int64_t g_tick_ns = 1'000'000'000;

int64_t reading() {
    g_now_ns += g_tick_ns;
    return g_now_ns;
}

} // namespace

namespace fuzz {

void use_virtual_clock() {
    // The runtime calibrated its cycle counter against this clock while the
    // program started; without a scale it reads steady_clock, that is, this.
    vesk::clock_detail::g_scale = {};
    g_tick_ns = kTickNs;
}

} // namespace fuzz

// std::chrono::steady_clock::now(). Its time_point is one 64-bit count of
// nanoseconds, which the x86-64 calling convention returns as that count.
static_assert(sizeof(std::chrono::steady_clock::time_point) == sizeof(int64_t));
static_assert(std::is_same_v<std::chrono::steady_clock::duration, std::chrono::nanoseconds>);
extern "C" int64_t __wrap__ZNSt6chrono3_V212steady_clock3nowEv() noexcept {
    return reading();
}

// std::chrono::system_clock::now(): the status document and slot files
// carry the time of day, and how it is written out (one digit or two) must
// not change what a run covers. Always the same day, from midnight on.
extern "C" int64_t __wrap__ZNSt6chrono3_V212system_clock3nowEv() noexcept {
    constexpr int64_t kMidnight = 1'767'225'600LL * 1'000'000'000; // 2026-01-01T00:00:00Z
    return kMidnight + reading();
}

// Luau's lua_clock(), in seconds
extern "C" double __wrap__Z9lua_clockv() {
    return static_cast<double>(reading()) / 1e9;
}

// Luau seeds math.random with time() and clock() beside the state's address.
extern "C" time_t __wrap_time(time_t* out) {
    time_t now = static_cast<time_t>(reading() / 1'000'000'000);
    if (out) *out = now;
    return now;
}

extern "C" clock_t __wrap_clock() {
    return static_cast<clock_t>(reading() / 1000);
}
