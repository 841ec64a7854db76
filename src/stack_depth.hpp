// How much native stack the runtime has taken on the calling thread since
// the host entered it from outside.
//
// The host calls in on a thread and a stack the game chose. Calls between
// mods nest native frames (a handler's original reaching another mod's
// handler, a game call reaching a hooked function), and Luau lets each
// mod's state nest its own calls up to its own limit, so what a chain of
// mods can take grows with their number. Mod code is therefore entered only
// while the runtime's share stays within kRuntimeStackBudget; past it, the
// entry fails as a script error would.
//
// Contract: every export of a loader holds a HostEntry on the loader's
// StackEntry while it runs; an entry nested in another (a game call that
// reaches vesk_dispatch again) keeps the outermost position. The position
// reaches the thread (where another loader's mod code, nested inside, finds
// it) when the loader first enters mod code: most hooked calls run none,
// and they pay nothing for a thread-local slot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// Half a megabyte: well inside the smallest thread stacks games run on,
// with room left for the most one Luau state nests by itself. Sanitizer
// builds make every frame several times larger.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kRuntimeStackBudget = 4 * 512 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr size_t kRuntimeStackBudget = 4 * 512 * 1024;
#else
inline constexpr size_t kRuntimeStackBudget = 512 * 1024;
#endif
#else
inline constexpr size_t kRuntimeStackBudget = 512 * 1024;
#endif

// Where one loader's outermost running export entered it.
struct StackEntry {
    uintptr_t position = 0;          // 0 while none of its exports runs
    uintptr_t* published = nullptr; // the thread's slot, while it holds `position`

    // The thread's outermost published entry; this one, published now, when
    // no other loader holds the thread.
    static uintptr_t outermost_on_thread(StackEntry& entry);
};

namespace stack_detail {
// The outermost published entry of any loader on this thread; 0 for none.
// Inline where it is read, on every first entry into mod code of an export.
extern constinit thread_local uintptr_t t_entry;
} // namespace stack_detail

inline uintptr_t StackEntry::outermost_on_thread(StackEntry& entry) {
    uintptr_t& slot = stack_detail::t_entry;
    if (slot == 0 && entry.position != 0) {
        slot = entry.position;
        entry.published = &slot;
    }
    return slot;
}

class HostEntry {
  public:
    explicit HostEntry(StackEntry& entry) : entry_(entry), outermost_(entry.position == 0) {
        if (outermost_) entry_.position = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    }
    ~HostEntry() {
        if (!outermost_) return;
        // The slot is this thread's: an export ends on the thread it began on.
        if (entry_.published) *entry_.published = 0;
        entry_.published = nullptr;
        entry_.position = 0;
    }
    HostEntry(const HostEntry&) = delete;
    HostEntry& operator=(const HostEntry&) = delete;

  private:
    StackEntry& entry_;
    bool outermost_;
};

// Bytes of stack between the outermost entry on the thread and the caller,
// who is about to enter mod code of the loader of `entry`; 0 when neither
// the loader nor the thread holds an entry.
inline size_t runtime_stack_used(StackEntry& entry) {
    uintptr_t outermost = entry.published ? entry.position : StackEntry::outermost_on_thread(entry);
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The stack grows down on every platform this runs on.
    return outermost > here ? outermost - here : 0;
}

} // namespace vesk
