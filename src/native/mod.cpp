#include "native/mod.hpp"

#include "native/thread_state.hpp"
#include "shared.hpp"

namespace vesk {

namespace {

struct CurrentRuntime {
    std::weak_ptr<Runtime> runtime;
};

} // namespace

void set_current_runtime(const std::shared_ptr<Runtime>& runtime) {
    CurrentRuntime* state = ThreadState<CurrentRuntime>::get();
    if (!state) return; // the thread is ending: nothing on it can call a plug-in entry any more
    std::weak_ptr<Runtime>& current = state->runtime;
    // Every hooked call makes its Runtime current: keep it to a comparison
    // when nothing changes.
    if (!current.owner_before(runtime) && !runtime.owner_before(current)) return;
    current = runtime;
}

std::shared_ptr<Runtime> current_runtime() {
    CurrentRuntime* current = ThreadState<CurrentRuntime>::find();
    return current ? current->runtime.lock() : nullptr;
}

void reset_native_state(Runtime& runtime) {
    // Pointers handed out before now yield 0 until their slots are given out again.
    runtime.native.game_functions.clear();
    runtime.native.warned.clear();
    runtime.input_stale = true;
    // A plug-in's code that the port ended out of order (a fiber parked
    // inside it, resumed from inside later plug-in code) may have left its
    // mod here; nothing of the mods may outlive them.
    runtime.native_code = nullptr;
}

} // namespace vesk
