// The plug-in function table through the shared library: what a real
// plug-in gets from each of the 19 entries during its load, afterwards and
// on another thread; the hook entry's return codes and messages, frame and
// pad callbacks, settings, the port's services and the input snapshot.
#include "plugin_fixture.hpp"
#include "vesk/vesk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using test::PluginCopy;

namespace {

// Fixture for the function table tests: mod_that gives a native mod whose load runs a test lambda,
// table_of and handle_of read back what the plug-in stored during that load, and port_warnings
// picks out the port's own warnings.
class PluginTable : public test::PluginPort {
  protected:
    // A native mod whose load runs `work` and succeeds.
    PluginCopy& mod_that(const std::string& id, std::function<void(const PluginApiTable*, PluginHandle)> work,
                         const std::string& manifest_extra = "") {
        // The reference stays valid after more mods are added, because the fixture keeps each copy
        // behind a unique_ptr.
        PluginCopy& plugin = native_mod(id, manifest_extra);
        // The lambda is moved into the load callback, so the std::function passed in may be a
        // temporary.
        plugin.on_load([work = std::move(work)](const PluginApiTable* table, PluginHandle handle) {
            work(table, handle);
            return 0;
        });
        return plugin;
    }

    // The table and handle a loaded plug-in received.
    static const PluginApiTable* table_of(const PluginCopy& plugin) {
        // The plug-in writes these globals only while it is loaded, so the tests call these
        // helpers after load().
        return plugin.global<const PluginApiTable*>("plugin_table");
    }
    static PluginHandle handle_of(const PluginCopy& plugin) {
        return plugin.global<PluginHandle>("plugin_handle");
    }

    // Warnings with an empty source, as the port's missing services give them.
    std::vector<std::string> port_warnings() const {
        // Mod messages carry the mod id as their source, so an empty source together with the
        // warning level leaves only the port-service warnings.
        std::vector<std::string> out;
        for (const auto& line : host.logs)
            if (line.level == VESK_LOG_WARNING && line.source.empty()) out.push_back(line.message);
        return out;
    }
};

TEST_F(PluginTable, TheRecordDescribesThePort) {
    // The table must report the host's API numbers as they were when the loader was created.
    host.host.api_minor = 5;
    host.host.api_major = 1;
    auto& plugin = native_mod("reader");
    load({"reader"});
    const PluginApiTable* table = table_of(plugin);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->size, 200u);
    EXPECT_EQ(table->major, 1u);
    EXPECT_EQ(table->minor, 5u);
    EXPECT_STREQ(table->game, "toy");
    EXPECT_STREQ(table->version, "ntsc");
    EXPECT_STREQ(table->loader_version, "0.1.0");
    EXPECT_STREQ(table->platform, "linux-x86_64");
    // The table points at the host's own memory buffer, so the comparison is by address, not by
    // contents.
    EXPECT_EQ(table->game_memory, host.direct_memory.data());
    // Every one of the 19 entries is there.
    void* entries[19];
    // The array must cover exactly the bytes from log to the end of the struct. An added or
    // removed entry stops the build instead of leaving an entry unchecked.
    static_assert(sizeof entries == sizeof(PluginApiTable) - offsetof(PluginApiTable, log));
    // The memcpy reads the function pointers as raw bytes rather than indexing the struct as if it
    // were an array.
    std::memcpy(entries, &table->log, sizeof entries);
    for (void* entry : entries) EXPECT_NE(entry, nullptr);
}

TEST_F(PluginTable, HookReturnCodesAndMessages) {
    // game.tick is left out of the supported set, so hooking it hits the unsupported-point
    // refusal.
    host.support_everything = false;
    host.supported = {"player.jump", "player.hurt", "player.wide", "player.land"};
    struct Case {
        std::string what;
        std::function<int32_t(const PluginApiTable*, PluginHandle, void*)> call;
        int32_t during_load;
    };
    // Every case runs inside the load, in this order, against the same handle. during_load is the
    // code the hook entry returns at that moment.
    const std::vector<Case> cases = {
        {"an id that names no hook point",
         [](auto table, auto handle, void* fn) {
             // An id that is neither a hook id nor an alias gives -1.
             return table->hook(handle, "player.fly", "i32(i32)", fn, nullptr);
         },
         -1},
        {"fewer parameters than the binding's",
         [](auto table, auto handle, void* fn) {
             // A known point whose signature differs from the binding's gives -2, not -1.
             return table->hook(handle, "player.hurt", "i32(i32)", fn, nullptr);
         },
         -2},
        {"another return type",
         [](auto table, auto handle, void* fn) {
             return table->hook(handle, "player.jump", "u32(i32)", fn, nullptr);
         },
         -2},
        {"a signature that does not parse",
         [](auto table, auto handle, void* fn) {
             // i33 is no type, and an unparsable signature gets the same -2 as a mismatch.
             return table->hook(handle, "player.jump", "i32(i33)", fn, nullptr);
         },
         -2},
        {"a NULL hook id",
         [](auto table, auto handle, void* fn) {
             return table->hook(handle, nullptr, "i32(i32)", fn, nullptr);
         },
         -1},
        {"a NULL signature",
         [](auto table, auto handle, void* fn) {
             return table->hook(handle, "player.jump", nullptr, fn, nullptr);
         },
         -1},
        {"a NULL handler",
         [](auto table, auto handle, void*) {
             return table->hook(handle, "player.jump", "i32(i32)", nullptr, nullptr);
         },
         -1},
        {"a handle never given out",
         [](auto table, auto handle, void* fn) {
             // The handle is offset so that it matches no loaded mod.
             return table->hook(handle + 100, "player.jump", "i32(i32)", fn, nullptr);
         },
         -1},
        {"a hook point the port does not support",
         [](auto table, auto handle, void* fn) {
             return table->hook(handle, "game.tick", "void()", fn, nullptr);
         },
         -1},
        {"a signature with a 64-bit type",
         [](auto table, auto handle, void* fn) {
             // The point is known, supported and listed, yet its 64-bit parameter refuses it with
             // -1. It is the only refusal that also logs a message, shown below.
             return table->hook(handle, "player.wide", "u32(i64)", fn, nullptr);
         },
         -1},
        {"an alias",
         [](auto table, auto handle, void* fn) {
             void* next = nullptr;
             // The alias jump resolves to player.jump, and the spaces inside the signature are
             // accepted. If next stays null the lambda returns 99, so an unfilled out pointer
             // fails the case.
             int32_t result = table->hook(handle, "jump", "i32( i32 )", fn, &next);
             return next ? result : 99;
         },
         0},
        {"a point the manifest does not list",
         [](auto table, auto handle, void* fn) {
             // A point missing from the manifest's hooks is still taken (0) but draws a logged
             // warning.
             return table->hook(handle, "player.hurt", "i32(i32,i32)", fn, nullptr);
         },
         0},
        {"no out pointer",
         [](auto table, auto handle, void* fn) {
             // player.jump was already taken through its alias. The second take also returns 0,
             // yet the installs check below shows the point installed only once.
             return table->hook(handle, "player.jump", "i32(i32)", fn, nullptr);
         },
         0},
    };
    std::vector<int32_t> during;
    // The pointer is still null when the lambda is built. It is set before load(), and that is the
    // only time the lambda runs.
    PluginCopy* plugin_ptr = nullptr;
    auto& plugin = mod_that(
        "hooker",
        [&](const PluginApiTable* table, PluginHandle handle) {
            // The handler is a real function inside this mod's copied library.
            for (const auto& c : cases)
                during.push_back(c.call(table, handle, plugin_ptr->symbol("probe_i_i")));
        },
        R"("hooks": ["player.jump"])");
    plugin_ptr = &plugin;
    load({"hooker"});
    // An ASSERT, so the loop below never indexes past the end of during.
    ASSERT_EQ(during.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(during[i], cases[i].during_load) << cases[i].what;
    EXPECT_EQ(logged_by("hooker"),
              (std::vector<std::string>{
                  "cannot take hook point player.wide: its signature u32(i64) is not supported "
                  "by this loader (it has a 64-bit type)",
                  "takes hook point player.hurt which its manifest \"hooks\" does not list",
              }));
    // The other refusals say nothing, under no source either.
    EXPECT_EQ(host.messages_of(""), std::vector<std::string>{});
    // The status JSON is matched as exact text, indentation included. Each point appears once, in
    // the order it was taken.
    EXPECT_NE(status().find(R"("hooks": [
        "player.jump",
        "player.hurt"
      ],)"),
              std::string::npos)
        << status();
    // Installs are numbered from 0 in the order taken. Taking player.jump again adds no install.
    EXPECT_EQ(host.installs, (std::vector<test::HookCall>{{0, "player.jump"}, {1, "player.hurt"}}));

    // After the load the loading check comes first, whatever the arguments.
    const PluginApiTable* table = table_of(plugin);
    PluginHandle handle = handle_of(plugin);
    void* handler = plugin.symbol("probe_i_i");
    // Once the load is over, the not-loading answer comes before any argument check, even with
    // every argument null.
    EXPECT_EQ(table->hook(handle, "player.jump", "i32(i32)", handler, nullptr), VESK_PLUGIN_NOT_LOADING);
    EXPECT_EQ(table->hook(handle, nullptr, nullptr, nullptr, nullptr), VESK_PLUGIN_NOT_LOADING);
    // An unknown handle still gives REFUSED, so the handle check runs before the loading check.
    EXPECT_EQ(table->hook(handle + 100, "player.jump", "i32(i32)", handler, nullptr), VESK_PLUGIN_REFUSED);
}

TEST_F(PluginTable, FrameAndPadCallbacksRunInOrderAndANullOneIsRefused) {
    host.level = 7; // the frame callback asks for it
    auto frame = [](const PluginCopy& plugin) {
        return reinterpret_cast<PluginFrameCallback>(plugin.symbol("plugin_frame"));
    };
    auto pad = [](const PluginCopy& plugin) {
        return reinterpret_cast<PluginPadCallback>(plugin.symbol("plugin_pad"));
    };
    std::vector<int32_t> results;
    PluginCopy* first_ptr = nullptr;
    auto& first = mod_that("first", [&](const PluginApiTable* table, PluginHandle handle) {
        // The arrays are static, so the user-data pointers outlive the load lambda that registers
        // them.
        static char a[] = "a", b[] = "b";
        // Registering the same function twice with different data gives two entries, each run in
        // turn.
        results.push_back(table->on_frame(handle, frame(*first_ptr), a));
        results.push_back(table->on_frame(handle, frame(*first_ptr), b));
        results.push_back(table->on_frame(handle, nullptr, a));
        results.push_back(table->on_pad(handle, pad(*first_ptr), nullptr));
        results.push_back(table->on_pad(handle, nullptr, nullptr));
    });
    first_ptr = &first;
    // A mod whose load fails after it registered: none of its callbacks run.
    PluginCopy* failing_ptr = nullptr;
    auto& failing = native_mod("failing");
    // This load returns 1 after registering both callbacks. The failed load drops them, and no
    // output from failing appears below.
    failing.on_load([&](const PluginApiTable* table, PluginHandle handle) {
        table->on_frame(handle, frame(*failing_ptr), nullptr);
        table->on_pad(handle, pad(*failing_ptr), nullptr);
        return 1;
    });
    failing_ptr = &failing;
    PluginCopy* second_ptr = nullptr;
    auto& second = mod_that("second", [&](const PluginApiTable* table, PluginHandle handle) {
        static char c[] = "c";
        table->on_frame(handle, frame(*second_ptr), c);
        table->on_pad(handle, pad(*second_ptr), nullptr);
    });
    second_ptr = &second;
    // The mods load in list order, and that order decides the order in which their callbacks run.
    load({"first", "failing", "second"});
    // Both callback kinds accept null data, but refuse a null function with -1.
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, -1, 0, -1}));

    // Clearing the records leaves only the output of the ticks and the pad call for comparison.
    host.clear_records();
    vesk_tick(loader.get());
    vesk_tick(loader.get());
    uint8_t report[3] = {1, 2, 3};
    // The report is passed in place, so whatever the pad callbacks write to it shows in this array
    // afterwards.
    vesk_pad(loader.get(), 2, report, 3);
    // On each tick every frame callback runs, in mod order and then in registration order. Both
    // pad callbacks then run once for the single pad call.
    EXPECT_EQ(host.log_texts(),
              (std::vector<std::string>{"info|first|frame a", "info|first|frame b", "info|second|frame c",
                                        "info|first|frame a", "info|first|frame b", "info|second|frame c",
                                        "info|first|pad 2 3", "info|second|pad 2 3"}));
    EXPECT_EQ(report[0], 3);
    EXPECT_EQ(report[2], 5);

    // Outside the load nothing more is registered.
    EXPECT_EQ(table_of(first)->on_frame(handle_of(first), frame(first), nullptr), VESK_PLUGIN_NOT_LOADING);
    EXPECT_EQ(table_of(first)->on_pad(handle_of(first), pad(first), nullptr), VESK_PLUGIN_NOT_LOADING);
    EXPECT_EQ(table_of(first)->on_frame(handle_of(first), nullptr, nullptr), VESK_PLUGIN_NOT_LOADING);
}

TEST_F(PluginTable, InputClaimsDuringTheLoadAndMouseCaptureAtAnyTime) {
    host.enable_input();
    std::vector<int32_t> results;
    auto& plugin = mod_that("claims", [&](const PluginApiTable* table, PluginHandle handle) {
        // All four claims return 0, yet only two take_input calls reach the host, as the list
        // checked below shows.
        results.push_back(table->take_input(handle, 0));
        results.push_back(table->take_input(handle, 3));
        results.push_back(table->take_input(handle, 4));
        results.push_back(table->take_input(handle, 2 | 8));
        // The host records capture_mouse 1 for an argument of 5, so any nonzero request is passed
        // on as 1.
        table->capture_mouse(handle, 5);
    });
    load({"claims"});
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, 0}));
    // Input claims close with the load, but capture_mouse on the next line still reaches the host
    // afterwards.
    EXPECT_EQ(table_of(plugin)->take_input(handle_of(plugin), 1), VESK_PLUGIN_NOT_LOADING);
    table_of(plugin)->capture_mouse(handle_of(plugin), 0);
    EXPECT_EQ(host.input_calls, (std::vector<std::string>{"take_input 3 2", "take_input 2 1",
                                                          "capture_mouse 1", "capture_mouse 0"}));
}

TEST_F(PluginTable, SettingsByTypeWithTextsKeptFromTheirFirstRead) {
    // The last default holds an embedded NUL in its JSON text.
    const std::string settings = R"("settings": [
        {"key": "on", "name": "On", "type": "bool", "default": true},
        {"key": "count", "name": "Count", "type": "int", "default": 7},
        {"key": "scale", "name": "Scale", "type": "float", "default": 1.5},
        {"key": "name", "name": "Name", "type": "string", "default": "first"},
        {"key": "nul", "name": "Nul", "type": "string", "default": "a\u0000b"}
    ])";
    auto& plugin = native_mod("tuned", settings);
    load({"tuned"});
    const PluginApiTable* table = table_of(plugin);
    PluginHandle handle = handle_of(plugin);
    EXPECT_EQ(table->setting_bool(handle, "on"), 1);
    EXPECT_EQ(table->setting_int(handle, "count"), 7);
    EXPECT_EQ(table->setting_float(handle, "scale"), 1.5);
    const char* name = table->setting_string(handle, "name");
    EXPECT_STREQ(name, "first");
    // The NUL comes back as a space, so the C string does not end after "a".
    EXPECT_STREQ(table->setting_string(handle, "nul"), "a b");
    // No conversions between types, and nothing for unknown keys.
    EXPECT_EQ(table->setting_float(handle, "count"), 0.0);
    EXPECT_EQ(table->setting_bool(handle, "count"), 0);
    EXPECT_EQ(table->setting_int(handle, "scale"), 0);
    EXPECT_EQ(table->setting_int(handle, "on"), 0);
    EXPECT_STREQ(table->setting_string(handle, "on"), "");
    EXPECT_EQ(table->setting_int(handle, "missing"), 0);
    EXPECT_STREQ(table->setting_string(handle, nullptr), "");
    EXPECT_EQ(table->setting_bool(handle, nullptr), 0);

    // Values are given as JSON text, which is why the string value needs its own quotes.
    ASSERT_EQ(vesk_set_setting(loader.get(), "tuned", "count", "9"), VESK_OK) << vesk_last_error();
    ASSERT_EQ(vesk_set_setting(loader.get(), "tuned", "name", "\"second\""), VESK_OK) << vesk_last_error();
    EXPECT_EQ(table->setting_int(handle, "count"), 9);
    // The int getter sees the new 9, but the string getter keeps returning the same pointer, and
    // the text it first read is unchanged.
    EXPECT_EQ(table->setting_string(handle, "name"), name);
    EXPECT_STREQ(name, "first");
}

TEST_F(PluginTable, LogLevelsAndTexts) {
    mod_that("talker", [](const PluginApiTable* table, PluginHandle handle) {
        // From the expected lines: levels up to 1 become info, 2 becomes warning, and 3 or more
        // become error.
        for (int32_t level : {-5, 0, 1, 2, 3, 9})
            table->log(handle, level, ("level " + std::to_string(level)).c_str());
        // A null message produces no line at all.
        table->log(handle, VESK_PLUGIN_LOG_WARNING, nullptr);
        // The lone invalid byte arrives as U+FFFD, encoded as EF BF BD.
        table->log(handle, VESK_PLUGIN_LOG_INFO, "not \xc3 UTF-8");
        table->log(handle, VESK_PLUGIN_LOG_INFO, "named info");
        table->log(handle, VESK_PLUGIN_LOG_WARNING, "named warning");
        table->log(handle, VESK_PLUGIN_LOG_ERROR, "named error");
    });
    load({"talker"});
    std::vector<std::string> lines;
    // The filter drops the loader's own "loaded ..." verdict for the mod.
    for (const auto& line : host.log_texts())
        if (line.find("|talker|") != std::string::npos && line.find("loaded") == std::string::npos)
            lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "info|talker|level -5", "info|talker|level 0", "info|talker|level 1",
                         "warning|talker|level 2", "error|talker|level 3", "error|talker|level 9",
                         "info|talker|not \xEF\xBF\xBD UTF-8",
                         // The plug-in's named levels arrive as the host's named ones.
                         "info|talker|named info", "warning|talker|named warning",
                         "error|talker|named error"}));
}

TEST_F(PluginTable, PortServicesAndTheirWarningsOncePerLoad) {
    auto& plugin = native_mod("services");
    load({"services"});
    const PluginApiTable* table = table_of(plugin);

    // The relocated address is whatever the host returns, whatever argument the mod passes.
    host.relocation = 0x2000;
    host.level = 5;
    EXPECT_EQ(table->relocate_data(0x100), 0x2000u);
    EXPECT_EQ(table->relocate_level_data(1, 2), 0x2000u);
    EXPECT_EQ(table->loaded_level(), 5);
    uint32_t token = 99;
    // The port hands out its own token (1 in the record). The token variable starts as 99 so that
    // an unwritten token would show.
    uint32_t address = table->stack_push(16, &token);
    EXPECT_NE(address, 0u);
    table->stack_pop(token);
    EXPECT_EQ(host.stack_ops,
              (std::vector<std::string>{"push 16 -> " + test::hex_address(address) + " token 1", "pop 1"}));

    // With no relocation, an unreadable level and a refusing stack, every service returns its
    // fallback.
    host.relocation.reset();
    host.level = 0x80000000;
    host.stack_refuses = true;
    // Each service fails twice, but the warning list below holds each warning only once.
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(table->relocate_data(0x100), 0u);
        EXPECT_EQ(table->relocate_level_data(3, 4), 0u);
        EXPECT_EQ(table->loaded_level(), -1);
        token = 99;
        EXPECT_EQ(table->stack_push(8, &token), 0u);
        // A refused push zeroes the caller's token, and a null token pointer is accepted.
        EXPECT_EQ(token, 0u);
        EXPECT_EQ(table->stack_push(8, nullptr), 0u);
    }
    // Index 1 because relocate_data made call 0. Its arguments are recorded as zero-padded hex.
    EXPECT_EQ(host.service_calls[1], "relocate_level_data 0x00000001 0x00000002");
    const std::vector<std::string> warnings = {
        "a mod called relocate_data; this port cannot relocate globals (it returned 0)",
        "a mod called relocate_level_data; this port cannot relocate globals (it returned 0)",
        "a mod called loaded_level; this port does not say (it returned -1)",
        "a mod called stack_push; this port has no game stack to give (it returned 0)",
    };
    // stack_pop adds no warning, and every warning comes once despite two rounds of failures.
    EXPECT_EQ(port_warnings(), warnings);

    // Once more after the host loads the mods again.
    host.level = 5; // the unload function asks for it
    // Clearing the records lets the list below show only what follows the second load.
    host.clear_records();
    // Loading again resets the once-per-load warnings, so two failing calls give exactly one
    // warning.
    load({"services"});
    table->relocate_data(0x100);
    table->relocate_data(0x100);
    EXPECT_EQ(port_warnings(), std::vector<std::string>{warnings[0]});
}

TEST_F(PluginTable, InputIsRebuiltOncePerTickAndNeverHandedOutHalfBuilt) {
    host.enable_input();
    host.keys_down = {"KeyA"};
    // These are statics because mouse_state takes a captureless lambda, which can reach only
    // static state. They are reset here for each run.
    static const PluginApiTable* table_in_callback = nullptr;
    static const InputSnapshot* inside_rebuild = nullptr;
    table_in_callback = nullptr;
    inside_rebuild = nullptr;
    // The port's key query reaches the plug-in, which asks for the input again.
    host.host.mouse_state = [](void*, double out[4]) {
        for (int i = 0; i < 4; ++i) out[i] = 0;
        if (table_in_callback) inside_rebuild = table_in_callback->input();
    };
    PluginCopy* plugin_ptr = nullptr;
    auto& plugin = mod_that("reader", [&](const PluginApiTable* table, PluginHandle handle) {
        table->on_frame(handle, reinterpret_cast<PluginFrameCallback>(plugin_ptr->symbol("plugin_frame")),
                        nullptr);
    });
    plugin_ptr = &plugin;
    load({"reader"});
    const PluginApiTable* table = table_of(plugin);

    // The re-entry is armed only around this one call, so later rebuilds, such as the one during
    // the tick, do not re-enter.
    table_in_callback = table;
    const InputSnapshot* snapshot = table->input();
    table_in_callback = nullptr;
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->size, 560u);
    EXPECT_EQ(snapshot->frame, 1u);
    EXPECT_EQ(snapshot->keys[4], 1); // KeyA
    ASSERT_NE(inside_rebuild, nullptr);
    // The nested call gets a separate snapshot with frame 0, never the one still being built.
    EXPECT_NE(inside_rebuild, snapshot);
    EXPECT_EQ(inside_rebuild->size, 560u);
    EXPECT_EQ(inside_rebuild->frame, 0u);

    // A second read within the same frame returns the cached snapshot without asking the host
    // again.
    size_t asked = host.input_calls.size();
    EXPECT_EQ(table->input(), snapshot);
    EXPECT_EQ(host.input_calls.size(), asked);
    EXPECT_EQ(snapshot->frame, 1u);

    // The tick moves the frame on, and the rebuilt snapshot keeps the same address, updated in
    // place to frame 2.
    vesk_tick(loader.get()); // the frame callback reads the input
    EXPECT_EQ(plugin.global<uint32_t>("plugin_input_frame"), 2u);
    EXPECT_EQ(table->input(), snapshot);
    EXPECT_EQ(snapshot->frame, 2u);
}

TEST_F(PluginTable, EveryEntryOnAnotherThreadGivesItsFallback) {
    host.enable_input();
    host.relocation = 0x2000;
    host.level = 5;
    auto& plugin = native_mod("elsewhere", R"("settings": [
        {"key": "on", "name": "On", "type": "bool", "default": true},
        {"key": "count", "name": "Count", "type": "int", "default": 7},
        {"key": "scale", "name": "Scale", "type": "float", "default": 1.5},
        {"key": "name", "name": "Name", "type": "string", "default": "first"}
    ])");
    load({"elsewhere"});
    const PluginApiTable* table = table_of(plugin);
    PluginHandle handle = handle_of(plugin);
    void* handler = plugin.symbol("probe_i_i");
    auto frame = reinterpret_cast<PluginFrameCallback>(plugin.symbol("plugin_frame"));
    auto pad = reinterpret_cast<PluginPadCallback>(plugin.symbol("plugin_pad"));
    // Clearing the records here means the emptiness checks below see only what the other thread
    // caused.
    host.clear_records();

    std::vector<std::string> results;
    std::thread other([&] {
        // std::to_string formats doubles with six decimals and bools as 0 or 1, hence the expected
        // texts.
        auto add = [&](const std::string& name, auto value) {
            results.push_back(name + " " + std::to_string(value));
        };
        // Neither the log nor set_error called from this thread leaves any record, as host.logs
        // shows afterwards.
        table->log(handle, VESK_PLUGIN_LOG_WARNING, "from another thread");
        table->set_error(handle, "from another thread");
        add("setting_bool", table->setting_bool(handle, "on"));
        add("setting_int", table->setting_int(handle, "count"));
        add("setting_float", table->setting_float(handle, "scale"));
        results.push_back(std::string("setting_string \"") + table->setting_string(handle, "name") + "\"");
        add("hook", table->hook(handle, "player.jump", "i32(i32)", handler, nullptr));
        add("on_frame", table->on_frame(handle, frame, nullptr));
        add("on_pad", table->on_pad(handle, pad, nullptr));
        // Function lookups also give null off the loader's thread.
        add("function", table->function("FUN_00401000") != nullptr);
        add("function_at", table->function_at(0x401000) != nullptr);
        add("relocate_data", table->relocate_data(0x100));
        add("relocate_level_data", table->relocate_level_data(1, 2));
        add("loaded_level", table->loaded_level());
        uint32_t token = 99;
        add("stack_push", table->stack_push(8, &token));
        add("token", token);
        table->stack_pop(1);
        // The input entry still returns a snapshot from this thread: its size is filled in, but
        // its frame is 0.
        const InputSnapshot* input = table->input();
        add("input size", input->size);
        add("input frame", input->frame);
        add("take_input", table->take_input(handle, 3));
        table->capture_mouse(handle, 1);
    });
    // results is filled only by the other thread, and join() makes its writes visible before they
    // are compared.
    other.join();
    EXPECT_EQ(results, (std::vector<std::string>{
                           "setting_bool 0", "setting_int 0", "setting_float 0.000000", "setting_string \"\"",
                           "hook -1", "on_frame -1", "on_pad -1", "function 0", "function_at 0",
                           "relocate_data 0", "relocate_level_data 0", "loaded_level -1", "stack_push 0",
                           "token 0", "input size 560", "input frame 0", "take_input -1"}));
    EXPECT_TRUE(host.logs.empty());
    EXPECT_TRUE(host.service_calls.empty());
    EXPECT_TRUE(host.stack_ops.empty());
    EXPECT_TRUE(host.input_calls.empty());
    EXPECT_TRUE(host.game_calls.empty());

    // On the loader's thread the same calls reach the mod and the port.
    EXPECT_EQ(table->setting_int(handle, "count"), 7);
    EXPECT_EQ(table->relocate_data(0x100), 0x2000u);
}

} // namespace
