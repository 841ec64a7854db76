// The loader cycle: building the Runtime for a new loader, loading the mods
// of a plugins.json list, and taking them down again in a fixed order; and
// the entry of a hooked call, inline in vesk_dispatch.
//
// Contract: a load first unloads the previous one, so nothing of it survives
// but the Runtime itself. After a load, `installed` holds exactly the hook
// points whose chains are not empty. Owner numbers index the Runtime's `mods`
// and the loader's `mods` alike: only a mod's start appends to them, to both
// (ModStart, loader.cpp), and only an unload empties them.
#pragma once

#include "chain.hpp"
#include "mod_list.hpp"
#include "shared.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vesk {

struct ScriptState;
class NativePlugin;

// A started mod (also one that failed while starting). Members are declared
// so that they drop in the order the mod must be taken down: the context
// reference, then the script state, then the plug-in (which unloads it and
// closes its library).
struct LoadedMod {
    LoadedMod(std::shared_ptr<ModContext> context, std::unique_ptr<ScriptState> script,
              std::unique_ptr<NativePlugin> plugin = nullptr);
    LoadedMod(LoadedMod&&) noexcept;
    LoadedMod& operator=(LoadedMod&&) noexcept;
    ~LoadedMod();

    std::unique_ptr<NativePlugin> plugin;
    std::unique_ptr<ScriptState> script;
    std::shared_ptr<ModContext> context;
};

struct LoaderCore {
    std::vector<LoadedMod> mods;   // load order; index = owner number
    std::vector<size_t> installed; // hook points installed through the host, in installation order
    std::shared_ptr<Runtime> runtime;
};

LoaderCore loader_new(Binding binding, std::shared_ptr<const Host> host, const RuntimeLimits& limits);
void loader_load(LoaderCore& loader, const std::string& mods_folder, const std::vector<PluginEntry>& entries);
void loader_unload(LoaderCore& loader);
void loader_tick(LoaderCore& loader);
void loader_pad(LoaderCore& loader, uint32_t port, uint8_t* data, uint32_t length);

// A hooked call: arguments are already of the parameter types. Inline in
// the export, which it is the whole work of.
[[gnu::always_inline]] inline NativeValue dispatch_hook(LoaderCore& loader, size_t hook, const NativeArgs& args) {
    Runtime& runtime = *loader.runtime;
    if (hook >= runtime.chains.size()) return NativeValue();
    return dispatch_chain(runtime, hook, args).value;
}

// Entry of vesk_dispatch, with the host's own argument records (missing ones
// count as integer 0). When no mod took the hook point each is converted to
// its parameter type straight into the host's call of the game's own
// function, inline in the export; else into the chain's arguments for
// dispatch_hook.
[[gnu::always_inline]] inline NativeValue dispatch_from_host(LoaderCore& loader, Runtime& runtime, size_t hook,
                                                             const VeskValue* args, uint32_t count) {
    const HookPoint& point = runtime.binding.hooks[hook];
    const auto& params = point.signature.args;
    if (!runtime.chains[hook].empty() || params.size() > Host::kInlineOriginalArgs) {
        NativeArgs values;
        values.resize_for_overwrite(params.size());
        for (size_t i = 0; i < params.size(); ++i)
            values[i] = dispatch_value_from_c(i < count ? args[i] : VeskValue{}, params[i]);
        return dispatch_hook(loader, hook, values);
    }
    DispatchScope scope(runtime);
    VeskValue values[Host::kInlineOriginalArgs];
    for (size_t i = 0; i < params.size(); ++i)
        write_value_to_c(values[i], dispatch_value_from_c(i < count ? args[i] : VeskValue{}, params[i]));
    auto original = runtime.host->call_original(point, values, static_cast<uint32_t>(params.size()));
    if (original.unwound) runtime.unwound = true;
    return original.value;
}

// The ids of the given hook points, in the list's order.
std::vector<std::string> hooked_hook_ids(const Runtime& runtime, const std::vector<size_t>& hooks);

// Removes every chain entry of the mod from every chain.
void remove_mod_entries(Runtime& runtime, uint64_t owner);

} // namespace vesk
