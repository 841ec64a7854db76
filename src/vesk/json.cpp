#include "vesk/json.hpp"

#include "text.hpp"
#include "vesk/script_values.hpp"

#include <lua.h>
#include <lualib.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

namespace {

constexpr unsigned kMaxTableDepth = 32;
// Whole numbers below this magnitude are saved as JSON integers.
constexpr double kWholeLimit = 9e15;

std::string_view string_at(lua_State* L, int index) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string_view(text, length);
}

Json integer_json(int64_t value) {
    if (value >= 0) return Json(static_cast<uint64_t>(value));
    return Json(value);
}

// One key-value pair of a table as the walk found it. The value is converted
// during the walk, up to the first value that fails: no later pair can be
// reached once that pair's own checks have passed.
struct TablePair {
    enum class Key { whole, string, other } key = Key::other;
    int64_t number = 0;
    std::string text;
    const char* type_name = "";
    std::optional<Expected<Json>> value;
};

TablePair read_key(lua_State* L, int index) {
    TablePair pair;
    pair.type_name = script_type_name(L, index);
    int type = lua_type(L, index);
    if (type == LUA_TINTEGER) {
        pair.key = TablePair::Key::whole;
        pair.number = lua_tointeger64(L, index, nullptr);
    } else if (type == LUA_TNUMBER) {
        double number = lua_tonumber(L, index);
        bool whole =
            is_integral_number(number) || (number == std::trunc(number) && std::fabs(number) < kWholeLimit);
        if (whole) {
            pair.key = TablePair::Key::whole;
            pair.number = static_cast<int64_t>(number);
        }
    } else if (type == LUA_TSTRING) {
        pair.key = TablePair::Key::string;
        pair.text = std::string(string_at(L, index));
    }
    return pair;
}

Expected<Json> table_to_json(lua_State* L, int table, unsigned depth) {
    if (!lua_checkstack(L, 3)) return fail("stack overflow");
    std::vector<TablePair> pairs;
    bool value_failed = false;
    lua_pushnil(L);
    while (lua_next(L, table)) {
        TablePair pair = read_key(L, -2);
        if (!value_failed) {
            pair.value = lua_to_json(L, -1, depth + 1);
            value_failed = !pair.value->ok();
        }
        pairs.push_back(std::move(pair));
        lua_pop(L, 1);
    }
    if (pairs.empty()) return Json::array();

    bool list = true;
    for (const auto& pair : pairs) list = list && pair.key == TablePair::Key::whole;
    if (list) {
        auto n = static_cast<int64_t>(pairs.size());
        Json array(Json::value_t::array);
        array.get_ref<Json::array_t&>().resize(pairs.size());
        for (auto& pair : pairs) {
            if (pair.number < 1 || pair.number > n)
                return fail("a table with number keys that are not exactly 1..n");
            if (!pair.value->ok()) return fail(pair.value->error());
            array[static_cast<size_t>(pair.number - 1)] = std::move(pair.value->value());
        }
        return array;
    }
    Json object(Json::value_t::object);
    for (auto& pair : pairs) {
        if (pair.key != TablePair::Key::string)
            return fail(std::string("a table key that is a ") + pair.type_name +
                        "; use string keys, or 1..n");
        if (!is_valid_utf8(pair.text)) return fail("a key that is not valid UTF-8");
        if (!pair.value->ok()) return fail(pair.value->error());
        object[pair.text] = std::move(pair.value->value());
    }
    return object;
}

void push_json(lua_State* L, const Json& value, int depth) {
    luaL_checkstack(L, 3, "a saved value");
    switch (value.type()) {
    case Json::value_t::null: lua_pushnil(L); return;
    case Json::value_t::boolean: lua_pushboolean(L, value.get<bool>()); return;
    case Json::value_t::number_unsigned:
        lua_pushnumber(L, static_cast<double>(value.get<uint64_t>()));
        return;
    case Json::value_t::number_integer: lua_pushnumber(L, static_cast<double>(value.get<int64_t>())); return;
    case Json::value_t::number_float: lua_pushnumber(L, value.get<double>()); return;
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        lua_pushlstring(L, text.data(), text.size());
        return;
    }
    case Json::value_t::array:
    case Json::value_t::object: break;
    default: lua_pushnil(L); return;
    }
    // The JSON reader refuses documents this deep; values built in memory are
    // held to the same bound so the walk never runs away with the C stack.
    if (depth >= kMaxJsonDepth)
        raise_script_error(L, "a saved value nested more than " + std::to_string(kMaxJsonDepth) +
                                  " levels deep");
    if (value.is_array()) {
        const auto& items = value.get_ref<const Json::array_t&>();
        lua_createtable(L, static_cast<int>(std::min<size_t>(items.size(), 1 << 20)), 0);
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].is_null()) continue;
            push_json(L, items[i], depth + 1);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        return;
    }
    const auto& members = value.get_ref<const Json::object_t&>();
    lua_createtable(L, 0, static_cast<int>(std::min<size_t>(members.size(), 1 << 20)));
    for (const auto& [key, member] : members) {
        if (member.is_null()) continue;
        lua_pushlstring(L, key.data(), key.size());
        push_json(L, member, depth + 1);
        lua_rawset(L, -3);
    }
}

} // namespace

Expected<Json> lua_to_json(lua_State* L, int index, unsigned depth) {
    if (depth > kMaxTableDepth)
        return fail("too deep (more than 32 levels of tables; a table that holds itself?)");
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
    case LUA_TNIL: return Json(nullptr);
    case LUA_TBOOLEAN: return Json(lua_toboolean(L, index) != 0);
    case LUA_TINTEGER: return integer_json(lua_tointeger64(L, index, nullptr));
    case LUA_TNUMBER: {
        double number = lua_tonumber(L, index);
        if (is_integral_number(number)) return integer_json(static_cast<int64_t>(number));
        if (!std::isfinite(number)) return fail("a number that is not finite");
        if (number == std::trunc(number) && std::fabs(number) < kWholeLimit)
            return integer_json(static_cast<int64_t>(number));
        return Json(number);
    }
    case LUA_TSTRING: {
        std::string_view text = string_at(L, index);
        if (!is_valid_utf8(text)) return fail("a string that is not valid UTF-8");
        return Json(std::string(text));
    }
    case LUA_TTABLE: return table_to_json(L, index, depth);
    default: return fail(std::string("a ") + script_type_name(L, index) + " cannot be saved");
    }
}

void json_to_lua(lua_State* L, const Json& value) {
    push_json(L, value, 0);
}

} // namespace vesk
