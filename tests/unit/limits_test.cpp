/*
 * Checks runtime_limits_from_c, which reads a C limits record whose first field is its own size
 * and takes only the fields that size fully covers.
 */
#include "limits.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(Limits, DefaultsAndShortRecords) {
    struct Case {
        const char* name;
        VeskLimits limits;
        Duration tick, stop, call;
        uint64_t memory;
        std::optional<std::string> status;
    };
    const char* path = "/tmp/status.json";
    // A zero field takes its default (2 ms tick, 50 ms call, 64 MiB memory) and stop is always ten
    // ticks: a 1500 µs tick gives 15000 µs. Size 4 covers only the size, so every default holds.
    const Case cases[] = {
        {"size 4",
         {4, 1500, 5, path, 7, 0},
         milliseconds(2),
         milliseconds(20),
         milliseconds(50),
         64 << 20,
         {}},
        {"tick 1500",
         {32, 1500, 0, nullptr, 0, 0},
         microseconds(1500),
         microseconds(15000),
         milliseconds(50),
         64 << 20,
         {}},
        // A size that ends inside memory_limit must not read half of it.
        {"size 12",
         {12, 1000, 999, path, 7, 0},
         milliseconds(1),
         milliseconds(10),
         milliseconds(50),
         64 << 20,
         {}},
        {"size 24", {24, 0, 999, path, 7, 0}, milliseconds(2), milliseconds(20), milliseconds(50), 999, path},
        {"full",
         {32, 0, 0, nullptr, 1500, 0},
         milliseconds(2),
         milliseconds(20),
         microseconds(1500),
         64 << 20,
         {}},
    };
    for (const auto& c : cases) {
        RuntimeLimits limits = runtime_limits_from_c(&c.limits);
        EXPECT_EQ(limits.tick_budget, c.tick) << c.name;
        EXPECT_EQ(limits.stop_limit, c.stop) << c.name;
        EXPECT_EQ(limits.call_limit, c.call) << c.name;
        EXPECT_EQ(limits.memory_limit, c.memory) << c.name;
        EXPECT_EQ(limits.status_path, c.status) << c.name;
    }
    // A null record gives the defaults; 64 << 20 is 67108864.
    RuntimeLimits none = runtime_limits_from_c(nullptr);
    EXPECT_EQ(none.stop_limit, milliseconds(20));
    EXPECT_EQ(none.memory_limit, 67108864u);
}

} // namespace
} // namespace vesk
