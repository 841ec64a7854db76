// The loader cycle: building the Runtime for a new loader, loading the mods
// of a plugins.json list and taking them down again.
#pragma once

#include "shared.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vesk {

struct LoadedMod {
    std::shared_ptr<ModContext> context;
};

struct LoaderCore {
    std::vector<LoadedMod> mods;   // load order; index = owner number
    std::vector<size_t> installed; // hook points installed through the host, in installation order
    std::shared_ptr<Runtime> runtime;
};

LoaderCore loader_new(Binding binding, std::shared_ptr<const Host> host, const RuntimeLimits& limits);
void loader_load(LoaderCore& loader, const std::string& mods_folder);
void loader_unload(LoaderCore& loader);
void loader_tick(LoaderCore& loader);
void loader_pad(LoaderCore& loader, uint32_t port, uint8_t* data, uint32_t length);

// Makes the Runtime the thread's current one for plug-in calls once a
// plug-in has been loaded.
void make_current_if_native(Runtime& runtime);

} // namespace vesk
