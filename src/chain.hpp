// Hook chains and their walk. Each hook point has a chain of handlers; a
// dispatched call runs it from the last-registered entry down to the game's
// own function, which the host runs.
//
// Contract: run_hook_chain never fails: a handler's error stops the
// handler's mod and the walk goes on as the entry's kind says. The walk
// reads each entry from its chain by position when it comes to it, so a
// chain may change (or the walk re-enter) while a handler runs. The walk is
// a loop: however long a chain is, one walk takes the same native stack.
#pragma once

#include "boundary_values.hpp"
#include "modctx.hpp"
#include "native/shapes.hpp"
#include "native_args.hpp"
#include "numbers.hpp"
#include "shared.hpp"

#include <lua.h>

#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vesk {

enum class ChainKind : uint8_t { replace = 0, before = 1, after = 2 };

struct ChainEntry {
    uint64_t handler_id = 0;
    uint64_t owner = 0;
    // The owner's context, set by take_chain_entry: a walk reaches it
    // without the mod list. An entry never outlives its owner's context
    // (unload empties the chains before the mod list).
    ModContext* context = nullptr;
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

// The value flowing up a chain, and whether it comes from a call of the
// game's own function that was unwound.
struct ChainResult {
    NativeValue value;
    bool unwound = false;
};

// Runs the entries below `position` (0: only the game's own function).
ChainResult run_hook_chain(Runtime& runtime, size_t hook, size_t position, const NativeArgs& args);

// Runs the hook point's whole chain as a hooked call from the host does,
// with the same dispatch depth and unwound bookkeeping: a script's game
// call of a hook point is one more dispatch, nested or not.
ChainResult dispatch_chain(Runtime& runtime, size_t hook, const NativeArgs& args);


// The dispatch state of one hooked call, restored however the walk ends.
class DispatchScope {
  public:
    explicit DispatchScope(Runtime& runtime) : runtime_(runtime), saved_unwound_(runtime.unwound) {
        runtime_.unwound = false;
        ++runtime_.dispatch_depth;
    }
    ~DispatchScope() {
        --runtime_.dispatch_depth;
        // A nested dispatch passes an unwound call up to the one around it.
        runtime_.unwound = runtime_.dispatch_depth == 0 ? saved_unwound_ : (saved_unwound_ || runtime_.unwound);
    }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

  private:
    Runtime& runtime_;
    bool saved_unwound_;
};

// Pairs arguments with the hook point's parameter types, as many as the
// shorter list, each converted with coerce_value.
NativeArgs coerce_hook_arguments(const HookPoint& hook, const NativeArgs& args);

// A value of a return type as a script number.
inline void push_native_value(lua_State* L, NativeValue value, NativeType type) {
    if (value.is_float()) {
        lua_pushnumber(L, type == NativeType::f32 ? static_cast<double>(round_to_f32(value.f)) : value.f);
    } else if (type == NativeType::u64) {
        lua_pushnumber(L, static_cast<double>(static_cast<uint64_t>(value.i)));
    } else {
        lua_pushnumber(L, static_cast<double>(value.i));
    }
}

// Script values at [first, first + count) to one value per type.
Expected<NativeArgs> script_args_to_native(lua_State* L, int first, int count,
                                           std::span<const NativeType> types);

// A handler's results: no value, a value, or the failure text.
using HandlerResult = std::variant<std::monostate, NativeValue, std::string>;
HandlerResult handler_result_to_native(lua_State* L, int first, int count, NativeType ret);

} // namespace vesk
