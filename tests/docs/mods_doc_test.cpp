// docs/mods.md against the script table a real mod finds: the reference
// names every key (so a new script function fails here until it is
// documented), its Luau examples parse and call only what exists, and what
// it says of globals, error positions and a mod stopped inside its own
// handler is what a real mod meets.
#include "script_probe.hpp"
#include "script_table_walk.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <Luau/Ast.h>
#include <Luau/Parser.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kModsDoc = test::read_file(std::string(VESK_DOCS_DIR) + "/mods.md");

// The "vesk.path" part of each "vesk.path kind" member.
std::set<std::string> vesk_paths() {
    std::set<std::string> paths;
    for (const auto& member : docs::script_table_members())
        if (member.rfind("vesk.", 0) == 0) paths.insert(member.substr(0, member.find(' ')));
    return paths;
}

// The code of every ```lua block of a Markdown text.
std::vector<std::string> lua_blocks(const std::string& markdown) {
    std::vector<std::string> blocks;
    const std::string open = "\n```lua\n";
    for (size_t at = markdown.find(open); at != std::string::npos; at = markdown.find(open, at)) {
        size_t start = at + open.size();
        size_t end = markdown.find("\n```", start - 1);
        if (end == std::string::npos) break;
        blocks.push_back(markdown.substr(start, end + 1 - start));
        at = end + 4;
    }
    return blocks;
}

TEST(ModsDocument, NamesEveryKeyOfTheScriptTable) {
    std::set<std::string> paths = vesk_paths();
    ASSERT_GT(paths.size(), 50u);
    std::vector<std::string> missing;
    for (const auto& path : paths)
        if (kModsDoc.find("`" + path) == std::string::npos) missing.push_back(path);
    EXPECT_EQ(missing, std::vector<std::string>{}) << "keys of the script table that docs/mods.md does not name";
}

TEST(ModsDocument, LuauExamplesParseAndCallRealFunctions) {
    std::set<std::string> paths = vesk_paths();
    std::vector<std::string> blocks = lua_blocks(kModsDoc);
    ASSERT_GT(blocks.size(), 10u);
    const std::regex reference(R"(\bvesk(\.[A-Za-z_][A-Za-z0-9_]*)+)");
    for (const auto& block : blocks) {
        Luau::Allocator allocator;
        Luau::AstNameTable names(allocator);
        auto result = Luau::Parser::parse(block.data(), block.size(), names, allocator);
        for (const auto& error : result.errors)
            ADD_FAILURE() << error.getMessage() << " in the example:\n" << block;
        for (std::sregex_iterator it(block.begin(), block.end(), reference), end; it != end; ++it) {
            std::string path = it->str();
            // The members of vesk.fields are the binding's game fields.
            bool known = paths.count(path) || path.rfind("vesk.fields.", 0) == 0;
            EXPECT_TRUE(known) << path << " in the example:\n" << block;
        }
    }
}

TEST(ModsDocument, UnderscoreGIsTheLibrariesNotTheModsGlobals) {
    test::Probe probe;
    probe.expect(
        {
            {"x = 1\nreturn _G.x, x", "ok nil 1"},
            {"return _G.vesk == vesk, _G.tarnwik == tarnwik, _G.print == print, _G.require == require",
             "ok true true true true"},
            {"return _G.string == string, _G.math == math, _G.pcall == pcall", "ok true true true"},
            {"_G.x = 1", "error: main.luau:N: attempt to modify a readonly table"},
        },
        test::RunIn::first_run);
}

// Luau's argument errors and the pose functions' begin with the position of
// the script line that called the function; pcall calling it is no line.
TEST(ModsDocument, AFunctionHandedStraightToPcallRaisesWithoutThePosition) {
    test::Probe probe;
    ASSERT_TRUE(probe.run_frame(R"lua(
try(vesk.setting, true)
try(function() return vesk.setting(true) end)
try(vesk.pose.hold, nil, "head")
try(function() return vesk.pose.hold(nil, "head") end)
)lua"));
    const std::string setting = "invalid argument #1 to 'setting' (string expected, got boolean)";
    const std::string pose = "pose.hold: not supported on this port (test vesk.has(\"vesk.pose\") first)";
    EXPECT_EQ(probe.said(), (std::vector<std::string>{"error: " + setting, "error: main.luau:N: " + setting,
                                                      "error: " + pose, "error: main.luau:N: " + pose}));
}

// The frame handler's game call reaches the mod's own before handler of
// the hook point, which fails: the frame handler runs to its end, its game
// calls included, and no handler of the mod runs after it.
TEST(ModsDocument, AModStoppedInsideItsHandlerFinishesThatHandler) {
    test::Probe probe;
    probe.binding = R"json({"game": "toy", "hooks": [{"id": "player.hurt", "signature": "i32(i32)"}]})json";
    probe.manifest_extra = R"("hooks": ["player.hurt"])";
    ASSERT_TRUE(probe.load(R"lua(
local hurt = vesk.fn("player.hurt")
vesk.before("player.hurt", function(amount) if amount == 1 then error("boom") end end)
vesk.on_frame(function()
    hurt(1)
    vesk.log("after the call")
    hurt(2)
    vesk.log("at the end")
end)
vesk.on_frame(function() vesk.log("the next handler") end)
)lua"));
    vesk_tick(probe.loader.get());
    vesk_tick(probe.loader.get());
    EXPECT_EQ(probe.said(), (std::vector<std::string>{
                                "failed: stopped while the game ran: before player.hurt: runtime error: "
                                "main.luau:10: boom",
                                "after the call", "at the end"}));
    ASSERT_EQ(probe.host.original_calls.size(), 2u); // both game calls reached the game
}

} // namespace
