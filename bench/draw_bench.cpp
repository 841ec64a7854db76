// The cost of drawing from a script, as ratios of medians measured in the
// same run:
// - a frame (vesk_tick) whose one frame handler makes 100 vesk.draw.text
//   calls, against building the same 100 records and text pool in C and
//   handing them to the same host callback;
// - the same frame against 100 calls of an empty C function from Luau, the
//   floor that any script function pays for being called.
// Allocations per frame are printed beside them: a steady frame makes none.
#include "allocation_counter.hpp"
#include "mod_folder.hpp"
#include "ratio_report.hpp"
#include "test_host.hpp"

#include <benchmark/benchmark.h>
#include <lua.h>
#include <luacode.h>
#include <lualib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kItems = 100;

const char* kFrameScript = R"lua(
    local options = {size = 2, color = 0xFFCC00FF, shadow = true}
    vesk.on_frame(function()
        for i = 1, 100 do vesk.draw.text(8, i * 4, "score", options) end
    end)
)lua";

uint64_t g_items_seen = 0;

// Keeps the host's side as cheap as it can be: the list is looked at, not copied.
void submit_nothing(void*, const VeskDrawItem* items, uint32_t count, const char*, uint32_t) {
    benchmark::DoNotOptimize(items);
    g_items_seen += count;
}

void BM_c_100_draw_records(benchmark::State& state) {
    std::vector<VeskDrawItem> items;
    std::string pool;
    void (*volatile submit)(void*, const VeskDrawItem*, uint32_t, const char*, uint32_t) = submit_nothing;
    for (auto _ : state) {
        for (int i = 1; i <= kItems; ++i) {
            // The same fields the runtime fills, from the same values.
            VeskDrawItem item{};
            item.kind = 1;
            item.x = 8;
            item.y = static_cast<float>(i * 4);
            item.w = 2;
            item.color = 0xFFCC00FF;
            item.shadow = 0x000000FF;
            item.text_offset = static_cast<uint32_t>(pool.size());
            item.text_length = 5;
            pool.append("score", 5);
            items.push_back(item);
        }
        submit(nullptr, items.data(), static_cast<uint32_t>(items.size()), pool.data(),
               static_cast<uint32_t>(pool.size()));
        items.clear();
        pool.clear();
    }
}
BENCHMARK(BM_c_100_draw_records);

int empty_function(lua_State*) {
    return 0;
}

void BM_luau_100_empty_c_calls(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, empty_function, "text");
    lua_setglobal(L, "text");
    std::string source =
        "local options = {} return function() for i = 1, 100 do text(8, i * 4, 'score', options) "
        "end end";
    size_t size = 0;
    char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
    luau_load(L, "=bench", bytecode, size, 0);
    std::free(bytecode);
    lua_call(L, 0, 1);
    int frame = lua_ref(L, -1);
    lua_pop(L, 1);
    for (auto _ : state) {
        lua_getref(L, frame);
        lua_pcall(L, 0, 0, 0);
    }
    lua_close(L);
}
BENCHMARK(BM_luau_100_empty_c_calls);

void BM_tick_100_draw_texts(benchmark::State& state) {
    test::TestHost host;
    host.host.submit_draw_list = submit_nothing;
    test::ModsFolder mods;
    mods.script_mod("hud", {{"main.luau", kFrameScript}});
    test::Loader loader;
    // A shared machine can stall any thread for tens of milliseconds; limits
    // that never stop the mod keep such a stall from ending its drawing.
    VeskLimits limits{};
    limits.size = sizeof limits;
    limits.tick_budget_us = 1000000;
    limits.call_limit_us = 10000000;
    if (vesk_create(R"({"game": "toy"})", &host.host, &limits, loader.out()) != VESK_OK ||
        vesk_load(loader.get(), mods.path(), test::plugins_json({"hud"}).c_str()) != VESK_OK) {
        state.SkipWithError("the mod did not load");
        return;
    }
    vesk_tick(loader.get()); // the list's storage grows to its steady size here
    uint64_t allocations = bench::allocations();
    uint64_t items = g_items_seen;
    for (auto _ : state) vesk_tick(loader.get());
    double frames = static_cast<double>(state.iterations());
    state.counters["allocations_per_frame"] =
        static_cast<double>(bench::allocations() - allocations) / frames;
    state.counters["items_per_frame"] = static_cast<double>(g_items_seen - items) / frames;
}
BENCHMARK(BM_tick_100_draw_texts);

} // namespace

int main(int argc, char** argv) {
    return bench::run_and_report(
        argc, argv,
        {{"BM_tick_100_draw_texts", "BM_c_100_draw_records"},
         {"BM_tick_100_draw_texts", "BM_luau_100_empty_c_calls"}});
}
