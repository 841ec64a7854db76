// The plug-in function table: the one C record of runtime functions that
// every plug-in of a Runtime receives, and the entries behind it.
//
// Contract: no fault unwinds into a plug-in. Every entry runs under a trap
// and returns its fallback when it cannot act: an unknown handle, no live
// current runtime on the calling thread, a NULL text, key or function, or a
// fault of the runtime's own (reported on standard error). Entries hold no
// reference into the Runtime's lists while they call the port, so a port
// callback may call the table again.
#pragma once

#include "vesk/vesk_plugin.h"

#include <cstdint>
#include <memory>

namespace vesk {

struct Runtime;

// Made once per Runtime, at its first plug-in load; the four texts it
// points to live in the Runtime's native state.
std::unique_ptr<PluginApiTable> build_plugin_api_table(Runtime& runtime);

// The callable pointer for a game address (the body of function_at): the
// same pointer for the same address until the next unload; NULL when the
// port cannot call game functions or no thunk is free.
void* game_function_pointer(const std::shared_ptr<Runtime>& runtime, uint32_t address);

} // namespace vesk
