// The script table: the interface table, the loader part under its key
// `vesk`, and the flat merge of both, each read-only once complete. The
// globals `vesk` and `tarnwik` are set last, so a failed build never leaves
// a half-made table visible.
#include "vesk/lua_api.hpp"

#include "api_calls.hpp"
#include "api_hooks.hpp"
#include "numbers.hpp"
#include "script_values.hpp"
#include "text.hpp"
#include "vesk/draw.hpp"
#include "vesk/input_api.hpp"
#include "vesk/mobys.hpp"
#include "vesk/pose.hpp"
#include "vesk/save.hpp"
#include "vesk/settings_api.hpp"
#include "vesk/structs_api.hpp"

#include <lua.h>
#include <lualib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk {

namespace {

// The explicit length keeps embedded zero bytes. The text is stored in the table just below the
// pushed string.
void set_text(lua_State* L, const char* key, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    lua_setfield(L, -2, key);
}

// ---- log, warn, print ----

void log_arguments(lua_State* L, LogLevel level) {
    // Every argument from the first to the top of the stack is joined into one text.
    std::string_view text = join_print_args(L, 1, lua_gettop(L));
    ScriptState& state = script_state_of(L);
    // Valid text, the usual case, reaches the host with no copy but its own.
    if (is_valid_utf8(text))
        state.runtime->host->log(level, state.context->id, text);
    else
        state.runtime->host->log(level, state.context->id, lossy_utf8(text));
}

int log_function(lua_State* L) {
    log_arguments(L, LogLevel::info);
    return 0;
}

int warn_function(lua_State* L) {
    log_arguments(L, LogLevel::warning);
    return 0;
}

// ---- has ----

bool field_available(const Runtime& runtime, const std::string& name) {
    for (const auto& field : runtime.binding.fields) {
        if (field.name != name) continue;
        // Only the first field of a name counts, as field reads find it.
        if (!runtime.host->has_field(field.name)) return false;
        // Base names in the field's address are resolved by the host, with the disc from the port
        // identity.
        auto resolve = [&runtime](const std::string& base) { return host_base_resolver(runtime, base); };
        // The field counts only when the host knows it and its whole address resolves.
        return resolve_field_address(runtime.binding, field, runtime.identity.disc, resolve).has_value();
    }
    // No field of that name was found.
    return false;
}

int has_function(lua_State* L) {
    std::string_view bytes = text_argument_bytes(L, 1);
    const Runtime& runtime = *script_state_of(L).runtime;
    // The capability names are ASCII: the bytes as given name one exactly
    // when their text does.
    bool answer = false;
    // Capability names are tried first, then hook points, then fields. A name that both a hook and
    // a field use is therefore answered by the hook.
    if (auto capability = api_capability(runtime, bytes)) {
        answer = *capability;
    } else if (auto name = name_to_match(bytes, std::max(runtime.binding.longest.hook,
                                                          runtime.binding.longest.field))) {
        if (const HookPoint* hook = find_hook_point(runtime.binding, *name))
            answer = runtime.host->supports(hook->id);
        else
            answer = field_available(runtime, *name);
    }
    lua_pushboolean(L, answer);
    return 1;
}

// ---- port values ----

int ticks_per_second_function(lua_State* L) {
    const std::string& disc = script_state_of(L).runtime->identity.disc;
    // An "ntsc" disc gives 60 and a "pal" disc gives 50; any other disc string gives nil.
    if (disc == "ntsc")
        lua_pushnumber(L, 60);
    else if (disc == "pal")
        lua_pushnumber(L, 50);
    else
        lua_pushnil(L);
    return 1;
}

int unwound_function(lua_State* L) {
    lua_pushboolean(L, script_state_of(L).runtime->unwound);
    return 1;
}

int out_f32_function(lua_State* L) {
    // A second argument that is neither nil nor absent turns the call into a write. That value is
    // checked and rounded before the pointer, so a bad value raises first.
    bool writing = !lua_isnoneornil(L, 2);
    float value = writing ? round_to_f32(luaL_checknumber(L, 2)) : 0.0f;
    uint32_t address = pointer_arg(L, 1, "out_f32");
    const Host& host = *script_state_of(L).runtime->host;
    uint8_t bytes[4];
    if (!writing) {
        // Address 0, which pointer_arg also returns for nil, reads as nil without asking the host;
        // a failed read gives nil too.
        if (address == 0 || !host.read_memory(address, bytes, 4)) {
            lua_pushnil(L);
            return 1;
        }
        // The bytes are read little-endian: {0x00, 0x00, 0x80, 0x3F} give bits 0x3F800000, which
        // is 1.0f.
        uint32_t bits = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                        uint32_t(bytes[3]) << 24;
        float read;
        // memcpy reinterprets the bits as a float without breaking aliasing rules.
        std::memcpy(&read, &bits, 4);
        lua_pushnumber(L, read);
        return 1;
    }
    // A write to address 0 answers false without calling the host.
    if (address == 0) {
        lua_pushboolean(L, false);
        return 1;
    }
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // The float is written back in the same little-endian order that reads assemble.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    lua_pushboolean(L, host.write_memory(address, bytes, 4));
    return 1;
}

// ---- game state ----

int level_function(lua_State* L) {
    const Runtime& runtime = *script_state_of(L).runtime;
    auto level = runtime.host->loaded_level();
    // The host's level wins when it is present and reads as a non-negative int32. Otherwise the
    // level the runtime remembers is used, and -1 when none is known.
    if (level && static_cast<int32_t>(*level) >= 0)
        lua_pushnumber(L, static_cast<int32_t>(*level));
    else if (runtime.level_known)
        lua_pushnumber(L, runtime.level);
    else
        lua_pushnumber(L, -1);
    return 1;
}

int mode_function(lua_State* L) {
    const std::string& mode = script_state_of(L).runtime->mode;
    // An empty mode is reported as "unknown", never as an empty string.
    if (mode.empty())
        lua_pushliteral(L, "unknown");
    else
        lua_pushlstring(L, mode.data(), mode.size());
    return 1;
}

int pause_page_function(lua_State* L) {
    const auto& page = script_state_of(L).runtime->pause_page;
    if (page)
        lua_pushlstring(L, page->data(), page->size());
    else
        lua_pushnil(L);
    return 1;
}

// ---- on ----

int on_function(lua_State* L) {
    // The handler's type is checked first, then the first run, then the event name, so a call that
    // is wrong on several counts raises the earliest of these errors.
    luaL_checktype(L, 2, LUA_TFUNCTION);
    ModContext& context = *script_state_of(L).context;
    require_first_run(L, context, "on");
    if (lua_type(L, 1) != LUA_TSTRING)
        raise_script_error(L, std::string("vesk.on: the event name is a ") + script_type_name(L, 1) +
                                  ", not a string");
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    // The event names are ASCII: the bytes as given name one exactly when
    // their text does.
    std::string_view name(text, length);
    // The name must match one of kEventNames exactly; this is a linear search over that list.
    bool known = std::find(kEventNames.begin(), kEventNames.end(), name) != kEventNames.end();
    if (!known)
        raise_script_error(L, "vesk.on: unknown event " + clipped_text(name) + "; the events are " +
                                  join_texts(kEventNames, ", "));
    // Handlers are appended in registration order with no duplicate check. The same function
    // registered twice is called twice.
    context.event_handlers.emplace_back(std::string(name), keep_script_function(L, 2));
    return 0;
}

// ---- print ----

int print_function(lua_State* L) {
    log_arguments(L, LogLevel::info);
    return 0;
}

// ---- assembly ----

// The flat table: the interface's keys but `vesk`, then the loader part's,
// whose `version` becomes `loader_version`. Expects the interface table on
// top and leaves the flat table above it.
void merge_api_tables(lua_State* L) {
    int interface = lua_gettop(L);
    // The flat table is sized for the keys of both parts.
    lua_createtable(L, 0, kInterfaceTableRoom + kLoaderTableRoom);
    int flat = lua_gettop(L);
    // lua_rawiter walks a table in lua_next's order, so the flat table gets
    // its keys in the same order (and the same layout) as a walk with
    // lua_next would give it, without looking each key up again.
    for (int iter = 0; (iter = lua_rawiter(L, interface, iter)) >= 0;) {
        bool loader_key = lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "vesk") == 0;
        if (loader_key)
            lua_pop(L, 2);
        else
            lua_rawset(L, flat);
    }
    lua_rawgetfield(L, interface, "vesk");
    int loader = lua_gettop(L);
    for (int iter = 0; (iter = lua_rawiter(L, loader, iter)) >= 0;) {
        size_t length = 0;
        const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &length) : nullptr;
        // lua_setfield pops the value, and the following pop removes the key that lua_rawiter
        // left.
        if (key && std::string_view(key, length) == "version") {
            lua_setfield(L, flat, "loader_version");
            lua_pop(L, 1);
            continue;
        }
        lua_pushvalue(L, -2);
        // A loader key already present in the flat table raises rather than overwriting the
        // interface's value.
        lua_rawget(L, flat);
        bool taken = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (taken) {
            // A key that is not a string is named through script_value_text.
            std::string name = key ? lossy_utf8(std::string_view(key, length)) : script_value_text(L, -2);
            raise_script_error(L, "vesk." + name + ": the interface and the loader part both have it");
        }
        lua_rawset(L, flat);
    }
    lua_pop(L, 1); // the loader part
    lua_setreadonly(L, flat, true);
}

// The loader part, stored under "vesk" of the table on top of the stack.
void build_vesk_table(lua_State* L) {
    // The loader part's own version number is always 1; in the flat table it becomes
    // loader_version.
    lua_createtable(L, 0, kLoaderTableRoom);
    lua_pushnumber(L, 1);
    lua_setfield(L, -2, "version");
    register_game_call_functions(L);
    register_draw_table(L);
    register_save_table(L);
    register_struct(L);
    register_struct_set(L);
    register_moby_functions(L);
    register_is_enemy(L);
    register_port_values(L);
    register_pose_table(L);
    register_state_functions(L);
    register_on_function(L);
    // The loader part is made read-only before it is stored under `vesk`.
    lua_setreadonly(L, -1, true);
    lua_setfield(L, -2, "vesk");
}

int build_api_steps(lua_State* L) {
    // This runs under lua_cpcall, which passes the ScriptState pointer as light userdata in slot
    // 1.
    const Runtime& runtime = *static_cast<ScriptState*>(lua_touserdata(L, 1))->runtime;
    const PortIdentity& identity = runtime.identity;
    lua_createtable(L, 0, kInterfaceTableRoom);
    set_text(L, "game", identity.game);
    // `version` holds the disc, not a number.
    set_text(L, "version", identity.disc);
    set_text(L, "platform", identity.platform);
    set_text(L, "api", display_interface_version(identity.api));
    register_log(L);
    register_setting(L);
    register_memory_functions(L);
    push_fields_table(L);
    lua_setfield(L, -2, "fields");
    register_input_functions(L);
    register_pvars(L);
    register_has(L);
    add_hook_functions(L);
    build_vesk_table(L);
    // Once the interface table is read-only, merge_api_tables pushes the flat table above it.
    lua_setreadonly(L, -1, true);
    merge_api_tables(L);
    // The first lua_setglobal pops the flat table into `vesk`, and the second pops the interface
    // table into `tarnwik`.
    lua_setglobal(L, "vesk");
    lua_setglobal(L, "tarnwik");
    return 0;
}

} // namespace

Status build_api_table(ScriptState& state) {
    lua_State* L = state.L;
    // Any error raised while building, including allocation failures, is caught here and returned
    // as the error text.
    if (lua_cpcall(L, build_api_steps, &state) != LUA_OK) {
        std::string message = script_value_text(L, -1);
        lua_pop(L, 1);
        return fail(std::move(message));
    }
    return ok_status();
}

void register_log(lua_State* L) {
    set_script_function(L, "log", log_function);
    set_script_function(L, "warn", warn_function);
}

void register_has(lua_State* L) {
    set_script_function(L, "has", has_function);
}

void register_port_values(lua_State* L) {
    set_script_function(L, "ticks_per_second", ticks_per_second_function);
    set_script_function(L, "unwound", unwound_function);
    set_script_function(L, "out_f32", out_f32_function);
}

void register_state_functions(lua_State* L) {
    set_script_function(L, "level", level_function);
    set_script_function(L, "mode", mode_function);
    set_script_function(L, "pause_page", pause_page_function);
}

void register_on_function(lua_State* L) {
    set_script_function(L, "on", on_function);
}

void register_print(lua_State* L) {
    lua_pushcfunction(L, print_function, "print");
    lua_setglobal(L, "print");
}

std::string caller_location_prefix(lua_State* L) {
    lua_Debug record{};
    // The frame at level 1 is asked for its source and current line. For example, "main.lua:12: "
    // is returned for a script source and line.
    if (!lua_getinfo(L, 1, "sl", &record)) return "";
    if (record.currentline <= 0 || !record.short_src) return "";
    std::string source = lossy_utf8(record.short_src);
    // A frame with no line, no source or a C source gives no prefix, so the message stands alone.
    if (source.empty() || source == "[C]") return "";
    return source + ":" + std::to_string(record.currentline) + ": ";
}

void api_error(lua_State* L, const std::string& message) {
    raise_script_error(L, caller_location_prefix(L) + message);
}

uint32_t pointer_arg(lua_State* L, int index, const char* function) {
    int type = lua_type(L, index);
    // Nil or no argument means the null pointer, 0.
    if (type == LUA_TNIL || type == LUA_TNONE) return 0;
    if (type != LUA_TNUMBER && type != LUA_TINTEGER)
        raise_script_error(L, std::string("vesk.") + function + ": the pointer is a " +
                                  script_type_name(L, index) + ", not an address");
    double value = type == LUA_TINTEGER ? integer_as_double(L, index) : lua_tonumber(L, index);
    double memory_size = script_state_of(L).runtime->identity.memory_size;
    // A value is accepted only if it is 0 or a finite positive whole number that leaves four bytes
    // inside memory. With a memory_size of 0x200000, the highest accepted address is 0x1FFFFC. NaN
    // fails every comparison and is refused.
    bool inside = (value == 0 || (std::isfinite(value) && value > 0)) && value == std::trunc(value) &&
                  value + 4 <= memory_size;
    if (!inside)
        raise_script_error(L, std::string("vesk.") + function + ": " + format_number(value) +
                                  " is not an address inside game memory");
    // The checks above keep the value whole and non-negative before the cast.
    return static_cast<uint32_t>(value);
}

void reset_mod_api_state(Runtime& runtime) {
    // The runtime's draw list, settings, pose state and moby queries are cleared together.
    reset_draw_list(runtime.draw);
    runtime.settings.clear();
    reset_pose_state(runtime.pose);
    runtime.moby_queries.clear();
}

} // namespace vesk
