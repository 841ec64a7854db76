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
// Contract: every export that can run mod code holds a HostEntry while it
// runs; an entry nested in another (a game call that reaches vesk_dispatch
// again) keeps the outermost position.
#pragma once

#include <cstddef>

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

class HostEntry {
  public:
    HostEntry();
    ~HostEntry();
    HostEntry(const HostEntry&) = delete;
    HostEntry& operator=(const HostEntry&) = delete;

  private:
    bool outermost_;
};

// Bytes of stack between the outermost HostEntry and the caller; 0 when the
// thread holds none.
size_t runtime_stack_used();

} // namespace vesk
