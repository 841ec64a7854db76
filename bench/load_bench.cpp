// Loading many small mods, against the floor of that work:
// - vesk_load of 100 trivial script mods (discovery, manifests, one sandboxed
//   state each with the script table, each running its script), against
//   100 bare sandboxed states each running the same chunk;
// - the memory each loaded mod keeps resident afterwards, against what one
//   bare sandboxed state keeps after running the chunk and collecting its
//   garbage.
// A second pair of floors adds to each bare state the script table the
// runtime builds for every mod: what is left above them is the loader's own
// work (manifests, files, status) and its choices.
// Every repetition starts from a fresh loader and a heap that has given its
// free pages back, as a game's first load does; only the loading is timed.
#include "allocation_counter.hpp"
#include "floors.hpp"
#include "mod_folder.hpp"
#include "ratio_report.hpp"
#include "shared.hpp"
#include "test_host.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMods = 100;
const char* kBinding = R"json({"game": "toy"})json";
const char* kScript = "local count = 0\nfor i = 1, 10 do count += i end\n";

struct TrivialMods {
    test::ModsFolder folder;
    std::string plugins;

    TrivialMods() {
        std::vector<std::string> ids;
        for (int i = 0; i < kMods; ++i) {
            ids.push_back("trivial-" + std::to_string(i));
            folder.script_mod(ids.back(), {{"main.luau", kScript}});
        }
        plugins = test::plugins_json(ids);
    }
};

TrivialMods& trivial_mods() {
    static TrivialMods mods;
    return mods;
}

using Seconds = std::chrono::duration<double>;

// 100 bare states, each running the chunk; with a runtime, each also
// carrying the script table.
void time_bare_states(benchmark::State& state, const std::shared_ptr<vesk::Runtime>& script_table_of) {
    for (auto _ : state) {
        std::vector<std::unique_ptr<bench::BareState>> states;
        states.reserve(kMods);
        bench::release_free_memory();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kMods; ++i) {
            states.push_back(std::make_unique<bench::BareState>(script_table_of));
            states.back()->run_chunk(kScript);
        }
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_floor_100_bare_states(benchmark::State& state) {
    time_bare_states(state, nullptr);
}
BENCHMARK(BM_floor_100_bare_states)->UseManualTime()->Unit(benchmark::kMillisecond);

// A second floor: what a mod's state must carry besides its libraries.
std::shared_ptr<vesk::Runtime> script_table_runtime() {
    static test::TestHost host;
    return bench::script_table_runtime(kBinding, host.host);
}

void BM_floor_100_states_with_script_table(benchmark::State& state) {
    time_bare_states(state, script_table_runtime());
}
BENCHMARK(BM_floor_100_states_with_script_table)->UseManualTime()->Unit(benchmark::kMillisecond);

// A new loader for one repetition; false (the benchmark skipped) when none.
bool create_loader(benchmark::State& state, test::TestHost& host, test::Loader& loader) {
    if (vesk_create(kBinding, &host.host, nullptr, loader.out()) == VESK_OK) return true;
    state.SkipWithError("vesk_create failed");
    return false;
}

void BM_load_100_mods(benchmark::State& state) {
    TrivialMods& mods = trivial_mods();
    test::TestHost host;
    for (auto _ : state) {
        test::Loader loader;
        if (!create_loader(state, host, loader)) return;
        bench::release_free_memory();
        auto start = std::chrono::steady_clock::now();
        vesk_load(loader.get(), mods.folder.path(), mods.plugins.c_str());
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_load_100_mods)->UseManualTime()->Unit(benchmark::kMillisecond);

double kib_per_mod(size_t before, size_t after) {
    return after > before ? static_cast<double>(after - before) / kMods / 1024.0 : 0.0;
}

void measure_bare_states(benchmark::State& state, const std::shared_ptr<vesk::Runtime>& script_table_of) {
    for (auto _ : state) {
        std::vector<std::unique_ptr<bench::BareState>> states;
        states.reserve(kMods);
        size_t before = bench::resident_bytes();
        for (int i = 0; i < kMods; ++i) {
            states.push_back(std::make_unique<bench::BareState>(script_table_of));
            states.back()->run_chunk(kScript);
            // The pruned libraries and the chunk are garbage no state has to keep.
            states.back()->collect_garbage();
        }
        state.counters["kib_per_state"] = kib_per_mod(before, bench::resident_bytes());
    }
}

void BM_memory_bare_state(benchmark::State& state) {
    measure_bare_states(state, nullptr);
}
BENCHMARK(BM_memory_bare_state)->Iterations(1);

void BM_memory_state_with_script_table(benchmark::State& state) {
    measure_bare_states(state, script_table_runtime());
}
BENCHMARK(BM_memory_state_with_script_table)->Iterations(1);

void BM_memory_per_mod(benchmark::State& state) {
    TrivialMods& mods = trivial_mods();
    test::TestHost host;
    for (auto _ : state) {
        test::Loader loader;
        if (!create_loader(state, host, loader)) return;
        size_t before = bench::resident_bytes();
        vesk_load(loader.get(), mods.folder.path(), mods.plugins.c_str());
        state.counters["kib_per_state"] = kib_per_mod(before, bench::resident_bytes());
    }
}
BENCHMARK(BM_memory_per_mod)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return bench::run_and_report(
        argc, argv,
        {{"BM_load_100_mods", "BM_floor_100_bare_states", 1.3},
         {"BM_load_100_mods", "BM_floor_100_states_with_script_table"},
         {"BM_memory_per_mod", "BM_memory_bare_state", 1.1, "kib_per_state"},
         {"BM_memory_per_mod", "BM_memory_state_with_script_table", 0, "kib_per_state"}});
}
