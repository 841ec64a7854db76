// A native replacing handler on a two-argument hook point that passes the
// call on through its next-pointer (a thunk, the dispatcher, the rest of the
// chain) down to the game's own function, against a C handler calling a C
// original directly: what the runtime adds to a native hook that calls on.
#include "allocation_counter.hpp"
#include "ratio_report.hpp"

#include "binding.hpp"
#include "chain.hpp"
#include "host.hpp"
#include "loader.hpp"
#include "modctx.hpp"
#include "native/shapes.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using namespace vesk;

using Handler = int32_t (*)(int32_t, float);

// The game's function as the port runs it, and the same work as a C original.
void game_function(void*, uint32_t, const VeskValue* args, uint32_t, VeskValue* result) {
    result->int_value = args[0].int_value + 1;
}
[[gnu::noinline]] int32_t c_original(int32_t a, float) {
    return a + 1;
}

Handler g_original = c_original;
Handler g_next;

int32_t c_handler(int32_t a, float b) {
    return g_original(a, b);
}
int32_t native_handler(int32_t a, float b) {
    return g_next(a, b);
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
    auto binding = read_binding(R"json({"game": "toy", "hooks": [{"id": "player.jump", "signature": "i32(i32, f32)"}]})json");
    if (!binding) {
        state.SkipWithError(binding.error().c_str());
        return;
    }
    VeskHost host{};
    host.size = sizeof host;
    host.call_original = game_function;
    auto adapter = std::make_shared<const HostAdapter>(make_port_identity("toy", "ntsc", "linux-x86_64", "bench"),
                                                       copy_host_struct(host), true);
    LoaderCore loader = loader_new(std::move(*binding), adapter, RuntimeLimits{});
    Runtime& runtime = *loader.runtime;
    runtime.mods.push_back(std::make_shared<ModContext>());

    auto entry = std::make_shared<ChainEntry>();
    entry->handler_id = runtime.next_handler_id++;
    const HookPoint& hook = runtime.binding.hooks[0];
    ShapeCode shape = *shape_of_signature(hook.signature);
    auto next = allocate_thunk(shape, ChainNext{loader.runtime, 0, entry->handler_id});
    if (!next) {
        state.SkipWithError(next.error().c_str());
        return;
    }
    g_next = reinterpret_cast<Handler>(next->pointer());
    entry->native = NativeHandler{reinterpret_cast<void*>(native_handler), std::move(*next), hook.signature.ret, shape};
    runtime.chains[0].push_back(entry);

    NativeArgs args{NativeValue::from_int(3), NativeValue::from_float(0.5)};
    if (dispatch_hook(loader, 0, args).i != 4) {
        state.SkipWithError("the chain did not reach the game's function");
        return;
    }
    uint64_t before = bench::allocations();
    for (auto _ : state) {
        NativeValue result = dispatch_hook(loader, 0, args);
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
