/*
 * Table-driven tests for the version helpers: strict parsing of versions and requirements,
 * requirement matching, and display round-trips. Each table row carries its input text, which is
 * attached to any failing expectation.
 */
#include "version.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Version, ParsesAndRefuses) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"0.0.0", true},
        {"1.20.300", true},
        {"01.2.3", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1..3", false},
        {"v1.2.3", false},
        {"1.2.3-", false},
        {" 1.2.3", false},
        {"1.2.3-beta.2-rc", true},
        {"1.2.3-beta_1", false},
        {"18446744073709551615.0.0", true},
        {"18446744073709551616.0.0", false},
        {"1.2.3 ", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(parse_version("1.2.3-beta.2-rc")->suffix, "beta.2-rc");
}

TEST(Version, Requirements) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {{">=1.2.3", true},  {"=1.2.3", true},    {"1.2.3", false},
                          {"=>1.2.3", false}, {">= 1.2.3", false}, {">=1.2.3-rc", false}};
    for (const auto& c : cases) EXPECT_EQ(parse_version_requirement(c.text).has_value(), c.ok) << c.text;
}

TEST(Version, Matching) {
    struct Case {
        const char* version;
        const char* requirement;
        bool matches;
    };
    const Case cases[] = {
        {"1.2.3", "=1.2.3", true},      {"1.2.3", ">=1.2.3", true},  {"1.2.3-rc", "=1.2.3", false},
        {"1.2.3-rc", ">=1.2.3", false}, {"1.10.0", ">=1.9.9", true}, {"2.0.0-rc", ">=1.9.9", true},
        {"1.2.2", ">=1.2.3", false},    {"1.2.4", "=1.2.3", false},
    };
    // Results are dereferenced unchecked, so every row must hold parseable text.
    for (const auto& c : cases)
        EXPECT_EQ(version_matches(*parse_version(c.version), *parse_version_requirement(c.requirement)),
                  c.matches)
            << c.version << " " << c.requirement;
}

TEST(Version, Display) {
    EXPECT_EQ(display_version(*parse_version("1.2.3-beta.2")), "1.2.3-beta.2");
    EXPECT_EQ(display_version_requirement(*parse_version_requirement(">=0.10.2")), ">=0.10.2");
    EXPECT_EQ(display_version_requirement(*parse_version_requirement("=3.0.0")), "=3.0.0");
}

} // namespace
} // namespace vesk
