#include "vesk/save.hpp"

#include "sandbox.hpp"
#include "script_values.hpp"
#include "text.hpp"
#include "vesk/json.hpp"
#include "vesk/storage.hpp"

#include <lua.h>
#include <lualib.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

namespace vesk {

namespace {

SavedData& saved_data_of(lua_State* L) {
    return script_state_of(L).context->saved;
}

// A key longer than all of a mod's saved data may be is held by no entry
// and fits in none: it is neither copied nor read.
bool key_fits_nowhere(std::string_view key) {
    return key.size() > kSavedDataLimit;
}

// The key argument of vesk.save.<name>, as given. Numbers are not taken as
// their text: 1 and "1" would otherwise be one key to the file and two to
// the script.
std::string_view save_key_arg(lua_State* L, int index, const char* name) {
    if (lua_type(L, index) != LUA_TSTRING)
        raise_script_error(L, std::string("vesk.save.") + name + ": the key is a " +
                                  script_type_name(L, index) + ", not a string");
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    std::string_view key(bytes, length);
    if (!key_fits_nowhere(key) && (key.empty() || !is_valid_utf8(key)))
        raise_script_error(L, std::string("vesk.save.") + name + ": the key is empty or not valid UTF-8");
    return key;
}

int save_get(lua_State* L) {
    lua_settop(L, 1); // a missing key is nil
    std::string_view given = save_key_arg(L, 1, "get");
    if (key_fits_nowhere(given)) {
        lua_pushnil(L);
        return 1;
    }
    std::string key(given);
    const Json& data = saved_data_of(L).data;
    auto found = data.find(key);
    if (found == data.end())
        lua_pushnil(L);
    else
        json_to_lua(L, *found);
    return 1;
}

[[noreturn]] void over_saved_data_limit(lua_State* L, std::string_view key) {
    raise_script_error(L, "vesk.save.set(" + clipped_text(key) + "): the mod's saved data would be over " +
                              std::to_string(kSavedDataLimit / 1024) + " KB");
}

int save_set(lua_State* L) {
    lua_settop(L, 2); // a missing value is nil, which removes the key
    std::string_view given = save_key_arg(L, 1, "set");
    bool removal = lua_isnil(L, 2);
    if (key_fits_nowhere(given)) {
        if (removal) return 0;
        over_saved_data_limit(L, given);
    }
    std::string key(given);
    SavedData& saved = saved_data_of(L);
    // The conversion stops where the value stops fitting, so a value of any
    // size or shape costs no more than the room it may take. A removal is
    // never refused.
    size_t room = removal ? kAnyJsonSize : saved_value_room(saved, key, kSavedDataLimit);
    ScriptJson value = lua_to_json(L, 2, room);
    if (value.outcome == ScriptJson::Outcome::refused)
        raise_script_error(L, "vesk.save.set(" + clipped_text(key) + "): " + value.refusal);
    if (!value.converted() || !saved_data_set(saved, key, std::move(value.value), kSavedDataLimit))
        over_saved_data_limit(L, key);
    return 0;
}

int save_keys(lua_State* L) {
    const Json& data = saved_data_of(L).data;
    lua_createtable(L, static_cast<int>(std::min<size_t>(data.size(), INT_MAX)), 0);
    int index = 0;
    for (const auto& [key, value] : data.items()) {
        lua_pushlstring(L, key.data(), key.size());
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

int save_clear(lua_State* L) {
    SavedData& saved = saved_data_of(L);
    saved.data = Json::object();
    saved.sizes.clear();
    saved.total = 0;
    return 0;
}

int save_version(lua_State* L) {
    const auto& version = saved_data_of(L).version;
    if (version)
        lua_pushlstring(L, version->data(), version->size());
    else
        lua_pushnil(L);
    return 1;
}

} // namespace

void register_save_table(lua_State* L) {
    lua_createtable(L, 0, 5);
    set_script_function(L, "get", save_get);
    set_script_function(L, "set", save_set);
    set_script_function(L, "keys", save_keys);
    set_script_function(L, "clear", save_clear);
    set_script_function(L, "version", save_version);
    lua_setreadonly(L, -1, true);
    lua_setfield(L, -2, "save");
}

} // namespace vesk
