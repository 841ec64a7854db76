// vesk_dispatch of a two-argument hook point with no handlers, against the
// floor of that work: a forwarder that converts the two arguments, calls the
// host's call_original with them and converts the result. The host calling
// its own function directly is shown beside it.
#include "allocation_counter.hpp"
#include "floors.hpp"
#include "ratio_report.hpp"
#include "test_host.hpp"

#include <benchmark/benchmark.h>

namespace {

// The binding's only hook point, `player.jump` with signature `i32(i32, f32)`; the forwarder's
// target below declares the same parameter and return types, so both paths convert the same
// values.
const char* kBinding =
    R"json({"game": "toy", "hooks": [{"id": "player.jump", "signature": "i32(i32, f32)"}]})json";

// Stands in for the game's function. `DoNotOptimize` keeps the argument pointer and count in use,
// and the fixed result of 1 makes every path return the same value.
void game_function(void*, uint32_t, const VeskValue* args, uint32_t count, VeskValue* result) {
    benchmark::DoNotOptimize(args);
    benchmark::DoNotOptimize(count);
    result->int_value = 1;
}

void BM_call_original_directly(benchmark::State& state) {
    test::TestHost host;
    host.host.call_original = game_function;
    VeskValue args[2] = {test::int_value(3), test::float_value(0.5)};
    for (auto _ : state) {
        VeskValue result{};
        // No conversion and no runtime: the lowest cost shown, next to the two measured paths.
        host.host.call_original(host.host.user, 0, args, 2, &result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_call_original_directly);

void BM_floor_forwarder(benchmark::State& state) {
    test::TestHost host;
    host.host.call_original = game_function;
    // Hook 0 with parameters `i32` and `f32` and an `i32` return, matching the binding's
    // signature.
    bench::ForwardTarget target{host.host, 0, {vesk::NativeType::i32, vesk::NativeType::f32}, vesk::NativeType::i32};
    VeskValue args[2] = {test::int_value(3), test::float_value(0.5)};
    for (auto _ : state) {
        VeskValue result{};
        bench::forward_to_original(target, args, 2, &result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_floor_forwarder);

void BM_dispatch_no_handlers(benchmark::State& state) {
    test::TestHost host;
    host.host.call_original = game_function;
    test::Loader loader;
    // Null limits leave the runtime at its defaults; on failure the benchmark is skipped and no
    // iterations run.
    if (vesk_create(kBinding, &host.host, nullptr, loader.out()) != VESK_OK) {
        state.SkipWithError("vesk_create failed");
        return;
    }
    VeskValue args[2] = {test::int_value(3), test::float_value(0.5)};
    // Read after the loader is created, so only allocations made during the timed loop count; the
    // counter is process-wide, so anything else allocating then is counted too.
    uint64_t before = bench::allocations();
    for (auto _ : state) {
        VeskValue result{};
        vesk_dispatch(loader.get(), 0, args, 2, &result);
        benchmark::DoNotOptimize(result);
    }
    // Average over iterations, so a dispatch that allocates nothing reads 0 and one allocation per
    // call reads 1.
    state.counters["allocations_per_dispatch"] =
        static_cast<double>(bench::allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_dispatch_no_handlers);

} // namespace

int main(int argc, char** argv) {
    // Each pair names the measured benchmark first and its baseline second.
    return bench::run_and_report(argc, argv,
                                 {{"BM_dispatch_no_handlers", "BM_floor_forwarder", 2.0},
                                  {"BM_dispatch_no_handlers", "BM_call_original_directly"}});
}
