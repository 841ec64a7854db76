// Runs the registered benchmarks and prints, after Google Benchmark's own
// table, each requested ratio of one benchmark to its baseline measured in
// the same run, with the ratio's goal beside it.
//
// Every benchmark runs several times (kDefaultRepetitions unless the command
// line asks otherwise), the repetitions of all benchmarks in a shuffled
// order, and each ratio is taken between the medians of those repetitions,
// computed here: a stalled repetition or a spell of load on a shared
// machine moves neither side.
#pragma once

#include <string>
#include <vector>

namespace bench {

inline constexpr int kDefaultRepetitions = 7;

struct Ratio {
    std::string measured;
    std::string baseline;
    double goal = 0;          // the most the ratio may be; 0: none set
    std::string counter = {}; // empty: time per iteration; else a counter both report
};

int run_and_report(int argc, char** argv, const std::vector<Ratio>& ratios);

} // namespace bench
