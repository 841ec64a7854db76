/*
 * Turns the host's optional VeskLimits record into RuntimeLimits, reading each field only when the
 * record's declared size covers it whole and leaving the default for any field that is absent or
 * 0.
 */
#include "limits.hpp"

#include "text.hpp"

#include <cstddef>

namespace vesk {

static_assert(sizeof(VeskLimits) == 32);
static_assert(offsetof(VeskLimits, memory_limit) == 8);
static_assert(offsetof(VeskLimits, status_path) == 16);
static_assert(offsetof(VeskLimits, call_limit_us) == 24);

RuntimeLimits runtime_limits_from_c(const VeskLimits* limits) {
    RuntimeLimits out;
    if (!limits) return out;
    uint32_t size = limits->size;
    // A record of size 16 still gives memory_limit (8 + 8 <= 16) but not status_path (16 + 8 >
    // 16).
    auto inside = [&](size_t offset, size_t width) { return offset + width <= size; };
    uint32_t tick_us = inside(offsetof(VeskLimits, tick_budget_us), 4) ? limits->tick_budget_us : 0;
    uint64_t memory = inside(offsetof(VeskLimits, memory_limit), 8) ? limits->memory_limit : 0;
    const char* status = inside(offsetof(VeskLimits, status_path), 8) ? limits->status_path : nullptr;
    uint32_t call_us = inside(offsetof(VeskLimits, call_limit_us), 4) ? limits->call_limit_us : 0;
    if (tick_us != 0) out.tick_budget = std::chrono::microseconds(tick_us);
    // Derived from whichever tick budget won, given or default: a tick budget of 2000 µs gives a
    // stop limit of 20 ms.
    out.stop_limit = out.tick_budget * 10;
    if (call_us != 0) out.call_limit = std::chrono::microseconds(call_us);
    if (memory != 0) out.memory_limit = memory;
    if (status) out.status_path = host_text(status);
    return out;
}

} // namespace vesk
