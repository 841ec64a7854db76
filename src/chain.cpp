#include "chain.hpp"

#include "numbers.hpp"
#include "vesk/script_values.hpp"

#include <lua.h>

namespace vesk {

NativeValue dispatch_hook(LoaderCore& loader, size_t hook, NativeArgs args) {
    Runtime& runtime = *loader.runtime;
    if (hook >= runtime.chains.size()) return NativeValue();
    make_current_if_native(runtime);
    size_t position = runtime.chains[hook].size();
    bool saved_last_unwound = runtime.last_unwound;
    bool saved_unwound = runtime.unwound;
    runtime.last_unwound = false;
    runtime.unwound = false;
    ++runtime.dispatch_depth;
    NativeValue result = run_hook_chain(runtime, hook, position, args);
    --runtime.dispatch_depth;
    runtime.unwound = runtime.dispatch_depth == 0 ? saved_unwound : (saved_unwound || runtime.unwound);
    runtime.last_unwound = saved_last_unwound;
    return result;
}

void push_native_value(lua_State* L, NativeValue value, NativeType type) {
    if (value.is_float()) {
        lua_pushnumber(L, type == NativeType::f32 ? static_cast<double>(round_to_f32(value.f)) : value.f);
    } else if (type == NativeType::u64) {
        lua_pushnumber(L, static_cast<double>(static_cast<uint64_t>(value.i)));
    } else {
        lua_pushnumber(L, static_cast<double>(value.i));
    }
}

void push_native_args(lua_State* L, const NativeArgs& args, const std::vector<NativeType>& types) {
    for (size_t i = 0; i < args.size(); ++i)
        push_native_value(L, args[i], i < types.size() ? types[i] : NativeType::i64);
}

namespace {

// A script value as a number for the native conversions: booleans count as
// 0 or 1, Luau's 64-bit integers go through a double first.
std::optional<double> script_number(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? 1.0 : 0.0;
    case LUA_TINTEGER: return static_cast<double>(lua_tointeger64(L, index, nullptr));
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
                                           const std::vector<NativeType>& types) {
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

std::shared_ptr<ModContext> context_of(const Runtime& runtime, uint64_t owner) {
    return owner < runtime.mods.size() ? runtime.mods[owner] : nullptr;
}

void run_side_handler(Runtime& runtime, ModContext& context, const ChainEntry& entry, const HookPoint& hook,
                      const NativeArgs& args, const char* word) {
    if (!entry.function) return;
    auto called = call_mod_function(runtime, context, *entry.function, [&](lua_State* L) {
        push_native_args(L, args, hook.signature.args);
        return static_cast<int>(args.size());
    });
    if (!called) {
        fail_mod(runtime, context,
                 std::string("stopped while the game ran: ") + word + " " + hook.name + ": " +
                     called.error());
        return;
    }
    lua_pop(context.lua, *called);
}

NativeValue run_replacing_script(Runtime& runtime, ModContext& context, const ChainEntry& entry,
                                 size_t hook_index, size_t position, const NativeArgs& args) {
    const HookPoint& hook = runtime.binding.hooks[hook_index];
    NativeType ret = hook.signature.ret;
    context.active_frames.push_back(
        ActiveHookFrame{std::nullopt, args, entry.handler_id, hook_index, position - 1});
    auto called = call_mod_function(runtime, context, *entry.function, [&](lua_State* L) {
        lua_getref(L, entry.original->ref);
        push_native_args(L, args, hook.signature.args);
        return static_cast<int>(args.size()) + 1;
    });
    ActiveHookFrame frame = std::move(context.active_frames.back());
    context.active_frames.pop_back();

    std::string error;
    if (called) {
        lua_State* L = context.lua;
        int count = *called;
        HandlerResult result = handler_result_to_native(L, lua_gettop(L) - count + 1, count, ret);
        lua_pop(L, count);
        if (auto* value = std::get_if<NativeValue>(&result)) {
            runtime.last_unwound = false;
            return *value;
        }
        if (std::holds_alternative<std::monostate>(result)) {
            // The handler replaced the game's function: it runs only if the
            // handler ran it through original.
            runtime.last_unwound = frame.unwound;
            return frame.result ? *frame.result : zero_of(ret);
        }
        error = std::get<std::string>(result);
    } else {
        error = called.error();
    }
    fail_mod(runtime, context, "stopped while the game ran: hook " + hook.name + ": " + error);
    if (!frame.result) return run_hook_chain(runtime, hook_index, position - 1, args);
    return *frame.result;
}

} // namespace

NativeValue run_hook_chain(Runtime& runtime, size_t hook, size_t position, const NativeArgs& args) {
    while (position > 0) {
        const auto& chain = runtime.chains[hook];
        std::shared_ptr<ChainEntry> entry = position - 1 < chain.size() ? chain[position - 1] : nullptr;
        std::shared_ptr<ModContext> context = entry ? context_of(runtime, entry->owner) : nullptr;
        if (!entry || !context || context->failure) {
            --position; // a failed mod's entries stay in the chain and are passed over
            continue;
        }
        const HookPoint& point = runtime.binding.hooks[hook];
        switch (entry->kind) {
        case ChainKind::before:
            run_side_handler(runtime, *context, *entry, point, args, "before");
            --position;
            continue;
        case ChainKind::after: {
            NativeValue result = run_hook_chain(runtime, hook, position - 1, args);
            run_side_handler(runtime, *context, *entry, point, args, "after");
            return result;
        }
        case ChainKind::replace:
            if (entry->function) return run_replacing_script(runtime, *context, *entry, hook, position, args);
            --position; // native handlers arrive with the plug-in interface
            continue;
        }
    }
    auto original = runtime.host->call_original(runtime.binding.hooks[hook], args);
    runtime.last_unwound = original.unwound;
    if (original.unwound) runtime.unwound = true;
    return original.value;
}

} // namespace vesk
