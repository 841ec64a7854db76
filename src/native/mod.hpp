// The Runtime's state for native plug-ins, and the thread's current runtime
// through which the plug-in table's entries that take no handle find theirs.
//
// Contract: the current runtime is per thread and held weakly: it never
// keeps a Runtime alive, and an entry called on another thread, or after
// the loader was destroyed, finds none. The loader makes its Runtime
// current whenever the host enters it once a plug-in has loaded.
#pragma once

#include "native/shapes.hpp"
#include "vesk/vesk_plugin.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace vesk {

struct Runtime;

struct NativeState {
    // What the table's four texts point to: game, disc, loader version, platform.
    std::array<std::string, 4> table_texts;
    // The port services whose absence was logged since the last unload.
    std::set<std::string_view> warned;
    // Built at the first plug-in load; every plug-in of the Runtime gets it.
    std::unique_ptr<PluginApiTable> table;
    // The pointer handed out for each game address, until the next unload.
    std::map<uint32_t, AllocatedThunk> game_functions;
};

void set_current_runtime(const std::shared_ptr<Runtime>& runtime);
// The calling thread's current runtime while it lives; null otherwise.
std::shared_ptr<Runtime> current_runtime();

// At unload, once the chains are empty: gives back the game functions'
// thunks, forgets the warnings given and marks the input snapshot stale.
// The table, its texts and the snapshot's record stay.
void reset_native_state(Runtime& runtime);

} // namespace vesk
