// Runs snippets of script inside a real mod through the shared library and
// reports what each gave, so that tests compare results and refusals as
// text: "ok" followed by the results (as tostring writes them), or "error"
// followed by the error's text.
#pragma once

#include "test_host.hpp"

#include <string>
#include <vector>

namespace test {

enum class RunIn { frame, first_run };

struct ScriptCases {
    std::string binding;
    // None: the defaults, but ten seconds for one script call, so that a
    // slow (sanitizer) build does not stop the mod in the middle of its cases.
    const VeskLimits* limits = nullptr;
    RunIn when = RunIn::frame;
};

// Loads one mod whose cases are `bodies` (each the body of a function) and
// runs them in order during one vesk_tick (or while the script first runs).
// The host's records are cleared before they run.
std::vector<std::string> run_script_cases(TestHost& host, const ScriptCases& setup,
                                          const std::vector<std::string>& bodies);
std::string run_script_case(TestHost& host, const ScriptCases& setup, const std::string& body);

} // namespace test
