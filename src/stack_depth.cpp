#include "stack_depth.hpp"

#include "thread_state.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <vector>

namespace vesk {

namespace stack_detail {

namespace {

// The calling thread's stack: its lowest address and its size; size 0
// when the system does not describe it.
struct ThreadStack {
    uintptr_t low = 0;
    uintptr_t size = 0;
};
constinit thread_local ThreadStack t_stack;
constinit thread_local bool t_stack_asked = false;

// A running entry outside the thread's stack: its frame, its loader, the
// number of the host's call it belongs to, and whether it was the first on
// its stack when it was made.
struct Recorded {
    uintptr_t frame;
    const StackEntry* loader;
    uint64_t call;
    bool outermost;
};

// The running entries outside the thread's stack, of every loader on the
// thread, in the order they began. A fiber left for good inside an entry
// leaves its record behind: it can only make a share read larger, never
// smaller, since the highest outermost entry is the one taken. Kept while
// the thread ends as long as an entry is open: a fiber parked inside one
// may still be resumed by the port's last calls.
struct Entries {
    std::vector<Recorded> list;
    bool idle() const noexcept { return list.empty(); }
};

using ThreadEntries = ThreadState<Entries>;

// None on a thread that has none recorded.
std::span<const Recorded> entries() noexcept {
    const Entries* recorded = ThreadEntries::find();
    return recorded ? std::span<const Recorded>(recorded->list) : std::span<const Recorded>();
}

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

// The outermost entry of the stack `here` lies on: the highest entry made
// as the first on its stack within kFiberStackGiven above `here`; 0 without
// one. Another stack's outermost entry lies kFiberStackGiven or more from
// this one's, and so from any frame at or below it.
uintptr_t outermost_entry(uintptr_t here) {
    uintptr_t top = 0;
    for (const Recorded& entry : entries())
        if (entry.outermost && entry.frame >= here && entry.frame - here < kFiberStackGiven)
            top = std::max(top, entry.frame);
    return top;
}

// The room below `here` on a stack the system does not describe: what is
// left of kFiberStack below the stack's outermost entry; none without one,
// or below kFiberStack.
size_t room_on_other_stack(uintptr_t here) {
    uintptr_t top = outermost_entry(here);
    return top && top - here < kFiberStack ? kFiberStack - (top - here) : 0;
}

// The loader's entry nearest above `here` on the stack whose outermost entry
// is `top`: every entry between the two lies on that stack.
const Recorded* nearest_entry_above(uintptr_t here, uintptr_t top, const StackEntry& loader) {
    const Recorded* nearest = nullptr;
    for (const Recorded& entry : entries())
        if (entry.loader == &loader && entry.frame >= here && entry.frame <= top &&
            (!nearest || entry.frame < nearest->frame))
            nearest = &entry;
    return nearest;
}

} // namespace

bool on_thread_stack(uintptr_t here, StackEntry& entry) {
    if (!t_stack_asked) {
        t_stack_asked = true;
        t_stack = ask_thread_stack();
    }
    entry.stack_low = t_stack.low;
    entry.stack_size = t_stack.size;
    return here - entry.stack_low < entry.stack_size;
}

uintptr_t record_entry(uintptr_t here, StackEntry& entry) {
    uintptr_t top = outermost_entry(here);
    const Recorded* outer = top ? nearest_entry_above(here, top, entry) : nullptr;
    uint64_t call = outer ? outer->call : kOtherStackCall | ++entry.other_calls;
    ThreadEntries::get().list.push_back({here, &entry, call, top == 0});
    return here;
}

uintptr_t enter_off_known_stack(uintptr_t here, StackEntry& entry) {
    if (!on_thread_stack(here, entry)) return record_entry(here, entry) | kRecorded;
    uintptr_t outer = entry.position;
    if (outer == 0) entry.position = here;
    return outer;
}

void forget_entry(uintptr_t here) noexcept {
    // Entries on different stacks need not end in the order they began (a
    // port may leave a fiber inside one and finish another); none at all
    // when the entry began on another thread.
    Entries* recorded = ThreadEntries::find();
    if (!recorded) return;
    std::vector<Recorded>& list = recorded->list;
    auto found = std::find_if(list.rbegin(), list.rend(), [here](const Recorded& entry) { return entry.frame == here; });
    if (found != list.rend()) list.erase(std::next(found).base());
}

bool room_outside_known_stack(uintptr_t here, size_t bytes, StackEntry& entry) {
    if (on_thread_stack(here, entry)) return here - entry.stack_low >= bytes;
    return room_on_other_stack(here) >= bytes;
}

bool room_and_call_outside_known_stack(uintptr_t here, size_t bytes, StackEntry& entry, uint64_t& call) {
    if (on_thread_stack(here, entry)) {
        call = entry.thread_call;
        return here - entry.stack_low >= bytes;
    }
    // Every frame of the runtime's lies below an entry of its loader on
    // the same stack; without one in reach the frame lies past every
    // outermost entry's kFiberStackGiven, and the refusal below comes first.
    uintptr_t top = outermost_entry(here);
    const Recorded* outer = top ? nearest_entry_above(here, top, entry) : nullptr;
    call = outer ? outer->call : entry.thread_call;
    return room_on_other_stack(here) >= bytes;
}

} // namespace stack_detail

bool stack_too_small_for_mod_code(StackEntry& entry) {
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (!stack_detail::on_thread_stack(here, entry)) return false;
    // The outermost export lies above every frame of the runtime's on the
    // same stack. Without one there (the runtime reached on this stack only
    // through a plug-in's pointer), where the runtime was entered is not
    // known, and the refusal is taken for nesting.
    uintptr_t outermost = entry.position;
    if (outermost - entry.stack_low >= entry.stack_size || outermost < here) return false;
    return outermost - entry.stack_low < kModCodeEntryRoom;
}

} // namespace vesk
