#include "api_calls.hpp"

#include "api_hooks.hpp"

#include "chain.hpp"
#include "f32_fit.hpp"
#include "fault.hpp"
#include "function_symbols.hpp"
#include "nesting.hpp"
#include "numbers.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"
#include "text.hpp"

#include <lua.h>
#include <lualib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

namespace vesk {

namespace {

// What a callable of vesk.fn holds. It lives in a userdata of the mod's own
// state, the header followed by its `arg_count` argument types, so that a
// mod's callables count against its memory limit however long the
// signatures it makes them with. The callable's name is a second upvalue.
struct GameCallable {
    enum class Target : uint8_t { hook, address };
    Target target = Target::address;
    NativeType ret = NativeType::void_;
    uint32_t address = 0; // address targets
    size_t hook = 0;      // hook point targets
    size_t arg_count = 0;

    std::span<const NativeType> arg_types() const {
        return {reinterpret_cast<const NativeType*>(this + 1), arg_count};
    }
};

constexpr int kCallableUpvalue = 1;
constexpr int kNameUpvalue = 2;

std::string_view callable_name(lua_State* L) {
    size_t length = 0;
    const char* name = lua_tolstring(L, lua_upvalueindex(kNameUpvalue), &length);
    return {name, length};
}

// Runs one call of a callable. The mod's clock stands still while the host
// works: game code and other mods' handlers are not this script's time.
//
// Either target may reach mod code again (the hook point's chain, or a hooked
// function the game function calls): the call is one of the mod's
// re-entries while it runs.
Expected<NativeValue> call_game_function(Runtime& runtime, ModContext& context, const GameCallable& callable,
                                         std::string_view name, const NativeArgs& args) {
    ScriptClockPause pause(context.budget);
    if (callable.target == GameCallable::Target::hook) {
        const HookPoint& hook = runtime.binding.hooks[callable.hook];
        if (!room_for_game(runtime.stack_entry)) return fail(nested_too_deeply(clipped_text(name)));
        Reentry reentry(context, "hook", hook.name);
        return dispatch_chain(runtime, callable.hook, args).value;
    }
    const Host& host = *runtime.host;
    if (!host.can_call_game()) return fail("vesk.fn: calling game functions is not supported on this port");
    if (!room_for_game(runtime.stack_entry)) return fail(nested_too_deeply(clipped_text(name)));
    Reentry reentry(context, "game function", name, callable.address);
    auto value = host.call_game(callable.address, args, callable.ret);
    if (!value) return fail("game function " + clipped_text(name) + " is not in the code loaded now");
    return *value;
}

int game_function_callable(lua_State* L) {
    const auto& callable =
        *static_cast<const GameCallable*>(lua_touserdata(L, lua_upvalueindex(kCallableUpvalue)));
    ScriptState& state = script_state_of(L);
    require_game_running(L, *state.context);
    auto args = script_args_to_native(L, 1, lua_gettop(L), callable.arg_types());
    if (!args) raise_script_error(L, clipped_text(callable_name(L)) + ": " + args.error());
    auto result = call_game_function(*state.runtime, *state.context, callable, callable_name(L), *args);
    if (!result) raise_script_error(L, result.error());
    if (callable.ret == NativeType::void_) return 0;
    push_native_value(L, *result, callable.ret);
    return 1;
}

// ---- vesk.fn ----

// The callable's name is the script's own text for a text target (pushed
// from the argument: a symbol's label may be of any length) and the address
// written out for a number.
struct ResolvedTarget {
    GameCallable::Target target = GameCallable::Target::address;
    size_t hook = 0;
    uint32_t address = 0;
    Signature signature;
    std::string address_name; // for a number target
};

std::string needs_signature(std::string_view name) {
    return "vesk.fn: " + clipped_text(name) + " needs a signature, such as \"u32(u32)\"";
}

ResolvedTarget address_target(lua_State* L, double number, const std::optional<Signature>& signature) {
    if (!(number >= 0 && number <= 4294967295.0 && number == std::trunc(number)))
        raise_script_error(L, "vesk.fn: an address is a whole number below 2^32");
    auto address = static_cast<uint32_t>(number);
    char name[16];
    std::snprintf(name, sizeof name, "0x%08x", address);
    if (!signature) raise_script_error(L, needs_signature(name));
    return {GameCallable::Target::address, 0, address, *signature, name};
}

const FunctionDef* find_game_function(const Binding& binding, std::string_view name) {
    for (const auto& function : binding.functions)
        if (function.name == name) return &function;
    return nullptr;
}

// A text target: a hook point, then a game function of the binding, then a
// symbol written out; the first that knows the text decides. A text longer
// than every name of the binding can only be a symbol, and is read no
// further than deciding that before it is checked to be valid UTF-8.
ResolvedTarget named_target(lua_State* L, const Runtime& runtime, std::string_view text,
                            const std::optional<Signature>& signature) {
    const Binding& binding = runtime.binding;
    auto symbol_target = [&](uint32_t address) {
        if (!is_valid_utf8(text)) raise_script_error(L, "vesk.fn: the target is not valid UTF-8");
        if (!signature) raise_script_error(L, needs_signature(text));
        return ResolvedTarget{GameCallable::Target::address, 0, address, *signature, {}};
    };
    if (text.size() > std::max(binding.longest.hook, binding.longest.function)) {
        if (auto address = parse_function_symbol(text)) return symbol_target(*address);
        raise_script_error(L, "vesk.fn: no hook point, function or address named " + quote_text(text));
    }
    if (!is_valid_utf8(text)) raise_script_error(L, "vesk.fn: the target is not valid UTF-8");
    if (const HookPoint* hook = find_hook_point(binding, text)) {
        if (!runtime.host->supports(hook->id))
            raise_script_error(L, "hook point " + clipped_text(text) + " is not supported on this port");
        if (signature && *signature != hook->signature)
            raise_script_error(L, "vesk.fn: the signature differs from the hook point's, " +
                                      hook->signature_text);
        return {GameCallable::Target::hook, hook->index, 0, hook->signature, {}};
    }
    if (const FunctionDef* function = find_game_function(binding, text)) {
        const std::string& disc = runtime.identity.disc;
        auto symbol = function->symbols.find(disc);
        if (symbol == function->symbols.end())
            raise_script_error(L, "game function " + clipped_text(text) + " is not known on disc " + disc);
        auto address = parse_function_symbol(symbol->second);
        if (!address)
            raise_script_error(L, "game function " + clipped_text(text) + ": bad symbol " +
                                      quote_text(symbol->second));
        return {GameCallable::Target::address, 0, *address, signature.value_or(function->signature), {}};
    }
    if (auto address = parse_function_symbol(text)) return symbol_target(*address);
    raise_script_error(L, "vesk.fn: no hook point, function or address named " + quote_text(text));
}

// The callable over the resolved target, named by `name_index`'s text, or by
// the address written out when that is 0.
void push_game_callable(lua_State* L, const ResolvedTarget& resolved, int name_index) {
    const auto& args = resolved.signature.args;
    void* block = lua_newuserdata(L, sizeof(GameCallable) + args.size());
    auto* callable = new (block)
        GameCallable{resolved.target, resolved.signature.ret, resolved.address, resolved.hook, args.size()};
    std::uninitialized_copy(args.begin(), args.end(), reinterpret_cast<NativeType*>(callable + 1));
    if (name_index != 0)
        lua_pushvalue(L, name_index);
    else
        lua_pushlstring(L, resolved.address_name.data(), resolved.address_name.size());
    lua_pushcclosure(L, game_function_callable, "fn", 2);
}

int fn_function(lua_State* L) {
    std::optional<std::string_view> signature_text;
    if (!lua_isnoneornil(L, 2)) signature_text = text_argument_bytes(L, 2);
    const Runtime& runtime = *script_state_of(L).runtime;
    std::optional<Signature> signature;
    if (signature_text) {
        // Type names are ASCII: the bytes as given parse as their text does.
        signature = parse_signature(*signature_text);
        if (!signature)
            raise_script_error(L, "vesk.fn: bad signature " + quote_text(*signature_text) +
                                      "; use a form like \"u32(u32,f32)\"");
    }
    ResolvedTarget resolved;
    int name_index = 0;
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
    case LUA_TINTEGER: resolved = address_target(L, check_number_argument(L, 1), signature); break;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, 1, &length);
        resolved = named_target(L, runtime, std::string_view(bytes, length), signature);
        name_index = 1;
        break;
    }
    default: {
        const char* type = lua_isnoneornil(L, 1) ? "nil" : script_type_name(L, 1);
        raise_script_error(L, std::string("vesk.fn: the target is a ") + type + "; use a name or an address");
    }
    }
    push_game_callable(L, resolved, name_index);
    return 1;
}

// ---- vesk.with_stack ----

constexpr uint32_t kMaxLentStack = 65536;

int with_stack_function(lua_State* L) {
    double size = check_number_argument(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    ScriptState& state = script_state_of(L);
    require_game_running(L, *state.context);
    if (!(size >= 1 && size <= kMaxLentStack && size == std::trunc(size)))
        raise_script_error(L, "vesk.with_stack: the size is a whole number of bytes from 1 to 65536");
    uint32_t rounded = (static_cast<uint32_t>(size) + 15) & ~uint32_t{15};
    const Host& host = *state.runtime->host;
    auto lease = host.stack_push(rounded);
    if (!lease) raise_script_error(L, "vesk.with_stack is not supported on this port");
    static const uint8_t zeros[kMaxLentStack] = {};
    if (!host.write_memory(lease->address, zeros, rounded)) {
        host.stack_pop(lease->token);
        raise_script_error(L, "vesk.with_stack: this port cannot write game memory");
    }
    lua_settop(L, 2);
    lua_pushnumber(L, lease->address);
    // f's error, whatever its kind (a time limit, a memory error, a yield
    // across this call), goes on to the caller unchanged once the block is
    // back: it is caught here only to give the block back first, outside
    // the unwinding, where the host may safely be called.
    try {
        lua_call(L, 1, LUA_MULTRET);
    } catch (const ForeignException&) {
        throw; // the port is not called again
    } catch (const ResumedOutOfOrder&) {
        // The call is left where it stood, its block with it, as a call left
        // for good keeps one: the blocks of the later call it was resumed
        // from lie above it, and blocks go back in reverse order.
        throw;
    } catch (...) {
        host.stack_pop(lease->token);
        throw;
    }
    host.stack_pop(lease->token);
    return lua_gettop(L) - 1;
}

// ---- vesk.raycast ----

float check_finite_coordinate(lua_State* L, double value, const char* name) {
    if (!std::isfinite(value))
        raise_script_error(L, std::string("vesk.raycast: ") + name + " is not a finite number");
    auto narrowed = fit_f32(value);
    if (!narrowed) raise_script_error(L, f32_misfit("vesk.raycast", value, name));
    return *narrowed;
}

int raycast_function(lua_State* L) {
    static const char* const names[6] = {"x1", "y1", "z1", "x2", "y2", "z2"};
    double values[6];
    for (int i = 0; i < 6; ++i) values[i] = check_number_argument(L, i + 1);
    ScriptState& state = script_state_of(L);
    require_game_running(L, *state.context);
    float coordinates[6];
    for (int i = 0; i < 6; ++i) coordinates[i] = check_finite_coordinate(L, values[i], names[i]);
    const float* from = coordinates;
    const float* to = coordinates + 3;
    Host::RayHit hit;
    {
        ScriptClockPause pause(state.context->budget);
        hit = state.runtime->host->raycast(from, to);
    }
    switch (hit.answer) {
    case Host::RayAnswer::not_supported: raise_script_error(L, "vesk.raycast is not supported on this port");
    case Host::RayAnswer::no_hit: lua_pushboolean(L, false); return 1;
    case Host::RayAnswer::refused: lua_pushnil(L); return 1;
    case Host::RayAnswer::hit: break;
    }
    lua_pushboolean(L, true);
    for (size_t i = 0; i < 6; ++i) {
        float value;
        std::memcpy(&value, hit.hit.data() + 4 * i, 4);
        lua_pushnumber(L, value);
    }
    return 7;
}

} // namespace

void register_game_call_functions(lua_State* L) {
    set_script_function(L, "fn", fn_function);
    set_script_function(L, "with_stack", with_stack_function);
    set_script_function(L, "raycast", raycast_function);
}

} // namespace vesk
