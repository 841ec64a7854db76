// vesk.setting: a script mod reads its own current setting values, the map it
// shares with the settings registry, so a change from the host shows at once.
#pragma once

#include "setting_decl.hpp"

struct lua_State;

namespace vesk {

// Stores `setting` into the table on top of the stack.
void register_setting(lua_State* L);

// A value as scripts see it: a boolean, a number (an integer as a 64-bit
// float) or a string.
void push_setting_value(lua_State* L, const SettingValue& value);

} // namespace vesk
