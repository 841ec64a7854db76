#include "loader.hpp"

#include "chain.hpp"
#include "compile.hpp"
#include "discovery.hpp"
#include "files.hpp"
#include "manifest.hpp"
#include "mod_call.hpp"
#include "modctx.hpp"
#include "native/load.hpp"
#include "native/mod.hpp"
#include "nesting.hpp"
#include "paths.hpp"
#include "sandbox.hpp"
#include "settings_registry.hpp"
#include "status.hpp"
#include "text.hpp"
#include "vesk/draw.hpp"
#include "vesk/lua_api.hpp"
#include "vesk/storage.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vesk {

namespace fs = std::filesystem;

LoadedMod::LoadedMod(std::shared_ptr<ModContext> context_in, std::unique_ptr<ScriptState> script_in,
                     std::unique_ptr<NativePlugin> plugin_in)
    : plugin(std::move(plugin_in)), script(std::move(script_in)), context(std::move(context_in)) {}
LoadedMod::LoadedMod(LoadedMod&&) noexcept = default;
LoadedMod& LoadedMod::operator=(LoadedMod&&) noexcept = default;
LoadedMod::~LoadedMod() = default;

LoaderCore loader_new(Binding binding, std::shared_ptr<const Host> host, const RuntimeLimits& limits) {
    LoaderCore core;
    core.runtime = std::make_shared<Runtime>(std::move(binding), std::move(host), limits);
    const Runtime& runtime = *core.runtime;
    for (const auto& warning : runtime.binding.struct_warnings)
        runtime.host->log(LogLevel::warning, "", warning);
    for (const auto& warning : runtime.binding.skeleton_warnings)
        runtime.host->log(LogLevel::warning, "", warning);
    return core;
}

std::vector<std::string> hooked_hook_ids(const Runtime& runtime, const std::vector<size_t>& hooks) {
    std::vector<std::string> ids;
    for (size_t index : hooks) ids.push_back(runtime.binding.hooks[index].id);
    return ids;
}

void remove_mod_entries(Runtime& runtime, uint64_t owner) {
    for (auto& chain : runtime.chains)
        std::erase_if(chain, [&](const std::shared_ptr<ChainEntry>& entry) { return entry->owner == owner; });
}

namespace {

bool port_supports_hook(const Runtime& runtime, const std::string& name) {
    const HookPoint* hook = find_hook_point(runtime.binding, name);
    return hook && runtime.host->supports(hook->id);
}

void resolve_manifest_hooks(const Runtime& runtime, const ModManifest& manifest, ModContext& context) {
    for (const auto& name : manifest.hooks)
        if (const HookPoint* hook = find_hook_point(runtime.binding, name))
            context.hooks.push_back(hook->index);
    for (const auto& name : manifest.optional_hooks) {
        if (std::find(manifest.hooks.begin(), manifest.hooks.end(), name) != manifest.hooks.end()) continue;
        context.optional_hook_names.push_back(name);
        const HookPoint* hook = find_hook_point(runtime.binding, name);
        if (hook && std::find(context.hooks.begin(), context.hooks.end(), hook->index) == context.hooks.end())
            context.optional_hooks.push_back(hook->index);
    }
}

// Runs the manifest's scripts in order; the first failure ends the run.
Status first_run(Runtime& runtime, ScriptState& state, const ModManifest& manifest) {
    ModContext& context = *state.context;
    // Resolved when the sandbox was built, which fails with "mod folder: "
    // when it cannot be.
    const fs::path& folder = state.module_folder;
    std::error_code error;
    for (const auto& script : manifest.scripts) {
        fs::path path = fs::canonical(folder / script, error);
        if (error) return fail("script " + script + ": " + error.message());
        if (!path_inside(folder, path)) return fail("script " + script + ": outside the mod's folder");
        auto text = read_utf8_file(path, kScriptFileLimit);
        if (!text) return fail("script " + script + ": " + text.error());
        auto chunk = compile_script(state, skip_byte_order_marks(*text), "@" + script);
        if (!chunk) return fail("script " + script + ": " + chunk.error());
        auto ran = call_mod_function(runtime, context, *chunk, [](lua_State*) { return 0; });
        // Only its run needed the chunk; what it made stays reachable by itself.
        if (context.lua) lua_unref(context.lua, chunk->ref);
        if (passed_over(runtime, context, ran, EntrySite{"script", &script}))
            return fail(refused_entry_text(runtime, "script " + script));
        if (!ran) return fail("script " + script + ": " + ran.error());
        lua_pop(context.lua, *ran);
    }
    return ok_status();
}

void log_starting_warnings(const Runtime& runtime, const ModManifest& manifest,
                           const std::vector<std::string>& setting_warnings) {
    for (const auto& warning : setting_warnings) runtime.host->log(LogLevel::warning, manifest.id, warning);
    for (const auto& warning : manifest.warnings) runtime.host->log(LogLevel::warning, manifest.id, warning);
}

// A started mod stands in two lists under one owner number: the Runtime's
// contexts, where its own code finds it (chains, events, settings) once the
// start lets that code run, and the loader's LoadedMods, which own its
// script state or plug-in and which frames walk, once the start is over. A
// ModStart is the only way into either list, so the two cannot drift apart:
// it numbers the mod by the loader's list, enters the context into the
// Runtime's list once, and ends by appending the LoadedMod.
class ModStart {
  public:
    ModStart(LoaderCore& loader, std::shared_ptr<ModContext> context)
        : loader_(loader), context_(std::move(context)) {
        context_->owner = loader_.mods.size();
    }
    ModStart(const ModStart&) = delete;
    ModStart& operator=(const ModStart&) = delete;

    const std::shared_ptr<ModContext>& context() const { return context_; }

    // From here on the mod's code may run, and find its context by owner.
    void admit() {
        if (admitted_) return;
        admitted_ = true;
        loader_.runtime->mods.push_back(context_);
    }

    // The start is over, whatever became of it; the mod is admitted first
    // if it was not yet.
    void end(std::unique_ptr<ScriptState> script, std::unique_ptr<NativePlugin> plugin = nullptr) {
        admit();
        loader_.mods.emplace_back(context_, std::move(script), std::move(plugin));
    }

  private:
    LoaderCore& loader_;
    std::shared_ptr<ModContext> context_;
    bool admitted_ = false;
};

// Loads a native mod's plug-in; returns whether it is running.
bool start_native_mod(LoaderCore& loader, const ModManifest& manifest, ModStart& start) {
    Runtime& runtime = *loader.runtime;
    const std::shared_ptr<ModContext>& context = start.context();
    start.admit();
    auto plugin = load_native_plugin(loader.runtime, context, manifest);
    if (plugin) {
        context->loading = false;
        runtime.host->log(LogLevel::info, context->id,
                          "loaded " + display_version(manifest.version) + " (native)");
        start.end(nullptr, std::move(*plugin));
        return true;
    }
    // What the plug-in registered before its load failed leads into a
    // library that is closed now.
    remove_mod_entries(runtime, context->owner);
    context->hooked.clear();
    fail_mod(runtime, *context, plugin.error());
    context->loading = false;
    start.end(nullptr);
    return false;
}

// Builds a script mod's state and runs its scripts; returns whether it is
// running.
bool start_script_mod(LoaderCore& loader, const ModManifest& manifest, ModStart& start) {
    Runtime& runtime = *loader.runtime;
    const std::shared_ptr<ModContext>& context = start.context();
    auto sandbox = build_sandbox(loader.runtime, context);
    if (!sandbox) {
        context->loading = false;
        fail_mod(runtime, *context, "cannot start the script engine: " + sandbox.error());
        start.end(nullptr);
        return false;
    }
    start.admit();
    Status ran = first_run(runtime, **sandbox, manifest);
    // Building the sandbox and the first run leave garbage behind that the
    // collector would take its time to reach; collected now, it does not
    // stay resident with every mod.
    if (context->lua) collect_garbage(context->lua, (*sandbox)->memory, CollectionPoint::between_runs);
    context->loading = false;
    if (ran) {
        runtime.host->log(LogLevel::info, context->id, "loaded " + display_version(manifest.version));
    } else {
        remove_mod_entries(runtime, context->owner);
        context->hooked.clear();
        fail_mod(runtime, *context, ran.error());
    }
    start.end(std::move(*sandbox));
    return !context->failure;
}

// Starts one mod that passed the checks; returns whether it is running.
bool start_mod(LoaderCore& loader, const ModManifest& manifest, const DiscoveredMod& found,
               const PluginEntry& entry, size_t status_index) {
    Runtime& runtime = *loader.runtime;
    InitialSettings initial = initial_setting_values(manifest.settings, entry.settings);
    log_starting_warnings(runtime, manifest, initial.warnings);

    auto context = std::make_shared<ModContext>();
    context->id = manifest.id;
    context->version = manifest.version;
    context->folder = found.folder;
    resolve_manifest_hooks(runtime, manifest, *context);
    context->budget = make_script_budget(runtime);
    context->native = manifest.native;
    *context->settings = std::move(initial.values);
    ModStart start(loader, context);
    context->status_index = status_index;
    // Before anything of the mod runs: its first run may read its values,
    // and a mod that fails to start is still saved with what it holds.
    storage_restore_mod(runtime, *context);

    attach_mod_settings(runtime.settings, context->id, context->settings, context->owner);
    ModStatus& status = runtime.statuses[status_index];
    status.version = display_version(manifest.version);
    status.state = ModState::loaded;

    if (manifest.native) return start_native_mod(loader, manifest, start);
    return start_script_mod(loader, manifest, start);
}

void install_hook_points(LoaderCore& loader) {
    Runtime& runtime = *loader.runtime;
    for (size_t index = 0; index < runtime.chains.size(); ++index) {
        if (runtime.chains[index].empty()) continue;
        const HookPoint& hook = runtime.binding.hooks[index];
        Status installed = runtime.host->install_hook(hook);
        if (installed) {
            loader.installed.push_back(index);
            continue;
        }
        std::vector<uint64_t> owners;
        for (const auto& entry : runtime.chains[index])
            if (owners.empty() || owners.back() != entry->owner) owners.push_back(entry->owner);
        for (uint64_t owner : owners) {
            remove_mod_entries(runtime, owner);
            if (owner < runtime.mods.size())
                fail_mod(runtime, *runtime.mods[owner],
                         "hook point " + hook.id + " could not be installed: " + installed.error());
        }
    }
    std::vector<size_t> kept;
    for (size_t index : loader.installed) {
        if (runtime.chains[index].empty())
            runtime.host->uninstall_hook(runtime.binding.hooks[index]);
        else
            kept.push_back(index);
    }
    loader.installed = std::move(kept);
}

} // namespace

void loader_load(LoaderCore& loader, const std::string& mods_folder,
                 const std::vector<PluginEntry>& entries) {
    loader_unload(loader);
    Runtime& runtime = *loader.runtime;

    std::vector<DiscoveredMod> discovered = discover_mods(mods_folder);
    auto index = index_mods_by_id(discovered);
    CanRunContext checks;
    checks.entries = entries;
    checks.manifests = installed_manifests(index);
    checks.conflicts_declared = std::any_of(checks.manifests.begin(), checks.manifests.end(),
                                            [](const auto& item) { return !item.second->conflicts.empty(); });
    checks.port_supports_hook = [&](const std::string& name) { return port_supports_hook(runtime, name); };
    if (!runtime.host->game_memory())
        checks.native_refusal =
            "native mods need direct access to game memory, which this port does not offer";

    for (size_t position = 0; position < entries.size(); ++position) {
        const PluginEntry& entry = entries[position];
        if (!entry.enabled) continue;
        auto found = index.find(entry.id);
        std::shared_ptr<const ModManifest> manifest =
            found != index.end() ? manifest_mod(found->second->manifest) : nullptr;

        size_t status_index = runtime.statuses.size();
        ModStatus status;
        status.id = entry.id;
        status.native = manifest && manifest->native;
        runtime.statuses.push_back(status);
        if (manifest) register_mod_settings(runtime.settings, *manifest, entry);

        std::optional<std::string> reason;
        if (found == index.end())
            reason = "not installed";
        else if (auto refusal = manifest_refusal(found->second->manifest))
            reason = refusal;
        else
            reason = check_mod_can_run(*manifest, position, runtime.identity, checks);

        if (reason) {
            runtime.host->log(LogLevel::warning, entry.id, "not loaded: " + *reason);
            if (manifest) runtime.statuses[status_index].version = display_version(manifest->version);
            runtime.statuses[status_index].reason = *reason;
            checks.earlier[entry.id] =
                ModOutcome{manifest ? std::optional<Version>(manifest->version) : std::nullopt, false};
            continue;
        }
        bool running = start_mod(loader, *manifest, *found->second, entry, status_index);
        checks.earlier[entry.id] = ModOutcome{manifest->version, running};
    }

    install_hook_points(loader);
    for (const auto& mod : loader.mods) {
        const ModContext& context = *mod.context;
        if (!context.failure)
            runtime.statuses[context.status_index].hooks = hooked_hook_ids(runtime, context.hooked);
    }
    save_status_file(runtime);
}

void loader_unload(LoaderCore& loader) {
    Runtime& runtime = *loader.runtime;
    draw_unload(runtime);
    release_all_poses(runtime);
    reset_mod_api_state(runtime);
    for (auto& mod : loader.mods) {
        reset_mod_registrations(*mod.context);
        mod.context->hooked.clear();
        mod.context->active_frames.clear();
    }
    for (auto& chain : runtime.chains) chain.clear();
    std::vector<size_t> installed = std::move(loader.installed);
    loader.installed.clear();
    for (size_t index : installed) runtime.host->uninstall_hook(runtime.binding.hooks[index]);
    runtime.mods.clear();
    runtime.statuses.clear();
    reset_native_state(runtime);
    // In load order, each taking its context reference, then its state,
    // then its plug-in.
    std::vector<LoadedMod> mods = std::move(loader.mods);
    loader.mods.clear();
    for (auto& mod : mods) {
        mod.context.reset();
        mod.script.reset();
        mod.plugin.reset();
    }
}

} // namespace vesk
