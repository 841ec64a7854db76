// A hooked call through vesk_dispatch whose only handler is a real plug-in's
// native replacing handler, which passes the call on through its
// next-pointer (a thunk, the dispatcher, the rest of the chain) down to the
// game's own function, against a C handler calling a C original directly:
// what the runtime adds, boundary included, to a native hook that calls on.
#include "allocation_counter.hpp"
#include "mod_folder.hpp"
#include "plugin_mod.hpp"
#include "ratio_report.hpp"
#include "test_host.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

const char* kBinding =
    R"json({"game": "toy", "hooks": [{"id": "player.jump", "signature": "i32(i32, f32)"}]})json";

using Handler = int32_t (*)(int32_t, float);

// The game's function as the port runs it, and the same work as a C original.
void game_function(void*, uint32_t, const VeskValue* args, uint32_t, VeskValue* result) {
    result->int_value = args[0].int_value + 1;
}
[[gnu::noinline]] int32_t c_original(int32_t a, float) {
    return a + 1;
}

Handler g_original = c_original;

int32_t c_handler(int32_t a, float b) {
    return g_original(a, b);
}

void BM_c_handler_calls_original(benchmark::State& state) {
    Handler handler = c_handler;
    benchmark::DoNotOptimize(handler);
    for (auto _ : state) {
        int32_t result = handler(3, 0.5f);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_c_handler_calls_original);

void BM_native_handler_calls_next(benchmark::State& state) {
    test::TestHost host;
    host.host.platform = "linux-x86_64";
    host.enable_plugin_services();
    host.host.call_original = game_function;
    test::ModsFolder mods;
    mods.raw_mod("bench-native",
                 test::native_manifest("bench-native", "jump.so", R"("hooks": ["player.jump"])"));
    std::filesystem::copy_file(VESK_BENCH_PLUGIN, mods.dir().path() / "bench-native/jump.so");
    test::Loader loader;
    if (vesk_create(kBinding, &host.host, nullptr, loader.out()) != VESK_OK ||
        vesk_load(loader.get(), mods.path(), test::plugins_json({"bench-native"}).c_str()) != VESK_OK) {
        state.SkipWithError(vesk_last_error());
        return;
    }
    VeskValue args[2] = {test::int_value(3), test::float_value(0.5)};
    VeskValue result{};
    vesk_dispatch(loader.get(), 0, args, 2, &result);
    if (result.int_value != 4 ||
        host.messages_of("bench-native") != std::vector<std::string>{"loaded 1.0.0 (native)"}) {
        state.SkipWithError("the plug-in's handler did not reach the game's function");
        return;
    }
    uint64_t before = bench::allocations();
    for (auto _ : state) {
        vesk_dispatch(loader.get(), 0, args, 2, &result);
        benchmark::DoNotOptimize(result);
    }
    state.counters["allocations_per_call"] =
        static_cast<double>(bench::allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_native_handler_calls_next);

} // namespace

int main(int argc, char** argv) {
    return bench::run_and_report(argc, argv, {{"BM_native_handler_calls_next", "BM_c_handler_calls_original"}});
}
