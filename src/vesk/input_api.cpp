/*
 * Gives scripts the host's input state and a way to claim input. Each function finds the host
 * through the runtime of the script state bound to the Lua state, asks it at the moment of the
 * call, and pushes the answer as Lua return values. Key names pass check_key_name before they
 * reach the host. take_input must pass require_first_run before it reads any argument.
 * register_input_functions stores all seven functions in the table on top of the stack.
 */
#include "vesk/input_api.hpp"

#include "api_hooks.hpp"
#include "key_names.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"

#include <lua.h>
#include <lualib.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

namespace {

const Host& host_of(lua_State* L) {
    return *script_state_of(L).runtime->host;
}

// The name as given goes to the host, mouse buttons and wheel directions
// included: the host answers for them too.
std::string key_name_argument(lua_State* L, const char* context) {
    std::string_view name = text_argument_bytes(L, 1);
    Status known = check_key_name(name, context);
    // An unknown name raises here with the caller's function name as context, so the host never
    // sees it.
    if (!known) raise_script_error(L, known.error());
    return std::string(name);
}

int key_function(lua_State* L) {
    std::string name = key_name_argument(L, "vesk.key");
    lua_pushboolean(L, host_of(L).key_down(name));
    return 1;
}

int pressed_function(lua_State* L) {
    std::string name = key_name_argument(L, "vesk.pressed");
    lua_pushboolean(L, host_of(L).key_pressed(name));
    return 1;
}

int mouse_function(lua_State* L) {
    std::array<double, 4> values = host_of(L).mouse_state();
    // The four values come back in the host's array order, as four separate returns rather than a
    // table.
    for (double value : values) lua_pushnumber(L, value);
    return 4;
}

int window_function(lua_State* L) {
    std::array<bool, 3> flags = host_of(L).window_state();
    for (bool flag : flags) lua_pushboolean(L, flag);
    return 3;
}

int pointer_function(lua_State* L) {
    Host::Pointer pointer = host_of(L).pointer_position();
    lua_pushnumber(L, pointer.x);
    lua_pushnumber(L, pointer.y);
    lua_pushboolean(L, pointer.valid);
    return 3;
}

int capture_mouse_function(lua_State* L) {
    host_of(L).capture_mouse(lua_toboolean(L, 1) != 0);
    return 0;
}

// Every argument is checked before the host hears of any, so a refused call
// claims nothing.
int take_input_function(lua_State* L) {
    // This check runs before any argument is read, so a call it refuses never reaches the argument
    // loop.
    require_first_run(L, *script_state_of(L).context, "take_input");
    int count = lua_gettop(L);
    std::vector<InputKind> kinds;
    kinds.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        size_t length = 0;
        // Only true strings count: a number argument is refused rather than converted to text by
        // lua_tolstring.
        const char* bytes = lua_type(L, i) == LUA_TSTRING ? lua_tolstring(L, i, &length) : nullptr;
        std::string_view text = bytes ? std::string_view(bytes, length) : std::string_view();
        // For example, take_input("keyboard", "mouse", "mouse") gives [keyboard, mouse, mouse].
        // Duplicates are kept, and a call with no arguments hands the host an empty list.
        if (bytes && text == "keyboard")
            kinds.push_back(InputKind::keyboard);
        else if (bytes && text == "mouse")
            kinds.push_back(InputKind::mouse);
        else
            raise_script_error(L, R"(vesk.take_input: use "keyboard" or "mouse")");
    }
    host_of(L).take_input(kinds);
    return 0;
}

} // namespace

void register_input_functions(lua_State* L) {
    set_script_function(L, "key", key_function);
    set_script_function(L, "pressed", pressed_function);
    set_script_function(L, "mouse", mouse_function);
    set_script_function(L, "window", window_function);
    set_script_function(L, "pointer", pointer_function);
    set_script_function(L, "capture_mouse", capture_mouse_function);
    set_script_function(L, "take_input", take_input_function);
}

} // namespace vesk
