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

size_t runtime_stack_used(StackEntry& entry) {
    uintptr_t outermost = entry.position;
    if (!entry.published) {
        outermost = t_entry;
        // No other loader holds the thread: this loader's entry is the outermost.
        if (outermost == 0 && entry.position != 0) {
            t_entry = outermost = entry.position;
            entry.published = true;
        }
    }
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The stack grows down on every platform this runs on.
    return outermost > here ? outermost - here : 0;
}

} // namespace vesk
