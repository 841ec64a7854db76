#include "native/mod.hpp"

#include "shared.hpp"
#include "thread_state.hpp"

namespace vesk {

namespace {

struct CurrentRuntime {
    std::weak_ptr<Runtime> runtime;
    // Kept while the thread ends as long as its loader lives: a plug-in's
    // last calls find it without a handle.
    bool idle() const noexcept { return runtime.expired(); }
};

} // namespace

void set_current_runtime(const std::shared_ptr<Runtime>& runtime) {
    std::weak_ptr<Runtime>& current = ThreadState<CurrentRuntime>::get().runtime;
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
