#include "ratio_report.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace bench {

namespace {

class CapturingReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ns_per_iteration;
    std::map<std::string, std::map<std::string, double>> counters;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.iterations == 0) continue;
            std::string name = run.benchmark_name();
            ns_per_iteration[name] = run.GetAdjustedRealTime();
            for (const auto& [key, counter] : run.counters) counters[name][key] = counter.value;
        }
    }
};

} // namespace

int run_and_report(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const auto& ratio : ratios) {
        auto measured = reporter.ns_per_iteration.find(ratio.measured);
        auto baseline = reporter.ns_per_iteration.find(ratio.baseline);
        if (measured == reporter.ns_per_iteration.end() || baseline == reporter.ns_per_iteration.end())
            continue;
        std::printf("ratio %s / %s = %.2f\n", ratio.measured.c_str(), ratio.baseline.c_str(),
                    measured->second / baseline->second);
    }
    for (const auto& [name, values] : reporter.counters)
        for (const auto& [key, value] : values)
            std::printf("%s: %s = %.3f\n", name.c_str(), key.c_str(), value);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
