/*
 * Builds the floors for the hot-path benchmarks. `forward_to_original` wraps the host's
 * `call_original` in the runtime's own value conversions. `BareState` assembles a Luau state the
 * way a mod's state is built: accounting allocator, memory limit, pruned libraries, optional
 * script table, interrupt and sandbox. `run_chunk` leaves a chunk's result on the main stack, and
 * `accounted_call` then runs it by that stack index under a saved and restored budget.
 * `script_table_runtime` makes the `Runtime` whose script table a `BareState` can carry.
 */
#include "floors.hpp"

#include "binding.hpp"
#include "boundary_values.hpp"
#include "chain.hpp"
#include "host.hpp"
#include "identity.hpp"
#include "vesk/lua_api.hpp"

#include <luacode.h>
#include <lualib.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace bench {

using namespace vesk;

void forward_to_original(const ForwardTarget& target, const VeskValue* args, uint32_t count,
                         VeskValue* result) {
    constexpr size_t kMost = 8;
    VeskValue values[kMost];
    // At most eight parameters are converted; any beyond that are not passed. A parameter with no
    // matching argument (for example `count` 1 against two parameters) is converted from a zeroed
    // `VeskValue`.
    size_t n = target.params.size() < kMost ? target.params.size() : kMost;
    for (size_t i = 0; i < n; ++i)
        values[i] = value_to_c(dispatch_value_from_c(i < count ? args[i] : VeskValue{}, target.params[i]));
    VeskValue out{};
    target.host.call_original(target.host.user, target.hook, values, static_cast<uint32_t>(n), &out);
    // When bit 0 of the output's flags is set, the result is the return type's zero value instead
    // of the converted output.
    NativeValue value = (out.flags & 1u) ? zero_of(target.ret) : dispatch_value_from_c(out, target.ret);
    *result = value_to_c(value);
}

BareState::BareState(const std::shared_ptr<Runtime>& script_table_of) {
    // Every allocation of the state goes through `account_alloc` and is counted in `memory_`.
    L_ = lua_newstate(account_alloc, &memory_);
    open_script_libraries(L_);
    apply_memory_limit(memory_, 64ull * 1024 * 1024);
    prune_script_libraries(L_);
    // Built before `luaL_sandbox` runs, which makes the globals read-only.
    if (script_table_of) build_script_table(script_table_of);
    // Must follow the script table's build, which points the userdata at a temporary
    // `ScriptState`; `interrupt` reads it back as this `BareState`.
    lua_callbacks(L_)->userdata = this;
    lua_callbacks(L_)->interrupt = interrupt;
    luaL_sandbox(L_);
    thread_ = lua_newthread(L_);
    // The reference keeps the thread from being collected while `thread_` points at it.
    lua_ref(L_, -1);
    lua_pop(L_, 1);
    luaL_sandboxthread(thread_);
    budget_.call_limit = std::chrono::milliseconds(50);
    budget_.track_entry();
}

void BareState::build_script_table(const std::shared_ptr<Runtime>& runtime) {
    // The builder reaches the runtime through the state's ScriptState, which
    // is lent the lua_State for the build only (its destructor would close it).
    ScriptState state;
    state.L = L_;
    state.runtime = runtime;
    lua_callbacks(L_)->userdata = &state;
    Status built = build_api_table(state);
    state.L = nullptr;
    if (!built) throw std::runtime_error(built.error());
}

BareState::~BareState() {
    lua_close(L_);
}

int BareState::run_chunk(std::string_view source) {
    lua_CompileOptions options{};
    options.optimizationLevel = 1;
    options.debugLevel = 1;
    size_t size = 0;
    char* bytecode = luau_compile(source.data(), source.size(), &options, &size);
    int loaded = luau_load(thread_, "=floor", bytecode, size, 0);
    std::free(bytecode);
    // On a load or run failure, the one error message on the thread's stack is popped.
    if (loaded != 0 || lua_pcall(thread_, 0, 1, 0) != LUA_OK) {
        lua_pop(thread_, 1);
        return 0;
    }
    // A nil first result counts as returning nothing.
    if (lua_isnil(thread_, -1)) {
        lua_pop(thread_, 1);
        return 0;
    }
    // Kept on the main thread's stack, from where a call pushes it most cheaply.
    lua_xmove(thread_, L_, 1);
    // Each successful chunk adds one slot to the main stack, so earlier indices stay valid.
    return lua_gettop(L_);
}

void BareState::collect_garbage() {
    vesk::collect_garbage(L_, memory_, CollectionPoint::between_runs);
}

void BareState::accounted_call(int function, std::span<const NativeValue> args, std::span<const NativeType> types) {
    // The account of a call that may run inside another of the same state
    // is saved and restored around it.
    Duration used = budget_.used;
    std::optional<ScriptClock::time_point> started = budget_.started;
    TimeOver tripped = budget_.tripped;
    bool armed = budget_.armed;
    ScriptClock::time_point start = ScriptClock::now();
    budget_.used = Duration{};
    budget_.tripped = TimeOver::none;
    budget_.armed = true;
    budget_.start_clock(start);
    // `types` must be at least as long as `args`; each value is pushed as its matching type.
    lua_pushvalue(L_, function);
    for (size_t i = 0; i < args.size(); ++i) push_native_value(L_, args[i], types[i]);
    int status = lua_pcall(L_, static_cast<int>(args.size()), 0, 0);
    // A call fails on its error, on a caught time-limit error, past its
    // limit when it returns, or holding more than its memory limit once
    // collected.
    ScriptClock::time_point end = ScriptClock::now();
    // A call that ends between interrupt points is still caught past its deadline here.
    if (end > budget_.deadline) [[unlikely]]
        budget_.tripped = TimeOver::call_limit;
    if (status != LUA_OK || budget_.tripped != TimeOver::none || memory_.settle_due()) [[unlikely]] {
        if (status != LUA_OK) lua_pop(L_, 1);
        bool fits = settle_memory(L_, memory_, CollectionPoint::between_runs);
        // Only one failure is counted, however many causes hold.
        if (status != LUA_OK || budget_.tripped != TimeOver::none || !fits) ++failures;
        // Re-read so the time spent settling memory is added to `tick_time`.
        end = ScriptClock::now();
    }
    tick_time += end - start;
    budget_.used = used;
    budget_.started = started;
    budget_.tripped = tripped;
    budget_.armed = armed;
    if (armed) budget_.track_clock(end);
}

void BareState::interrupt(lua_State* L, int gc) {
    // A non-negative `gc` marks a collection step; only ordinary interrupts check the limits.
    if (gc >= 0) return;
    auto* self = static_cast<BareState*>(lua_callbacks(L)->userdata);
    // The raised error ends the running call, and `accounted_call`'s `lua_pcall` sees a failing
    // status.
    if (self->budget_.armed && self->budget_.over_limit_at_interrupt()) luaL_error(L, "over the limit");
    if (self->memory_.collect_due() && self->memory_.over_limit()) luaL_error(L, "over the memory limit");
}

std::shared_ptr<Runtime> script_table_runtime(const char* binding, const VeskHost& host) {
    auto read = read_binding(binding);
    if (!read) throw std::runtime_error(read.error());
    VeskHost copy = copy_host_struct(host);
    auto adapter = std::make_shared<const Host>(
        make_port_identity(copy.game, copy.disc, copy.platform, copy.port), copy, true);
    // Default runtime limits.
    return std::make_shared<Runtime>(std::move(*read), std::move(adapter), RuntimeLimits{});
}

} // namespace bench
