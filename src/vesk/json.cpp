#include "vesk/json.hpp"

#include "script_values.hpp"
#include "text.hpp"

#include <lua.h>
#include <lualib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk {

namespace {

constexpr unsigned kMaxTableDepth = 32;
// Whole numbers below this magnitude are saved as JSON integers.
constexpr double kWholeLimit = 9e15;
constexpr const char* kTooDeep = "too deep (more than 32 levels of tables; a table that holds itself?)";

std::string_view string_at(lua_State* L, int index) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string_view(text, length);
}

Json integer_json(int64_t value) {
    if (value >= 0) return Json(static_cast<uint64_t>(value));
    return Json(value);
}

// The bytes of a valid UTF-8 text written as a JSON string, quotes included,
// escaped as the JSON writer escapes it.
size_t json_string_size(std::string_view text) {
    size_t size = text.size() + 2;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 1;
        else if (c < 0x20)
            size += 5; // \u00XX
    }
    return size;
}

// Leaves the stack as it found it, however the walk of a table ends.
class StackTop {
  public:
    explicit StackTop(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
    ~StackTop() { lua_settop(L_, top_); }
    StackTop(const StackTop&) = delete;
    StackTop& operator=(const StackTop&) = delete;

  private:
    lua_State* L_;
    int top_;
};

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
    }
    return pair;
}

// One conversion. It counts the compact JSON of what it has converted, in
// walk order, and stops once that passes the bound: what is counted is
// always part of the whole value's JSON, so the whole would pass it too.
// Every value and every table entry met adds a byte at least, so the walk
// meets no more values than the bound allows, whatever the mod built; a table
// met again (a table shared by many others) is copied from its first
// conversion, so its slots are walked once.
class Conversion {
  public:
    Conversion(lua_State* L, size_t max_bytes) : L_(L), max_bytes_(max_bytes) {}

    Expected<Json> value(int index, unsigned depth);

    bool too_large() const { return too_large_; }
    size_t size() const { return size_; }

  private:
    // A table converted before. Its array or object lives in the result
    // being built (moving a value keeps them where they are); a refusal
    // drops converted parts, and empties this cache with them.
    struct Converted {
        const Json::array_t* array = nullptr;
        const Json::object_t* object = nullptr;
        size_t size = 0;
        unsigned height = 0; // the levels of values below it
    };

    bool fits(size_t bytes) const { return bytes <= max_bytes_ - size_; }
    bool write(size_t bytes) {
        if (!fits(bytes)) {
            too_large_ = true;
            return false;
        }
        size_ += bytes;
        return true;
    }
    // The outcome once the bound is passed; callers look at too_large().
    Failure stop() {
        too_large_ = true;
        return fail("");
    }
    Expected<Json> scalar(Json value) {
        if (!write(value.dump().size())) return stop();
        return value;
    }
    Expected<Json> table(int index, unsigned depth);
    Expected<Json> walk_table(int index, unsigned depth);

    lua_State* L_;
    size_t max_bytes_;
    size_t size_ = 0;
    bool too_large_ = false;
    unsigned deepest_ = 0; // the deepest value met inside the table being converted
    std::unordered_map<const void*, Converted> converted_;
};

Expected<Json> Conversion::value(int index, unsigned depth) {
    if (depth > kMaxTableDepth) return fail(kTooDeep);
    deepest_ = std::max(deepest_, depth);
    switch (lua_type(L_, index)) {
    case LUA_TNIL: return scalar(Json(nullptr));
    case LUA_TBOOLEAN: return scalar(Json(lua_toboolean(L_, index) != 0));
    case LUA_TINTEGER: return scalar(integer_json(lua_tointeger64(L_, index, nullptr)));
    case LUA_TNUMBER: {
        double number = lua_tonumber(L_, index);
        if (is_integral_number(number)) return scalar(integer_json(static_cast<int64_t>(number)));
        if (!std::isfinite(number)) return fail("a number that is not finite");
        if (number == std::trunc(number) && std::fabs(number) < kWholeLimit)
            return scalar(integer_json(static_cast<int64_t>(number)));
        return scalar(Json(number));
    }
    case LUA_TSTRING: {
        std::string_view text = string_at(L_, index);
        // A text that cannot fit is not read at all: it may be megabytes.
        if (!fits(text.size() + 2)) return stop();
        if (!is_valid_utf8(text)) return fail("a string that is not valid UTF-8");
        if (!write(json_string_size(text))) return stop();
        return Json(std::string(text));
    }
    case LUA_TTABLE: {
        auto converted = table(index, depth);
        // Tables converted inside a refused one are dropped with it.
        if (!converted) converted_.clear();
        return converted;
    }
    default: return fail(std::string("a ") + script_type_name(L_, index) + " cannot be saved");
    }
}

Expected<Json> Conversion::table(int index, unsigned depth) {
    const void* identity = lua_topointer(L_, index);
    if (auto found = converted_.find(identity); found != converted_.end()) {
        const Converted& known = found->second;
        // Only the depth can refuse a table that converted before.
        if (depth + known.height > kMaxTableDepth) return fail(kTooDeep);
        deepest_ = std::max(deepest_, depth + known.height);
        if (!write(known.size)) return stop();
        return known.array ? Json(*known.array) : Json(*known.object);
    }
    unsigned outer_deepest = deepest_;
    deepest_ = depth;
    size_t before = size_;
    auto converted = walk_table(index, depth);
    if (!converted) return converted;
    Converted known;
    known.array = converted->get_ptr<const Json::array_t*>();
    known.object = converted->get_ptr<const Json::object_t*>();
    known.size = size_ - before;
    known.height = deepest_ - depth;
    converted_.emplace(identity, known);
    deepest_ = std::max(outer_deepest, deepest_);
    return converted;
}

Expected<Json> Conversion::walk_table(int table, unsigned depth) {
    if (!lua_checkstack(L_, 3)) return fail("stack overflow");
    StackTop stack(L_);
    if (!write(2)) return stop(); // the brackets
    std::vector<TablePair> pairs;
    bool value_failed = false;
    lua_pushnil(L_);
    while (lua_next(L_, table)) {
        TablePair pair = read_key(L_, -2);
        size_t entry = pairs.empty() ? 0 : 1; // the comma
        if (pair.key == TablePair::Key::string) {
            std::string_view key = string_at(L_, -2);
            if (!fits(entry + key.size() + 3)) return stop();
            entry += json_string_size(key) + 1; // and the colon
            pair.text = std::string(key);
        }
        // A value left unconverted would still have taken a byte.
        if (value_failed) entry += 1;
        if (!write(entry)) return stop();
        if (!value_failed) {
            pair.value = value(lua_gettop(L_), depth + 1);
            if (too_large_) return stop();
            value_failed = !pair.value->ok();
        }
        pairs.push_back(std::move(pair));
        lua_pop(L_, 1);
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

ScriptJson lua_to_json(lua_State* L, int index, size_t max_bytes, unsigned depth) {
    Conversion conversion(L, max_bytes);
    auto value = conversion.value(lua_absindex(L, index), depth);
    ScriptJson result;
    if (conversion.too_large()) {
        result.outcome = ScriptJson::Outcome::too_large;
    } else if (!value) {
        result.outcome = ScriptJson::Outcome::refused;
        result.refusal = value.error();
    } else {
        result.value = std::move(*value);
        result.size = conversion.size();
    }
    return result;
}

void json_to_lua(lua_State* L, const Json& value) {
    push_json(L, value, 0);
}

} // namespace vesk
