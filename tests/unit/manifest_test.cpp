/*
 * Tests the mod manifest reader. parse_manifest_file takes raw text and an optional mod folder; it
 * stops early with one error on bad JSON, a non-object or a wrong format, returns a DataPack for
 * format 1, and otherwise hands the object to read_manifest. That collects every fault in check
 * order into ManifestErrors or returns a mod. Tests build manifests by patching two base texts
 * with manifest_with and compare whole error lists, so both wording and order matter. Name checks,
 * interface version parsing and manifest file lookup are covered too.
 */
#include "manifest.hpp"

#include "test_host.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Errors = std::vector<std::string>;
using test::TempDir;

// A valid native mod with no api or plugin.
constexpr const char* kNativeMod =
    R"({"format":2,"id":"camera-tweaks","name":"Camera tweaks","version":"1.0.0","games":{"qel1":["ntsc","pal"]}})";
// A valid script mod with its required api and one script.
constexpr const char* kScriptMod =
    R"({"format":2,"id":"hud","name":"Hud","version":"0.1.0","games":{"qel1":["ntsc"]},"type":"script","api":"1.3","scripts":["main.luau"]})";

// The base manifest with the patch's keys set (null included) and the named keys removed.
Json manifest_with(const char* base, const char* patch, std::initializer_list<const char*> removed = {}) {
    // Both texts must parse, as the results are dereferenced unchecked; a patched key replaces the
    // whole value, so {"games":{}} empties games.
    Json manifest = *parse_json_document(base);
    manifest.update(*parse_json_document(patch));
    for (const char* key : removed) manifest.erase(key);
    return manifest;
}

Errors errors_of(const ManifestResult& result) {
    // A valid mod yields an empty list, so a case that expects no errors compares against {}.
    if (const auto* errors = std::get_if<ManifestErrors>(&result)) return errors->errors;
    return {};
}

// The platforms the plugin error quotes, in its order.
const std::string kPlatforms =
    "macos-arm64, macos-x86_64, linux-x86_64, linux-aarch64, windows-x86_64, windows-arm64";
// Shared suffix of the hooks and optional_hooks errors.
const std::string kHookList =
    ": a list of hook points, by id (qel1.player.take_damage) or alias (Hero_TakeDamage)";

TEST(Manifest, EarlyStops) {
    struct Case {
        const char* text;
        Errors expected;
    };
    const Case cases[] = {
        {R"([])", {"the manifest is not a JSON object"}},   {R"({})", {"format must be 2"}},
        {R"({"format":2.0,"id":5})", {"format must be 2"}}, {R"({"format":"2"})", {"format must be 2"}},
        {R"({"format":3})", {"format must be 2"}},          {R"({"format":-1})", {"format must be 2"}},
        {R"({"format":0})", {"format must be 2"}},
    };
    // The format must be exactly the integer 2; 2.0, "2" and other numbers fail, and nothing after
    // the format is checked.
    for (const auto& c : cases)
        EXPECT_EQ(errors_of(parse_manifest_file(c.text, std::nullopt)), c.expected) << c.text;

    Errors broken = errors_of(parse_manifest_file(R"({"format": 2,)", std::nullopt));
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_TRUE(broken[0].starts_with("vesk-mod.json is not valid JSON: ")) << broken[0];
    // A parse error keeps the parser's position.
    EXPECT_NE(broken[0].find("line 1"), std::string::npos) << broken[0];

    // Deeper than any real manifest: refused with a message, never a stack overflow.
    std::string deep =
        R"({"format":2,"settings":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Nesting beyond 256 levels is refused with this message rather than parsed.
    EXPECT_EQ(errors_of(parse_manifest_file(deep, std::nullopt)),
              Errors{"vesk-mod.json is not valid JSON: the document is nested deeper than 256 levels"});
}

// Format 1 is a data pack: id is kept only when it is text and games is not checked.
TEST(Manifest, DataPack) {
    ManifestResult pack =
        parse_manifest_file(R"({"format":1,"id":5,"name":"Textures","games":null})", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DataPack>(pack));
    EXPECT_EQ(std::get<DataPack>(pack).id, std::nullopt);
    EXPECT_EQ(std::get<DataPack>(pack).name, "Textures");
    EXPECT_EQ(std::get<DataPack>(parse_manifest_file(R"({"format":1,"id":"tex"})", std::nullopt)).id, "tex");
}

TEST(Manifest, ByteOrderMarksAreSkipped) {
    // Two byte order marks in a row are both skipped.
    std::string text = std::string("\xEF\xBB\xBF\xEF\xBB\xBF") + kNativeMod;
    auto mod = manifest_mod(parse_manifest_file(text, std::nullopt));
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->id, "camera-tweaks");
}

// Every fault of a format-2 manifest is collected, in check order.
TEST(Manifest, EveryFaultInOrder) {
    // Empty format 2: the four required keys fail in the order id, name, version, games.
    EXPECT_EQ(errors_of(parse_manifest_file(R"({"format":2})", std::nullopt)),
              (Errors{"id: lower case letters and digits joined by single hyphens, at most 64 characters",
                      "name: required", "version: MAJOR.MINOR.PATCH, with an optional -suffix",
                      "games: at least one game, with its discs"}));

    Json many = manifest_with(kNativeMod, R"({
        "id": "Camera", "homepage": "http://x", "hooks": ["bad hook"],
        "settings": [{"key": "a", "name": "A", "type": "bool"}],
        "requires": 5, "conflicts": [{"id": "camera"}], "load": 5, "author": 7})");
    // The order is id, author, homepage, hooks, settings, requires, load; the conflicts entry is
    // valid and adds nothing.
    EXPECT_EQ(
        errors_of(read_manifest(many, std::nullopt)),
        (Errors{"id: lower case letters and digits joined by single hyphens, at most 64 characters",
                "author: not text", "homepage: an https:// address", "hooks" + kHookList,
                "setting a: no default", "requires: not a list", "load: {after: [ids], before: [ids]}"}));
}

TEST(Manifest, FaultsOfEachKey) {
    struct Case {
        const char* base;
        const char* patch;
        std::initializer_list<const char*> removed;
        Errors expected;
    };
    // 64 characters are accepted and 65 rejected.
    const std::string id64(64, 'a');
    const std::string id65(65, 'a');
    const std::string id64_patch = R"({"id":")" + id64 + R"("})";
    const std::string id65_patch = R"({"id":")" + id65 + R"("})";
    // One text for every id fault: too long, doubled or edge hyphens, empty or null.
    const std::string id_text =
        "id: lower case letters and digits joined by single hyphens, at most 64 characters";
    // Notable rules: a name of only whitespace counts as missing; a native plugin needs an api,
    // and an api that is not text is treated as absent; a script mod needs an api of 1.1 or later,
    // exactly two parts, no leading zero and a minor that fits 32 bits, and carries no plugin;
    // scripts must be .luau files inside the mod; naming itself in requires is reported once
    // however often, and only when its own id is valid.
    const Case cases[] = {
        {kNativeMod, "{}", {}, {}},
        {kNativeMod, id64_patch.c_str(), {}, {}},
        {kNativeMod, id65_patch.c_str(), {}, {id_text}},
        {kNativeMod, R"({"id":"a--b"})", {}, {id_text}},
        {kNativeMod, R"({"id":"-a"})", {}, {id_text}},
        {kNativeMod, R"({"id":"a-"})", {}, {id_text}},
        {kNativeMod, R"({"id":""})", {}, {id_text}},
        {kNativeMod, R"({"id":null})", {}, {id_text}},
        {kNativeMod, R"({"name":" \t "})", {}, {"name: required"}},
        {kNativeMod, R"({"name":" Spaced "})", {}, {}},
        {kNativeMod, R"({"version":"1.0"})", {}, {"version: MAJOR.MINOR.PATCH, with an optional -suffix"}},
        {kNativeMod, R"({"version":"1.0.0-rc.1"})", {}, {}},
        {kNativeMod,
         R"({"description":null,"license":[]})",
         {},
         {"description: not text", "license: not text"}},
        {kNativeMod, R"({"homepage":"https://"})", {}, {}},
        {kNativeMod, R"({"homepage":"ftp://x"})", {}, {"homepage: an https:// address"}},
        {kNativeMod, R"({"games":{}})", {}, {"games: at least one game, with its discs"}},
        {kNativeMod, R"({"games":null})", {}, {"games: at least one game, with its discs"}},
        {kNativeMod,
         R"({"games":{"Qel1":["ntsc"],"a\"b":["pal"],"qel2":[],"qel3":["NTSC"],"qel4":"pal"}})",
         {},
         {R"(games: "Qel1" is not a game's id)", R"(games: "a\"b" is not a game's id)",
          "games qel2: a list of at least one disc version (pal, ntsc)",
          "games qel3: a list of at least one disc version (pal, ntsc)",
          "games qel4: a list of at least one disc version (pal, ntsc)"}},
        {kNativeMod, R"({"type":"lua"})", {}, {"type: native (the default) or script"}},
        {kNativeMod, R"({"type":null})", {}, {"type: native (the default) or script"}},

        // Native code.
        {kNativeMod,
         R"({"scripts":[]})",
         {},
         {R"(scripts: only a script mod ("type": "script") has scripts)"}},
        {kNativeMod,
         R"({"plugin":{"linux-x86_64":"lib/cam.so"}})",
         {},
         {"api: MAJOR.MINOR, the interface the mod was built for (required with a plugin)"}},
        {kNativeMod, R"({"api":"1.3","plugin":{"linux-x86_64":"lib/cam.so"}})", {}, {}},
        {kNativeMod,
         R"({"api":"1.3","plugin":{}})",
         {},
         {"plugin: an object of platform: path, with at least one platform"}},
        {kNativeMod,
         R"({"api":"1.3","plugin":null})",
         {},
         {"plugin: an object of platform: path, with at least one platform"}},
        {kNativeMod,
         R"({"api":"1.3","plugin":{"linux":"cam.so","linux-x86_64":"../cam.so","windows-x86_64":5}})",
         {},
         {R"(plugin: "linux" is not a platform ()" + kPlatforms + ")",
          "plugin linux-x86_64: a relative path inside the mod",
          "plugin windows-x86_64: a relative path inside the mod"}},
        {kNativeMod, R"({"api":"1"})", {}, {"api: MAJOR.MINOR"}},
        {kNativeMod, R"({"api":5})", {}, {}}, // not a text: absent
        {kNativeMod,
         R"({"type":"lua","scripts":["a.luau"]})",
         {},
         {"type: native (the default) or script",
          R"(scripts: only a script mod ("type": "script") has scripts)"}},

        // Script code.
        {kScriptMod, "{}", {}, {}},
        {kScriptMod,
         R"({"plugin":{"linux-x86_64":"a.so"}})",
         {},
         {"plugin: a script mod carries no library"}},
        {kScriptMod,
         "{}",
         {"api"},
         {"api: MAJOR.MINOR, the interface the scripts are written for (required)"}},
        {kScriptMod,
         R"({"api":null})",
         {},
         {"api: MAJOR.MINOR, the interface the scripts are written for (required)"}},
        {kScriptMod,
         R"({"api":"01.3"})",
         {},
         {"api: MAJOR.MINOR, the interface the scripts are written for (required)"}},
        {kScriptMod,
         R"({"api":"1.3.0"})",
         {},
         {"api: MAJOR.MINOR, the interface the scripts are written for (required)"}},
        {kScriptMod,
         R"({"api":"1.4294967296"})",
         {},
         {"api: MAJOR.MINOR, the interface the scripts are written for (required)"}},
        {kScriptMod, R"({"api":"1.0"})", {}, {"api: 1.0: script mods need interface 1.1 or later"}},
        {kScriptMod, R"({"api":"1.1"})", {}, {}},
        {kScriptMod, R"({"api":"2.0"})", {}, {}},
        {kScriptMod, "{}", {"scripts"}, {"scripts: the .luau files to run, at least one"}},
        {kScriptMod, R"({"scripts":[]})", {}, {"scripts: the .luau files to run, at least one"}},
        {kScriptMod,
         R"({"scripts":["main.lua","/main.luau","a/../main.luau","a\\main.luau","a//b.luau",5,"ok/x.luau",".luau"]})",
         {},
         {R"(scripts: "main.lua" is not a .luau file inside the mod)",
          R"(scripts: "/main.luau" is not a .luau file inside the mod)",
          R"(scripts: "a/../main.luau" is not a .luau file inside the mod)",
          R"(scripts: "a\\main.luau" is not a .luau file inside the mod)",
          R"(scripts: "a//b.luau" is not a .luau file inside the mod)",
          "scripts: 5 is not a .luau file inside the mod"}},

        // Hook lists.
        {kNativeMod, R"({"hooks":["qel1.player.take_damage","Hero_TakeDamage","update","_x9"]})", {}, {}},
        {kNativeMod,
         R"({"hooks":["qel1.player.take_damage","Hero_TakeDamage","bad hook"]})",
         {},
         {"hooks" + kHookList}},
        {kNativeMod,
         R"({"hooks":["update."],"optional_hooks":"x"})",
         {},
         {"hooks" + kHookList, "optional_hooks" + kHookList}},
        {kNativeMod, R"({"hooks":["Qel1.player"]})", {}, {"hooks" + kHookList}},
        {kNativeMod, R"({"hooks":["qel1.Player"]})", {}, {"hooks" + kHookList}},
        {kNativeMod, R"({"hooks":["qel1.player_2.x"],"optional_hooks":["qel1.player_2.x"]})", {}, {}},

        // Requirements, conflicts, load.
        {kNativeMod, R"({"requires":[{"id":"lib","version":">=1.2.0"},{"id":"core"}]})", {}, {}},
        {kNativeMod,
         R"({"requires":[{"id":"Lib"},3,{"version":"=1.0.0"}]})",
         {},
         {"requires: each entry is {id, ...} with a mod's id",
          "requires: each entry is {id, ...} with a mod's id",
          "requires: each entry is {id, ...} with a mod's id"}},
        {kNativeMod,
         R"({"requires":[{"id":"lib","version":"1.0.0"},{"id":"core","version":null}]})",
         {},
         {"requires lib: version must be >=X.Y.Z or =X.Y.Z",
          "requires core: version must be >=X.Y.Z or =X.Y.Z"}},
        {kNativeMod,
         R"({"requires":[{"id":"camera-tweaks"},{"id":"camera-tweaks"}]})",
         {},
         {"requires: the mod names itself"}},
        {kNativeMod, R"({"conflicts":{}})", {}, {"conflicts: not a list"}},
        {kNativeMod,
         R"({"conflicts":[{"id":""},{"id":"other","reason":5}]})",
         {},
         {"conflicts: each entry is {id, ...} with a mod's id", "conflicts other: reason is not text"}},
        {kNativeMod,
         R"({"conflicts":[{"id":"camera-tweaks"}],"requires":[{"id":"camera-tweaks"}]})",
         {},
         {"requires: the mod names itself", "conflicts: the mod names itself"}},
        // The self-reference is only seen against a valid id of its own.
        {kNativeMod, R"({"id":"Camera-tweaks","requires":[{"id":"camera-tweaks"}]})", {}, {id_text}},
        {kNativeMod, R"({"load":{"after":["lib"],"before":[]}})", {}, {}},
        {kNativeMod, R"({"load":{"after":["lib"],"first":[]}})", {}, {"load: {after: [ids], before: [ids]}"}},
        {kNativeMod,
         R"({"load":{"after":["Lib"],"before":"x"}})",
         {},
         {"load: {after: [ids], before: [ids]}", "load: {after: [ids], before: [ids]}"}},
        {kNativeMod, R"({"load":null})", {}, {"load: {after: [ids], before: [ids]}"}},
    };
    for (const auto& c : cases) {
        Json manifest = manifest_with(c.base, c.patch, c.removed);
        // The dump shows the merged manifest, as the patch alone does not name its base.
        EXPECT_EQ(errors_of(read_manifest(manifest, std::nullopt)), c.expected) << manifest.dump();
    }
}

TEST(Manifest, ValidScriptModWithItsFolder) {
    TempDir mod;
    mod.write("main.luau", "print('hi')");
    mod.write("lib/util.luau", "return {}");
    Json manifest = manifest_with(kScriptMod, R"({
        "scripts": ["main.luau", "lib/util.luau"], "author": "Ana", "homepage": "https://example.org",
        "hooks": ["qel1.player.update", "Hero_Jump"], "optional_hooks": ["Hero_Jump", "qel1.hud.draw"],
        "requires": [{"id": "core", "version": ">=1.2.0"}], "conflicts": [{"id": "old-hud", "reason": "same HUD"}],
        "load": {"after": ["core"]},
        "settings": [{"key": "scale", "name": "Scale", "type": "float", "default": 1}]})");
    // Given the folder, the scripts are also checked for existence.
    ManifestResult result = read_manifest(manifest, mod.path());
    auto hud = manifest_mod(result);
    ASSERT_NE(hud, nullptr) << ::testing::PrintToString(errors_of(result));
    EXPECT_FALSE(hud->native);
    EXPECT_EQ(hud->scripts, (Errors{"main.luau", "lib/util.luau"}));
    EXPECT_EQ(hud->api, (InterfaceVersion{1, 3}));
    EXPECT_EQ(hud->version, *parse_version("0.1.0"));
    EXPECT_EQ(hud->author, "Ana");
    EXPECT_EQ(hud->games.at("qel1"), Errors{"ntsc"});
    EXPECT_EQ(hud->optional_hooks, (Errors{"Hero_Jump", "qel1.hud.draw"}));
    // A hook in both lists is a warning, not an error, and stays required.
    EXPECT_EQ(hud->warnings, Errors{"optional_hooks: Hero_Jump is also in hooks, so it stays required"});
    ASSERT_EQ(hud->requirements.size(), 1u);
    EXPECT_EQ(display_version_requirement(*hud->requirements[0].version), ">=1.2.0");
    ASSERT_EQ(hud->conflicts.size(), 1u);
    EXPECT_EQ(hud->conflicts[0].reason, "same HUD");
    EXPECT_EQ(hud->load.after, Errors{"core"});
    ASSERT_EQ(hud->settings.size(), 1u);
    // The JSON integer 1 becomes 1.0 for a float setting.
    EXPECT_EQ(hud->settings[0].default_value, SettingValue(1.0));

    // Missing scripts are only found when the folder is known.
    Json missing = manifest_with(kScriptMod, R"({"scripts":["main.luau","gone.luau","lib"]})");
    // Errors follow list order; "lib" fails the format check before any existence check.
    EXPECT_EQ(errors_of(read_manifest(missing, mod.path())),
              (Errors{"scripts: gone.luau is not in the mod",
                      R"(scripts: "lib" is not a .luau file inside the mod)"}));
    // Without a folder, a missing script is not an error.
    EXPECT_NE(
        manifest_mod(read_manifest(manifest_with(kScriptMod, R"({"scripts":["gone.luau"]})"), std::nullopt)),
        nullptr);
}

TEST(Manifest, NativeModKeepsItsLibraries) {
    Json manifest = manifest_with(
        kNativeMod, R"({"api":"1.2","plugin":{"windows-x86_64":"cam.dll","linux-x86_64":"lib/cam.so"}})");
    auto mod = manifest_mod(read_manifest(manifest, std::nullopt));
    ASSERT_NE(mod, nullptr);
    EXPECT_TRUE(mod->native);
    // Platforms come back sorted by name, whatever their order in the manifest.
    EXPECT_EQ(mod->plugin, (std::map<std::string, std::string>{{"linux-x86_64", "lib/cam.so"},
                                                               {"windows-x86_64", "cam.dll"}}));
    EXPECT_EQ(mod->api, (InterfaceVersion{1, 2}));
}

// Mod ids allow no dots and hook ids need dotted parts with none empty; "a..b" is still a safe
// path, since ".." there sits inside one segment.
TEST(Manifest, Names) {
    struct Case {
        const char* text;
        bool mod_id, hook_id, safe_path;
    };
    const Case cases[] = {
        {"a", true, false, true},         {"camera-tweaks2", true, false, true},
        {"a.b", false, true, true},       {"qel1.player.take_damage", false, true, true},
        {"qel1.", false, false, true},    {".player", false, false, true},
        {"a..b", false, false, true},     {"A", false, false, true},
        {"a/b.luau", false, false, true}, {"a/./b", false, false, false},
        {"a:b", false, false, false},     {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_mod_id(c.text), c.mod_id) << c.text;
        EXPECT_EQ(is_valid_hook_id(c.text), c.hook_id) << c.text;
        EXPECT_EQ(is_safe_relative_path(c.text), c.safe_path) << c.text;
    }
    // An embedded NUL or a trailing slash makes a path unsafe.
    EXPECT_FALSE(is_safe_relative_path(std::string_view("a\0b", 3)));
    EXPECT_FALSE(is_safe_relative_path("a/"));
    EXPECT_EQ(parse_interface_version("0.0"), (InterfaceVersion{0, 0}));
    // The major may take the full 32-bit range.
    EXPECT_EQ(parse_interface_version("4294967295.1"), (InterfaceVersion{4294967295u, 1}));
    // Both parts are required, digits only, with no sign or trailing space.
    for (const char* bad : {"1", "1.", ".1", "1.x", "+1.1", "1.3 "})
        EXPECT_FALSE(parse_interface_version(bad)) << bad;
}

// vesk-mod.json is preferred over tarnwik-mod.json; a folder with that name is ignored, and a
// missing folder yields nothing rather than an error.
TEST(Manifest, FindManifestFile) {
    TempDir root;
    root.write("both/vesk-mod.json", "{}");
    root.write("both/tarnwik-mod.json", "{}");
    root.write("old/tarnwik-mod.json", "{}");
    root.folder("odd/vesk-mod.json");
    root.write("odd/tarnwik-mod.json", "{}");
    root.folder("none");
    EXPECT_EQ(find_manifest_file(root.path() / "both"), root.path() / "both" / "vesk-mod.json");
    EXPECT_EQ(find_manifest_file(root.path() / "old"), root.path() / "old" / "tarnwik-mod.json");
    EXPECT_EQ(find_manifest_file(root.path() / "odd"), root.path() / "odd" / "tarnwik-mod.json");
    EXPECT_EQ(find_manifest_file(root.path() / "none"), std::nullopt);
    EXPECT_EQ(find_manifest_file(root.path() / "missing"), std::nullopt);
}

} // namespace
} // namespace vesk
