// Mod settings through the shared library: the settings JSON of a real load,
// changes sent with vesk_set_setting, the "setting" event in script mods and
// vesk.setting reading the changed value.
#include "mods_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The host supports only game.tick, so needs-missing, whose manifest needs port.missing, is
// refused but still appears in the settings list.
const char* kBinding = R"json({"game": "toy", "hooks": [
    {"id": "game.tick", "signature": "void()"},
    {"id": "port.missing", "signature": "void()"}
]})json";

// Three setting types (a ranged float, a bool with a description, a string) plus one preset.
const char* kMenuSettings = R"("settings": [
    {"key": "volume", "name": "Volume", "type": "float", "default": 0.5, "min": 0, "max": 1},
    {"key": "mute", "name": "Mute", "description": "No sound at all", "type": "bool", "default": false},
    {"key": "greeting", "name": "Greeting", "type": "string", "default": "hello"}
], "presets": [{"id": "quiet", "name": "Quiet", "values": {"volume": 0}}])";

// Logs every "setting" event: the key, the value's type, the value, and what
// vesk.setting reads for the key while the handler runs.
const char* kEchoScript = R"(
    vesk.on("setting", function(key, value)
        vesk.log("setting", key, type(value), value, vesk.setting(key))
    end)
)";

// menu gets volume 0.25, and greeting gets 5, which is not a string. kMenuObject shows greeting
// keeping its default "hello". needs-missing's level 3 is stored even though the mod is refused.
// absent, broken and off never appear in the settings JSON.
const char* kPlugins = R"({"mods": [
    {"id": "menu", "enabled": true, "settings": {"volume": 0.25, "greeting": 5}},
    {"id": "needs-missing", "enabled": true, "settings": {"level": 3}},
    {"id": "absent", "enabled": true},
    {"id": "broken", "enabled": true},
    {"id": "off", "enabled": false}
]})";

// The compact settings JSON with its keys in alphabetical order. Fields the manifest leaves out
// (step, max_length) show as null, and min and max are printed as floats.
const std::string kMenuObject =
    R"({"id":"menu","loaded":true,"name":"menu","presets":[{"id":"quiet","name":"Quiet","values":{"volume":0}}],)"
    R"("settings":[)"
    R"({"default":0.5,"key":"volume","max":1.0,"min":0.0,"name":"Volume","step":null,"type":"float","value":0.25},)"
    R"({"default":false,"description":"No sound at all","key":"mute","name":"Mute","type":"bool","value":false},)"
    R"({"default":"hello","key":"greeting","max_length":null,"name":"Greeting","type":"string","value":"hello"}],)"
    R"("version":"1.0.0"})";

// The refused mod is listed with loaded false. Its value 3 comes from plugins.json, not from the
// default of 1.
const std::string kRefusedObject =
    R"({"id":"needs-missing","loaded":false,"name":"needs-missing","presets":[],"settings":[)"
    R"({"default":1,"key":"level","max":null,"min":null,"name":"Level","type":"int","value":3}],)"
    R"("version":"1.0.0"})";

class Settings : public test::ModsFixture {
  protected:
    Settings() : ModsFixture(kBinding) {
        host.support_everything = false;
        host.supported = {"game.tick"};
    }

    // Four mod folders. "absent" has none.
    void SetUp() override {
        mods.script_mod("menu", {{"main.luau", kEchoScript}}, kMenuSettings);
        mods.script_mod("needs-missing", {{"main.luau", kEchoScript}},
                        R"("hooks": ["port.missing"], "settings": [
                            {"key": "level", "name": "Level", "type": "int", "default": 1}])");
        // broken has only a manifest; the tests check that it never appears in the settings list.
        mods.raw_mod("broken", R"({"format": 2, "id": "broken"})");
        mods.script_mod("off", {{"main.luau", ""}}, R"("settings": [
                            {"key": "on", "name": "On", "type": "bool", "default": true}])");
        ASSERT_EQ(vesk_create(kBinding, &host.host, test::patient_limits(), loader.out()), VESK_OK)
            << vesk_last_error();
    }

    // Unlike ScriptMods, records are cleared after the load, so tests see only the logs that their
    // own setting changes cause.
    void load(const std::string& plugins = kPlugins) {
        ASSERT_EQ(vesk_load(loader.get(), mods.path(), plugins.c_str()), VESK_OK) << vesk_last_error();
        host.clear_records();
    }

    // The library returns the text through the out-parameter, and take_string takes ownership of
    // it.
    std::string settings_json() {
        char* text = nullptr;
        EXPECT_EQ(vesk_settings_json(loader.get(), &text), VESK_OK) << vesk_last_error();
        return test::take_string(text);
    }

    std::vector<std::string> logs_of(const std::string& source) { return host.messages_of(source); }
};

TEST_F(Settings, ListsRunningAndRefusedModsOncePerLoad) {
    load();
    const std::string expected = R"({"mods":[)" + kMenuObject + "," + kRefusedObject + "]}";
    EXPECT_EQ(settings_json(), expected);
    // A change lasts until the next load, which starts again from plugins.json.
    ASSERT_EQ(vesk_set_setting(loader.get(), "menu", "volume", "1"), VESK_OK) << vesk_last_error();
    load();
    EXPECT_EQ(settings_json(), expected);
    // With no mods listed, the settings list is empty.
    load(R"({"mods": []})");
    EXPECT_EQ(settings_json(), R"({"mods":[]})");
}

TEST_F(Settings, ChangesReachTheRunningScriptMod) {
    load();
    struct Case {
        const char *key, *value, *logged;
    };
    // Each change fires one "setting" event. Its value arrives with a Lua type matching the
    // setting, and vesk.setting already returns the new value inside the handler.
    const Case cases[] = {
        {"volume", "0.75", "setting volume number 0.75 0.75"},
        {"volume", "1", "setting volume number 1 1"},
        {"mute", "true", "setting mute boolean true true"},
        {"greeting", "\"hi there\"", "setting greeting string hi there hi there"},
    };
    for (const Case& c : cases) {
        host.clear_records();
        ASSERT_EQ(vesk_set_setting(loader.get(), "menu", c.key, c.value), VESK_OK) << vesk_last_error();
        EXPECT_EQ(logs_of("menu"), std::vector<std::string>{c.logged}) << c.key;
    }
    // The float setting set to "1" is stored and shown as 1.0.
    EXPECT_NE(settings_json().find(R"("key":"volume","max":1.0,"min":0.0,"name":"Volume","step":null,)"
                                   R"("type":"float","value":1.0})"),
              std::string::npos)
        << settings_json();

    // The refused mod's value is stored and shown; it runs no handler.
    host.clear_records();
    // A refused mod accepts the change, but it has no running script, so nothing is logged.
    ASSERT_EQ(vesk_set_setting(loader.get(), "needs-missing", "level", "5"), VESK_OK) << vesk_last_error();
    EXPECT_TRUE(host.logs.empty());
    EXPECT_NE(settings_json().find(R"("name":"Level","type":"int","value":5})"), std::string::npos);
}

TEST_F(Settings, RefusalsReturnMinusOneWithTheReason) {
    // Before the first load the list is empty.
    EXPECT_EQ(vesk_set_setting(loader.get(), "menu", "volume", "1"), VESK_ERR_ARGUMENT);
    EXPECT_STREQ(vesk_last_error(), R"(no mod "menu" in the list)");
    load();
    const std::string before = settings_json();
    struct Case {
        const char *mod, *key, *value, *error;
    };
    // volume 2 is above its max of 1. "yes" is not a bool. off is disabled and broken is never
    // listed, so both count as absent. 1e400 overflows while the value is parsed as JSON.
    const Case cases[] = {
        {"menu", "volume", "2", "setting volume of menu: the value is out of range"},
        {"menu", "mute", "\"yes\"", "setting mute of menu: the value is not true or false"},
        {"menu", "speed", "1", R"(mod menu has no setting "speed")"},
        {"absent", "volume", "1", R"(no mod "absent" in the list)"},
        {"off", "on", "false", R"(no mod "off" in the list)"},
        {"broken", "on", "false", R"(no mod "broken" in the list)"},
        {"menu", "volume", "1e400", "the value is not JSON: number overflow parsing '1e400'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vesk_set_setting(loader.get(), c.mod, c.key, c.value), VESK_ERR_ARGUMENT) << c.value;
        EXPECT_STREQ(vesk_last_error(), c.error);
    }
    // A refused change fires no event and leaves the stored values as they were.
    EXPECT_TRUE(host.logs.empty());
    EXPECT_EQ(settings_json(), before);
}

// The same id listed twice: the first listing stops at its first run, the
// second runs. The change must reach the one that runs.
TEST_F(Settings, AnIdListedTwiceGetsTheChangeInTheListingThatRuns) {
    // The first listing sets crash, so its first run errors and stops. The second listing runs
    // with crash at its default of false, and that running listing is the one that receives the
    // change to level.
    mods.script_mod("twice", {{"main.luau", std::string(R"(
        if vesk.setting("crash") then error("asked to stop") end
    )") + kEchoScript}},
                    R"("settings": [{"key": "crash", "name": "Crash", "type": "bool", "default": false},
                                    {"key": "level", "name": "Level", "type": "int", "default": 1}])");
    load(R"({"mods": [{"id": "twice", "enabled": true, "settings": {"crash": true}},
                      {"id": "twice", "enabled": true}]})");
    ASSERT_EQ(vesk_set_setting(loader.get(), "twice", "level", "6"), VESK_OK) << vesk_last_error();
    EXPECT_EQ(logs_of("twice"), std::vector<std::string>{"setting level number 6 6"});
    std::string json = settings_json();
    EXPECT_NE(json.find(R"("id":"twice","loaded":false)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("id":"twice","loaded":true)"), std::string::npos) << json;
}

} // namespace
