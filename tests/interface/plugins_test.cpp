// Native mods through the shared library: real plug-in libraries copied
// into real mod folders and loaded by vesk_load. Every refusal of a library
// as its text, the interface version check, older export names, the data
// folder in the environment, handles per thread, and unloading in load
// order with the libraries closed.
#include "plugin_fixture.hpp"
#include "vesk/vesk.h"

#include <gtest/gtest.h>

#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using test::native_manifest;
using test::PluginCopy;
using test::TempDir;

namespace {

namespace fs = std::filesystem;

class PluginLoading : public test::PluginPort {};

TEST_F(PluginLoading, EveryRefusalOfALibraryFailsTheModWithItsText) {
    TempDir elsewhere;
    fs::copy_file(VESK_TEST_PLUGIN, elsewhere.path() / "x.so");
    const fs::path root = mods.dir().path();

    struct Case {
        std::string id;
        std::function<void()> setup;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"missing-file", [&] { mods.raw_mod("missing-file", native_manifest("missing-file", "bin/mod.so")); },
         "library bin/mod.so: No such file or directory (os error 2)"},
        {"linked-out",
         [&] {
             mods.raw_mod("linked-out", native_manifest("linked-out", "lib/probe.so"));
             fs::create_directories(root / "linked-out/lib");
             fs::create_symlink(elsewhere.path() / "x.so", root / "linked-out/lib/probe.so");
         },
         "library lib/probe.so: outside the mod's folder"},
        // A folder that only shares the mod folder's name as a prefix.
        {"a",
         [&] {
             mods.raw_mod("a", native_manifest("a", "lib/probe.so"));
             fs::create_directories(root / "ab");
             fs::copy_file(VESK_TEST_PLUGIN, root / "ab/x.so");
             fs::create_directories(root / "a/lib");
             fs::create_symlink("../../ab/x.so", root / "a/lib/probe.so");
         },
         "library lib/probe.so: outside the mod's folder"},
        {"not-a-library",
         [&] {
             mods.raw_mod("not-a-library", native_manifest("not-a-library", "probe.so"),
                          {{"probe.so", std::string(200, 'x')}});
         },
         "cannot open the library: " + (root / "not-a-library/probe.so").string() + ": invalid ELF header"},
        {"no-query", [&] { native_mod("no-query", "", VESK_TEST_PLUGIN_NO_QUERY); },
         "the library has no vesk_mod_query"},
        {"no-load", [&] { native_mod("no-load", "", VESK_TEST_PLUGIN_NO_LOAD); },
         "the library has no vesk_mod_load"},
        {"newer-minor", [&] { native_mod("newer-minor").global<uint32_t>("plugin_minor") = 4; },
         "built for interface 1.4; this loader has 1.3"},
        {"newer-major",
         [&] {
             auto& plugin = native_mod("newer-major");
             plugin.global<uint32_t>("plugin_major") = 2;
             plugin.global<uint32_t>("plugin_minor") = 0;
         },
         "built for interface 2.0; this loader has 1.3"},
        // The C interface's version is not the plug-ins' interface.
        {"c-interface-version",
         [&] {
             auto& plugin = native_mod("c-interface-version");
             plugin.global<uint32_t>("plugin_major") = VESK_ABI_VERSION;
             plugin.global<uint32_t>("plugin_minor") = VESK_ABI_MINOR;
         },
         "built for interface 1.6; this loader has 1.3"},
        {"silent-query", [&] { native_mod("silent-query").global<int32_t>("plugin_query_writes") = 0; },
         "built for interface 0.0; this loader has 1.3"},
        {"no-id", [&] { native_mod("no-id").global<const char*>("plugin_id") = nullptr; },
         "vesk_mod_query gave no id"},
        {"empty-id", [&] { native_mod("empty-id").global<const char*>("plugin_id") = ""; },
         "the library says it is , the manifest says empty-id"},
        {"my-mod", [&] { native_mod("my-mod").global<const char*>("plugin_id") = "My-Mod"; },
         "the library says it is My-Mod, the manifest says my-mod"},
        {"load-fails", [&] { native_mod("load-fails").global<int32_t>("plugin_load_result") = -7; },
         "vesk_mod_load returned -7"},
        {"says-why",
         [&] {
             native_mod("says-why").on_load([](const PluginApiTable* table, PluginHandle handle) {
                 table->set_error(handle, "this disc is not \xff supported");
                 return 1;
             });
         },
         "this disc is not \xEF\xBF\xBD supported"},
        {"keeps-its-reason",
         [&] {
             native_mod("keeps-its-reason").on_load([](const PluginApiTable* table, PluginHandle handle) {
                 table->set_error(handle, "first reason");
                 table->set_error(handle, nullptr);
                 return 2;
             });
         },
         "first reason"},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        c.setup();
        ids.push_back(c.id);
    }
    load(ids);
    for (const auto& c : cases) EXPECT_EQ(outcome(c.id), "failed: " + c.reason) << c.id;
    std::string text = status();
    EXPECT_EQ(text.find("\"state\": \"loaded\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"state\": \"refused\""), std::string::npos) << text;
}

TEST_F(PluginLoading, ARefusedLibraryIsClosedAndItsHandleForgotten) {
    auto& refused = native_mod("refused");
    refused.global<uint32_t>("plugin_minor") = 9;
    auto& failing = native_mod("failing");
    failing.global<int32_t>("plugin_load_result") = 1;
    load({"refused", "failing"});

    // The handle that the failed load received no longer reaches the mod.
    auto table = failing.global<const PluginApiTable*>("plugin_table");
    ASSERT_NE(table, nullptr);
    host.clear_records();
    table->log(failing.global<PluginHandle>("plugin_handle"), VESK_PLUGIN_LOG_INFO, "still here");
    EXPECT_TRUE(host.logs.empty());

    // Once the test lets go of its own references, nothing keeps them open.
    refused.release();
    failing.release();
    EXPECT_FALSE(refused.loaded());
    EXPECT_FALSE(failing.loaded());
}

// A library that fails its checks fails a mod that has started: unlike a
// refused mod, it keeps its owner number, and the mods after it count it.
TEST_F(PluginLoading, AModWhoseLibraryFailedKeepsItsOwnerNumber) {
    host.enable_drawing();
    native_mod("newer").global<uint32_t>("plugin_minor") = 4;
    native_mod("renamed").global<const char*>("plugin_id") = "other";
    mods.script_mod("drawer", {{"main.luau", "vesk.on_frame(function() vesk.draw.rect(0, 0, 1, 1, 0) end)"}});
    load({"ghost", "newer", "renamed", "drawer"});
    EXPECT_EQ(outcome("ghost"), "not loaded: not installed");
    EXPECT_EQ(outcome("newer"), "failed: built for interface 1.4; this loader has 1.3");
    EXPECT_EQ(outcome("renamed"), "failed: the library says it is other, the manifest says renamed");
    vesk_tick(loader.get());
    ASSERT_EQ(host.draw_lists.size(), 1u);
    ASSERT_EQ(host.draw_lists[0].items.size(), 1u);
    EXPECT_EQ(host.draw_lists[0].items[0].owner, 2u);
}

// The names of the libraries loaded in the process that lie under a folder,
// as the dynamic loader knows them: the path each was opened by.
std::vector<std::string> libraries_under(const fs::path& folder) {
    std::vector<std::string> names{folder.string()};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& found = *static_cast<std::vector<std::string>*>(data);
            std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.rfind(found[0] + "/", 0) == 0) found.push_back(name);
            return 0;
        },
        &names);
    names.erase(names.begin());
    return names;
}

TEST_F(PluginLoading, TheLibraryOpenedIsTheFileThatWasChecked) {
    // "lib" is a link to another folder of the mod: the manifest's text
    // goes through it, the check and the opening do not.
    const fs::path root = mods.dir().path();
    mods.raw_mod("probe", native_manifest("probe", "lib/probe.so"));
    fs::create_directories(root / "probe/real");
    fs::copy_file(VESK_TEST_PLUGIN, root / "probe/real/probe.so");
    fs::create_directory_symlink("real", root / "probe/lib");
    load({"probe"});
    EXPECT_EQ(outcome("probe"), "loaded 1.0.0 (native)");
    EXPECT_EQ(libraries_under(root), std::vector<std::string>{(root / "probe/real/probe.so").string()});
    loader.reset();
    EXPECT_TRUE(libraries_under(root).empty());
}

TEST_F(PluginLoading, VersionsAndExportNamesThatLoad) {
    native_mod("same-minor");
    native_mod("older-minor").global<uint32_t>("plugin_minor") = 0;
    native_mod("older-names", "", VESK_TEST_PLUGIN_OLDER_NAMES);
    load({"same-minor", "older-minor", "older-names"});
    for (const char* id : {"same-minor", "older-minor", "older-names"})
        EXPECT_EQ(outcome(id), "loaded 1.0.0 (native)") << id;
    EXPECT_EQ(host.logs.back(), (test::LogLine{VESK_LOG_INFO, "older-names", "loaded 1.0.0 (native)"}));

    // The older unload name is found as well.
    host.clear_records();
    loader.reset();
    EXPECT_EQ(host.messages_of("older-names"), std::vector<std::string>{"unloading"});
}

TEST_F(PluginLoading, TheQueryRecordAsThePlugInReceivesIt) {
    auto& plugin = native_mod("asked");
    load({"asked"});
    auto info = plugin.global<PluginQueryInfo>("plugin_query_received");
    EXPECT_EQ(info.size, 32u);
    EXPECT_EQ(info.major, 0u);
    EXPECT_EQ(info.minor, 0u);
    EXPECT_EQ(info.id, nullptr);
    EXPECT_EQ(info.version, nullptr);
}

TEST_F(PluginLoading, AReportedVersionThatDiffersIsOnlyAWarning) {
    native_mod("short-version").global<const char*>("plugin_version") = "1.0";
    native_mod("same-version").global<const char*>("plugin_version") = "1.0.0";
    native_mod("no-version");
    mods.raw_mod("beta", R"({"format": 2, "id": "beta", "name": "beta", "version": "1.2.0-beta",
                             "games": {"toy": ["ntsc"]}, "api": "1.3", "plugin": {"linux-x86_64": "probe.so"}})");
    PluginCopy beta(VESK_TEST_PLUGIN, mods.dir().path() / "beta/probe.so");
    beta.global<const char*>("plugin_id") = "beta";
    beta.global<const char*>("plugin_version") = "1.2.0-beta";
    load({"short-version", "same-version", "no-version", "beta"});

    std::vector<std::string> warnings;
    for (const auto& line : host.log_texts())
        if (line.rfind("warning|", 0) == 0) warnings.push_back(line);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "warning|short-version|the library says version 1.0, the manifest 1.0.0"});
    EXPECT_EQ(outcome("short-version"), "loaded 1.0.0 (native)");
    EXPECT_EQ(outcome("beta"), "loaded 1.2.0-beta (native)");
}

TEST_F(PluginLoading, TheDataFolderIsInTheEnvironmentOnlyWhileTheLoadRuns) {
    setenv("VESK_MOD_DATA_DIR", "/earlier/value", 1);
    unsetenv("TARNWIK_MOD_DATA_DIR");
    auto& loads = native_mod("loads");
    auto& fails = native_mod("fails");
    fails.global<int32_t>("plugin_load_result") = 5;
    // A file where the folder would be does not stop the load.
    auto& file = native_mod("file-in-the-way");
    mods.dir().write("file-in-the-way/data", "a file");
    load({"loads", "fails", "file-in-the-way"});

    const fs::path root = mods.dir().path();
    for (auto* plugin : {&loads, &fails, &file}) {
        std::string folder = (plugin->path().parent_path().parent_path() / "data").string();
        EXPECT_EQ(&plugin->global<char>("plugin_data_dir"), folder);
        EXPECT_EQ(&plugin->global<char>("plugin_old_data_dir"), folder);
    }
    EXPECT_TRUE(fs::is_directory(root / "loads/data"));
    EXPECT_TRUE(fs::is_directory(root / "fails/data"));
    EXPECT_EQ(outcome("file-in-the-way"), "loaded 1.0.0 (native)");

    EXPECT_STREQ(std::getenv("VESK_MOD_DATA_DIR"), "/earlier/value");
    EXPECT_EQ(std::getenv("TARNWIK_MOD_DATA_DIR"), nullptr);
    unsetenv("VESK_MOD_DATA_DIR");
}

// The data folder's path is the mods folder as the port gave it, the mod's
// folder and "data": a relative mods folder gives a relative path.
TEST_F(PluginLoading, ARelativeModsFolderGivesARelativeDataFolder) {
    auto& plugin = native_mod("relative");
    create();
    const fs::path before = fs::current_path();
    fs::current_path(mods.dir().path().parent_path());
    const std::string relative = mods.dir().path().filename().string();
    int32_t loaded = vesk_load(loader.get(), relative.c_str(), test::plugins_json({"relative"}).c_str());
    fs::current_path(before);
    ASSERT_EQ(loaded, VESK_OK) << vesk_last_error();
    EXPECT_EQ(outcome("relative"), "loaded 1.0.0 (native)");
    EXPECT_EQ(&plugin.global<char>("plugin_data_dir"), relative + "/relative/data");
    EXPECT_TRUE(fs::is_directory(mods.dir().path() / "relative/data"));
}

TEST_F(PluginLoading, HandlesCountFromOneOnEachThread) {
    auto& first = native_mod("first");
    first.global<int32_t>("plugin_load_result") = 1; // a failed load uses up its handle too
    auto& second = native_mod("second");
    std::thread driver([&] {
        load({"first", "second"});
        loader.reset();
    });
    driver.join();
    EXPECT_EQ(first.global<PluginHandle>("plugin_handle"), 1u);
    EXPECT_EQ(second.global<PluginHandle>("plugin_handle"), 2u);
}

class PluginUnload : public test::PluginPort {
  protected:
    // A native mod that takes player.jump while it loads; its next-pointer
    // goes to *next.
    PluginCopy& jump_taker(const std::string& id, void** next) {
        PluginCopy& plugin = native_mod(id, R"("hooks": ["player.jump"])");
        plugin.on_load([&plugin, next](const PluginApiTable* table, PluginHandle handle) {
            return table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("probe_i_i"), next);
        });
        return plugin;
    }

    // Calls a next-pointer of the shape (int) -> int from C, as its plug-in would.
    static int32_t call_next(const PluginCopy& plugin, void* next, int32_t value) {
        using AnyFn = void (*)();
        using CallOne = int32_t (*)(AnyFn, int32_t);
        return reinterpret_cast<CallOne>(plugin.symbol("call_i_i"))(reinterpret_cast<AnyFn>(next), value);
    }
};

TEST_F(PluginUnload, PlugInsUnloadInLoadOrderAndTheNextLoadGetsTheSameTable) {
    host.level = 5;
    auto& first = native_mod("first-on");
    auto& failing = native_mod("fails-to-load");
    failing.global<int32_t>("plugin_load_result") = 1;
    auto& quiet = native_mod("no-unload-export", "", VESK_TEST_PLUGIN_NO_UNLOAD);
    auto& second = native_mod("second-on");
    load({"first-on", "fails-to-load", "no-unload-export", "second-on"});
    auto table = first.global<const PluginApiTable*>("plugin_table");
    EXPECT_EQ(second.global<const PluginApiTable*>("plugin_table"), table);

    // The host loads again: the earlier plug-ins unload first, in load
    // order, each still able to use its handle.
    host.clear_records();
    load({"second-on", "first-on"});
    EXPECT_EQ(host.log_texts(), (std::vector<std::string>{
                                    "info|first-on|unloading",
                                    "info|second-on|unloading",
                                    "info|second-on|loaded 1.0.0 (native)",
                                    "info|first-on|loaded 1.0.0 (native)",
                                }));
    EXPECT_EQ(first.global<const PluginApiTable*>("plugin_table"), table);
    EXPECT_EQ(failing.global<int32_t>("plugin_unloads"), 0);
    // The entries without a handle work inside the unload function.
    EXPECT_EQ(first.global<int32_t>("plugin_level_at_unload"), 5);

    for (auto* plugin : {&first, &failing, &quiet, &second}) plugin->release();
    EXPECT_FALSE(quiet.loaded()); // closed by the second load's unload
    EXPECT_TRUE(first.loaded());
    loader.reset();
    EXPECT_FALSE(first.loaded());
    EXPECT_FALSE(second.loaded());
}

// Each loader makes its Runtime the thread's current one when the host
// enters it, so a plug-in's entries without a handle reach its own port.
TEST_F(PluginUnload, TwoLoadersOnOneThreadEachReachTheirOwnPort) {
    host.level = 1;
    test::TestHost other_host;
    other_host.host.platform = "linux-x86_64";
    other_host.enable_plugin_services();
    other_host.level = 2;
    auto register_frame = [](PluginCopy& plugin) {
        plugin.on_load([&plugin](const PluginApiTable* table, PluginHandle handle) {
            return table->on_frame(
                handle, reinterpret_cast<PluginFrameCallback>(plugin.symbol("plugin_frame")), nullptr);
        });
    };
    auto& mine = native_mod("mine");
    register_frame(mine);
    auto& theirs = native_mod("theirs");
    register_frame(theirs);
    load({"mine"});
    test::Loader other;
    ASSERT_EQ(vesk_create(test::kPluginBinding, &other_host.host, test::patient_limits(), other.out()),
              VESK_OK);
    ASSERT_EQ(vesk_load(other.get(), mods.path(), test::plugins_json({"theirs"}).c_str()), VESK_OK);

    vesk_tick(loader.get());
    EXPECT_EQ(mine.global<int32_t>("plugin_level_in_frame"), 1);
    vesk_tick(other.get());
    EXPECT_EQ(theirs.global<int32_t>("plugin_level_in_frame"), 2);
    vesk_tick(loader.get());
    EXPECT_EQ(mine.global<int32_t>("plugin_level_in_frame"), 1);
    other.reset();
    EXPECT_EQ(theirs.global<int32_t>("plugin_level_at_unload"), 2);
}

// A next-pointer is a slot of its shape, and a slot given back is handed out
// again: one kept past its plug-in's unload calls what was registered in
// the slot later.
TEST_F(PluginUnload, AKeptNextPointerCallsWhatItsSlotHoldsLater) {
    void* kept = nullptr;
    auto& keeper = jump_taker("keeper", &kept);
    load({"keeper"});
    void* fresh = nullptr;
    jump_taker("later", &fresh);
    load({"later"});
    ASSERT_EQ(kept, fresh) << "the slot was not handed out again";

    host.clear_records();
    call_next(keeper, kept, 5);
    ASSERT_EQ(host.original_calls.size(), 1u) << "the kept pointer did not reach the later chain";
    EXPECT_EQ(host.original_calls[0].args[0].int_value, 5);
}

// On a thread that drives a loader of its own, a pointer means what that
// thread registered in its slot, not what the plug-in that got it meant.
TEST_F(PluginUnload, APointerOnAnotherThreadMeansWhatThatThreadRegistered) {
    void* my_next = nullptr;
    auto& mine = jump_taker("mine", &my_next);
    load({"mine"});
    void* their_next = nullptr;
    jump_taker("theirs", &their_next);
    test::TestHost other_host;
    other_host.host.platform = "linux-x86_64";
    other_host.enable_plugin_services();

    std::thread([&] {
        call_next(mine, my_next, 1); // this thread has registered nothing yet
        test::Loader other;
        ASSERT_EQ(vesk_create(test::kPluginBinding, &other_host.host, test::patient_limits(), other.out()),
                  VESK_OK);
        ASSERT_EQ(vesk_load(other.get(), mods.path(), test::plugins_json({"theirs"}).c_str()), VESK_OK);
        call_next(mine, my_next, 2);
    }).join();
    ASSERT_EQ(their_next, my_next) << "the other thread's first hook of the shape took another slot";
    EXPECT_TRUE(host.original_calls.empty());
    ASSERT_EQ(other_host.original_calls.size(), 1u);
    EXPECT_EQ(other_host.original_calls[0].args[0].int_value, 2);
}

TEST_F(PluginUnload, WhatAPlugInKeptDoesNothingOnceItIsUnloaded) {
    auto& plugin = native_mod("keeper", R"("hooks": ["player.jump"])");
    void* next = nullptr;
    void* game_function = nullptr;
    plugin.on_load([&](const PluginApiTable* table, PluginHandle handle) {
        game_function = table->function_at(0x1234);
        return table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("probe_i_i"), &next);
    });
    load({"keeper"});
    ASSERT_NE(next, nullptr);
    ASSERT_NE(game_function, nullptr);
    auto table = plugin.global<const PluginApiTable*>("plugin_table");
    auto handle = plugin.global<PluginHandle>("plugin_handle");

    load({});
    host.clear_records();
    using AnyFn = void (*)();
    using CallOne = int32_t (*)(AnyFn, int32_t);
    using CallFour = int32_t (*)(AnyFn, int32_t, int32_t, int32_t, int32_t);
    EXPECT_EQ(reinterpret_cast<CallOne>(plugin.symbol("call_i_i"))(reinterpret_cast<AnyFn>(next), 5), 0);
    EXPECT_EQ(reinterpret_cast<CallFour>(plugin.symbol("call_i_iiii"))(reinterpret_cast<AnyFn>(game_function),
                                                                       1, 2, 3, 4),
              0);
    table->log(handle, VESK_PLUGIN_LOG_WARNING, "after unload");
    EXPECT_EQ(table->setting_int(handle, "anything"), 0);
    EXPECT_EQ(table->on_frame(handle, reinterpret_cast<PluginFrameCallback>(plugin.symbol("plugin_frame")),
                              nullptr),
              VESK_PLUGIN_REFUSED);
    EXPECT_TRUE(host.original_calls.empty());
    EXPECT_TRUE(host.game_calls.empty());
    EXPECT_TRUE(host.logs.empty());
}

} // namespace
