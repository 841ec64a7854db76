#include "api_hooks.hpp"

#include "api_calls.hpp"
#include "chain.hpp"
#include "nesting.hpp"
#include "script_values.hpp"
#include "text.hpp"

#include <lua.h>
#include <lualib.h>

#include <algorithm>
#include <optional>

namespace vesk {

namespace {

bool contains(const std::vector<size_t>& list, size_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Logged once per mod and text.
void skip_notice(const Runtime& runtime, ModContext& context, const std::string& name, const char* why) {
    if (contains(context.skipped_optional, name)) return;
    context.skipped_optional.push_back(name);
    runtime.host->log(LogLevel::info, context.id, "optional hook point " + name + " skipped: " + why);
}

int original_function(lua_State* L);

// The longest name a hook point can be taken by: the binding's, or one of
// the mod's optional names that the binding lacks.
size_t longest_hook_name(const Runtime& runtime, const ModContext& context) {
    size_t longest = runtime.binding.longest.hook;
    for (const auto& name : context.optional_hook_names) longest = std::max(longest, name.size());
    return longest;
}

int take_hook_point(lua_State* L, const char* function_name, ChainKind kind) {
    std::string_view bytes = text_argument_bytes(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    ScriptState& state = script_state_of(L);
    Runtime& runtime = *state.runtime;
    ModContext& context = *state.context;
    require_first_run(L, context, function_name);

    auto matched = name_to_match(bytes, longest_hook_name(runtime, context));
    if (!matched) raise_script_error(L, "no hook point " + clipped_text(bytes));
    const std::string& name = *matched;
    const HookPoint* hook = find_hook_point(runtime.binding, name);
    bool named_optional = contains(context.optional_hook_names, name);
    if (!hook && named_optional) {
        skip_notice(runtime, context, name, "this port's binding does not have it");
        lua_pushboolean(L, false);
        return 1;
    }
    if (!hook) raise_script_error(L, "no hook point " + clipped_text(name));
    bool optional = named_optional || contains(context.optional_hooks, hook->index);
    if (!runtime.host->supports(hook->id)) {
        if (!optional)
            raise_script_error(L, "hook point " + clipped_text(name) + " is not supported on this port");
        skip_notice(runtime, context, hook->id, "this port does not support it");
        lua_pushboolean(L, false);
        return 1;
    }
    auto entry = std::make_shared<ChainEntry>();
    entry->handler_id = runtime.next_handler_id++;
    entry->owner = context.owner;
    entry->kind = kind;
    entry->function = keep_script_function(L, 2);
    if (kind == ChainKind::replace) {
        lua_pushnumber(L, static_cast<double>(entry->handler_id));
        lua_pushcclosure(L, original_function, "original", 1);
        entry->original = keep_script_function(L, -1);
        lua_pop(L, 1);
    }
    take_chain_entry(runtime, context, *hook, std::move(entry));
    lua_pushboolean(L, true);
    return 1;
}

int hook_function(lua_State* L) {
    return take_hook_point(L, "hook", ChainKind::replace);
}
int before_function(lua_State* L) {
    return take_hook_point(L, "before", ChainKind::before);
}
int after_function(lua_State* L) {
    return take_hook_point(L, "after", ChainKind::after);
}

// The frame of the handler's innermost call: the one that runs now, when
// the handler calls its original.
ActiveHookFrame* find_frame(ModContext& context, uint64_t handler_id) {
    for (auto it = context.active_frames.rbegin(); it != context.active_frames.rend(); ++it)
        if (it->handler_id == handler_id) return &*it;
    return nullptr;
}

// The frame found before by find_frame, after the list may have changed:
// by then a later call of the same handler may have one of its own (the
// port resumed a fiber parked inside the first call from inside it).
ActiveHookFrame* find_frame_again(ModContext& context, const void* key) {
    for (auto it = context.active_frames.rbegin(); it != context.active_frames.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

// One call of a handler's original while it runs the rest of the chain. A
// call inside another of the same original is no walk downward: the mod
// called it again from below (an original it kept), which makes it one of
// the mod's calls back into the game.
class OriginalWalk {
  public:
    OriginalWalk(ModContext& context, ActiveHookFrame& frame, const HookPoint& hook)
        : context_(context), key_(frame.key) {
        if (frame.walks++ != 0) reentry_.emplace(context, "hook", hook.name);
    }
    ~OriginalWalk() {
        // The frame list may have moved while the walk ran.
        if (ActiveHookFrame* frame = find_frame_again(context_, key_)) --frame->walks;
    }
    OriginalWalk(const OriginalWalk&) = delete;
    OriginalWalk& operator=(const OriginalWalk&) = delete;

  private:
    ModContext& context_;
    const void* key_;
    std::optional<Reentry> reentry_;
};

int original_function(lua_State* L) {
    auto handler_id = static_cast<uint64_t>(lua_tonumber(L, lua_upvalueindex(1)));
    ScriptState& state = script_state_of(L);
    Runtime& runtime = *state.runtime;
    ModContext& context = *state.context;
    ActiveHookFrame* frame = find_frame(context, handler_id);
    if (!frame) raise_script_error(L, "original can only be called while its hook runs");
    // The frame list may grow while the rest of the chain runs: keep copies.
    size_t hook_index = frame->hook;
    size_t below = frame->below;
    const void* key = frame->key;
    const HookPoint& hook = runtime.binding.hooks[hook_index];
    NativeArgs args;
    int count = lua_gettop(L);
    if (count == 0) {
        args = frame->args;
    } else {
        auto converted = script_args_to_native(L, 1, count, hook.signature.args);
        if (!converted) raise_script_error(L, converted.error());
        args = std::move(*converted);
    }
    // The mod was entered with room for all it can nest by itself: only a
    // state that nested past that finds the game's own reserve reached.
    if (!room_for_game(runtime.stack_entry)) raise_script_error(L, nested_too_deeply("original"));
    ChainResult result;
    {
        OriginalWalk walk(context, *frame, hook);
        ScriptClockPause pause(context.budget);
        result = run_hook_chain(runtime, hook_index, below, args);
        // Kept before the pause ends: a handler resumed out of order ends
        // there, and the game still gets its own function's result.
        if (ActiveHookFrame* again = find_frame_again(context, key)) {
            again->result = result.value;
            again->unwound = result.unwound;
        }
    }
    if (hook.signature.ret == NativeType::void_) return 0;
    if (result.unwound) {
        lua_pushnil(L);
        return 1;
    }
    push_native_value(L, result.value, hook.signature.ret);
    return 1;
}

int register_handler(lua_State* L, const char* function_name, std::vector<ScriptFunction> ModContext::*list) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    ModContext& context = *script_state_of(L).context;
    require_first_run(L, context, function_name);
    (context.*list).push_back(keep_script_function(L, 1));
    return 0;
}

int on_frame_function(lua_State* L) {
    return register_handler(L, "on_frame", &ModContext::frame_handlers);
}
int on_pad_function(lua_State* L) {
    return register_handler(L, "on_pad", &ModContext::pad_handlers);
}

bool struct_capability(const Runtime& runtime) {
    if (runtime.binding.structs.empty()) return false;
    uint8_t byte = 0;
    return runtime.host->read_memory(0x1000, &byte, 1);
}

bool pose_capability(const Runtime& runtime) {
    return runtime.host->can_pose() && !runtime.binding.skeletons.empty();
}

} // namespace

void require_first_run(lua_State* L, const ModContext& context, const char* function) {
    if (!context.loading)
        raise_script_error(L, std::string("vesk.") + function +
                                  " can only be called while the script first runs");
}

void require_game_running(lua_State* L, const ModContext& context) {
    if (context.loading) raise_script_error(L, kGameNotRunning);
}

void add_hook_functions(lua_State* L) {
    set_script_function(L, "hook", hook_function);
    set_script_function(L, "before", before_function);
    set_script_function(L, "after", after_function);
    set_script_function(L, "on_frame", on_frame_function);
    set_script_function(L, "on_pad", on_pad_function);
}

std::optional<bool> api_capability(const Runtime& runtime, std::string_view name) {
    const Host& host = *runtime.host;
    if (name == "vesk") return true;
    if (name.substr(0, 5) != "vesk.") return std::nullopt;
    std::string_view rest = name.substr(5);
    if (rest == "call") return host.can_call_game();
    if (rest == "draw") return host.can_draw();
    if (rest == "pose") return pose_capability(runtime);
    if (rest == "save" || rest == "events") return host.has_events();
    if (rest == "mobys") return host.can_list_mobys();
    if (rest == "struct" || rest == "struct_set") return struct_capability(runtime);
    if (rest == "raycast") return host.can_raycast();
    if (rest == "out_f32" || rest == "unwound") return true;
    if (rest == "is_enemy") return runtime.binding.moby_layout.has_value() && host.can_list_mobys();
    if (rest == "pose.read") return pose_capability(runtime) && host.can_pose_read();
    if (rest == "pose.debug") return pose_capability(runtime) && host.can_pose_debug();
    if (rest == "pose.follow") return pose_capability(runtime) && host.can_pose_follow();
    if (rest == "ticks_per_second") return runtime.identity.disc == "ntsc" || runtime.identity.disc == "pal";
    return false;
}

} // namespace vesk
