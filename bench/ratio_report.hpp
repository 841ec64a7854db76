// Runs the registered benchmarks and prints, after Google Benchmark's own
// table, each requested ratio of one benchmark's time per iteration to its
// baseline's, measured in the same run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Ratio {
    std::string measured;
    std::string baseline;
};

int run_and_report(int argc, char** argv, const std::vector<Ratio>& ratios);

} // namespace bench
