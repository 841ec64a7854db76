#include "stack_depth.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace vesk::stack_detail {

constinit thread_local uintptr_t t_entry = 0;

namespace {

// The calling thread's stack: its lowest address and its size; size 0
// when the system does not describe it.
struct ThreadStack {
    uintptr_t low = 0;
    uintptr_t size = 0;
};
constinit thread_local ThreadStack t_stack;
constinit thread_local bool t_stack_asked = false;

ThreadStack ask_thread_stack() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return {};
    void* lowest = nullptr;
    size_t size = 0;
    int got = pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    if (got != 0 || !lowest || size == 0) return {};
    uintptr_t high = reinterpret_cast<uintptr_t>(lowest) + size;
    // The main thread's stack grows on demand up to its limit, which glibc
    // reports; without a limit it reports the distance to the next mapping
    // below, which later mappings may take.
    rlimit limit{};
    if (getpid() == gettid() && getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY)
        size = std::min(size, kUnlimitedMainStack);
    return {high - size, size};
}

} // namespace

bool room_outside_known_stack(uintptr_t here, size_t bytes, StackEntry& entry) {
    if (!t_stack_asked) {
        t_stack_asked = true;
        t_stack = ask_thread_stack();
    }
    entry.stack_low = t_stack.low;
    entry.stack_size = t_stack.size;
    uintptr_t room = here - entry.stack_low;
    if (room < entry.stack_size) return room >= bytes;
    // A stack of the game's own (a fiber) or one the system does not
    // describe: the runtime keeps to its share below the host's entry.
    size_t used = runtime_stack_used(entry);
    return used <= kRuntimeStackBudget + kModCodeFloor - bytes;
}

} // namespace vesk::stack_detail
