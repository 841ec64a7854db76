/*
 * Checks the key name tables: KEY_USAGES pairs key names with HID usage numbers, KEY_NAMES lists
 * those keys followed by mouse buttons and wheel directions, and check_key_name accepts only exact
 * names from KEY_NAMES.
 */
#include "key_names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vesk {
namespace {

// Spot checks against the HID usage numbers, then rules for the whole table.
TEST(KeyNames, UsagesFollowTheHidTable) {
    struct Case {
        const char* name;
        uint16_t usage;
    };
    const Case cases[] = {
        {"KeyA", 4},
        {"KeyZ", 29},
        {"Digit1", 30},
        {"Digit0", 39},
        {"Enter", 40},
        {"Slash", 56},
        {"CapsLock", 57},
        {"F12", 69},
        {"PrintScreen", 70},
        {"ArrowUp", 82},
        {"NumLock", 83},
        {"NumpadDecimal", 99},
        {"IntlBackslash", 100},
        {"ContextMenu", 101},
        {"NumpadEqual", 103},
        {"ControlLeft", 224},
        {"MetaRight", 231},
    };
    for (const auto& c : cases) {
        auto it = std::find_if(KEY_USAGES.begin(), KEY_USAGES.end(),
                               [&](const KeyUsage& k) { return k.name == c.name; });
        ASSERT_NE(it, KEY_USAGES.end()) << c.name;
        EXPECT_EQ(it->usage, c.usage) << c.name;
    }
    std::set<uint16_t> usages;
    for (const KeyUsage& key : KEY_USAGES) {
        // Below 512 so that 8 + usage stays inside the snapshot's key bytes, which end at offset
        // 520.
        EXPECT_LT(key.usage, 512) << key.name;
        EXPECT_NE(key.usage, 102) << key.name;
        // A failed insert means a duplicate usage.
        EXPECT_TRUE(usages.insert(key.usage).second) << key.name;
    }
}

TEST(KeyNames, InputNamesAreTheKeysThenMouseAndWheel) {
    // The first 107 names mirror KEY_USAGES, 107 to 111 are the five buttons and 112 to 115 the
    // wheel, all 116 distinct.
    for (size_t i = 0; i < KEY_USAGES.size(); ++i) EXPECT_EQ(KEY_NAMES[i], KEY_USAGES[i].name);
    EXPECT_EQ(KEY_NAMES[107], "MouseLeft");
    EXPECT_EQ(KEY_NAMES[111], "MouseForward");
    EXPECT_EQ(KEY_NAMES[112], "WheelUp");
    EXPECT_EQ(KEY_NAMES[115], "WheelRight");
    EXPECT_EQ(std::set<std::string_view>(KEY_NAMES.begin(), KEY_NAMES.end()).size(), 116u);
}

TEST(KeyNames, CheckKeyName) {
    struct Case {
        const char* name;
        bool known;
    };
    const Case cases[] = {
        {"KeyA", true},       {"keyA", false},       {"KEYA", false},      {"MouseLeft", true},
        {"WheelRight", true}, {"NumpadEqual", true}, {"Numpad102", false}, {"Fn", false},
        {"", false},          {"KeyA ", false},
    };
    // Matching is exact: case and a trailing space count, and the error is prefixed with the
    // caller's context.
    for (const auto& c : cases) {
        Status status = check_key_name(c.name, "vesk.key");
        EXPECT_EQ(status.ok(), c.known) << c.name;
        if (!c.known) {
            EXPECT_EQ(status.error(),
                      std::string("vesk.key: ") + c.name + " names no key, mouse button or wheel direction");
        }
    }
}

} // namespace
} // namespace vesk
