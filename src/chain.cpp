#include "chain.hpp"

#include "mod_call.hpp"
#include "nesting.hpp"
#include "numbers.hpp"
#include "protected_call.hpp"
#include "script_values.hpp"

#include <lua.h>
#include <lualib.h>

#include <algorithm>

namespace vesk {

namespace {

ChainResult call_game_original(Runtime& runtime, size_t hook, const NativeArgs& args) {
    auto original = runtime.host->call_original(runtime.binding.hooks[hook], args);
    if (original.unwound) runtime.unwound = true;
    return {original.value, original.unwound};
}

} // namespace

ChainResult dispatch_chain(Runtime& runtime, size_t hook, const NativeArgs& args) {
    DispatchScope scope(runtime);
    return run_hook_chain(runtime, hook, runtime.chains[hook].size(), args);
}

void take_chain_entry(Runtime& runtime, ModContext& context, const HookPoint& hook,
                      std::shared_ptr<ChainEntry> entry) {
    auto listed = [&](const std::vector<size_t>& list) {
        return std::find(list.begin(), list.end(), hook.index) != list.end();
    };
    if (!listed(context.hooks))
        runtime.host->log(LogLevel::warning, context.id,
                          "takes hook point " + hook.id + " which its manifest \"hooks\" does not list");
    entry->context = &context;
    runtime.chains[hook.index].push_back(std::move(entry));
    if (!listed(context.hooked)) context.hooked.push_back(hook.index);
}

namespace {

// What a handler's push asks room for: the arguments, and what comes before
// them.
constexpr const char* kHookArgumentsRoom = "hook arguments";

// Pushes each argument as a script number for the parameter types, into the
// room the call made for them. Inline in each handler's push: it is all the
// push does.
[[gnu::always_inline]] inline void push_native_args(lua_State* L, const NativeArgs& args,
                                                    const std::vector<NativeType>& types) {
    for (size_t i = 0; i < args.size(); ++i)
        push_native_value(L, args[i], i < types.size() ? types[i] : NativeType::i64);
}

// A script value as a number for the native conversions: booleans count as
// 0 or 1, Luau's 64-bit integers go through a double first.
std::optional<double> script_number(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? 1.0 : 0.0;
    case LUA_TINTEGER: return integer_as_double(L, index);
    case LUA_TNUMBER: return lua_tonumber(L, index);
    default: return std::nullopt;
    }
}

NativeValue number_to_native(double x, NativeType type) {
    switch (type) {
    case NativeType::f32: return NativeValue::from_float(round_to_f32(x));
    case NativeType::f64: return NativeValue::from_float(x);
    case NativeType::u64:
        if (x >= 0) return NativeValue::from_int(static_cast<int64_t>(saturate_to_u64(x)));
        return NativeValue::from_int(saturate_to_i64(x));
    default: return coerce_value(NativeValue::from_int(saturate_to_i64(x)), type);
    }
}

} // namespace

Expected<NativeArgs> script_args_to_native(lua_State* L, int first, int count,
                                           std::span<const NativeType> types) {
    NativeArgs out;
    out.reserve(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        int index = first + static_cast<int>(i);
        if (static_cast<int>(i) >= count || lua_isnil(L, index)) {
            out.push_back(zero_of(types[i]));
            continue;
        }
        auto number = script_number(L, index);
        if (!number)
            return fail("argument " + std::to_string(i + 1) + " is a " + script_type_name(L, index) +
                        ", not a number");
        out.push_back(number_to_native(*number, types[i]));
    }
    return out;
}

HandlerResult handler_result_to_native(lua_State* L, int first, int count, NativeType ret) {
    if (ret == NativeType::void_ || count == 0 || lua_isnil(L, first)) return std::monostate{};
    auto number = script_number(L, first);
    if (!number) return std::string("returned a ") + script_type_name(L, first) + ", not a number";
    return number_to_native(*number, ret);
}

NativeArgs coerce_hook_arguments(const HookPoint& hook, const NativeArgs& args) {
    const auto& types = hook.signature.args;
    NativeArgs out;
    for (size_t i = 0; i < args.size() && i < types.size(); ++i)
        out.push_back(coerce_value(args[i], types[i]));
    return out;
}

namespace {

// The entry at `index` of the chain and its mod, when that mod still runs.
// The walk holds no ownership of either. A context lives until the mod list
// is emptied at unload, and the exports refuse to unload while one of them
// runs. An entry, though, may leave its chain while a handler or the host
// runs (a failed load removes its mod's entries; tests of the chains drop
// them), so the pointer serves only until the walk next calls out: what the
// walk needs of an entry after such a call, it copies before it.
struct LiveEntry {
    const ChainEntry* entry = nullptr;
    ModContext* context = nullptr;
};

[[gnu::always_inline]] inline LiveEntry live_entry(const Runtime& runtime, size_t hook, size_t index) {
    const auto& chain = runtime.chains[hook];
    if (index >= chain.size()) return {}; // the chain shrank
    const ChainEntry* entry = chain[index].get();
    ModContext* context = entry->context;
    if (!context) {
        if (entry->owner >= runtime.mods.size()) return {};
        context = runtime.mods[entry->owner].get();
    }
    // A failed mod's entries stay in the chain and are passed over.
    if (context->failure) return {};
    return {entry, context};
}

[[gnu::always_inline]] inline void run_side_handler(Runtime& runtime, ModContext& context, ScriptFunction function,
                                                    const HookPoint& hook, const NativeArgs& args, const char* word) {
    int count = static_cast<int>(args.size());
    auto push = [&](lua_State* L) {
        push_native_args(L, args, hook.signature.args);
        return count;
    };
    auto called = call_mod_function(runtime, context, function, PushArgs(push, count, kHookArgumentsRoom));
    if (!called) {
        if (!passed_over(runtime, context, called, EntrySite{"hook", &hook.name}))
            stop_running_mod(runtime, context, std::string(word) + " " + hook.name + ": " + called.error());
        return;
    }
    if (*called) lua_pop(context.lua, *called);
}

// Keeps a replacing handler's frame on its mod's stack while the handler
// runs, and takes it off however the call ends. The frame's key is the
// scope, which no other frame open meanwhile shares.
class ActiveFrameScope {
  public:
    ActiveFrameScope(ModContext& context, ActiveHookFrame frame) : context_(context) {
        frame.key = this;
        context_.active_frames.push_back(std::move(frame));
    }
    ~ActiveFrameScope() {
        if (!taken_) pop();
    }
    ActiveHookFrame take() {
        taken_ = true;
        return pop();
    }
    ActiveFrameScope(const ActiveFrameScope&) = delete;
    ActiveFrameScope& operator=(const ActiveFrameScope&) = delete;

  private:
    ActiveHookFrame pop() {
        auto& frames = context_.active_frames;
        // Frames are pushed and popped in nesting order, but where the port
        // resumed a handler parked on a fiber from inside a later one, which
        // may be a call of the same handler; unload may have emptied the
        // list meanwhile.
        auto found = std::find_if(frames.rbegin(), frames.rend(),
                                  [this](const ActiveHookFrame& frame) { return frame.key == this; });
        if (found == frames.rend()) return {};
        ActiveHookFrame frame = std::move(*found);
        frames.erase(std::next(found).base());
        return frame;
    }

    ModContext& context_;
    bool taken_ = false;
};

// The chain's result when the replacing handler settled it; none when the
// handler failed before calling original, so the walk goes on below it.
// Out of the walk: its frame record and conversions would otherwise make
// every walk's frame large and crowd the registers of the before handlers'
// path.
[[gnu::noinline]] std::optional<ChainResult> run_replacing_script(Runtime& runtime, ModContext& context,
                                                                 const ChainEntry& entry, size_t hook_index,
                                                                 size_t position, const NativeArgs& args) {
    const HookPoint& hook = runtime.binding.hooks[hook_index];
    NativeType ret = hook.signature.ret;
    ScriptFunction function = *entry.function;
    int original = entry.original->ref;
    ActiveFrameScope scope(context,
                           ActiveHookFrame{std::nullopt, args, entry.handler_id, hook_index, position - 1});
    // `original` and the arguments, room made for all of them at once: the
    // stack fails to grow for both just when it fails for one after the other.
    int pushed = static_cast<int>(args.size()) + 1;
    auto push = [&](lua_State* L) {
        lua_getref(L, original);
        push_native_args(L, args, hook.signature.args);
        return pushed;
    };
    auto called = call_mod_function(runtime, context, function, PushArgs(push, pushed, kHookArgumentsRoom));
    ActiveHookFrame frame = scope.take();
    // Passed over: the walk goes on below, as past a failed mod's entry.
    if (passed_over(runtime, context, called, EntrySite{"hook", &hook.name})) return std::nullopt;

    std::string error;
    if (called) {
        lua_State* L = context.lua;
        int count = *called;
        HandlerResult result = handler_result_to_native(L, lua_gettop(L) - count + 1, count, ret);
        lua_pop(L, count);
        if (auto* value = std::get_if<NativeValue>(&result)) return ChainResult{*value, false};
        // No value: the handler replaced the game's function, which ran
        // only if the handler ran it through original.
        if (std::holds_alternative<std::monostate>(result))
            return frame.result ? ChainResult{*frame.result, frame.unwound} : ChainResult{zero_of(ret), false};
        error = std::get<std::string>(result);
    } else {
        error = called.error();
    }
    stop_running_mod(runtime, context, "hook " + hook.name + ": " + error);
    if (!frame.result) return std::nullopt;
    return ChainResult{*frame.result, frame.unwound};
}

} // namespace

ChainResult run_hook_chain(Runtime& runtime, size_t hook, size_t position, const NativeArgs& args) {
    const HookPoint& point = runtime.binding.hooks[hook];
    const size_t top = position;
    // Down: before handlers run as they are met, until a replacing handler
    // or the game's own function settles the result. `bottom` is the lowest
    // entry passed on the way.
    ChainResult result;
    size_t bottom = 0;
    bool after_passed = false;
    for (;; --position) {
        if (position == 0) {
            result = call_game_original(runtime, hook, args);
            break;
        }
        LiveEntry live = live_entry(runtime, hook, position - 1);
        if (!live.entry) continue;
        const ChainEntry& entry = *live.entry;
        if (entry.kind == ChainKind::before) {
            if (entry.function) run_side_handler(runtime, *live.context, *entry.function, point, args, "before");
        } else if (entry.kind == ChainKind::replace && entry.function) {
            auto settled = run_replacing_script(runtime, *live.context, entry, hook, position, args);
            if (settled) {
                result = *settled;
                bottom = position;
                break;
            }
        } else if (entry.kind == ChainKind::replace && entry.native) {
            if (!may_enter_mod_code(runtime, *live.context, EntrySite{"hook", &point.name})) continue;
            // The handler runs the entries below itself, through its next-pointer.
            NativeCodeScope running(runtime, *live.context);
            result = ChainResult{call_native_handler(*entry.native, args, live.context->id), false};
            bottom = position;
            break;
        } else if (entry.kind == ChainKind::after) {
            after_passed = true; // it waits for the way up
        }
    }
    // Up: after handlers, the innermost first, each once the rest below it
    // has run. Entries are looked up again, so a mod that failed on the way
    // down is passed over; a walk that passed none has no way up.
    if (!after_passed) return result;
    for (size_t index = bottom; index < top; ++index) {
        LiveEntry live = live_entry(runtime, hook, index);
        if (live.entry && live.entry->kind == ChainKind::after && live.entry->function)
            run_side_handler(runtime, *live.context, *live.entry->function, point, args, "after");
    }
    return result;
}

} // namespace vesk
