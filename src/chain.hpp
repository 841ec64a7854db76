// Hook chains and their walk. Each hook point has a chain of handlers; a
// dispatched call runs it from the last-registered entry down to the game's
// own function, which the host runs.
#pragma once

#include "loader.hpp"
#include "native/shapes.hpp"

#include <vector>

namespace vesk {

struct ChainEntry {
    uint64_t handler_id = 0;
    uint64_t owner = 0;
    uint8_t kind = 0; // 0 replaces, 1 before, 2 after
};

// Entry of vesk_dispatch: arguments are already of the parameter types.
NativeValue dispatch_hook(LoaderCore& loader, size_t hook, std::vector<NativeValue> args);

// Runs chain `hook` from `position` down; never fails (handler errors stop
// the handler's mod).
NativeValue run_hook_chain(Runtime& runtime, size_t hook, size_t position,
                           const std::vector<NativeValue>& args);

} // namespace vesk
