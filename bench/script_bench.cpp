// The cost of the runtime around script handlers, each as a ratio to bare
// Luau calls of the same empty functions from C in the same run:
// - vesk_dispatch with one `before` handler, and with one replacing handler
//   that calls original, against one lua_pcall;
// - vesk_tick with 50 script mods, each with an empty on_frame, against 50
//   lua_pcalls;
// - vesk_dispatch with one `before` handler that calls a game function made
//   by vesk.fn (an address, and a hook point's whole chain), against one
//   lua_pcall of a function that calls an empty native function.
#include "allocation_counter.hpp"
#include "mod_folder.hpp"
#include "ratio_report.hpp"
#include "test_host.hpp"

#include <benchmark/benchmark.h>
#include <lua.h>
#include <luacode.h>
#include <lualib.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

const char* kBinding = R"json({"game": "toy", "hooks": [
    {"id": "player.jump", "signature": "i32(i32, f32)"},
    {"id": "game.tick", "signature": "void()"}]})json";

void game_function(void*, uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
    result->int_value = 1;
}

int32_t called_game_function(void*, uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
    result->int_value = 1;
    return 1;
}

int empty_native_function(lua_State*) {
    return 0;
}

// A Luau state holding `count` functions made by `source`, a chunk that
// receives an empty native function as its argument; called from C.
class BareFunctions {
  public:
    explicit BareFunctions(int count, const std::string& source = "return function() end")
        : L_(luaL_newstate()) {
        luaL_openlibs(L_);
        size_t size = 0;
        char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
        for (int i = 0; i < count; ++i) {
            luau_load(L_, "=bench", bytecode, size, 0);
            lua_pushcfunction(L_, empty_native_function, "native");
            lua_call(L_, 1, 1);
            refs_.push_back(lua_ref(L_, -1));
            lua_pop(L_, 1);
        }
        std::free(bytecode);
    }
    ~BareFunctions() { lua_close(L_); }
    void call_all() {
        for (int ref : refs_) {
            lua_getref(L_, ref);
            lua_pcall(L_, 0, 0, 0);
        }
    }

  private:
    lua_State* L_;
    std::vector<int> refs_;
};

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
        ok = vesk_create(kBinding, &host.host, nullptr, loader.out()) == 0 &&
             vesk_load(loader.get(), mods.path(), test::plugins_json(ids).c_str()) == 0;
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

void BM_bare_pcall(benchmark::State& state) {
    BareFunctions functions(1);
    for (auto _ : state) functions.call_all();
}
BENCHMARK(BM_bare_pcall);

void BM_dispatch_before_handler(benchmark::State& state) {
    dispatch_loop(state, "vesk.before('player.jump', function(a, b) end)");
}
BENCHMARK(BM_dispatch_before_handler);

void BM_dispatch_replacing_handler(benchmark::State& state) {
    dispatch_loop(state, "vesk.hook('player.jump', function(original, a, b) return original() end)");
}
BENCHMARK(BM_dispatch_replacing_handler);

void BM_bare_pcall_calling_native(benchmark::State& state) {
    BareFunctions functions(1, "local native = ... return function() native() end");
    for (auto _ : state) functions.call_all();
}
BENCHMARK(BM_bare_pcall_calling_native);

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

void BM_bare_pcall_50(benchmark::State& state) {
    BareFunctions functions(50);
    for (auto _ : state) functions.call_all();
}
BENCHMARK(BM_bare_pcall_50);

void BM_tick_50_mods(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> scripts;
    for (int i = 0; i < 50; ++i)
        scripts.emplace_back("frame-" + std::to_string(i), "vesk.on_frame(function() end)");
    LoadedMods loaded(scripts);
    if (!loaded.ok) {
        state.SkipWithError("the mods did not load");
        return;
    }
    for (auto _ : state) vesk_tick(loaded.loader.get());
}
BENCHMARK(BM_tick_50_mods);

} // namespace

int main(int argc, char** argv) {
    return bench::run_and_report(argc, argv,
                                 {{"BM_dispatch_before_handler", "BM_bare_pcall"},
                                  {"BM_dispatch_replacing_handler", "BM_bare_pcall"},
                                  {"BM_dispatch_calling_game_function", "BM_bare_pcall_calling_native"},
                                  {"BM_dispatch_calling_hook_point", "BM_bare_pcall_calling_native"},
                                  {"BM_tick_50_mods", "BM_bare_pcall_50"}});
}
