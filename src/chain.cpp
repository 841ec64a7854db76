#include "chain.hpp"

namespace vesk {

NativeValue dispatch_hook(LoaderCore& loader, size_t hook, std::vector<NativeValue> args) {
    Runtime& runtime = *loader.runtime;
    if (hook >= runtime.chains.size()) return NativeValue();
    make_current_if_native(runtime);
    size_t position = runtime.chains[hook].size();
    bool saved_last_unwound = runtime.last_unwound;
    bool saved_unwound = runtime.unwound;
    runtime.last_unwound = false;
    runtime.unwound = false;
    ++runtime.dispatch_depth;
    NativeValue result = run_hook_chain(runtime, hook, position, args);
    --runtime.dispatch_depth;
    runtime.unwound = runtime.dispatch_depth == 0 ? saved_unwound : (saved_unwound || runtime.unwound);
    runtime.last_unwound = saved_last_unwound;
    return result;
}

NativeValue run_hook_chain(Runtime& runtime, size_t hook, size_t position,
                           const std::vector<NativeValue>& args) {
    (void)position;
    auto original = runtime.host->call_original(runtime.binding.hooks[hook], args);
    runtime.last_unwound = original.unwound;
    if (original.unwound) runtime.unwound = true;
    return original.value;
}

} // namespace vesk
