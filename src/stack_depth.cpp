#include "stack_depth.hpp"

namespace vesk {

namespace {

// The outermost published entry of any loader on this thread; 0 for none.
constinit thread_local uintptr_t t_entry = 0;

} // namespace

uintptr_t StackEntry::outermost_on_thread(StackEntry& entry) {
    uintptr_t& slot = t_entry;
    if (slot == 0 && entry.position != 0) {
        slot = entry.position;
        entry.published = &slot;
    }
    return slot;
}

} // namespace vesk
