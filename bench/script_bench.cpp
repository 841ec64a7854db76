// The cost of the runtime around script handlers, each as a ratio to its
// floor measured in the same run:
// - vesk_dispatch with one `before` handler, against converting the two
//   arguments, one accounted call of the same empty function in a bare
//   sandboxed state (two clock reads, an interrupt that checks a deadline)
//   and the forwarder to the game's function;
// - vesk_tick with 50 script mods, each with an empty on_frame, against one
//   accounted call in each of 50 bare sandboxed states.
// Shown beside them, without goals, against the first floor: a replacing
// handler that calls original, and `before` handlers that call a game
// function made by vesk.fn (an address, and a hook point's whole chain).
#include "allocation_counter.hpp"
#include "boundary_values.hpp"
#include "floors.hpp"
#include "mod_folder.hpp"
#include "ratio_report.hpp"
#include "test_host.hpp"

#include <benchmark/benchmark.h>
#include <lua.h>

#include <memory>
#include <string>

namespace {

using vesk::NativeType;
using vesk::NativeValue;

const char* kBinding = R"json({"game": "toy", "hooks": [
    {"id": "player.jump", "signature": "i32(i32, f32)"},
    {"id": "game.tick", "signature": "void()"}]})json";

constexpr int kFrameMods = 50;

void game_function(void*, uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
    result->int_value = 1;
}

int32_t called_game_function(void*, uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
    result->int_value = 1;
    return 1;
}

// A loader with the given script mods loaded.
struct LoadedMods {
    test::TestHost host;
    test::ModsFolder mods;
    test::Loader loader;
    bool ok = false;

    explicit LoadedMods(const std::vector<std::pair<std::string, std::string>>& scripts) {
        host.host.call_original = game_function;
        host.host.call_game = called_game_function;
        std::vector<std::string> ids;
        for (const auto& [id, source] : scripts) {
            mods.script_mod(id, {{"main.luau", source}}, R"("hooks": ["player.jump"])");
            ids.push_back(id);
        }
        ok = vesk_create(kBinding, &host.host, nullptr, loader.out()) == VESK_OK &&
             vesk_load(loader.get(), mods.path(), test::plugins_json(ids).c_str()) == VESK_OK;
    }
};

void dispatch_loop(benchmark::State& state, const char* handler) {
    LoadedMods loaded(std::vector<std::pair<std::string, std::string>>{{"bench-mod", handler}});
    if (!loaded.ok) {
        state.SkipWithError("the mod did not load");
        return;
    }
    VeskValue args[2] = {test::int_value(3), test::float_value(0.5)};
    uint64_t before = bench::allocations();
    for (auto _ : state) {
        VeskValue result{};
        vesk_dispatch(loaded.loader.get(), 0, args, 2, &result);
        benchmark::DoNotOptimize(result);
    }
    state.counters["allocations_per_dispatch"] =
        static_cast<double>(bench::allocations() - before) / static_cast<double>(state.iterations());
}

void BM_floor_before_handler(benchmark::State& state) {
    test::TestHost host;
    host.host.call_original = game_function;
    const NativeType types[2] = {NativeType::i32, NativeType::f32};
    bench::ForwardTarget target{host.host, 0, {types[0], types[1]}, NativeType::i32};
    bench::BareState bare;
    int handler = bare.run_chunk("return function(a, b) end");
    VeskValue args[2] = {test::int_value(3), test::float_value(0.5)};
    for (auto _ : state) {
        NativeValue converted[2] = {vesk::dispatch_value_from_c(args[0], types[0]),
                                    vesk::dispatch_value_from_c(args[1], types[1])};
        bare.accounted_call(handler, converted, types);
        VeskValue result{};
        bench::forward_to_original(target, args, 2, &result);
        benchmark::DoNotOptimize(result);
    }
    if (bare.failures != 0) state.SkipWithError("the floor's handler failed");
}
BENCHMARK(BM_floor_before_handler);

void BM_dispatch_before_handler(benchmark::State& state) {
    dispatch_loop(state, "vesk.before('player.jump', function(a, b) end)");
}
BENCHMARK(BM_dispatch_before_handler);

void BM_dispatch_replacing_handler(benchmark::State& state) {
    dispatch_loop(state, "vesk.hook('player.jump', function(original, a, b) return original() end)");
}
BENCHMARK(BM_dispatch_replacing_handler);

void BM_dispatch_calling_game_function(benchmark::State& state) {
    dispatch_loop(state, R"lua(
        local spawn = vesk.fn(0x1000, "u32(u32, f32)")
        vesk.before('player.jump', function(a, b) spawn(a, b) end)
    )lua");
}
BENCHMARK(BM_dispatch_calling_game_function);

void BM_dispatch_calling_hook_point(benchmark::State& state) {
    dispatch_loop(state, R"lua(
        local tick = vesk.fn("game.tick")
        vesk.before('player.jump', function(a, b) tick() end)
    )lua");
}
BENCHMARK(BM_dispatch_calling_hook_point);

void BM_floor_50_states(benchmark::State& state) {
    std::vector<std::unique_ptr<bench::BareState>> states;
    std::vector<int> handlers;
    for (int i = 0; i < kFrameMods; ++i) {
        states.push_back(std::make_unique<bench::BareState>());
        handlers.push_back(states.back()->run_chunk("return function() end"));
    }
    for (auto _ : state)
        for (int i = 0; i < kFrameMods; ++i) states[i]->accounted_call(handlers[i]);
}
BENCHMARK(BM_floor_50_states);

void BM_tick_50_mods(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> scripts;
    for (int i = 0; i < kFrameMods; ++i)
        scripts.emplace_back("frame-" + std::to_string(i), "vesk.on_frame(function() end)");
    LoadedMods loaded(scripts);
    if (!loaded.ok) {
        state.SkipWithError("the mods did not load");
        return;
    }
    vesk_tick(loaded.loader.get());
    uint64_t before = bench::allocations();
    for (auto _ : state) vesk_tick(loaded.loader.get());
    state.counters["allocations_per_tick"] =
        static_cast<double>(bench::allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_tick_50_mods);

} // namespace

int main(int argc, char** argv) {
    return bench::run_and_report(argc, argv,
                                 {{"BM_dispatch_before_handler", "BM_floor_before_handler", 1.3},
                                  {"BM_tick_50_mods", "BM_floor_50_states", 1.1},
                                  {"BM_dispatch_replacing_handler", "BM_floor_before_handler"},
                                  {"BM_dispatch_calling_game_function", "BM_floor_before_handler"},
                                  {"BM_dispatch_calling_hook_point", "BM_floor_before_handler"}});
}
