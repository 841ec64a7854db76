// The minimal plug-in of docs/plugins.md, built from the text the document
// shows (manifest and source), loaded by the runtime on the toy game of the
// examples: it does what the document says it does.
#include "mod_folder.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test::int_value;

constexpr uint32_t kPlayerHurt = 1; // in examples/toy-binding.json

TEST(PluginDocument, TheMinimalPlugInLoadsHooksCountsAndUnloads) {
    test::ModsFolder mods;
    mods.raw_mod("half-damage", test::read_file(VESK_DOC_PLUGIN_MANIFEST));
    fs::copy_file(VESK_DOC_PLUGIN, mods.dir().path() / "half-damage" / "half_damage.so");

    test::TestHost host;
    host.host.platform = "linux-x86_64";
    host.enable_plugin_services();
    std::vector<int64_t> game_saw;
    // Stands for the game's own function: it records the argument it was reached with and answers
    // 100 minus it, so the result shows what the plug-in passed down.
    host.game_function = [&](uint32_t, const VeskValue* args, uint32_t) {
        game_saw.push_back(args[0].int_value);
        return int_value(100 - args[0].int_value);
    };
    test::Loader loader;
    std::string binding = test::read_file(fs::path(VESK_EXAMPLES_DIR) / "toy-binding.json");
    ASSERT_EQ(vesk_create(binding.c_str(), &host.host, test::patient_limits(), loader.out()), VESK_OK)
        << vesk_last_error();
    // The settings object goes to the plug-in; percent 25 is what turns the hit of 40 into 10
    // below.
    const char* plugins = R"({"mods": [{"id": "half-damage", "enabled": true, "settings": {"percent": 25}}]})";
    ASSERT_EQ(vesk_load(loader.get(), mods.path(), plugins), VESK_OK) << vesk_last_error();
    EXPECT_EQ(host.messages_of("half-damage"), (std::vector<std::string>{"ready", "loaded 1.0.0 (native)"}));
    EXPECT_EQ(host.installs, (std::vector<test::HookCall>{{kPlayerHurt, "player.hurt"}}));

    VeskValue hit = int_value(40);
    VeskValue result{};
    // The plug-in, set to 25 percent, passes the hit of 40 on as 10; the game answers 100 - 10 =
    // 90, which comes back unchanged.
    ASSERT_EQ(vesk_dispatch(loader.get(), kPlayerHurt, &hit, 1, &result), VESK_OK);
    EXPECT_EQ(game_saw, std::vector<int64_t>{10});
    EXPECT_EQ(result.int_value, 90);

    // Three frames, then the loader is reset so the plug-in unloads; its last message reports the
    // frames it counted.
    for (int i = 0; i < 3; ++i) vesk_tick(loader.get());
    loader.reset();
    EXPECT_EQ(host.messages_of("half-damage").back(), "saw 3 frames");
}

} // namespace
