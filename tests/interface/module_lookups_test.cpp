// What require's file work costs a mod's call, through the shared library
// under the default limits. A mod's own modules load however long they take
// to compile; lookups that load nothing new, of one name or of ever new ones,
// run out of the call's time as other script work does. Every hostile case
// does work far past any call limit (seconds of lookups or compiling on any
// machine), so it is stopped whatever the machine's speed; the ordinary case
// runs a few hundred microseconds of script code.
#include "mod_folder.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* kBinding = R"json({"game": "toy"})json";

const std::string kOverTheLimit =
    "failed: script main.luau: runtime error: the script ran over its 50 ms limit (a loop that never ends?)";

// A module whose compiling takes several milliseconds (about 20 MB of
// source a second here): a never-called function of `statements` lines.
// Its body does almost nothing, or raises an error when `fails`.
std::string slow_module(int statements, bool fails = false) {
    std::string source = "local function never(t)\n";
    for (int i = 0; i < statements; ++i)
        source += "    t[" + std::to_string(i % 97) + "] = (t[" + std::to_string(i % 89) + "] + " +
                  std::to_string(i) + ") * t.field" + std::to_string(i % 50) + "\n";
    source += "end\n";
    source += fails ? "error('this module never loads')\n" : "return never\n";
    return source;
}

struct Outcome {
    std::vector<std::string> said; // what mod "m" logged, and the loader under its name
    std::string status;
};

// Loads mod "m" under the default limits, its first module given `links`
// more names by hard links: "{name}1.luau" and on.
Outcome load_mod(const std::string& main, const test::Files& modules, int links = 0) {
    test::TestHost host;
    test::ModsFolder mods;
    mods.script_mod("m", {{"main.luau", main}}, "", modules);
    std::filesystem::path folder = std::filesystem::path(mods.path()) / "m";
    for (int i = 1; i <= links; ++i) {
        std::string name = modules.front().first;
        std::string link = name.substr(0, name.size() - 5) + std::to_string(i) + ".luau";
        std::filesystem::create_hard_link(folder / name, folder / link);
    }
    VeskLimits defaults{};
    defaults.size = sizeof defaults;
    test::Loader loader;
    EXPECT_EQ(vesk_create(kBinding, &host.host, &defaults, loader.out()), VESK_OK) << vesk_last_error();
    EXPECT_EQ(vesk_load(loader.get(), mods.path(), test::plugins_json({"m"}).c_str()), VESK_OK)
        << vesk_last_error();
    return {host.messages_of("m"), test::take_string(vesk_status_json(loader.get()))};
}

// Fifty modules of about 5 ms of compiling each, a quarter of a second in
// all, five times the call's limit: a mod's first run loads them all.
TEST(ModuleLookups, AFirstRunLoadsFiftySlowModules) {
    test::Files modules;
    std::string main = "local loaded = 0\n";
    for (int i = 1; i <= 50; ++i) {
        modules.push_back({"part" + std::to_string(i) + ".luau", slow_module(3000)});
        main += "if require('part" + std::to_string(i) + "') then loaded += 1 end\n";
    }
    main += "vesk.log('required ' .. loaded .. ' modules')\n";
    Outcome run = load_mod(main, modules);
    EXPECT_EQ(run.said, (std::vector<std::string>{"required 50 modules", "loaded 1.0.0"}));
    EXPECT_NE(run.status.find("\"state\": \"loaded\""), std::string::npos) << run.status;
}

// Each loop would run for seconds if its lookups were free: it is stopped
// at the call's limit, before it ends.
TEST(ModuleLookups, LookupsThatLoadNothingNewCountAgainstTheCallLimit) {
    struct Case {
        const char* what;
        std::string loop;
        test::Files modules;
        int links = 0;
    };
    // A name 200 folders down costs about a millisecond to look for here.
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "d/";
    const test::Files folders = {{deep + "here.txt", ""}};
    const std::vector<Case> cases = {
        {"one missing name", "for i = 1, 300000 do pcall(require, 'missing') end", {}},
        {"one missing name deep down", "for i = 1, 1000 do pcall(require, '" + deep + "missing') end",
         folders},
        {"ever new missing names deep down",
         "for i = 1, 1000 do pcall(require, '" + deep + "missing' .. i) end", folders},
        {"one name that does not compile", "for i = 1, 1000 do pcall(require, 'broken') end",
         {{"broken.luau", slow_module(20000) + "this is no Luau\n"}}},
        {"one name whose body fails", "for i = 1, 1000 do pcall(require, 'fails') end",
         {{"fails.luau", slow_module(20000, true)}}},
        // One file under 200 names, its body failing so that none is
        // cached: only the first look at the file is let off.
        {"one file under many names", "for i = 1, 200 do pcall(require, 'fails' .. i) end",
         {{"fails.luau", slow_module(20000, true)}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome run = load_mod(c.loop + "\nvesk.log('the loop ended')\n", c.modules, c.links);
        EXPECT_EQ(run.said, std::vector<std::string>{kOverTheLimit});
    }
}

} // namespace
