// Snippets of script run inside a real mod through the shared library, with
// a host the test set up and keeps: each snippet's outcome is what the
// probe prelude's `try` logs for it (its results joined by blanks, or
// "error: " and the error's text), so tests compare results and refusals
// as text.
#pragma once

#include "test_host.hpp"

#include <string>
#include <vector>

namespace test {

enum class RunIn { frame, first_run };

struct ScriptCases {
    std::string binding;
    const VeskLimits* limits = nullptr; // none: generous_limits()
    RunIn when = RunIn::frame;
};

// Loads one mod, "probe", whose cases are `bodies` (each the body of a
// function), and runs them in order during one vesk_tick (or while the
// script first runs). The host's records hold only what the cases did.
std::vector<std::string> run_script_cases(TestHost& host, const ScriptCases& setup,
                                          const std::vector<std::string>& bodies);
std::string run_script_case(TestHost& host, const ScriptCases& setup, const std::string& body);

} // namespace test
