// vesk.read of a u32 from a script, against a bare C function that takes
// the same two arguments and returns a number, called from a script in the
// same way. Each iteration makes kCalls calls from one Luau loop (a frame
// handler for vesk.read), so the frame around them weighs little. Ratios are
// of the medians of the repetitions, against two baselines:
// - the bare function in a plain Luau state;
// - the same under the time-limit check that every script loop of a mod
//   pays (an interrupt at each back edge, reading the runtime's clock as a
//   mod's interrupt does), which leaves what vesk.read itself adds.
#include "allocation_counter.hpp"
#include "modctx.hpp"
#include "mod_folder.hpp"
#include "ratio_report.hpp"
#include "test_host.hpp"

#include <benchmark/benchmark.h>
#include <lua.h>
#include <luacode.h>
#include <lualib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kCalls = 1000;

const char* kBinding = R"json({"game": "toy"})json";

uint8_t g_memory[0x2000];

// The port's read: a copy out of its memory, nothing else.
int32_t read_memory(void*, uint32_t address, void* destination, uint32_t length) {
    if (address + length > sizeof g_memory) return 0;
    std::memcpy(destination, g_memory + address, length);
    return 1;
}

int bare_number(lua_State* L) {
    luaL_checkstring(L, 1);
    double address = luaL_checknumber(L, 2);
    uint32_t word;
    std::memcpy(&word, g_memory + static_cast<uint32_t>(address), sizeof word);
    lua_pushnumber(L, word);
    return 1;
}

// A bare Luau state whose loop calls bare_number kCalls times.
class BareLoop {
  public:
    explicit BareLoop(bool clocked) : L_(luaL_newstate()) {
        luaL_openlibs(L_);
        if (clocked) {
            lua_callbacks(L_)->userdata = &budget_;
            lua_callbacks(L_)->interrupt = check_time_limit;
            budget_.call_limit = std::chrono::seconds(20);
            budget_.track_entry();
        }
        lua_pushcfunction(L_, bare_number, "bare");
        lua_setglobal(L_, "bare");
        std::string source = "local bare = bare\nreturn function() local sum = 0 for i = 1, " +
                             std::to_string(kCalls) + " do sum = sum + bare('u32', 0x1000) end end";
        size_t size = 0;
        char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
        luau_load(L_, "=bench", bytecode, size, 0);
        std::free(bytecode);
        lua_call(L_, 0, 1);
        ref_ = lua_ref(L_, -1);
        lua_pop(L_, 1);
    }
    ~BareLoop() { lua_close(L_); }
    void run() {
        budget_.start_clock(vesk::ScriptClock::now());
        lua_getref(L_, ref_);
        lua_pcall(L_, 0, 0, 0);
    }

  private:
    // The time limit's check as a mod's interrupt makes it.
    static void check_time_limit(lua_State* L, int gc) {
        auto* budget = static_cast<vesk::ScriptBudget*>(lua_callbacks(L)->userdata);
        if (gc < 0 && budget->over_limit_at_interrupt()) luaL_error(L, "over the limit");
    }

    lua_State* L_;
    int ref_ = 0;
    vesk::ScriptBudget budget_;
};

void bare_loop(benchmark::State& state, bool clocked) {
    BareLoop loop(clocked);
    for (auto _ : state) loop.run();
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_bare_c_number(benchmark::State& state) {
    bare_loop(state, false);
}
BENCHMARK(BM_bare_c_number);

void BM_bare_c_number_clocked(benchmark::State& state) {
    bare_loop(state, true);
}
BENCHMARK(BM_bare_c_number_clocked);

void BM_vesk_read_u32(benchmark::State& state) {
    test::TestHost host;
    host.host.read_memory = read_memory;
    test::ModsFolder mods;
    mods.script_mod("reader", {{"main.luau", "local read = vesk.read\n"
                                             "vesk.on_frame(function() local sum = 0 for i = 1, " +
                                                 std::to_string(kCalls) +
                                                 " do sum = sum + read('u32', 0x1000) end end)"}});
    test::Loader loader;
    // A stall of the shared machine must not stop the mod by its time limit.
    if (vesk_create(kBinding, &host.host, test::patient_limits(), loader.out()) != VESK_OK ||
        vesk_load(loader.get(), mods.path(), test::plugins_json({"reader"}).c_str()) != VESK_OK) {
        state.SkipWithError("the mod did not load");
        return;
    }
    uint64_t before = bench::allocations();
    for (auto _ : state) vesk_tick(loader.get());
    state.counters["allocations_per_read"] =
        static_cast<double>(bench::allocations() - before) / static_cast<double>(state.iterations() * kCalls);
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_vesk_read_u32);

} // namespace

int main(int argc, char** argv) {
    return bench::run_and_report(
        argc, argv,
        {{"BM_vesk_read_u32", "BM_bare_c_number"},
         {"BM_vesk_read_u32", "BM_bare_c_number_clocked"}});
}
