#include "stack_depth.hpp"

#include <cstdint>

namespace vesk {

namespace {

thread_local uintptr_t t_entry = 0;

[[gnu::always_inline]] inline uintptr_t stack_position() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

} // namespace

HostEntry::HostEntry() : outermost_(t_entry == 0) {
    if (outermost_) t_entry = stack_position();
}

HostEntry::~HostEntry() {
    if (outermost_) t_entry = 0;
}

size_t runtime_stack_used() {
    uintptr_t here = stack_position();
    // The stack grows down on every platform this runs on.
    return t_entry > here ? t_entry - here : 0;
}

} // namespace vesk
