/*
 * Runs Google Benchmark with a console reporter that also keeps, by benchmark name, each
 * repetition's time per iteration and counters, then prints each requested ratio of medians and
 * each counter's median and highest value. run_and_report adds default repetitions and random
 * interleaving unless the command line already names them. It runs everything through
 * RepetitionReporter, and print_ratio reads that reporter's maps only after the run has filled
 * them.
 */
#include "ratio_report.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace bench {

namespace {

// Takes its copy by value, so sorting leaves the caller's figures in their order; an even count
// averages the two middle values, e.g. {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 =
// 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The benchmark's name and arguments, without the run settings that code
// may add to it (repetitions, iterations, manual time).
std::string name_of(const benchmark::BenchmarkReporter::Run& run) {
    // With these settings cleared, all repetitions of one benchmark fold under one key, which is
    // what the names in a Ratio are matched against.
    benchmark::BenchmarkName name = run.run_name;
    name.min_time.clear();
    name.min_warmup_time.clear();
    name.iterations.clear();
    name.repetitions.clear();
    name.time_type.clear();
    return name.str();
}

// Keeps every repetition's figures; shows only the aggregates on the console
// when there are repetitions, so the table stays one line per figure.
class RepetitionReporter : public benchmark::ConsoleReporter {
  public:
    // Keyed by name_of; one entry per repetition that ran without error and with iterations.
    std::map<std::string, std::vector<double>> ns_per_iteration;
    std::map<std::string, std::map<std::string, std::vector<double>>> counters;

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const auto& run : runs) {
            // Aggregates are only shown, never stored: the medians used for ratios are recomputed
            // from the raw repetitions below.
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median" || run.aggregate_name == "cv") shown.push_back(run);
                continue;
            }
            // A single run has no aggregate lines after it, so it is shown as it is.
            if (run.repetitions <= 1) shown.push_back(run);
            if (run.error_occurred || run.iterations == 0) continue;
            std::string name = name_of(run);
            // GetAdjustedRealTime is in the run's own unit; e.g. 250 with kMicrosecond is 250 /
            // 1e6 s, stored as 250000 ns, so microsecond and nanosecond benchmarks compare.
            double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            ns_per_iteration[name].push_back(seconds * 1e9);
            for (const auto& [key, counter] : run.counters) counters[name][key].push_back(counter.value);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // An empty counter asks for time per iteration; null means nothing was stored under that name,
    // which print_ratio reports as not measured.
    const std::vector<double>* values(const std::string& name, const std::string& counter) const {
        if (counter.empty()) {
            auto found = ns_per_iteration.find(name);
            return found == ns_per_iteration.end() ? nullptr : &found->second;
        }
        auto found = counters.find(name);
        if (found == counters.end()) return nullptr;
        auto value = found->second.find(counter);
        return value == found->second.end() ? nullptr : &value->second;
    }
};

// A prefix match, so "--benchmark_repetitions=3" counts as naming the flag.
bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    return false;
}

void print_ratio(const RepetitionReporter& reporter, const Ratio& ratio) {
    const auto* measured = reporter.values(ratio.measured, ratio.counter);
    const auto* baseline = reporter.values(ratio.baseline, ratio.counter);
    std::string what = ratio.measured + " / " + ratio.baseline;
    if (!ratio.counter.empty()) what += " (" + ratio.counter + ")";
    if (!measured || !baseline) {
        std::printf("ratio %s: not measured\n", what.c_str());
        return;
    }
    // Median times of 13 ns over 10 ns give 1.30, which meets a goal of 1.3 because the test is
    // <=.
    double value = median(*measured) / median(*baseline);
    if (ratio.goal > 0)
        std::printf("ratio %s = %.2f   goal <= %.2f: %s\n", what.c_str(), value, ratio.goal,
                    value <= ratio.goal ? "met" : "NOT MET");
    else
        std::printf("ratio %s = %.2f   (no goal)\n", what.c_str(), value);
}

} // namespace

int run_and_report(int argc, char** argv, const std::vector<Ratio>& ratios) {
    std::vector<char*> args(argv, argv + argc);
    // These strings must live until Initialize has run, since args holds pointers into them.
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(kDefaultRepetitions);
    if (!has_flag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
    // Repetitions of all benchmarks in a shuffled order: a spell of load on
    // a shared machine then falls on a benchmark and its floor alike.
    std::string interleaved = "--benchmark_enable_random_interleaving=true";
    if (!has_flag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleaved.data());
    int count = static_cast<int>(args.size());
    // The count excludes the trailing null, as with argv; Initialize may shrink it as it removes
    // the flags it consumes.
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RepetitionReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nmedians of the repetitions:\n");
    for (const auto& ratio : ratios) print_ratio(reporter, ratio);
    // Every stored counter of every benchmark is printed, whether or not a ratio names it.
    for (const auto& [name, keys] : reporter.counters)
        for (const auto& [key, values] : keys)
            std::printf("%s: %s = %.3f (highest %.3f)\n", name.c_str(), key.c_str(), median(values),
                        *std::max_element(values.begin(), values.end()));
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
