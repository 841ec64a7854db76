// How much room is left on the native stack of the calling thread.
//
// The host calls in on a thread and a stack the game chose. Calls between
// mods nest native frames (a handler's original reaching another mod's
// handler, a game call reaching a hooked function, the game's own recursion
// through hooked functions), and Luau lets each state nest its own calls up
// to its own limit. What runs out is the thread's stack, so that is what is
// measured: the distance from the caller's frame down to the stack's lowest
// address, which the system knows for every thread it made.
//
// Two floors stand on it. Mod code (a script call, a native handler or
// callback) is entered only with kModCodeFloor left: room for everything
// one Luau state can nest by itself, and below that the game's own reserve.
// A call that mod code makes back into the game (original, a game call, a
// next-pointer) needs only kGameStackReserve: the mod was entered above the
// floor, so the game always keeps its reserve unless the measurements below
// no longer hold.
//
// Contract: the thread's bounds are learnt on its first check and kept for
// its life; a loader's StackEntry keeps a copy, taken again whenever a frame
// lies outside it (the loader used from another thread). A frame outside the
// thread's bounds (a stack the game switched to, such as a fiber's) is
// measured by the runtime's share below the host's outermost entry instead,
// against kRuntimeStackBudget: every export of a loader holds a HostEntry on
// the loader's StackEntry while it runs; an entry nested in another (a game
// call that reaches vesk_dispatch again) keeps the outermost position. The
// position reaches the thread (where another loader's mod code, nested
// inside, finds it) when the loader first needs it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// Unoptimised and AddressSanitizer builds make every frame several times
// larger.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
#define VESK_LARGE_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_LARGE_FRAMES 1
#endif
#endif

// The most native stack one Luau state takes by itself, nesting to its limit
// on native calls (200, 225 in error handlers) through the costliest ways it
// has: string.gsub whose replacement table's __index calls gsub again takes
// about 340 KiB optimised and 1.5 MiB unoptimised under AddressSanitizer;
// __concat, print of a value whose __tostring prints, table.sort and
// pcall take less. Each figure is the measured one with a margin.
#ifdef VESK_LARGE_FRAMES
inline constexpr size_t kScriptStateReserve = 2304 * 1024;
#else
inline constexpr size_t kScriptStateReserve = 512 * 1024;
#endif

// What the game keeps below all mod code: its own function under the
// walk, the host's callbacks (a log line, a status file written for a mod
// that was stopped) and the runtime's frames around them.
#ifdef VESK_LARGE_FRAMES
inline constexpr size_t kGameStackReserve = 512 * 1024;
#else
inline constexpr size_t kGameStackReserve = 128 * 1024;
#endif

inline constexpr size_t kModCodeFloor = kGameStackReserve + kScriptStateReserve;

// On a stack whose bounds are not known: how far below the host's outermost
// entry the runtime may still enter mod code.
#ifdef VESK_LARGE_FRAMES
inline constexpr size_t kRuntimeStackBudget = 4 * 512 * 1024;
#else
inline constexpr size_t kRuntimeStackBudget = 512 * 1024;
#endif

// A main thread whose stack limit is "unlimited" is taken to have this much.
inline constexpr size_t kUnlimitedMainStack = 64 * 1024 * 1024;

// Where one loader's outermost running export entered it, and the stack of
// the thread it runs on.
struct StackEntry {
    uintptr_t position = 0;          // 0 while none of its exports runs
    uintptr_t* published = nullptr; // the thread's slot, while it holds `position`
    // The stack of the thread the loader runs on, copied at its first check:
    // a check then reads no thread-local, which in a library the host loads
    // is a call.
    uintptr_t stack_low = 0;
    uintptr_t stack_size = 0; // 0 until copied
    uint64_t entries = 0;     // the host's entries (outermost exports) that ended: names the one running

    // The thread's outermost published entry; this one, published now, when
    // no other loader holds the thread.
    static uintptr_t outermost_on_thread(StackEntry& entry);
};

namespace stack_detail {

// The outermost published entry of any loader on this thread; 0 for none.
extern constinit thread_local uintptr_t t_entry;

// Whether `here` has `bytes` left below it when it lies outside the stack
// that `entry` holds: the calling thread's stack is copied into it afresh
// first.
bool room_outside_known_stack(uintptr_t here, size_t bytes, StackEntry& entry);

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
        ++entry_.entries;
    }
    HostEntry(const HostEntry&) = delete;
    HostEntry& operator=(const HostEntry&) = delete;

  private:
    StackEntry& entry_;
    bool outermost_;
};

// Bytes of stack between the outermost entry on the thread and the caller;
// 0 when neither the loader nor the thread holds an entry.
inline size_t runtime_stack_used(StackEntry& entry) {
    uintptr_t outermost = entry.published ? entry.position : StackEntry::outermost_on_thread(entry);
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The stack grows down on every platform this runs on.
    return outermost > here ? outermost - here : 0;
}

// Whether the caller's frame has at least `bytes` of the thread's stack
// below it. A frame address, never a local's: under AddressSanitizer locals
// may live on a fake stack elsewhere.
[[gnu::always_inline]] inline bool stack_room_at_least(size_t bytes, StackEntry& entry) {
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t room = here - entry.stack_low;
    if (room < entry.stack_size) [[likely]]
        return room >= bytes;
    return stack_detail::room_outside_known_stack(here, bytes, entry);
}

[[gnu::always_inline]] inline bool room_for_mod_code(StackEntry& entry) {
    return stack_room_at_least(kModCodeFloor, entry);
}

[[gnu::always_inline]] inline bool room_for_game(StackEntry& entry) {
    return stack_room_at_least(kGameStackReserve, entry);
}

} // namespace vesk
