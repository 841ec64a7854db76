// Hook chains and their walk. Each hook point has a chain of handlers; a
// dispatched call runs it from the last-registered entry down to the game's
// own function, which the host runs.
//
// Contract: run_hook_chain never fails: a handler's error stops the
// handler's mod and the walk goes on as the entry's kind says. Entries are
// held by shared pointer and copied out of the chain before they run, so a
// chain may change (or the walk re-enter) while a handler runs. The walk is
// a loop: however long a chain is, one walk takes the same native stack.
#pragma once

#include "loader.hpp"
#include "modctx.hpp"
#include "native/native_args.hpp"
#include "native/shapes.hpp"

#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vesk {

enum class ChainKind : uint8_t { replace = 0, before = 1, after = 2 };

struct ChainEntry {
    uint64_t handler_id = 0;
    uint64_t owner = 0;
    std::optional<ScriptFunction> function; // script entries
    std::optional<ScriptFunction> original; // script replace entries: their `original` callable
    std::optional<NativeHandler> native;    // native entries (always replace); frees its thunk when dropped
    ChainKind kind = ChainKind::replace;
};

// Appends the mod's new entry as the outermost of the hook point's chain, as
// taking a hook point does (scripts and plug-ins alike): warns when the
// manifest's "hooks" does not list the point, and notes it in the mod's
// hooked list.
void take_chain_entry(Runtime& runtime, ModContext& context, const HookPoint& hook,
                      std::shared_ptr<ChainEntry> entry);

// Entry of vesk_dispatch: arguments are already of the parameter types.
NativeValue dispatch_hook(LoaderCore& loader, size_t hook, const NativeArgs& args);

// The value flowing up a chain, and whether it comes from a call of the
// game's own function that was unwound.
struct ChainResult {
    NativeValue value;
    bool unwound = false;
};

// Runs the hook point's whole chain as a hooked call from the host does,
// with the same dispatch depth and unwound bookkeeping: a script's game
// call of a hook point is one more dispatch, nested or not.
ChainResult dispatch_chain(Runtime& runtime, size_t hook, const NativeArgs& args);

// Runs the entries below `position` (0: only the game's own function).
ChainResult run_hook_chain(Runtime& runtime, size_t hook, size_t position, const NativeArgs& args);

// A chain walk that a script or a plug-in starts from inside another one
// (original, a game call, a next-pointer) takes native stack that the mod
// chose to spend. Past kMaxNestedWalks such walks, one inside the other,
// the next is refused, so however many handlers and mods call each other,
// the runtime's share of the game thread's stack stays bounded.
inline constexpr uint32_t kMaxNestedWalks = 100;

class NestedWalk {
  public:
    explicit NestedWalk(Runtime& runtime) : runtime_(runtime), refused_(runtime.nested_walks >= kMaxNestedWalks) {
        if (!refused_) ++runtime_.nested_walks;
    }
    ~NestedWalk() {
        if (!refused_) --runtime_.nested_walks;
    }
    NestedWalk(const NestedWalk&) = delete;
    NestedWalk& operator=(const NestedWalk&) = delete;
    bool refused() const { return refused_; }

  private:
    Runtime& runtime_;
    bool refused_;
};

// "hook calls nested more than 100 deep", after the refused call's name.
std::string nested_walk_refusal();

// Pairs arguments with the hook point's parameter types, as many as the
// shorter list, each converted with coerce_value.
NativeArgs coerce_hook_arguments(const HookPoint& hook, const NativeArgs& args);

// Pushes each argument as a script number for the parameter types.
void push_native_args(lua_State* L, const NativeArgs& args, const std::vector<NativeType>& types);
// A value of a return type as a script number.
void push_native_value(lua_State* L, NativeValue value, NativeType type);

// Script values at [first, first + count) to one value per type.
Expected<NativeArgs> script_args_to_native(lua_State* L, int first, int count,
                                           std::span<const NativeType> types);

// A handler's results: no value, a value, or the failure text.
using HandlerResult = std::variant<std::monostate, NativeValue, std::string>;
HandlerResult handler_result_to_native(lua_State* L, int first, int count, NativeType ret);

} // namespace vesk
