// Uses Luau's internals (the protected region and the call that lua_pcall
// runs in it, and a function pushed as the object it is); the rest of the
// runtime sees only Luau's public API, but for interrupt_point.cpp.
#include "protected_call.hpp"

#include "fault.hpp"
#include "script_budget.hpp"

#include "ldo.h"
#include "lgc.h"
#include "lobject.h"
#include "lstate.h"

#include <lualib.h>

namespace vesk {

namespace {

struct Job {
    Closure* function;
    PushCall push;
    const void* context;
    PushRoom room;
};

// lua_checkstack's answer without its work while the frame has room
// already, as it has on nearly every call.
[[gnu::always_inline]] inline bool frame_has_room(lua_State* L, int slots) {
    return L->ci->top - L->top >= slots;
}

// A call made here counts as two nested native calls against Luau's limit
// on them: the entry into the state and the call of the function.
void pushed_call(lua_State* L, void* ud) {
    const auto* job = static_cast<const Job*>(ud);
    if (++L->nCcalls >= LUAI_MAXCCALLS) luaD_checkCstack(L);
    ptrdiff_t function = savestack(L, L->top);
    // As lua_pushvalue writes the stack: a thread the collector has already
    // marked is marked again.
    luaC_threadbarrier(L);
    setclvalue(L, L->top, job->function);
    L->top++;
    if (!frame_has_room(L, job->room.slots)) luaL_checkstack(L, job->room.slots, job->room.what);
    job->push(job->context, L);
    luaD_call(L, restorestack(L, function), LUA_MULTRET);
    L->nCcalls--;
}

} // namespace

bool room_on_stack(lua_State* L, int slots) {
    return frame_has_room(L, slots) || lua_checkstack(L, slots);
}

namespace {

// Luau's limit on nested native calls guards the native stack below one
// entry into a state. Across entries the runtime guards it itself, by the
// room the thread has left (stack_depth.hpp): a state that the game's own
// recursion, or another mod's, enters again from inside its own calls
// starts its count afresh, as on its first entry, instead of failing at a
// fixed depth that it did not choose. The yield boundary starts afresh with
// it (pcall raises it as it nests), so the call can no more yield than a
// first entry can.
class FreshNativeCallCount {
  public:
    explicit FreshNativeCallCount(lua_State* L) : L_(L), calls_(L->nCcalls), base_(L->baseCcalls) {
        L->nCcalls = 0;
        L->baseCcalls = 0;
    }
    ~FreshNativeCallCount() {
        if (!L_) return;
        L_->nCcalls = calls_;
        L_->baseCcalls = base_;
    }
    // The count is the later call's now, which runs on.
    void leave() { L_ = nullptr; }
    FreshNativeCallCount(const FreshNativeCallCount&) = delete;
    FreshNativeCallCount& operator=(const FreshNativeCallCount&) = delete;

  private:
    lua_State* L_;
    unsigned short calls_;
    unsigned short base_;
};

} // namespace

CallOutcome protected_call(lua_State* L, const void* function, PushCall push, const void* context, PushRoom room) {
    // Growing the stack is itself protected.
    if (!room_on_stack(L, 1)) return {kNoRoomForCall, 0};
    Job job{static_cast<Closure*>(const_cast<void*>(function)), push, context, room};
    ptrdiff_t base = savestack(L, L->top);
    FreshNativeCallCount count(L);
    int status;
    try {
        status = luaD_pcall(L, pushed_call, &job, base, 0);
    } catch (const ForeignException& foreign) {
        // Thrown below by a port callback or a plug-in, and no error of the
        // script's: Luau let it pass and left the state in mid-call.
        fault_detail::end_on_foreign("a script call", "", foreign);
    } catch (const ResumedOutOfOrder&) {
        count.leave();
        return {kResumedOutOfOrder, 0};
    }
    // As lua_pcall leaves the frame after a call with any number of results.
    if (L->top >= L->ci->top) L->ci->top = L->top;
    return {status, status == LUA_OK ? static_cast<int>(L->top - restorestack(L, base)) : 0};
}

} // namespace vesk
