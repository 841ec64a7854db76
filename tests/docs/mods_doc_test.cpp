// docs/mods.md against the script table a real mod finds: the reference
// names every key (so a new script function fails here until it is
// documented), and its Luau examples parse and call only what exists.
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

} // namespace
