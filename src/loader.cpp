#include "loader.hpp"

#include "status.hpp"

namespace vesk {

LoaderCore loader_new(Binding binding, std::shared_ptr<const Host> host, const RuntimeLimits& limits) {
    LoaderCore core;
    core.runtime = std::make_shared<Runtime>(std::move(binding), std::move(host), limits);
    const Runtime& runtime = *core.runtime;
    for (const auto& warning : runtime.binding.struct_warnings) runtime.host->log(1, "", warning);
    for (const auto& warning : runtime.binding.skeleton_warnings) runtime.host->log(1, "", warning);
    return core;
}

void loader_load(LoaderCore& loader, const std::string& mods_folder) {
    (void)mods_folder;
    loader_unload(loader);
    save_status_file(*loader.runtime);
}

void loader_unload(LoaderCore& loader) {
    Runtime& runtime = *loader.runtime;
    for (auto& chain : runtime.chains) chain.clear();
    auto installed = std::move(loader.installed);
    loader.installed.clear();
    for (size_t index : installed) runtime.host->uninstall_hook(runtime.binding.hooks[index]);
    runtime.mods.clear();
    runtime.statuses.clear();
    loader.mods.clear();
}

void loader_tick(LoaderCore& loader) {
    loader.runtime->input_stale = true;
}

void loader_pad(LoaderCore&, uint32_t, uint8_t*, uint32_t) {}

void make_current_if_native(Runtime&) {}

} // namespace vesk
