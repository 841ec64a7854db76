/*
 * Tests for reading mod setting declarations from parsed JSON: the faults found in one declaration
 * and their exact messages, the values a declaration stores, the settings list with repeated keys,
 * presets checked against declarations, checking and converting given values, keybind text, and
 * the starting values built from saved JSON. Each test is a table of inputs paired with the exact
 * error strings or values expected, so any change to a message in the reading code has to be
 * matched here. The helpers parse text first and turn any parse or declaration error into a test
 * failure.
 */
#include "setting_decl.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vesk {
namespace {

using Errors = std::vector<std::string>;

// Parses text as one JSON document. On a parse failure it records a non-fatal failure that shows
// the text, then returns a default Json so the test keeps running.
Json json(std::string_view text) {
    Expected<Json> document = parse_json_document(text);
    EXPECT_TRUE(document.ok()) << text;
    return document.ok() ? *document : Json();
}

// Reads one declaration at index 0 and expects both a declaration and no errors; the first error,
// if any, is printed. On failure it returns a default SettingDecl so the caller still has a value.
SettingDecl decl_from(std::string_view text) {
    Errors errors;
    auto decl = read_setting_decls(0, json(text), errors);
    EXPECT_TRUE(decl && errors.empty()) << text << (errors.empty() ? "" : ": " + errors[0]);
    return decl ? *decl : SettingDecl{};
}

// Each entry is read alone at index 0. The error list must match in content and order, as the
// two-error cases show: name and description are both reported, and min above max also reports the
// default as out of range. Until the key is valid, the label is "settings[0]"; after that it is
// "setting a".
TEST(SettingDecl, DeclarationFaults) {
    struct Case {
        const char* entry;
        Errors expected; // empty: a declaration is produced
    };
    const Case cases[] = {
        {R"(5)", {"settings[0]: not an object"}},
        {R"({"key":"Volume","name":"V","type":"bool","default":true})",
         {"settings[0]: key must be lower case letters, digits and _"}},
        {R"({"key":"a","type":"bool","default":true})", {"setting a: no name"}},
        {R"({"key":"a","name":"","description":3,"type":"bool","default":true})",
         {"setting a: no name", "setting a: description is not text"}},
        // The type stops the entry; the label keeps its index while the key is bad.
        {R"({"name":"","type":"number","default":1,"min":"x"})",
         {"settings[0]: key must be lower case letters, digits and _", "settings[0]: no name",
          "settings[0]: type must be one of bool, choice, float, int, keybind, string"}},
        {R"({"key":"a","name":"A","type":"bool"})", {"setting a: no default"}},
        {R"({"key":"a","name":"A","type":"bool","default":1})",
         {"setting a: the default is not true or false"}},

        {R"({"key":"a","name":"A","type":"int","default":5})", {}},
        {R"({"key":"a","name":"A","type":"int","default":5.0})",
         {"setting a: the default is not an integer"}},
        {R"({"key":"a","name":"A","type":"int","default":1,"min":1.5,"max":"x"})",
         {"setting a: min is not an integer"}},
        {R"({"key":"a","name":"A","type":"int","default":1,"min":null,"max":null})", {}},
        {R"({"key":"a","name":"A","type":"int","default":2,"min":3,"max":1})",
         {"setting a: min is above max", "setting a: the default is out of range"}},
        {R"({"key":"a","name":"A","type":"int","default":0,"min":1})",
         {"setting a: the default is out of range"}},

        {R"({"key":"a","name":"A","type":"float","default":5})", {}},
        {R"({"key":"a","name":"A","type":"float","default":"5"})",
         {"setting a: the default is not a number"}},
        {R"({"key":"a","name":"A","type":"float","default":1,"max":"2"})",
         {"setting a: max is not a number"}},
        {R"({"key":"a","name":"A","type":"float","default":1,"step":0})",
         {"setting a: step must be a positive number"}},
        {R"({"key":"a","name":"A","type":"float","default":1,"step":-1})",
         {"setting a: step must be a positive number"}},
        {R"({"key":"a","name":"A","type":"float","default":1,"step":0.25,"min":0.5,"max":1.5})", {}},

        {R"({"key":"a","name":"A","type":"choice","default":"x","choices":[{"value":"x","name":"X"}]})",
         {"setting a: a choice needs two choices or more"}},
        {R"({"key":"a","name":"A","type":"choice","default":"x","choices":[{"value":"x"},{"value":"y","name":"Y"}]})",
         {"setting a: each choice is {value, name}, both text"}},
        {R"({"key":"a","name":"A","type":"choice","default":"x","choices":[{"value":"x","name":"1"},{"value":"x","name":"2"},{"value":"x","name":"3"}]})",
         {"setting a: a value twice among the choices"}},
        {R"({"key":"a","name":"A","type":"choice","default":"","choices":[{"value":"","name":"None"},{"value":"y","name":""}]})",
         {}},
        {R"({"key":"a","name":"A","type":"choice","default":"z","choices":[{"value":"x","name":"X"},{"value":"y","name":"Y"}]})",
         {"setting a: the default is not one of the choices"}},

        {R"({"key":"a","name":"A","type":"string","default":3})", {"setting a: the default is not text"}},
        {R"({"key":"a","name":"A","type":"string","default":"","max_length":0})",
         {"setting a: max_length must be a positive integer"}},
        {R"({"key":"a","name":"A","type":"string","default":"","max_length":2.0})",
         {"setting a: max_length must be a positive integer"}},
        {"{\"key\":\"a\",\"name\":\"A\",\"type\":\"string\",\"default\":\"\u00e9\u00e9\u00e9\",\"max_"
         "length\":3}",
         {}},
        {"{\"key\":\"a\",\"name\":\"A\",\"type\":\"string\",\"default\":\"\u00e9\u00e9\u00e9\u00e9\",\"max_"
         "length\":3}",
         {"setting a: the default is longer than max_length"}},

        {R"({"key":"a","name":"A","type":"keybind","default":"ControlLeft, KeyK"})", {}},
        {R"({"key":"a","name":"A","type":"keybind","default":"ControlLeft, KeyK","binds":1})",
         {"setting a: the default has 2 binds, more than 1"}},
        {R"({"key":"a","name":"A","type":"keybind","default":"keya"})",
         {"setting a: the default names no key, button or wheel direction: keya"}},
        {R"({"key":"a","name":"A","type":"keybind","default":"KeyA,KeyA"})",
         {"setting a: the default names one input twice"}},
        {R"({"key":"a","name":"A","type":"keybind","default":""})", {}},
        {R"({"key":"a","name":"A","type":"keybind","default":"","binds":3})",
         {"setting a: binds must be 1 or 2"}},
        {R"({"key":"a","name":"A","type":"keybind","default":5})", {"setting a: the default is not text"}},
    };
    // A declaration must come back exactly when no error is expected, so any fault at all drops
    // the whole entry.
    for (const auto& c : cases) {
        Errors errors;
        auto decl = read_setting_decls(0, json(c.entry), errors);
        EXPECT_EQ(errors, c.expected) << c.entry;
        EXPECT_EQ(decl.has_value(), c.expected.empty()) << c.entry;
    }
}

// Covers what a valid declaration keeps, not what it rejects.
TEST(SettingDecl, StoredValues) {
    SettingDecl as_float = decl_from(R"({"key":"a","name":"A","type":"float","default":5})");
    EXPECT_EQ(as_float.default_value, SettingValue(5.0));

    // Integers past the int64 range are clamped in a declaration.
    SettingDecl huge = decl_from(
        R"({"key":"a","name":"A","type":"int","default":18446744073709551615,"max":18446744073709551615})");
    // 18446744073709551615 is 2^64-1 and does not fit in int64. Both the default and max are
    // clamped to 9223372036854775807.
    EXPECT_EQ(huge.default_value, SettingValue(std::numeric_limits<int64_t>::max()));
    EXPECT_EQ(std::get<IntKind>(huge.kind).max, std::numeric_limits<int64_t>::max());

    SettingDecl keybind =
        decl_from(R"({"key":"a","name":"A","type":"keybind","default":" KeyA ","binds":1,"group":"camera"})");
    // Spaces around the bind are not trimmed in the stored default, though parsing accepts them.
    EXPECT_EQ(keybind.default_value, SettingValue(std::string(" KeyA "))); // kept as written
    EXPECT_EQ(std::get<KeybindKind>(keybind.kind).binds, 1);
    EXPECT_EQ(std::get<KeybindKind>(keybind.kind).group, "camera");
    // A group that is not text raises no error (decl_from would fail the test otherwise) and is
    // read as an empty group.
    EXPECT_EQ(std::get<KeybindKind>(
                  decl_from(R"({"key":"a","name":"A","type":"keybind","default":"","group":1})").kind)
                  .group,
              "");
    EXPECT_STREQ(setting_kind_word(keybind.kind), "keybind");
}

// kept is the number of declarations returned. A manifest with no settings key gives none and no
// error, while an object or null in its place is an error.
TEST(SettingDecl, SettingsList) {
    struct Case {
        const char* manifest;
        Errors expected;
        size_t kept;
    };
    const char* bool_a = R"({"key":"a","name":"A","type":"bool","default":true})";
    const std::string twice = std::string(R"({"settings":[)") + bool_a + "," + bool_a + "]}";
    const std::string thrice = std::string(R"({"settings":[)") + bool_a + "," + bool_a + "," + bool_a + "]}";
    const std::string second_bad = std::string(R"({"settings":[)") + bool_a + ",[]]}";
    // These cases hold c_str pointers into twice, thrice and second_bad, so those strings must
    // outlive the loop. Repeated keys keep every copy and produce one error that names each repeat
    // after the first: two copies give "(a)", three give "(a, a)". A bad second entry drops only
    // that entry, leaving 1.
    const Case cases[] = {
        {"{}", {}, 0},
        {R"({"settings":{}})", {"settings: a list"}, 0},
        {R"({"settings":null})", {"settings: a list"}, 0},
        {twice.c_str(), {"settings: a key twice (a)"}, 2},
        {thrice.c_str(), {"settings: a key twice (a, a)"}, 3},
        {second_bad.c_str(), {"settings[1]: not an object"}, 1},
    };
    for (const auto& c : cases) {
        Errors errors;
        auto [decls, presets] = read_manifest_settings(json(c.manifest), errors);
        EXPECT_EQ(errors, c.expected) << c.manifest;
        EXPECT_EQ(decls.size(), c.kept) << c.manifest;
    }
}

// Presets are checked against these two declarations. Each malformed preset entry gets the same
// indexed message: not an object, an upper-case id, an empty name, or no values. Faulty values are
// reported per key, here in the order loud, speed, volume, and a repeated id gives a single error
// however many times it appears.
TEST(SettingDecl, Presets) {
    const std::vector<SettingDecl> decls = {
        decl_from(R"({"key":"volume","name":"Volume","type":"int","default":5,"min":0,"max":10})"),
        decl_from(R"({"key":"loud","name":"Loud","type":"bool","default":false})"),
    };
    struct Case {
        const char* presets;
        Errors expected;
    };
    const Case cases[] = {
        {R"({})", {"presets: a list"}},
        {R"([{"id":"quiet","name":"Quiet","values":{"volume":1,"loud":false}}])", {}},
        {R"([5, {"id":"Quiet","name":"Q","values":{}}, {"id":"q","name":"","values":{}}, {"id":"q","name":"Q"}])",
         {"presets[0]: {id (a-z, 0-9, _), name, values}", "presets[1]: {id (a-z, 0-9, _), name, values}",
          "presets[2]: {id (a-z, 0-9, _), name, values}", "presets[3]: {id (a-z, 0-9, _), name, values}"}},
        {R"([{"id":"max","name":"Max","values":{"volume":11,"speed":2,"loud":"yes"}}])",
         {"preset max: loud is not true or false", "preset max: speed is not a setting of the mod",
          "preset max: volume is out of range"}},
        {R"([{"id":"p","name":"A","values":{}},{"id":"p","name":"B","values":{}},{"id":"p","name":"C","values":{}}])",
         {"presets: an id twice"}},
    };
    for (const auto& c : cases) {
        Errors errors;
        Json presets = json(c.presets);
        // Only the errors are compared in this loop; the returned presets are dropped.
        read_presets(&presets, decls, errors);
        EXPECT_EQ(errors, c.expected) << c.presets;
    }
    Errors errors;
    // errors is not checked after these last reads; only the returned presets matter.
    Json quiet = json(R"([{"id":"quiet","name":"Quiet","values":{"volume":1}}])");
    auto presets = read_presets(&quiet, decls, errors);
    ASSERT_EQ(presets.size(), 1u);
    // Preset values stay as the JSON given and are not turned into SettingValue.
    EXPECT_EQ(presets[0].values.at("volume"), Json(1)); // kept as written, not converted
    // A null pointer means no presets were given and yields an empty list.
    EXPECT_TRUE(read_presets(nullptr, decls, errors).empty());
}

// check_setting_value returns std::nullopt for an acceptable value, or the problem as a phrase
// without the "setting a" label.
TEST(SettingDecl, CheckAndConvertValues) {
    struct Case {
        const char* decl;
        const char* value;
        std::optional<std::string> problem;
    };
    const char* bounded_int = R"({"key":"a","name":"A","type":"int","default":5,"min":0,"max":10})";
    const char* open_int = R"({"key":"a","name":"A","type":"int","default":5})";
    const char* bounded_float =
        R"({"key":"a","name":"A","type":"float","default":0.5,"min":0,"max":1,"step":0.25})";
    const char* flag = R"({"key":"a","name":"A","type":"bool","default":true})";
    const char* choice =
        R"({"key":"a","name":"A","type":"choice","default":"a","choices":[{"value":"a","name":"A"},{"value":"b","name":"B"}]})";
    const char* short_text = R"({"key":"a","name":"A","type":"string","default":"","max_length":3})";
    const char* one_bind = R"({"key":"a","name":"A","type":"keybind","default":"","binds":1})";
    // An int setting rejects 5.0 and the text "5". The open int accepts 2^64-1 because it has no
    // bounds, and the float accepts 0.3 although the step is 0.25.
    const Case cases[] = {
        {bounded_int, "10", std::nullopt},
        {bounded_int, "11", "is out of range"},
        {bounded_int, "-1", "is out of range"},
        {bounded_int, "5.0", "is not an integer"},
        {bounded_int, "\"5\"", "is not an integer"},
        {open_int, "18446744073709551615", std::nullopt},
        {bounded_float, "1", std::nullopt},
        {bounded_float, "0.3", std::nullopt}, // the step is not checked
        {bounded_float, "1.5", "is out of range"},
        {bounded_float, "true", "is not a number"},
        {flag, "1", "is not true or false"},
        {flag, "false", std::nullopt},
        {choice, "\"b\"", std::nullopt},
        {choice, "\"B\"", "is not one of the choices"},
        {choice, "null", "is not one of the choices"},
        {short_text, "\"abc\"", std::nullopt},
        {short_text, "\"abcd\"", "is longer than max_length"},
        {short_text, "[]", "is not text"},
        {one_bind, "\"MouseLeft\"", std::nullopt},
        {one_bind, "\"KeyA KeyB\"", "has 2 binds, more than 1"},
        {one_bind, "3", "is not text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_setting_value(decl_from(c.decl), json(c.value)), c.problem)
            << c.decl << " " << c.value;

    struct Conversion {
        const char* decl;
        const char* value;
        SettingValue expected;
    };
    // Conversion does not check. A value of the wrong type gives that kind's empty value: "yes"
    // for a bool gives false, 5 for text gives an empty string. An int too large for int64 gives
    // 0, unlike a declaration's default, which is clamped.
    const Conversion conversions[] = {
        {open_int, "18446744073709551615", SettingValue(int64_t{0})}, // too large: 0
        {open_int, "-7", SettingValue(int64_t{-7})},
        {bounded_float, "1", SettingValue(1.0)},
        {flag, "\"yes\"", SettingValue(false)},
        {choice, "\"b\"", SettingValue(std::string("b"))},
        {short_text, "5", SettingValue(std::string())},
    };
    for (const auto& c : conversions)
        EXPECT_EQ(setting_value_from_json(decl_from(c.decl), json(c.value)), c.expected)
            << c.decl << " " << c.value;
}

// parse_keybind(text, binds) returns std::nullopt or the problem. Commas and any Unicode white
// space separate names, and empty pieces are skipped, so "KeyA,,KeyB" is two binds. Names are case
// sensitive, and unknown ones are listed in order with their repeats. Other characters such as ";"
// or "é" stay inside the name. With a repeated input and too many binds ("KeyA KeyA KeyB KeyC",
// limit 2), the repeat is what gets reported.
TEST(SettingDecl, Keybinds) {
    struct Case {
        const char* text;
        int binds;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"", 1, std::nullopt},
        {" , ,\t\n", 1, std::nullopt},
        {"KeyA,,KeyB", 2, std::nullopt},
        {"ControlLeft\tKeyK", 2, std::nullopt},
        {"ControlLeft\u3000KeyK", 2, std::nullopt}, // any Unicode white space separates
        {"WheelUp\u00a0MouseBack", 2, std::nullopt},
        {"ControlLeft KeyK", 1, "has 2 binds, more than 1"},
        {"KeyA KeyB KeyC", 2, "has 3 binds, more than 2"},
        {"KeyA KeyA KeyB KeyC", 2, "names one input twice"},
        {"Fn, KeyA, keya, Fn", 2, "names no key, button or wheel direction: Fn, keya, Fn"},
        {"KeyA\u00e9", 2, "names no key, button or wheel direction: KeyA\u00e9"},
        {"KeyA;KeyB", 2, "names no key, button or wheel direction: KeyA;KeyB"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_keybind(c.text, c.binds), c.problem) << c.text;
}

// Given values that fail the check fall back to the default and add a warning, in declaration
// order. Keys with no declaration are skipped without a warning, and a declaration with no given
// value (speed) takes its default.
TEST(SettingDecl, InitialValues) {
    const std::vector<SettingDecl> decls = {
        decl_from(R"({"key":"volume","name":"Volume","type":"int","default":5,"min":0,"max":10})"),
        decl_from(
            R"({"key":"mode","name":"Mode","type":"choice","default":"a","choices":[{"value":"a","name":"A"},{"value":"b","name":"B"}]})"),
        decl_from(R"({"key":"label","name":"Label","type":"string","default":"hi"})"),
        decl_from(R"({"key":"speed","name":"Speed","type":"float","default":1.5})"),
    };
    // volume 11 is above max 10 and mode 3 is not one of the choices, so both use their defaults.
    // label "yo" is kept, and unknown is dropped.
    JsonObject given = {{"volume", 11}, {"mode", 3}, {"label", "yo"}, {"unknown", true}};
    InitialSettings initial = initial_setting_values(decls, given);
    const SettingValues expected = {
        {"volume", int64_t{5}}, {"mode", std::string("a")}, {"label", std::string("yo")}, {"speed", 1.5}};
    EXPECT_EQ(initial.values, expected);
    EXPECT_EQ(initial.warnings, (Errors{"setting volume is out of range: using the default",
                                        "setting mode is not one of the choices: using the default"}));
}

} // namespace
} // namespace vesk
