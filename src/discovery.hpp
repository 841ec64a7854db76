// Finding the mods in the mods folder and deciding, for each enabled
// plugins.json entry, whether its mod can run on this port in this load.
//
// Contract: when several folders answer to one id, the first in discovery
// order (folder-name byte order) stands for it everywhere: the loader starts
// that folder and the checks read that folder's manifest, so the manifest that
// is checked is always the manifest that loads. Build both from
// index_mods_by_id. Each answer is nothing or one reason text.
#pragma once

#include "identity.hpp"
#include "manifest.hpp"
#include "mod_list.hpp"
#include "version.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk {

struct DiscoveredMod {
    std::filesystem::path folder; // the mods folder joined with the entry's name
    std::string folder_name;      // the entry's name, invalid UTF-8 read as U+FFFD
    ManifestResult manifest;
};

// Every folder of the mods folder that holds a manifest file, sorted by folder
// name in byte order. A folder that cannot be listed gives no mods.
std::vector<DiscoveredMod> discover_mods(const std::filesystem::path& mods_folder);

// The id a folder answers to: its manifest's id when it was read as a mod or
// a data pack with an id, else its folder name.
std::string discovered_mod_id(const DiscoveredMod& mod);

// Id -> the first folder in discovery order that answers to it. Points into
// `mods`, which must outlive the index.
std::map<std::string, const DiscoveredMod*> index_mods_by_id(const std::vector<DiscoveredMod>& mods);

// The index's folders whose manifest is a mod, by id.
std::map<std::string, std::shared_ptr<const ModManifest>>
installed_manifests(const std::map<std::string, const DiscoveredMod*>& index);

// Nothing for a mod, else "invalid manifest: ..." or the data-pack refusal.
std::optional<std::string> manifest_refusal(const ManifestResult& manifest);

struct ModOutcome {
    std::optional<Version> version; // none when unknown
    bool running = false;           // false: refused or failed
};

// What the loader knows in this load, built once and extended as it walks.
struct CanRunContext {
    std::span<const PluginEntry> entries;                                // plugins.json order, all of them
    std::map<std::string, std::shared_ptr<const ModManifest>> manifests; // installed_manifests
    std::map<std::string, ModOutcome> earlier;                  // entries handled before this one, by id
    std::function<bool(const std::string&)> port_supports_hook; // id or alias
    std::optional<std::string> native_refusal;                  // refuses every native mod
    // Whether any of `manifests` names a conflict; when none does, no mod
    // conflicts with any entry and the walk over the entries is skipped.
    bool conflicts_declared = true;
};

// The first reason the mod cannot run, or nothing. `position` is its entry's
// index in plugins.json, counting disabled entries too.
std::optional<std::string> check_mod_can_run(const ModManifest& manifest, size_t position,
                                             const PortIdentity& port, const CanRunContext& context);

} // namespace vesk
