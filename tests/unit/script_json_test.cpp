// Script values to JSON and back, on values that real chunks build.
#include "script_mod_fixture.hpp"
#include "vesk/json.hpp"

namespace vesk {
namespace {

using testing::ScriptMod;

// The value of the expression as compact JSON text, or the refusal.
std::string saved(ScriptMod& mod, const std::string& expression) {
    // The expression is compiled as a one-line chunk so that its value comes back as the chunk's
    // only result.
    auto function = compile_script(*mod.state, "return " + expression, "@value.luau");
    if (!function) return "(compile: " + function.error() + ")";
    // The argument pusher pushes nothing, and ran holds how many results were left on the mod's
    // own state, context->lua.
    auto ran = call_mod_function(*mod.runtime, *mod.context, *function, [](lua_State*) { return 0; });
    // The compiled function's reference is released before the result is looked at, because the
    // results already sit on the stack.
    lua_unref(mod.state->L, function->ref);
    if (!ran) return "(failed: " + ran.error() + ")";
    lua_State* L = mod.context->lua;
    // Index -1 is the last result, and for a single return that is the expression's value.
    auto json = lua_to_json(L, -1);
    // The results are popped whether or not the conversion succeeded. The refusal text is returned
    // unwrapped, so a case's expected text is either the JSON or the exact message.
    lua_pop(L, *ran);
    return json ? json->dump() : json.error();
}

// For example, nested(3, "1") gives "{{{1}}}": three tables, with the innermost holding the array
// element 1.
std::string nested(int tables, const std::string& inner) {
    return std::string(tables, '{') + inner + std::string(tables, '}');
}

TEST(ScriptJson, ValuesToJson) {
    const std::string too_deep = "too deep (more than 32 levels of tables; a table that holds itself?)";
    struct Case {
        std::string expression;
        std::string json;
    };
    // 2^63 lies outside the 64-bit integer range, so it is written in float form, while -2^63 fits
    // exactly. An empty table becomes [] and not {}. Object keys come out in byte order, so a, b,
    // then é. Whole and fractional number keys in a mixed table give different key messages. A
    // table that holds itself is caught by the depth limit rather than by looping.
    const Case cases[] = {
        {"nil", "null"},
        {"true", "true"},
        {"'text \\u{e9}'", "\"text \xC3\xA9\""},
        {"3", "3"},
        {"-5", "-5"},
        {"2.5", "2.5"},
        {"9e15", "9000000000000000"},
        {"2^62", "4611686018427387904"},
        {"-2^63", "-9223372036854775808"},
        {"2^63", "9.223372036854776e+18"},
        {"1e20", "1e+20"},
        {"-0.0", "0"},
        {"0/0", "a number that is not finite"},
        {"math.huge", "a number that is not finite"},
        {"-math.huge", "a number that is not finite"},
        {"{1, {x = {0/0}}}", "a number that is not finite"},
        {"'\\255'", "a string that is not valid UTF-8"},
        {"'\\xED\\xA0\\x80'", "a string that is not valid UTF-8"}, // a surrogate
        {"'\\xC0\\x80'", "a string that is not valid UTF-8"},      // overlong
        {"{}", "[]"},
        {"{10, 20, 30}", "[10,20,30]"},
        {"{[2] = 'b', [1] = 'a'}", "[\"a\",\"b\"]"},
        {"{[1] = 'a', [3] = 'c'}", "a table with number keys that are not exactly 1..n"},
        {"{[0] = 'z'}", "a table with number keys that are not exactly 1..n"},
        {"{1, nil, 3}", "a table with number keys that are not exactly 1..n"},
        {"{[1.5] = true}", "a table key that is a number; use string keys, or 1..n"},
        {"{name = 'x', [1] = 2}", "a table key that is a integer; use string keys, or 1..n"},
        {"{name = 'x', [0.5] = 2}", "a table key that is a number; use string keys, or 1..n"},
        {"{[true] = 1}", "a table key that is a boolean; use string keys, or 1..n"},
        {"{['\\255'] = 1}", "a key that is not valid UTF-8"},
        {"{b = 1, a = {true, false}, ['\\u{e9}'] = {}}", "{\"a\":[true,false],\"b\":1,\"\xC3\xA9\":[]}"},
        {"{[1] = print}", "a function cannot be saved"},
        {"print", "a function cannot be saved"},
        {"coroutine.create(print)", "a thread cannot be saved"},
        {"buffer.create(4)", "a buffer cannot be saved"},
        {"vector.create(1, 2, 3)", "a vector cannot be saved"},
        {"{deep = {list = {1, 2, {f = print}}}}", "a function cannot be saved"},
        {"(function() local t = {} t.self = t return t end)()", too_deep},
        {nested(32, "1"), std::string(31, '[') + "[1]" + std::string(31, ']')},
        {nested(33, "1"), too_deep},
        {nested(33, ""), std::string(33, '[') + std::string(33, ']')},
        {nested(34, ""), too_deep},
    };
    // One mod serves every case, and each case compiles and releases its own chunk.
    ScriptMod mod;
    for (const auto& c : cases) EXPECT_EQ(saved(mod, c.expression), c.json) << c.expression;
}

TEST(ScriptJson, DepthCountsFromTheCaller) {
    ScriptMod mod;
    lua_State* L = mod.state->L;
    lua_pushnumber(L, 1);
    // The third argument is the depth the caller has already used. A plain number at 32 still
    // passes, but at 33 it is refused even though it holds no table.
    EXPECT_TRUE(lua_to_json(L, -1, 32));
    EXPECT_EQ(lua_to_json(L, -1, 33).error(),
              "too deep (more than 32 levels of tables; a table that holds itself?)");
    lua_pop(L, 1);
}

// Sets the global v of the mod's environment to the JSON text's script form.
void load_global(ScriptMod& mod, const std::string& json_text) {
    // ASSERT_TRUE returns from this void function on a parse failure, so json is never
    // dereferenced empty.
    auto json = parse_json_document(json_text);
    ASSERT_TRUE(json) << json.error();
    lua_State* E = mod.state->environment;
    // The converted value is pushed on the environment state and then popped into the global v
    // there, which is where chunks look up globals.
    json_to_lua(E, *json);
    lua_setglobal(E, "v");
}

TEST(ScriptJson, JsonToValues) {
    struct Case {
        const char* json;
        const char* script;
        const char* value;
    };
    // 18446744073709551615 becomes a float equal to 2^64. 9007199254740993 is 2^53+1, which a
    // double cannot hold, so it rounds to 2^53. A null inside an array leaves a nil hole, an
    // object member that is null is left out, and the key "1" stays a string.
    const Case cases[] = {
        {"null", "return v == nil", "true"},
        {"true", "return v", "true"},
        {"-5", "return v", "-5"},
        {"1.5", "return v", "1.5"},
        {"18446744073709551615", "return v == 2^64", "true"},
        {"9007199254740993", "return v == 2^53", "true"},
        {"\"t\\u00e9xt\"", "return v", "t\xC3\xA9xt"},
        {"[1, null, 3]", "return tostring(v[1]) .. tostring(v[2]) .. tostring(v[3])", "1nil3"},
        {"{\"a\": null}", "return next(v) == nil", "true"},
        {"{\"b\": 2, \"a\": {\"c\": [true]}}", "return v.b + (v.a.c[1] and 1 or 0)", "3"},
        {"{\"1\": \"key\"}", "return v['1'] .. tostring(v[1])", "keynil"},
        {"[]", "return next(v) == nil", "true"},
    };
    for (const auto& c : cases) {
        // A fresh mod for each case keeps one case's v from reaching the next.
        ScriptMod mod;
        load_global(mod, c.json);
        EXPECT_EQ(mod.value(c.script), c.value) << c.json;
    }
}

TEST(ScriptJson, EachConversionMakesNewTables) {
    ScriptMod mod;
    auto json = Json::parse(R"({"list": [1, 2]})");
    lua_State* E = mod.state->environment;
    // The same Json is converted twice, and changing first.list[1] must leave second.list[1] at 1,
    // so no table is shared between conversions.
    json_to_lua(E, json);
    lua_setglobal(E, "first");
    json_to_lua(E, json);
    lua_setglobal(E, "second");
    EXPECT_EQ(
        mod.value(
            "first.list[1] = 9 return first ~= second and first.list ~= second.list and second.list[1]"),
        "1");
}

// This runs under lua_cpcall, with argument 1 being the light userdata pointer to the Json. A
// protected call is needed because json_to_lua raises a Lua error past the depth limit.
int push_deep(lua_State* L) {
    json_to_lua(L, *static_cast<const Json*>(lua_touserdata(L, 1)));
    return 1;
}

// nested_arrays(2) is [[1]]: each loop wraps the previous value in one more array.
Json nested_arrays(int depth) {
    Json value = 1;
    for (int i = 0; i < depth; ++i) value = Json::array({std::move(value)});
    return value;
}

TEST(ScriptJson, NestingIsBoundedToWhatTheReaderAccepts) {
    ScriptMod mod;
    lua_State* L = mod.state->L;
    Json deepest = nested_arrays(kMaxJsonDepth);
    ASSERT_EQ(lua_cpcall(L, push_deep, &deepest), LUA_OK);
    Json too_deep = nested_arrays(kMaxJsonDepth + 1);
    // One level past kMaxJsonDepth raises a runtime error, and its message is left on the stack
    // for the check below.
    ASSERT_EQ(lua_cpcall(L, push_deep, &too_deep), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "a saved value nested more than 256 levels deep");
    lua_pop(L, 1);
    // The same bound as the reader's: a document it accepts converts.
    std::string text = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    auto document = parse_json_document(text);
    ASSERT_TRUE(document) << document.error();
    ASSERT_EQ(lua_cpcall(L, push_deep, &*document), LUA_OK);
}

} // namespace
} // namespace vesk
