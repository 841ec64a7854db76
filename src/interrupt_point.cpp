// Reads the instruction that the running interrupt came before, through
// Luau's internals: the VM's interrupt saves the position past it.
#include "interrupt_point.hpp"

#include "lstate.h"

#include <Luau/Bytecode.h>

namespace vesk {

bool interrupted_before_a_call(lua_State* L) {
    const CallInfo* ci = L->ci;
    // The pattern matcher's interrupt runs inside a library function.
    if (!isLua(ci)) return false;
    auto op = LUAU_INSN_OP(ci->savedpc[-1]);
    return op == LOP_CALL || op == LOP_CALLFB;
}

} // namespace vesk
