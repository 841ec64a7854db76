// Tables of script cases for GoogleTest: each case's body and the outcome
// run_script_cases must report for it, exactly.
#pragma once

#include "script_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {

struct ScriptCase {
    const char* body;
    const char* outcome;
};

inline void expect_script_cases(TestHost& host, const ScriptCases& setup,
                                const std::vector<ScriptCase>& cases) {
    std::vector<std::string> bodies;
    for (const auto& c : cases) bodies.push_back(c.body);
    auto outcomes = run_script_cases(host, setup, bodies);
    ASSERT_EQ(outcomes.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(outcomes[i], cases[i].outcome) << cases[i].body;
}

} // namespace test
