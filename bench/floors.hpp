// The floors the hot paths are measured against: the least work each must
// do, written plainly in the benchmark, with the runtime's own clock, value
// conversions, argument pushes and library set. A ratio to a floor is then
// what the runtime adds, not what the work costs.
#pragma once

#include "modctx.hpp"
#include "sandbox.hpp"
#include "vesk/vesk.h"

#include <lua.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace bench {

// The game's own function of one hook point as a forwarder reaches it.
struct ForwardTarget {
    VeskHost host{};
    uint32_t hook = 0;
    std::vector<vesk::NativeType> params;
    vesk::NativeType ret = vesk::NativeType::void_;
};

// A hooked call with nothing to run but the game's function: converts the
// arguments to the parameter types, calls the host's call_original with
// them, converts its result to the return type. Kept out of line, as the
// runtime's entry is.
[[gnu::noinline]] void forward_to_original(const ForwardTarget& target, const VeskValue* args, uint32_t count,
                                           VeskValue* result);

// One bare sandboxed Luau state: the allocator and libraries of a mod's
// state, pruned as every mod's state is, the same memory limit, Luau's
// sandbox mode with a sandboxed thread for chunks, and an interrupt that
// checks the running call's deadline and memory.
class BareState {
  public:
    // With a runtime, the state also carries the script table that the
    // runtime builds into every mod's state, before the sandbox mode seals
    // it as a mod's state does: the work every mod's state has to do.
    explicit BareState(const std::shared_ptr<vesk::Runtime>& script_table_of = nullptr);
    ~BareState();
    BareState(const BareState&) = delete;
    BareState& operator=(const BareState&) = delete;

    // Compiles the chunk as the runtime compiles scripts and runs it in the
    // thread; the stack index of its first result on the main thread (0
    // when it returns nothing).
    int run_chunk(std::string_view source);

    // A full collection: what the state then holds is what it must hold.
    void collect_garbage();

    // Calls the function under a deadline, with a clock read before and
    // after and the time added to the tick's account, the account of a call
    // around it saved and restored, and the call's failure noted, as the
    // runtime must.
    void accounted_call(int function, std::span<const vesk::NativeValue> args = {},
                        std::span<const vesk::NativeType> types = {});

    vesk::Duration tick_time{};
    uint64_t failures = 0;

  private:
    static void interrupt(lua_State* L, int gc);
    void build_script_table(const std::shared_ptr<vesk::Runtime>& runtime);

    lua_State* L_ = nullptr;
    lua_State* thread_ = nullptr;
    vesk::MemoryAccount memory_;
    vesk::ScriptBudget budget_;
};

// A runtime for the script tables of BareState, with the port identity
// texts of the test host.
std::shared_ptr<vesk::Runtime> script_table_runtime(const char* binding, const VeskHost& host);

} // namespace bench
