/*
 * Lets a script read one of its own mod's settings by key, giving nil when the key is absent. Each
 * value is pushed as a Lua boolean, string or number.
 */
#include "vesk/settings_api.hpp"

#include "modctx.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"
#include "text.hpp"

#include <lua.h>
#include <lualib.h>

#include <string>
#include <type_traits>
#include <variant>

namespace vesk {

namespace {

int setting_function(lua_State* L) {
    // Setting keys are ASCII: the bytes as given name one exactly when their
    // text does.
    std::string_view key = text_argument_bytes(L, 1);
    // Held by reference and looked up at each call, so a value changed in the map shows at the
    // script's next call.
    const SettingValues& values = *script_state_of(L).context->settings;
    auto found = values.find(key);
    if (found == values.end()) {
        lua_pushnil(L);
        return 1;
    }
    push_setting_value(L, found->second);
    return 1;
}

} // namespace

void push_setting_value(lua_State* L, const SettingValue& value) {
    std::visit(
        [L](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Any alternative other than bool or string is pushed as a number through a cast to
            // double.
            if constexpr (std::is_same_v<T, bool>)
                lua_pushboolean(L, v);
            else if constexpr (std::is_same_v<T, std::string>)
                lua_pushlstring(L, v.data(), v.size());
            else
                lua_pushnumber(L, static_cast<double>(v));
        },
        value);
}

void register_setting(lua_State* L) {
    set_script_function(L, "setting", setting_function);
}

} // namespace vesk
