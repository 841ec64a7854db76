// The loader cycle: building the Runtime for a new loader, loading the mods
// of a plugins.json list, and taking them down again in a fixed order.
//
// Contract: a load first unloads the previous one, so nothing of it survives
// but the Runtime itself. After a load, `installed` holds exactly the hook
// points whose chains are not empty. Owner numbers index the Runtime's `mods`
// and the loader's `mods` alike: only a mod's start appends to them, to both
// (ModStart, loader.cpp), and only an unload empties them.
#pragma once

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

// The ids of the given hook points, in the list's order.
std::vector<std::string> hooked_hook_ids(const Runtime& runtime, const std::vector<size_t>& hooks);

// Removes every chain entry of the mod from every chain.
void remove_mod_entries(Runtime& runtime, uint64_t owner);

} // namespace vesk
