/*
 * Tests for mod discovery and the can-run check. discover_mods lists the subfolders of a mods
 * folder that hold a manifest. index_mods_by_id and installed_manifests then keep one entry per
 * id. check_mod_can_run takes a port identity and a CanRunContext (plugins.json entries, installed
 * manifests, results of mods loaded earlier, hook support, an optional native refusal) and gives
 * the first failing reason as text. mod_manifest builds a valid native manifest that each case
 * patches, and the CanRun fixture rebuilds a mods folder for each case against one fixed
 * plugins.json.
 */
#include "discovery.hpp"

#include "test_host.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::TempDir;
using Texts = std::vector<std::string>;

// The texts given here are well-formed, so the parsed value is taken directly.
Json parse(std::string_view text) {
    return *parse_json_document(text);
}

// A native mod for qel1/ntsc with a Linux library; the patch sets keys, and a
// null in it removes the key.
std::string mod_manifest(std::string_view id, std::string_view patch = "{}") {
    // The base manifest is valid for the port the tests build: game qel1, disc ntsc, interface
    // 1.3, a linux-x86_64 library and one hook the fixture supports.
    Json manifest = parse(R"({"format":2,"name":"Mod","version":"1.0.0","games":{"qel1":["ntsc"]},
        "api":"1.3","plugin":{"linux-x86_64":"mod.so"},"hooks":["qel1.player.update"]})");
    // The id is set before the patch is applied, so a patch can still replace it.
    manifest["id"] = id;
    const Json changes = parse(patch);
    // For example {"plugin": null} yields a mod with no library at all.
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null())
            manifest.erase(key);
        else
            manifest[key] = value;
    }
    return manifest.dump();
}

Texts folder_names(const std::vector<DiscoveredMod>& mods) {
    Texts names;
    for (const DiscoveredMod& mod : mods) names.push_back(mod.folder_name);
    return names;
}

// Only direct subfolders of the mods folder count, when they hold vesk-mod.json or the older
// tarnwik-mod.json as a file. Order is by bytes, so "B-upper" comes before "b-mod". A folder name
// with an invalid byte is reported with U+FFFD in its place. Broken and format-1 manifests are
// still discovered, and their refusal is read later through manifest_refusal.
TEST(Discovery, FindsManifestFoldersInByteOrder) {
    TempDir root;
    const std::filesystem::path mods = root.folder("mods");
    // Manifests beside and above the mods folder: "." and ".." are no mods.
    root.write("vesk-mod.json", mod_manifest("parent"));
    root.write("mods/vesk-mod.json", mod_manifest("itself"));
    root.write("mods/b-mod/vesk-mod.json", mod_manifest("b-mod"));
    root.write("mods/B-upper/vesk-mod.json", mod_manifest("b-upper"));
    root.write("mods/old/tarnwik-mod.json", mod_manifest("old"));
    root.folder("mods/odd/vesk-mod.json"); // a folder, so the older name is read
    root.write("mods/odd/tarnwik-mod.json", mod_manifest("odd"));
    root.folder("mods/empty");
    root.write("mods/notes.txt", "not a mod");
    root.write("mods/caf\xFF/vesk-mod.json", mod_manifest("cafe"));
    root.write("mods/broken/vesk-mod.json", "{\"format\":2,\"name\":\"\xC3\x28\"}");
    root.write("mods/pack/vesk-mod.json", R"({"format":1,"id":"textures"})");

    std::vector<DiscoveredMod> found = discover_mods(mods);
    EXPECT_EQ(folder_names(found),
              (Texts{"B-upper", "b-mod", "broken", "caf\xEF\xBF\xBD", "odd", "old", "pack"}));
    for (const DiscoveredMod& mod : found) EXPECT_EQ(mod.folder.parent_path(), mods) << mod.folder_name;
    // The folder path stays exact, with no case change.
    EXPECT_EQ(found[0].folder, mods / "B-upper");
    // The vesk-mod.json in odd is a folder, so tarnwik-mod.json was read instead.
    EXPECT_EQ(manifest_mod(found[4].manifest)->id, "odd");
    EXPECT_EQ(manifest_mod(found[5].manifest)->id, "old");
    // Only the reported name is altered: the manifest is still read from the folder with the raw
    // byte.
    EXPECT_EQ(manifest_mod(found[3].manifest)->id, "cafe");

    // A manifest that is not UTF-8 cannot be read; the refusal names the file.
    const std::string broken_file = (mods / "broken" / "vesk-mod.json").string();
    EXPECT_EQ(manifest_refusal(found[2].manifest),
              "invalid manifest: cannot read " + broken_file + ": the file is not valid UTF-8");
    // Format 1 marks a data pack, which is refused as a mod.
    EXPECT_EQ(manifest_refusal(found[6].manifest), "a data pack (format 1), not a mod: it is not loaded");
    // b-mod's patch-free manifest has no refusal.
    EXPECT_EQ(manifest_refusal(found[1].manifest), std::nullopt);
}

// A missing path and a plain file both give an empty list, not an error.
TEST(Discovery, UnlistableFolderGivesNoMods) {
    TempDir root;
    EXPECT_TRUE(discover_mods(root.path() / "missing").empty());
    root.write("file", "x");
    EXPECT_TRUE(discover_mods(root.path() / "file").empty());
}

// A regular file whose first read fails even for root: offset 0 of the
// process's own memory is never mapped.
TEST(Discovery, UnreadableManifestNamesTheSystemError) {
    if (!std::filesystem::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "no /proc";
    TempDir mods;
    mods.folder("locked");
    std::filesystem::path file = mods.path() / "locked" / "vesk-mod.json";
    // Discovery sees a regular file, but reading it fails, so the refusal carries the path and the
    // system's text for EIO.
    std::filesystem::create_symlink("/proc/self/mem", file);
    std::vector<DiscoveredMod> found = discover_mods(mods.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(manifest_refusal(found[0].manifest),
              "invalid manifest: cannot read " + file.string() + ": Input/output error");
}

TEST(Discovery, RefusalJoinsEveryFault) {
    // Every fault is reported, joined with "; " in the order name, version, games. A version of
    // "1" lacks the MAJOR.MINOR.PATCH form.
    TempDir mods;
    mods.write("m/vesk-mod.json", R"({"format":2,"id":"m","version":"1"})");
    std::vector<DiscoveredMod> found = discover_mods(mods.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(
        manifest_refusal(found[0].manifest),
        "invalid manifest: name: required; version: MAJOR.MINOR.PATCH, with an optional -suffix; games: at "
        "least one game, with its discs");
}

// Two folders answer to one id: the first in discovery order stands for it,
// both for loading and for every check that reads its manifest.
TEST(Discovery, SameIdTwiceTheFirstFolderStands) {
    TempDir mods;
    mods.write("a-rival/vesk-mod.json", mod_manifest("rival", R"({"version":"1.0.0"})"));
    mods.write("b-rival/vesk-mod.json",
               mod_manifest("rival", R"({"version":"2.0.0","conflicts":[{"id":"me","reason":"last one"}]})"));
    mods.write("c-me/vesk-mod.json", mod_manifest("me"));
    mods.write("d-pack/vesk-mod.json", R"({"format":1,"id":"shared"})");
    mods.write("e-shared/vesk-mod.json", mod_manifest("shared"));
    mods.write("f-nameless/vesk-mod.json", R"({"format":1})");

    // For each id the first folder in byte order is kept: a-rival over b-rival. The format-1
    // d-pack still claims "shared", which shadows e-shared's mod, and a manifest with no id is
    // indexed under its folder name.
    std::vector<DiscoveredMod> found = discover_mods(mods.path());
    auto index = index_mods_by_id(found);
    EXPECT_EQ(index.at("rival")->folder_name, "a-rival");
    EXPECT_EQ(index.at("shared")->folder_name, "d-pack"); // a data pack stands too
    EXPECT_EQ(index.at("f-nameless")->folder_name, "f-nameless");

    // Only mod manifests that read become installed manifests, so "shared" and "f-nameless" have
    // none. b-rival is shadowed, so its conflict with "me" is never seen.
    auto manifests = installed_manifests(index);
    EXPECT_EQ(display_version(manifests.at("rival")->version), "1.0.0");
    EXPECT_FALSE(manifests.count("shared"));
    EXPECT_FALSE(manifests.count("f-nameless"));

    auto entries =
        *read_plugins_json(R"({"mods":[{"id":"rival","enabled":true},{"id":"me","enabled":true}]})");
    CanRunContext context;
    context.entries = entries;
    context.manifests = manifests;
    context.port_supports_hook = [](const std::string&) { return true; };
    PortIdentity port = make_port_identity("qel1", "ntsc", "linux-x86_64", "test");
    // 1 is me's place in the entries list, after rival.
    EXPECT_EQ(check_mod_can_run(*manifests.at("me"), 1, port, context), std::nullopt);
}

// One mods folder and one plugins.json per case; "me" is checked at its first
// place in the list.
class CanRun : public ::testing::Test {
  protected:
    // me first appears at position 5, with later-lib, rival and sulky after it and a second me at
    // 9. off-lib and shy are disabled. quiet-lib is enabled and before me but has no earlier
    // result.
    static constexpr const char* kPluginsJson = R"({"mods":[
        {"id":"lib","enabled":true},
        {"id":"off-lib","enabled":false},
        {"id":"quiet-lib","enabled":true},
        {"id":"broken-lib","enabled":true},
        {"id":"unknown-lib","enabled":true},
        {"id":"me","enabled":true},
        {"id":"later-lib","enabled":true},
        {"id":"rival","enabled":true},
        {"id":"sulky","enabled":true},
        {"id":"me","enabled":true},
        {"id":"shy","enabled":false}]})";

    // Returns the can-run answer for me, or a "manifest refused:" text when me's own manifest is
    // invalid, so a bad patch cannot pass as a can-run reason. api sets the port's interface, and
    // native_refusal stands for a port with no direct memory access.
    std::optional<std::string> check(const std::string& me_patch,
                                     const std::vector<std::pair<const char*, const char*>>& others = {},
                                     InterfaceVersion api = {1, 3},
                                     std::optional<std::string> native_refusal = {}) {
        TempDir mods;
        mods.write("me/vesk-mod.json", mod_manifest("me", me_patch));
        // A main.luau exists for the script-mod cases.
        mods.write("me/main.luau", "");
        for (const auto& [id, patch] : others)
            mods.write(std::string(id) + "/vesk-mod.json", mod_manifest(id, patch));

        std::vector<PluginEntry> entries = *read_plugins_json(kPluginsJson);
        std::vector<DiscoveredMod> found = discover_mods(mods.path());
        auto index = index_mods_by_id(found);
        if (auto refusal = manifest_refusal(index.at("me")->manifest)) return "manifest refused: " + *refusal;

        CanRunContext context;
        context.entries = entries;
        context.manifests = installed_manifests(index);
        // Each earlier result pairs a version, unknown for unknown-lib, with whether the mod runs:
        // broken-lib loaded but is not running.
        context.earlier = {{"lib", {parse_version("1.2.0"), true}},
                           {"broken-lib", {parse_version("1.0.0"), false}},
                           {"unknown-lib", {std::nullopt, true}}};
        // Only these two hook points are supported, so Hero_Jump and qel1.never are not.
        context.port_supports_hook = [](const std::string& hook) {
            return hook == "qel1.player.update" || hook == "Hero_Update";
        };
        context.native_refusal = native_refusal;
        PortIdentity port = make_port_identity("qel1", "ntsc", "linux-x86_64", "test");
        port.api = api;
        // 5 is me's first place in kPluginsJson.
        return check_mod_can_run(*manifest_mod(index.at("me")->manifest), 5, port, context);
    }
};

TEST_F(CanRun, EveryReason) {
    struct Case {
        const char* me;
        std::vector<std::pair<const char*, const char*>> others;
        std::optional<std::string> expected;
    };
    // rival's own conflict with me, with a reason, reused by several cases.
    const char* camera_rival = R"({"conflicts":[{"id":"me","reason":"both move the camera"}]})";
    // Games are listed sorted, discs as written and libraries sorted. An interface must share the
    // port's major and not exceed its minor: 1.2 passes on 1.3, while 1.4, 2.0 and 0.9 fail.
    // Optional hooks are not needed, and a script mod needs no library. A required mod whose
    // version is unknown passes any constraint. A disabled mod never conflicts. A conflict stated
    // by either side counts: me's reason is used first, then the other's.
    const Case cases[] = {
        {"{}", {}, std::nullopt},
        {R"({"games":{"qel2":["ntsc"],"qel1x":["pal"]}})",
         {},
         "not for this game (qel1); it is for qel1x, qel2"},
        {R"({"games":{"qel1":["pal","ntscj"]}})", {}, "not for this disc (ntsc); it is for pal, ntscj"},
        {R"({"api":"1.4"})", {}, "needs interface 1.4; this loader has 1.3"},
        {R"({"api":"2.0"})", {}, "needs interface 2.0; this loader has 1.3"},
        {R"({"api":"0.9"})", {}, "needs interface 0.9; this loader has 1.3"},
        {R"({"api":"1.2"})", {}, std::nullopt},
        {R"({"api":null,"plugin":null})",
         {},
         "no library for this computer (linux-x86_64); the mod has none"},
        {R"({"plugin":{"windows-x86_64":"me.dll","linux-aarch64":"me.so"}})",
         {},
         "no library for this computer (linux-x86_64); the mod has linux-aarch64, windows-x86_64"},
        {R"({"type":"script","plugin":null,"scripts":["main.luau"]})", {}, std::nullopt},
        {R"({"hooks":["Hero_Update","Hero_Jump","qel1.never"],"optional_hooks":["qel1.never"]})",
         {},
         "needs hook point Hero_Jump, which this port does not support"},
        {R"({"hooks":[],"optional_hooks":["qel1.never"]})", {}, std::nullopt},

        {R"({"requires":[{"id":"lib"},{"id":"ghost"},{"id":"off-lib"}]})",
         {},
         "requires ghost, which is missing"},
        {R"({"requires":[{"id":"off-lib"}]})", {}, "requires off-lib, which is off"},
        {R"({"requires":[{"id":"later-lib"}]})", {}, "requires later-lib, which is later in the list"},
        {R"({"requires":[{"id":"quiet-lib"}]})", {}, "requires quiet-lib, which is not loaded"},
        {R"({"requires":[{"id":"broken-lib"}]})", {}, "requires broken-lib, which is not running"},
        {R"({"requires":[{"id":"lib","version":">=1.3.0"}]})", {}, "requires lib >=1.3.0; lib 1.2.0 is on"},
        {R"({"requires":[{"id":"lib","version":"=1.2.0"},{"id":"unknown-lib","version":">=9.0.0"}]})",
         {},
         std::nullopt},

        {R"({"conflicts":[{"id":"later-lib"}]})", {}, "conflicts with later-lib"},
        {R"({"conflicts":[{"id":"shy","reason":"off anyway"}]})", {}, std::nullopt},
        {"{}", {{"rival", camera_rival}}, "conflicts with rival: both move the camera"},
        {R"({"conflicts":[{"id":"rival","reason":"mine"}]})",
         {{"rival", camera_rival}},
         "conflicts with rival: mine"},
        {R"({"conflicts":[{"id":"rival"}]})",
         {{"rival", camera_rival}},
         "conflicts with rival: both move the camera"},
        {"{}", {{"sulky", R"({"conflicts":[{"id":"me"}]})"}}, "conflicts with sulky"},
        {R"({"conflicts":[{"id":"sulky","reason":"later"}]})",
         {{"rival", camera_rival}},
         "conflicts with rival: both move the camera"}, // list order decides

        // The first failing test gives the answer.
        {R"({"games":{"qel2":["ntsc"]},"api":"9.0","hooks":["Hero_Jump"],"requires":[{"id":"ghost"}]})",
         {},
         "not for this game (qel1); it is for qel2"},
        {R"({"api":"1.9","plugin":null,"hooks":["Hero_Jump"]})",
         {},
         "needs interface 1.9; this loader has 1.3"},
        {R"({"hooks":["Hero_Jump"],"requires":[{"id":"ghost"}],"conflicts":[{"id":"lib"}]})",
         {},
         "needs hook point Hero_Jump, which this port does not support"},
        {R"({"requires":[{"id":"ghost"}],"conflicts":[{"id":"lib"}]})",
         {},
         "requires ghost, which is missing"},
    };
    // The last four cases fix the check order: game, interface, hooks, then requires before
    // conflicts.
    for (const auto& c : cases) EXPECT_EQ(check(c.me, c.others), c.expected) << c.me;
}

TEST_F(CanRun, InterfaceOfThePort) {
    // Against a 1.5 port, 1.4 fits.
    EXPECT_EQ(check(R"({"api":"1.4"})", {}, {1, 5}), std::nullopt);
    EXPECT_EQ(check(R"({"api":"1.4"})", {}, {1, 3}), "needs interface 1.4; this loader has 1.3");
    // A 2.4 port still refuses 1.4, because the majors differ; the message gives the port's
    // version.
    EXPECT_EQ(check(R"({"api":"1.4"})", {}, {2, 4}), "needs interface 1.4; this loader has 2.4");
}

TEST_F(CanRun, PortWithoutGameMemoryRefusesNativeMods) {
    const std::string refusal =
        "native mods need direct access to game memory, which this port does not offer";
    // A native mod gets the port's refusal text as its reason.
    EXPECT_EQ(check("{}", {}, {1, 3}, refusal), refusal);
    // A script mod is not affected by the native refusal.
    EXPECT_EQ(check(R"({"type":"script","plugin":null,"scripts":["main.luau"]})", {}, {1, 3}, refusal),
              std::nullopt);
    // The interface check runs before the native refusal, so its message wins.
    EXPECT_EQ(check(R"({"api":"1.4"})", {}, {1, 3}, refusal), "needs interface 1.4; this loader has 1.3");
}

} // namespace
} // namespace vesk
