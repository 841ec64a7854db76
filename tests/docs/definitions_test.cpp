// The Luau definition file for editors (docs/vesk.d.luau) against the script
// table a real mod state holds: the file parses as Luau declaration syntax,
// names only types it defines, declares every key of `vesk` and `tarnwik`
// (and of their sub-tables) with the kind of value the mod really finds
// there, and declares no key the mod does not have. The word lists it
// offers for completion (input names, event names, memory types) are the
// ones the runtime accepts.
#include "definition_file.hpp"
#include "script_probe.hpp"
#include "script_table_walk.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using test::Probe;

const std::string kDefinitionPath = std::string(VESK_DOCS_DIR) + "/vesk.d.luau";

std::vector<std::string> difference(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::vector<std::string> out;
    for (const auto& item : a)
        if (!b.count(item)) out.push_back(item);
    return out;
}

class Definitions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { file_ = new docs::DefinitionFile(test::read_file(kDefinitionPath)); }
    static void TearDownTestSuite() {
        delete file_;
        file_ = nullptr;
    }
    static const docs::DefinitionFile& file() { return *file_; }

  private:
    static docs::DefinitionFile* file_;
};

docs::DefinitionFile* Definitions::file_ = nullptr;

TEST_F(Definitions, ParseAsLuauDeclarationsAndNameOnlyKnownTypes) {
    EXPECT_TRUE(file().errors().empty()) << testing::PrintToString(file().errors());
    EXPECT_TRUE(file().unknown_type_names().empty()) << testing::PrintToString(file().unknown_type_names());
}

// The test that a new script function fails until its definition is added:
// a key the mod finds is missing from the file, or the file declares a key
// the mod does not find, or the kinds differ.
TEST_F(Definitions, DeclareExactlyTheKeysOfTheScriptTable) {
    std::set<std::string> declared = file().members({"vesk", "tarnwik"});
    std::set<std::string> real = docs::script_table_members();
    ASSERT_GT(real.size(), 50u) << "the walk found too little to compare";
    EXPECT_EQ(difference(real, declared), std::vector<std::string>{})
        << "keys of the script table without a definition in docs/vesk.d.luau (or of another kind)";
    EXPECT_EQ(difference(declared, real), std::vector<std::string>{})
        << "definitions in docs/vesk.d.luau that name no key of the script table (or another kind)";
}

// The words the definition file offers for completion are words the runtime
// accepts; each list is as long as the runtime's own, so none is missing.
TEST_F(Definitions, WordListsAreTheOnesTheRuntimeAccepts) {
    struct Case {
        const char* alias;
        size_t count;
        std::string check; // a call of one word, `w`, that raises when the runtime refuses it
    };
    const Case cases[] = {
        {"VeskInputName", 116, "vesk.key(w)"},
        {"VeskEventName", 8, "vesk.on(w, function() end)"},
        {"VeskMemoryType", 7, "vesk.read(w, 0)"},
        {"VeskInputKind", 2, "vesk.take_input(w)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = file().string_union(c.alias);
        EXPECT_EQ(words.size(), c.count) << c.alias;
        EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), words.size()) << c.alias;
        // Run during the first run, where vesk.on and vesk.take_input work.
        std::string script = "for _, w in {";
        for (const auto& word : words) script += "\"" + word + "\", ";
        script += "} do\n    local ok, err = pcall(function() " + c.check +
                  " end)\n    if not ok then vesk.log(w .. \": \" .. tostring(err)) end\nend\n";
        Probe probe;
        ASSERT_TRUE(probe.load(script)) << vesk_last_error();
        EXPECT_EQ(probe.said(), std::vector<std::string>{}) << c.alias;
    }
}

// The reader behind the checks above finds what a broken file holds.
TEST(DefinitionFileReader, ReportsErrorsUnknownTypesAndMembers) {
    docs::DefinitionFile broken("declare vesk: { log: (...any) -> (), draw: VeskDraw, on: (name: Nme) -> () }\n"
                                "type VeskDraw = { text: () -> (), size: number }\n"
                                "declare tarnwik: {");
    EXPECT_FALSE(broken.errors().empty());
    docs::DefinitionFile file("type VeskDraw = { text: () -> (), size: number }\n"
                              "type Word = \"a\" | \"b\"\n"
                              "declare vesk: { log: (...any) -> (), draw: VeskDraw, on: (name: Nme) -> () }\n"
                              "  & { both: ((x: number) -> ()) & (() -> ()) }\n");
    EXPECT_TRUE(file.errors().empty());
    EXPECT_EQ(file.unknown_type_names(), std::vector<std::string>{"Nme"});
    EXPECT_EQ(file.members({"vesk"}),
              (std::set<std::string>{"vesk.both function", "vesk.draw table", "vesk.draw.size number",
                                     "vesk.draw.text function", "vesk.log function", "vesk.on function"}));
    EXPECT_EQ(file.string_union("Word"), (std::vector<std::string>{"a", "b"}));
}

} // namespace
