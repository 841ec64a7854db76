/*
 * Checks read_plugins_json against literal plugins.json texts. entries_of flattens each parsed
 * PluginEntry into an id, an enabled flag and its settings dumped as compact JSON, so that a whole
 * list can be compared with one EXPECT_EQ. The Reads table sets how loosely entries are read, and
 * the Refusals table sets the exact message for each document that must be turned away. A syntax
 * error is checked only for its prefix and the line it names.
 */
#include "mod_list.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// A comparable flat copy of one PluginEntry; the defaulted operator== lets a whole vector be
// checked at once.
struct Entry {
    std::string id;
    bool enabled;
    std::string settings; // compact JSON of the kept settings
    bool operator==(const Entry&) const = default;
};

// Dumping the settings turns them into text, so the expected column can spell them as JSON
// strings; the expected text lists keys in sorted order, as the dump writes them.
std::vector<Entry> entries_of(const std::vector<PluginEntry>& entries) {
    std::vector<Entry> out;
    for (const PluginEntry& entry : entries)
        out.push_back({entry.id, entry.enabled, Json(entry.settings).dump()});
    return out;
}

TEST(PluginsJson, Reads) {
    struct Case {
        std::string text;
        std::vector<Entry> expected;
    };
    // Only the boolean true enables a mod: 1, "true" and a missing flag all read as false. Unknown
    // top-level keys are ignored, and settings that are not an object come back as {}. Two leading
    // byte order marks are both skipped.
    const Case cases[] = {
        {R"({"mods":[]})", {}},
        {R"({"mods":[{"id":"a","enabled":true},{"id":"b","enabled":1},{"id":"c","enabled":"true"},{"id":"d"}]})",
         {{"a", true, "{}"}, {"b", false, "{}"}, {"c", false, "{}"}, {"d", false, "{}"}}},
        {R"({"mods":[{"id":"a","enabled":true,"settings":{"zoom":1.5,"b":[1,{"x":null}],"a":"k"}}],"extra":1})",
         {{"a", true, R"({"a":"k","b":[1,{"x":null}],"zoom":1.5})"}}},
        {R"({"mods":[{"id":"a","settings":[1,2]},{"id":"a","enabled":true}]})",
         {{"a", false, "{}"}, {"a", true, "{}"}}}, // repeated ids are the loader's business
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"mods\":[{\"id\":\"bom\"}]}", {{"bom", false, "{}"}}},
        {"{\"mods\":[{\"id\":\"a\xFF\"}]}", {{"a\xEF\xBF\xBD", false, "{}"}}}, // invalid UTF-8 read as U+FFFD
    };
    for (const auto& c : cases) {
        auto entries = read_plugins_json(c.text);
        // ASSERT stops the whole test at the first unreadable case, since its entries could not be
        // compared.
        ASSERT_TRUE(entries.ok()) << c.text << ": " << entries.error();
        EXPECT_EQ(entries_of(*entries), c.expected) << c.text;
    }
}

TEST(PluginsJson, Refusals) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Any top level without a list under "mods" gives one message. So does any entry whose id is
    // missing, not a string or null, wherever it sits in the list. The 5000-deep array must be
    // refused at the 256-level depth limit with its own message.
    const Case cases[] = {
        {R"([])", R"(plugins.json: no "mods" list)"},
        {R"({})", R"(plugins.json: no "mods" list)"},
        {R"({"mods":{}})", R"(plugins.json: no "mods" list)"},
        {R"("mods")", R"(plugins.json: no "mods" list)"},
        {R"({"mods":[5]})", "plugins.json: a mod without an id"},
        {R"({"mods":[{"id":"a","enabled":true},{"enabled":true}]})", "plugins.json: a mod without an id"},
        {R"({"mods":[{"id":5}]})", "plugins.json: a mod without an id"},
        {R"({"mods":[{"id":null}]})", "plugins.json: a mod without an id"},
        {R"({"mods":[)" + std::string(5000, '[') + std::string(5000, ']') + "]}",
         "plugins.json: the document is nested deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        auto entries = read_plugins_json(c.text);
        ASSERT_FALSE(entries.ok()) << c.text;
        EXPECT_EQ(entries.error(), c.expected);
    }
    auto broken = read_plugins_json("{\"mods\": [\n  {\"id\": }\n]}");
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().starts_with("plugins.json: ")) << broken.error();
    EXPECT_NE(broken.error().find("line 2"), std::string::npos) << broken.error();
}

} // namespace
} // namespace vesk
