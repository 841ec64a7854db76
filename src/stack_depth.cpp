#include "stack_depth.hpp"

namespace vesk {

namespace {

// The outermost published entry of any loader on this thread; 0 for none.
constinit thread_local uintptr_t t_entry = 0;

} // namespace

void HostEntry::withdraw(StackEntry& entry) {
    t_entry = 0;
    entry.published = false;
}

uintptr_t StackEntry::outermost_on_thread(StackEntry& entry) {
    uintptr_t outermost = t_entry;
    if (outermost == 0 && entry.position != 0) {
        t_entry = outermost = entry.position;
        entry.published = true;
    }
    return outermost;
}

} // namespace vesk
