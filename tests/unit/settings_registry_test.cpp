// The settings registry over a Runtime with a toy binding and a host that
// records its log: registration and attachment, the settings JSON as whole
// texts, every refusal of a change, and changes reaching running script mods.
#include "settings_registry.hpp"

#include "compile.hpp"
#include "host.hpp"
#include "manifest.hpp"
#include "mod_list.hpp"
#include "mod_call.hpp"
#include "modctx.hpp"
#include "sandbox.hpp"
#include "shared.hpp"
#include "test_host.hpp"
#include "vesk/settings_api.hpp"

#include <gtest/gtest.h>
#include <lua.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk {
namespace {

using test::TempDir;

// Every kind of setting, limits present and absent, a description on one,
// presets written with integers where floats are declared.
constexpr const char* kEveryKind = R"json({
  "format": 2, "id": "every-kind", "name": "Café \"meter\"", "version": "1.2.3-beta",
  "games": {"toy": ["ntsc"]}, "type": "script", "api": "1.3", "scripts": ["main.luau"],
  "settings": [
    {"key": "show", "name": "Show", "description": "Show the meter", "type": "bool", "default": true},
    {"key": "count", "name": "Count", "type": "int", "default": 3, "min": 1, "max": 9},
    {"key": "free", "name": "Free", "type": "int", "default": -2, "min": null},
    {"key": "speed", "name": "Speed", "type": "float", "default": 5, "min": 0.5, "max": 10, "step": 0.25},
    {"key": "scale", "name": "Scale", "type": "float", "default": 1.5},
    {"key": "mode", "name": "Mode", "type": "choice", "default": "b",
     "choices": [{"value": "b", "name": "Bee"}, {"value": "a", "name": "Ay"}]},
    {"key": "label", "name": "Label", "type": "string", "default": "hi", "max_length": 4},
    {"key": "note", "name": "Note", "type": "string", "default": ""},
    {"key": "jump", "name": "Jump", "type": "keybind", "default": "KeyJ", "binds": 1, "group": "moves"},
    {"key": "menu", "name": "Menu", "type": "keybind", "default": "ControlLeft, KeyM"},
    {"key": "2", "name": "Two", "type": "int", "default": 2}
  ],
  "presets": [
    {"id": "fast", "name": "Fast", "values": {"speed": 8, "count": 9}},
    {"id": "slow", "name": "Slow", "values": {"speed": 0.5}}
  ]
})json";

// The every-kind mod as plugins.json sets it up: count, speed and label
// chosen, a wrong value for show (the default stays), an unknown key.
constexpr const char* kEveryKindChosen =
    R"({"count": 7, "speed": 2, "label": "yo", "show": "yes", "zzz": 1})";

// The settings as the JSON writes them for kEveryKindChosen. Records keep manifest order, while
// each object's keys come out sorted by name. Float values always carry a fraction, so default 5
// becomes 5.0. Absent or null limits, step and max_length are written as null, and a missing group
// as "". show keeps its default because "yes" is not a bool, zzz is dropped, and menu, which
// declares no binds, is written with 2.
const std::string kEveryKindSettings =
    R"([{"default":true,"description":"Show the meter","key":"show","name":"Show","type":"bool","value":true},)"
    R"({"default":3,"key":"count","max":9,"min":1,"name":"Count","type":"int","value":7},)"
    R"({"default":-2,"key":"free","max":null,"min":null,"name":"Free","type":"int","value":-2},)"
    R"({"default":5.0,"key":"speed","max":10.0,"min":0.5,"name":"Speed","step":0.25,"type":"float","value":2.0},)"
    R"({"default":1.5,"key":"scale","max":null,"min":null,"name":"Scale","step":null,"type":"float","value":1.5},)"
    R"({"choices":[{"name":"Bee","value":"b"},{"name":"Ay","value":"a"}],"default":"b","key":"mode",)"
    R"("name":"Mode","type":"choice","value":"b"},)"
    R"({"default":"hi","key":"label","max_length":4,"name":"Label","type":"string","value":"yo"},)"
    R"({"default":"","key":"note","max_length":null,"name":"Note","type":"string","value":""},)"
    R"({"binds":1,"default":"KeyJ","group":"moves","key":"jump","name":"Jump","type":"keybind","value":"KeyJ"},)"
    R"({"binds":2,"default":"ControlLeft, KeyM","group":"","key":"menu","name":"Menu","type":"keybind",)"
    R"("value":"ControlLeft, KeyM"},)"
    R"({"default":2,"key":"2","max":null,"min":null,"name":"Two","type":"int","value":2}])";

// Preset values come out with sorted keys (count before speed) and keep their numbers as the
// manifest wrote them, so speed stays 8 and does not become 8.0 as a setting value would.
const std::string kEveryKindPresets =
    R"([{"id":"fast","name":"Fast","values":{"count":9,"speed":8}},{"id":"slow","name":"Slow","values":{"speed":0.5}}])";

// The whole every-kind record, with its top-level keys in sorted order. loaded is the only part
// that varies, so the tests can compare complete texts before attachment, after it and after a
// failure.
std::string every_kind_object(bool loaded) {
    return R"({"id":"every-kind","loaded":)" + std::string(loaded ? "true" : "false") +
           R"(,"name":"Café \"meter\"","presets":)" + kEveryKindPresets + R"(,"settings":)" +
           kEveryKindSettings + R"(,"version":"1.2.3-beta"})";
}

// A minimal script manifest with one int setting, level, defaulting to 1. The id is spliced in
// unescaped, so it must be a plain word that is safe inside a JSON string.
std::string plain_manifest(const std::string& id) {
    return R"({"format": 2, "id": ")" + id +
           R"(", "name": "Plain", "version": "0.1.0", "games": {"toy": ["ntsc"]},
               "type": "script", "api": "1.3", "scripts": ["main.luau"],
               "settings": [{"key": "level", "name": "Level", "type": "int", "default": 1}]})";
}

// Parses and then validates a manifest text. Either failure throws, so a malformed test manifest
// stops the test instead of yielding an empty manifest.
std::shared_ptr<const ModManifest> manifest_of(const std::string& text) {
    auto json = parse_json_document(text);
    if (!json) throw std::runtime_error(json.error());
    auto manifest = manifest_mod(read_manifest(*json, std::nullopt));
    if (!manifest) throw std::runtime_error("the test manifest is refused");
    return manifest;
}

// A plugins.json entry, enabled, whose settings object holds the chosen values. The default "{}"
// chooses none, so every setting starts at its default.
PluginEntry entry_of(const std::string& id, const std::string& settings = "{}") {
    PluginEntry entry;
    entry.id = id;
    entry.enabled = true;
    entry.settings = parse_json_document(settings)->get<std::map<std::string, Json>>();
    return entry;
}

// One Runtime per test. Log messages from the host are appended to logs, and script states are
// kept in states until the fixture is destroyed.
class SettingsRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The binding only has to parse. One hook with a void() signature is enough for a Runtime
        // to be built.
        auto binding = read_binding(
            R"json({"game": "toy", "hooks": [{"id": "player.update", "signature": "void()"}]})json");
        ASSERT_TRUE(binding) << binding.error();
        VeskHost host{};
        host.size = sizeof(VeskHost);
        // The log callback gets this pointer back. Each message is stored as "source: message" and
        // the level is dropped; that is the form the tests compare, e.g. "every-kind: count number
        // 7 7".
        host.user = &logs;
        host.log = [](void* user, uint8_t, const char* source, const char* message) {
            static_cast<std::vector<std::string>*>(user)->push_back(std::string(source) + ": " + message);
        };
        auto adapter = std::make_shared<const Host>(
            make_port_identity("toy", "ntsc", "linux", "toy-port"), copy_host_struct(host), true);
        runtime = std::make_shared<Runtime>(std::move(*binding), adapter, RuntimeLimits{});
    }

    // Adds only a registry record, as a plugins.json listing does. No context exists yet, so the
    // record stays unattached and not loaded until attach_mod_settings is called.
    void add(const std::string& manifest, const PluginEntry& entry) {
        register_mod_settings(runtime->settings, *manifest_of(manifest), entry);
    }

    // A mod context as the loader makes one, with the starting values, listed
    // in the runtime but running no script.
    std::shared_ptr<ModContext> context_of(const std::string& manifest, const PluginEntry& entry) {
        // owner is the context's index in runtime->mods, read before the push. A record attached
        // with this owner therefore finds this very context.
        auto context = std::make_shared<ModContext>();
        auto parsed = manifest_of(manifest);
        // The starting values are the manifest defaults, overridden by the entry's valid choices.
        // This map is the one the registry later shares on attachment.
        context->id = parsed->id;
        *context->settings = initial_setting_values(parsed->settings, entry.settings).values;
        context->owner = runtime->mods.size();
        context->budget = make_script_budget(*runtime);
        runtime->mods.push_back(context);
        return context;
    }

    // A running script mod: the context, then its sandbox with `settings_api`
    // (holding vesk.setting) beside the script table, then the source's first
    // run, then the attachment, in the loader's order.
    std::shared_ptr<ModContext> start_script(const std::string& manifest, const PluginEntry& entry,
                                             const std::string& source) {
        // The context and its folder exist before the sandbox is built, and settings_api is a
        // global before the chunk runs. The attachment comes last, after the first run.
        auto context = context_of(manifest, entry);
        // Each listing gets its own folder under its id and owner index, so two listings of one id
        // do not share a folder.
        context->folder = folder.path() / context->id / std::to_string(context->owner);
        std::filesystem::create_directories(context->folder);
        auto built = build_sandbox(runtime, context);
        if (!built) throw std::runtime_error(built.error());
        lua_State* environment = (*built)->environment;
        lua_newtable(environment);
        register_setting(environment);
        lua_setglobal(environment, "settings_api");
        // The chunk name is what Lua errors cite, as in the "main.luau:4" of the argument-error
        // cases below.
        auto chunk = compile_script(**built, source, "@main.luau");
        if (!chunk) throw std::runtime_error(chunk.error());
        // Runs the script's top level with no arguments. ran is how many results it left on the
        // stack; the next line pops them to keep the stack balanced.
        auto ran = call_mod_function(*runtime, *context, *chunk, [](lua_State*) { return 0; });
        if (!ran) throw std::runtime_error(ran.error());
        lua_pop(context->lua, *ran);
        // Marks the first run as over, as the loader does once it has run.
        context->loading = false;
        // The ScriptState is kept so the sandbox stays alive; states.back() is also reused to
        // compile probe chunks.
        states.push_back(std::move(*built));
        attach_mod_settings(runtime->settings, context->id, context->settings, context->owner);
        return context;
    }

    // The complete settings JSON text of the runtime, which several tests compare whole.
    std::string json() const { return settings_json(*runtime); }

    // The "value" the settings JSON writes for one key of the first record.
    std::string written_value(const std::string& key) const {
        // Reads only the first mod record. The value comes back as JSON text, so strings keep
        // their quotes and floats their fraction, e.g. "\"a\"" or "7.0".
        const Json document = Json::parse(json());
        for (const Json& setting : document["mods"][0]["settings"])
            if (setting["key"] == key) return setting["value"].dump();
        // A missing key gives a text that no JSON value can equal, so the comparison fails visibly
        // instead of throwing.
        return "(no setting " + key + ")";
    }

    // Declared first among the members, so it is destroyed last and outlives the runtime whose
    // host holds a pointer to it.
    std::vector<std::string> logs;
    TempDir folder;
    std::shared_ptr<Runtime> runtime;
    std::vector<std::unique_ptr<ScriptState>> states; // after runtime: closed first
};

// Logs every "setting" event with the value's type, and what vesk.setting
// reads for the key while the handler runs.
constexpr const char* kEchoScript = R"(
    vesk.on("setting", function(key, value)
        vesk.log(key, type(value), tostring(value), tostring(settings_api.setting(key)))
    end)
)";

// A record is loaded only while it is attached to an existing context that has not failed. The
// comparisons walk every-kind through unattached, attached and failed; plain stays unattached
// throughout.
TEST_F(SettingsRegistryTest, SettingsJsonWritesEveryKindAndTheLoadedState) {
    add(kEveryKind, entry_of("every-kind", kEveryKindChosen));
    add(plain_manifest("plain"), entry_of("plain"));
    // Builds the full text with only every-kind's loaded flag varying. plain keeps its default
    // level 1 and has no presets.
    auto whole = [](bool every_loaded) {
        return R"({"mods":[)" + every_kind_object(every_loaded) +
               R"(,{"id":"plain","loaded":false,"name":"Plain","presets":[],"settings":[)"
               R"({"default":1,"key":"level","max":null,"min":null,"name":"Level","type":"int","value":1}],)"
               R"("version":"0.1.0"}]})";
    };
    EXPECT_EQ(json(), whole(false));

    // This context's owner is 0, its index in runtime->mods, so attaching with it links the record
    // to a live context.
    auto every = context_of(kEveryKind, entry_of("every-kind", kEveryKindChosen));
    attach_mod_settings(runtime->settings, "every-kind", every->settings, every->owner);
    EXPECT_EQ(json(), whole(true));

    // After the failure the text is the same as before attachment.
    fail_mod(*runtime, *every, "broken");
    EXPECT_EQ(json(), whole(false));

    // A record whose mod index names no context is not loaded either.
    attach_mod_settings(runtime->settings, "plain", std::make_shared<SettingValues>(), 7);
    EXPECT_EQ(Json::parse(json())["mods"][1]["loaded"], false);
}

// An empty registry still writes the mods array. A record added from an entry holds the chosen
// level 4 even before it is attached.
TEST_F(SettingsRegistryTest, EmptyRegistryAndMissingValues) {
    EXPECT_EQ(json(), R"({"mods":[]})");
    add(plain_manifest("plain"), entry_of("plain", R"({"level": 4})"));
    EXPECT_EQ(written_value("level"), "4");
    // A map without the key (never the loader's, but a plug-in's change of
    // the map is not checked) falls back to the default.
    attach_mod_settings(runtime->settings, "plain", std::make_shared<SettingValues>(), 0);
    EXPECT_EQ(written_value("level"), "1");
}

// Attachment matches records by id in registry order and takes the first one not yet attached. The
// second "a" call therefore lands on record 2, not on record 0 again. An id with no free record,
// or with no record at all, is ignored, and no record is added.
TEST_F(SettingsRegistryTest, AttachingTakesTheFirstUnattachedRecordOfTheId) {
    add(plain_manifest("a"), entry_of("a", R"({"level": 2})"));
    add(plain_manifest("b"), entry_of("b"));
    add(plain_manifest("a"), entry_of("a", R"({"level": 3})"));
    // The pointer comparisons below show that attachment stores these very maps in the records.
    auto first = std::make_shared<SettingValues>(SettingValues{{"level", int64_t{2}}});
    auto second = std::make_shared<SettingValues>(SettingValues{{"level", int64_t{3}}});

    attach_mod_settings(runtime->settings, "a", first, 4);
    attach_mod_settings(runtime->settings, "a", second, 6);
    attach_mod_settings(runtime->settings, "a", std::make_shared<SettingValues>(), 8); // none left
    attach_mod_settings(runtime->settings, "ghost", std::make_shared<SettingValues>(), 9);

    const SettingsRegistry& registry = runtime->settings;
    // Still three records: neither the extra "a" attachment nor the ghost id created one.
    ASSERT_EQ(registry.size(), 3u);
    EXPECT_TRUE(registry[0].attached);
    EXPECT_EQ(registry[0].owner, 4u);
    EXPECT_EQ(registry[0].values, first);
    // b was never attached, yet a change below still reaches its own values.
    EXPECT_FALSE(registry[1].attached);
    EXPECT_TRUE(registry[2].attached);
    EXPECT_EQ(registry[2].owner, 6u);
    EXPECT_EQ(registry[2].values, second);
    // The record also carries the manifest's version and name.
    EXPECT_EQ(registry[0].version, "0.1.0");
    EXPECT_EQ(registry[0].name, "Plain");

    // The shared map: a change through the registry is the mod's value.
    ASSERT_TRUE(set_setting(*runtime, "b", "level", "5"));
    // A change to "a" is applied to every record of that id, so both attached maps read 9.
    ASSERT_TRUE(set_setting(*runtime, "a", "level", "9"));
    EXPECT_EQ(first->at("level"), SettingValue(int64_t{9}));
    EXPECT_EQ(second->at("level"), SettingValue(int64_t{9}));
    EXPECT_EQ(registry[1].values->at("level"), SettingValue(int64_t{5}));
}

// Each refusal returns its error text and leaves the settings JSON unchanged. The value text is
// parsed as JSON before the mod or key is looked up, so a malformed value for an unknown mod
// reports the parse error.
TEST_F(SettingsRegistryTest, RefusalsNameTheFaultAndChangeNothing) {
    add(kEveryKind, entry_of("every-kind", kEveryKindChosen));
    const std::string before = json();
    struct Case {
        const char *mod, *key, *value, *expected;
    };
    // max_length counts characters, not bytes: "héllo" has 5 characters and is refused against 4,
    // while "héhé", 6 bytes but 4 characters, is stored in the next test. A byte order mark at the
    // very start gets its own message; one after a space falls under the generic parse error. "1"
    // is not taken as true, 7.0 is not an integer, and ids match case-sensitively.
    const Case cases[] = {
        {"every-kind", "show", "yes",
         "the value is not JSON: parse error at line 1, column 1: syntax error while parsing value - invalid "
         "literal; last read: 'y'"},
        {"every-kind", "show", "",
         "the value is not JSON: parse error at line 1, column 1: syntax error while parsing value - "
         "unexpected "
         "end of input; expected '[', '{', or a literal"},
        // A byte order mark is no part of a value.
        {"every-kind", "show", "\xEF\xBB\xBFtrue",
         "the value is not JSON: a byte order mark (U+FEFF) at line 1, column 1"},
        {"every-kind", "show", " \xEF\xBB\xBFtrue", nullptr},
        {"every-kind", "speed", "1e400", "the value is not JSON: number overflow parsing '1e400'"},
        // The value is read before the mod is looked up.
        {"ghost", "show", "[", nullptr},
        {"ghost", "nope", "true", R"(no mod "ghost" in the list)"},
        {"Every-Kind", "show", "true", R"(no mod "Every-Kind" in the list)"},
        {"every-kind", "nope", "true", R"(mod every-kind has no setting "nope")"},
        {"every-kind", "show", "1", "setting show of every-kind: the value is not true or false"},
        {"every-kind", "count", "10", "setting count of every-kind: the value is out of range"},
        {"every-kind", "count", "7.0", "setting count of every-kind: the value is not an integer"},
        {"every-kind", "speed", "\"7\"", "setting speed of every-kind: the value is not a number"},
        {"every-kind", "mode", "\"c\"", "setting mode of every-kind: the value is not one of the choices"},
        {"every-kind", "label", "\"héllo\"",
         "setting label of every-kind: the value is longer than max_length"},
        {"every-kind", "jump", "\"KeyJ, KeyK\"",
         "setting jump of every-kind: the value has 2 binds, more than 1"},
    };
    // When expected is null, only the common prefix of JSON parse errors is checked.
    for (const Case& c : cases) {
        Status changed = set_setting(*runtime, c.mod, c.key, c.value);
        ASSERT_FALSE(changed) << c.value;
        if (c.expected)
            EXPECT_EQ(changed.error(), c.expected);
        else
            EXPECT_TRUE(changed.error().starts_with("the value is not JSON: ")) << changed.error();
    }
    // The whole text is compared once after all the cases, so a partial change left by any one of
    // them would show here.
    EXPECT_EQ(json(), before);
}

// No context is attached, so no mod is notified; each accepted change is only stored and written.
// The cases run in order, so each read sees the writes before it.
TEST_F(SettingsRegistryTest, ChangesAreStoredByKindWhileTheModIsNotRunning) {
    add(kEveryKind, entry_of("every-kind", kEveryKindChosen));
    struct Case {
        const char *key, *value, *written;
    };
    // An int accepts the int64 minimum. Floats are written with a fraction or an exponent: 7
    // becomes 7.0, and -1e300 is dumped as -1e+300. Whitespace around the JSON value is ignored.
    // An empty keybind is accepted for jump, which allows 1 bind, and a keybind text is stored as
    // given, with no space added after the comma.
    const Case cases[] = {
        {"show", "false", "false"},
        {"count", "9", "9"},
        {"free", "-9223372036854775808", "-9223372036854775808"},
        // Floats keep a fraction; integers given to a float setting become floats.
        {"speed", "7", "7.0"},
        {"speed", "2.5e0", "2.5"},
        {"scale", "-1e300", "-1e+300"},
        {"mode", " \"a\"\n", "\"a\""},
        {"label", "\"héhé\"", "\"héhé\""},
        {"note", "\"\"", "\"\""},
        {"jump", "\"\"", "\"\""},
        {"menu", "\"MouseLeft,KeyA\"", "\"MouseLeft,KeyA\""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(set_setting(*runtime, "every-kind", c.key, c.value)) << c.key << " " << c.value;
        EXPECT_EQ(written_value(c.key), c.written) << c.key << " " << c.value;
    }
    // The stored values keep their kinds: speed holds the double 2.5 and count the int64 9.
    EXPECT_EQ(runtime->settings[0].values->at("speed"), SettingValue(2.5));
    EXPECT_EQ(runtime->settings[0].values->at("count"), SettingValue(int64_t{9}));
    // No log lines, because no script received an event.
    EXPECT_TRUE(logs.empty());
}

// The handler logs the new value and what settings_api.setting reads while it runs; the two agree,
// so the value is stored before the event is sent.
TEST_F(SettingsRegistryTest, ScriptHandlersReceiveTheKeyAndTheNewValue) {
    add(kEveryKind, entry_of("every-kind", kEveryKindChosen));
    start_script(kEveryKind, entry_of("every-kind", kEveryKindChosen), kEchoScript);
    struct Case {
        const char *key, *value, *logged;
    };
    // A whole-number float prints without a fraction, so speed 7 logs "7". The key "2" reaches the
    // handler as the string "2".
    const Case cases[] = {
        {"count", "7", "every-kind: count number 7 7"},
        {"speed", "7", "every-kind: speed number 7 7"},
        {"scale", "0.125", "every-kind: scale number 0.125 0.125"},
        {"show", "false", "every-kind: show boolean false false"},
        {"mode", "\"a\"", "every-kind: mode string a a"},
        {"2", "12", "every-kind: 2 number 12 12"},
    };
    for (const Case& c : cases) {
        logs.clear();
        ASSERT_TRUE(set_setting(*runtime, "every-kind", c.key, c.value)) << c.key;
        EXPECT_EQ(logs, std::vector<std::string>{c.logged}) << c.key;
    }
    // 99 is above count's max of 9. The refused change sends no event.
    logs.clear();
    ASSERT_FALSE(set_setting(*runtime, "every-kind", "count", "99"));
    EXPECT_TRUE(logs.empty());
}

// The handler's error stops the mod, yet the change that triggered it is already stored (level 3),
// and loaded turns false.
TEST_F(SettingsRegistryTest, AFailingHandlerStopsItsModAndTheValueStays) {
    add(plain_manifest("plain"), entry_of("plain"));
    auto context = start_script(plain_manifest("plain"), entry_of("plain"),
                                R"(vesk.on("setting", function(key, value) error("no " .. key) end))");
    ASSERT_TRUE(set_setting(*runtime, "plain", "level", "3"));
    ASSERT_TRUE(context->failure);
    EXPECT_NE(context->failure->find("stopped while the game ran: event setting: "), std::string::npos)
        << *context->failure;
    EXPECT_EQ(context->settings->at("level"), SettingValue(int64_t{3}));
    EXPECT_EQ(Json::parse(json())["mods"][0]["loaded"], false);
    // A failed mod is told nothing more, and the change is still stored.
    ASSERT_TRUE(set_setting(*runtime, "plain", "level", "4"));
    EXPECT_EQ(written_value("level"), "4");
}

// A native context gets no Lua event. set_setting stores the value in the shared map,
// setting_value reads it back, and no failure is recorded.
TEST_F(SettingsRegistryTest, NativeModsOnlyStoreTheValue) {
    add(plain_manifest("plain"), entry_of("plain"));
    auto context = context_of(plain_manifest("plain"), entry_of("plain"));
    context->native = true;
    attach_mod_settings(runtime->settings, "plain", context->settings, context->owner);
    ASSERT_TRUE(set_setting(*runtime, "plain", "level", "3"));
    EXPECT_EQ(setting_value(*context, "level"), SettingValue(int64_t{3}));
    EXPECT_FALSE(context->failure);
}

// A mod id listed twice in plugins.json has two records. Whichever of them
// the running listing is attached to, a change must reach it.
TEST_F(SettingsRegistryTest, AChangeReachesTheRunningListingOfAnIdListedTwice) {
    // Both ways a first listing can end are run, each on a cleared registry, mod list and log,
    // because the fixture's runtime is shared by the iterations.
    enum class First { refused, failed };
    for (First first : {First::refused, First::failed}) {
        SCOPED_TRACE(first == First::refused ? "first listing refused" : "first listing failed");
        runtime->settings.clear();
        runtime->mods.clear();
        logs.clear();
        // Two records with one id, as listing it twice in plugins.json adds.
        add(plain_manifest("dup"), entry_of("dup"));
        add(plain_manifest("dup"), entry_of("dup"));
        std::shared_ptr<ModContext> stopped;
        if (first == First::failed) {
            // In the failed case start_script attaches this first context to record 0 and fail_mod
            // then stops it, so the running listing takes record 1.
            stopped = start_script(plain_manifest("dup"), entry_of("dup"), kEchoScript);
            fail_mod(*runtime, *stopped, "stopped at its first run");
        }
        auto running = start_script(plain_manifest("dup"), entry_of("dup"), kEchoScript);
        // start_script attaches to the first free record, so the refused case is rebuilt by hand.
        // Record 0 is detached and given a copy of the values; record 1 gets the running mod's map
        // and owner.
        if (first == First::refused) {
            // The refused listing's record stays unattached; the running
            // mod's record is the later one.
            runtime->settings[0].attached = false;
            runtime->settings[0].values = std::make_shared<SettingValues>(*running->settings);
            runtime->settings[1].attached = true;
            runtime->settings[1].values = running->settings;
            runtime->settings[1].owner = running->owner;
        }
        // Cleared after the first runs, so only the change's event is counted.
        logs.clear();

        // Exactly one log line: the running mod is told once, and the stopped one is not told at
        // all.
        ASSERT_TRUE(set_setting(*runtime, "dup", "level", "6"));
        EXPECT_EQ(logs, std::vector<std::string>{"dup: level number 6 6"});
        EXPECT_EQ(running->settings->at("level"), SettingValue(int64_t{6}));
        // Both records show the change, whichever the host's menu reads.
        const Json document = Json::parse(json());
        // Both records write 6. In the refused case the detached copy is updated as well.
        for (const Json& mod : document["mods"]) EXPECT_EQ(mod["settings"][0]["value"], 6);
        // The stopped mod's map also holds 6, though it received no event.
        if (stopped) {
            EXPECT_EQ(stopped->settings->at("level"), SettingValue(int64_t{6}));
        }
    }
}

// Each probe calls the script's global describe and compares the type and text that
// settings_api.setting returns.
TEST_F(SettingsRegistryTest, VeskSettingReadsTheModsOwnValues) {
    add(kEveryKind, entry_of("every-kind", kEveryKindChosen));
    auto context = start_script(kEveryKind, entry_of("every-kind", kEveryKindChosen), R"(
        function read(key) return settings_api.setting(key) end
        function describe(key)
            local value = settings_api.setting(key)
            return type(value) .. " " .. tostring(value)
        end
    )");
    lua_State* L = context->lua;
    // Each probe is compiled in the last sandbox built, where describe is a global. The result is
    // the string describe leaves on the stack, popped afterwards. A compile or call error comes
    // back as marked text instead.
    auto describe = [&](const std::string& argument) {
        std::string source = "return describe(" + argument + ")";
        auto chunk = compile_script(*states.back(), source, "@probe.luau");
        if (!chunk) return "(compile: " + chunk.error() + ")";
        auto ran = call_mod_function(*runtime, *context, *chunk, [](lua_State*) { return 0; });
        if (!ran) return "(error: " + ran.error() + ")";
        std::string text = lua_tostring(L, -1);
        lua_pop(L, *ran);
        return text;
    };
    struct Case {
        const char *argument, *expected;
    };
    // A number argument is read in its string form. 2 finds the key "2"; 2.5 becomes "2.5", which
    // no setting has. That key, "nope" and the empty key all read as nil. speed is stored as 2.0
    // and prints as 2.
    const Case cases[] = {
        {"\"show\"", "boolean true"},
        {"\"count\"", "number 7"},
        {"\"speed\"", "number 2"},
        {"\"scale\"", "number 1.5"},
        {"\"mode\"", "string b"},
        {"\"menu\"", "string ControlLeft, KeyM"},
        {"2", "number 2"},
        {"\"nope\"", "nil nil"},
        {"2.5", "nil nil"},
        {"\"\"", "nil nil"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(c.argument), c.expected) << c.argument;

    // A change through the registry is visible to the script's next read.
    ASSERT_TRUE(set_setting(*runtime, "every-kind", "speed", "0.75"));
    EXPECT_EQ(describe("\"speed\""), "number 0.75");

    // Arguments that are neither strings nor numbers raise a Lua argument error. It is reported at
    // main.luau:4, the setting call inside describe, and call_mod_function returns it as an error.
    for (const Case& c :
         std::initializer_list<Case>{{"", "nil"}, {"nil", "nil"}, {"{}", "table"}, {"true", "boolean"}})
        EXPECT_EQ(describe(c.argument),
                  "(error: runtime error: main.luau:4: invalid argument #1 to 'setting' "
                  "(string expected, got " +
                      std::string(c.expected) + "))");
    // These errors came back through call_mod_function, yet the mod is not marked failed.
    EXPECT_FALSE(context->failure);
}

} // namespace
} // namespace vesk
