// How much room is left on the native stack the calling code runs on.
//
// The host calls in on a thread and a stack the game chose, and inside any
// callback it may switch to stacks of its own (fibers) and call in again.
// Calls between mods nest native frames (a handler's original reaching
// another mod's handler, a game call reaching a hooked function, the game's
// own recursion through hooked functions), and Luau lets each state nest
// its own calls up to its own limit. What runs out is the stack the code is
// on, so that is what is measured:
//
// - the thread's own stack, which the system describes: the distance from
//   the caller's frame down to its lowest address;
// - any other stack, whose size the runtime cannot learn: a port gives mod
//   code at least kFiberStackGiven there, below where it first enters the
//   runtime on that stack, and the runtime keeps within the upper
//   kFiberStack of it. The share used is the distance from that first
//   entry, the stack's outermost, found among the recorded entries as the
//   highest outermost one within kFiberStackGiven above the caller's frame.
//   An entry is outermost when it is made with no outermost entry within
//   kFiberStackGiven above it. Addresses alone cannot tell a nested entry
//   from the first one on a stack that lies just below, and a port's
//   fibers often lie side by side: since each gives kFiberStackGiven below
//   its outermost entry, the outermost entries of two stacks lie at least
//   that far apart, and nested entries never stand for a stack's
//   outermost, so that those the game's own recursion makes far down one
//   fiber are not taken for the top of the next. The game recursing
//   kFiberStackGiven or more below its stack's outermost entry makes a new
//   outermost one, which the port must give as much.
//
// Two floors stand on it. Mod code (a script call, a native handler or
// callback) is entered only with kModCodeFloor left: room for everything
// one Luau state can nest by itself, and below that the game's own reserve.
// A call that mod code makes back into the game (original, a game call, a
// next-pointer) needs only kGameStackReserve: the mod was entered above the
// floor, so the game always keeps its reserve unless the measurements below
// no longer hold.
//
// Contract: every way into a loader from foreign code holds an entry on the
// loader's StackEntry while it runs, made in the frame it entered by: a
// HostEntry for an export, a PointerEntry for a thunk. The runtime's own
// code never switches stacks, so each of its frames lies at or below an
// entry on the same stack. Entries outside the thread's stack are recorded
// in a list of the thread's, shared by every loader on it. The thread's
// bounds are learnt on its first check and kept for its life; a loader's
// StackEntry keeps a copy, taken again whenever a frame lies outside it (a
// fiber, or the loader used from another thread).
//
// The same entries number the host's calls: each outermost entry of a
// loader on a stack begins one, and what runs on that stack above it
// belongs to it. A port may leave a fiber waiting inside a call and run
// the game loop meanwhile, so a stack's call is found from the stack the
// caller is on, never from what began or ended last.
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

// The runtime's own frames from an export down to where it enters mod
// code, nothing nested: a stack with less than the floor and these left
// where the host first enters the runtime on it is too small for mod code,
// and no nesting made it so.
#ifdef VESK_LARGE_FRAMES
inline constexpr size_t kEntryFrames = 64 * 1024;
#else
inline constexpr size_t kEntryFrames = 16 * 1024;
#endif

inline constexpr size_t kModCodeEntryRoom = kModCodeFloor + kEntryFrames;

// What the runtime takes of a stack the system does not describe, below
// where it first enters the runtime there.
#ifdef VESK_LARGE_FRAMES
inline constexpr size_t kFiberStack = 8 * 1024 * 1024;
#else
inline constexpr size_t kFiberStack = 2 * 1024 * 1024;
#endif

// The least stack a port gives there: twice what the runtime takes, so that
// whichever of two such stacks lies above, every entry within the upper
// one's share lies more than kFiberStack above any frame of the runtime's
// within the lower one's, and the outermost entries of the two lie
// kFiberStackGiven apart.
inline constexpr size_t kFiberStackGiven = 2 * kFiberStack;

// A main thread whose stack limit is "unlimited" is taken to have this much.
inline constexpr size_t kUnlimitedMainStack = 64 * 1024 * 1024;

// One loader's place on the stacks of the thread it runs on.
struct StackEntry {
    // Its outermost running export on the thread's own stack; 0 while none.
    uintptr_t position = 0;
    // The number of the host's call on the thread's own stack: the one that
    // runs while `position` is set, the next one while it is not. Counted as
    // the outermost export there ends, so that the way in pays nothing.
    uint64_t thread_call = 0;
    // The host's calls begun on other stacks, numbered apart from the
    // thread's (kOtherStackCall).
    uint64_t other_calls = 0;
    // The stack of the thread the loader runs on, copied at its first check:
    // a check then reads no thread-local, which in a library the host loads
    // is a call.
    uintptr_t stack_low = 0;
    uintptr_t stack_size = 0; // 0 until copied
};

// The numbers of the host's calls begun on stacks other than the thread's
// carry this bit, so that they never meet the thread's own.
inline constexpr uint64_t kOtherStackCall = uint64_t{1} << 63;

namespace stack_detail {

// Whether `here` lies on the thread's own stack, its bounds copied into
// `entry` afresh first.
bool on_thread_stack(uintptr_t here, StackEntry& entry);

// Records an entry of `entry`'s loader at `here` outside the thread's stack;
// gives `here`. It belongs to the host's call of the nearest entry of the
// same loader recorded within kFiberStack above it, or begins one of its
// own when there is none: the first entry on a stack, whatever runs on
// other stacks, suspended there or not.
uintptr_t record_entry(uintptr_t here, StackEntry& entry);
void forget_entry(uintptr_t here) noexcept;

// Frames are 16-byte aligned: the low bit marks a recorded one.
inline constexpr uintptr_t kRecorded = 1;

// An export's entry at `here`, outside the stack `entry` holds: once the
// bounds are copied afresh, the loader's place on the thread's stack before
// it (HostEntry), or `here` recorded and marked kRecorded.
uintptr_t enter_off_known_stack(uintptr_t here, StackEntry& entry);

// Whether `here` has `bytes` left below it when it lies outside the stack
// that `entry` holds: the calling thread's stack is copied into it afresh
// first.
bool room_outside_known_stack(uintptr_t here, size_t bytes, StackEntry& entry);

// The same, and the number of the host's call that the stack `here` lies on
// is in.
bool room_and_call_outside_known_stack(uintptr_t here, size_t bytes, StackEntry& entry, uint64_t& call);

} // namespace stack_detail

// Where the host entered a loader through an export, for as long as the
// export runs. On the thread's stack the loader's outermost export there
// holds its place (StackEntry::position); off it, the entry is recorded.
class HostEntry {
  public:
    [[gnu::always_inline]] explicit HostEntry(StackEntry& entry) : entry_(entry) {
        auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        if (here - entry.stack_low < entry.stack_size) [[likely]] {
            // Without a branch: a hooked call is most often the outermost.
            outer_ = entry.position;
            entry.position = outer_ ? outer_ : here;
            return;
        }
        outer_ = stack_detail::enter_off_known_stack(here, entry);
    }
    ~HostEntry() {
        if (outer_ & stack_detail::kRecorded) [[unlikely]] {
            stack_detail::forget_entry(outer_ & ~stack_detail::kRecorded);
        } else {
            entry_.position = outer_;
            entry_.thread_call += outer_ == 0;
        }
    }
    HostEntry(const HostEntry&) = delete;
    HostEntry& operator=(const HostEntry&) = delete;

  private:
    StackEntry& entry_;
    // On the thread's stack, the loader's place there when this export
    // began (0 when it is the outermost), put back as it ends; off it, the
    // frame recorded, marked kRecorded.
    uintptr_t outer_;
};

// Where plug-in code called back into a loader through a pointer (a
// thunk), which it may do on a stack of its own: recorded there, for as long
// as the call runs.
class PointerEntry {
  public:
    [[gnu::always_inline]] explicit PointerEntry(StackEntry& entry) {
        auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        recorded_ = here - entry.stack_low < entry.stack_size || stack_detail::on_thread_stack(here, entry)
                        ? 0
                        : stack_detail::record_entry(here, entry);
    }
    ~PointerEntry() {
        if (recorded_) [[unlikely]]
            stack_detail::forget_entry(recorded_);
    }
    PointerEntry(const PointerEntry&) = delete;
    PointerEntry& operator=(const PointerEntry&) = delete;

  private:
    uintptr_t recorded_;
};

// Whether the caller's frame has at least `bytes` of the stack it is on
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

// room_for_mod_code, and the number of the host's call that the caller's
// stack is in: the one whose outermost export on that stack is still open.
// A call from the host that begins while the only open ones are on other
// stacks, suspended there, is one of its own.
[[gnu::always_inline]] inline bool room_for_mod_code_in_call(StackEntry& entry, uint64_t& call) {
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t room = here - entry.stack_low;
    if (room < entry.stack_size) [[likely]] {
        call = entry.thread_call;
        return room >= kModCodeFloor;
    }
    return stack_detail::room_and_call_outside_known_stack(here, kModCodeFloor, entry, call);
}

[[gnu::always_inline]] inline bool room_for_game(StackEntry& entry) {
    return stack_room_at_least(kGameStackReserve, entry);
}

// Whether mod code refused for want of room on the caller's stack was
// refused because that stack had less than kModCodeEntryRoom where the host
// first entered the loader on it, rather than because calls nested there.
// A stack whose size the runtime cannot learn is taken to have kFiberStack.
// Other loaders' exports are not seen: nesting under one further out on the
// thread's stack reads as a small stack here.
bool stack_too_small_for_mod_code(StackEntry& entry);

} // namespace vesk
