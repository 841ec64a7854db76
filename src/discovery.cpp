/*
 * Finds mods as the subfolders of the mods folder that hold a manifest file, reads and parses each
 * manifest, and decides whether a mod may run. discover_mods returns them sorted by folder name;
 * discovered_mod_id picks each mod's id, and index_mods_by_id and installed_manifests build maps
 * keyed by it from that list. check_mod_can_run applies its checks in a fixed order (game, disc,
 * interface, native library, hook points, requirements, conflicts) and answers with the first
 * refusal's text, or nothing when the mod may run.
 */
#include "discovery.hpp"

#include "files.hpp"

#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vesk {

namespace {

// A manifest is a page of JSON; this is a thousand times the largest one
// written by hand, and it keeps a file without end from filling the heap.
constexpr FileLimit kManifestFileLimit{4};

// Native path text goes through lossy_utf8 so that any file name can be joined into a message.
std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

// A read failure becomes a single ManifestErrors entry naming the file, so the mod stays in the
// list with its error instead of vanishing.
ManifestResult read_manifest_in(const std::filesystem::path& folder, const std::filesystem::path& file) {
    Expected<std::string> text = read_utf8_file(file, kManifestFileLimit);
    if (!text) return ManifestErrors{{"cannot read " + path_text(file) + ": " + text.error()}};
    return parse_manifest_file(*text, folder);
}

} // namespace

// Iteration uses error codes, not exceptions: a missing or unreadable mods folder gives an empty
// list, and an error partway through keeps the mods found so far. Folders with no manifest file
// are not mods and are skipped.
std::vector<DiscoveredMod> discover_mods(const std::filesystem::path& mods_folder) {
    std::vector<DiscoveredMod> mods;
    std::error_code error;
    std::filesystem::directory_iterator it(mods_folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::filesystem::path name = it->path().filename();
        // "." would make the mods folder a mod of itself, ".." its parent.
        if (name == "." || name == "..") continue;
        std::filesystem::path folder = mods_folder / name;
        std::optional<std::filesystem::path> file = find_manifest_file(folder);
        if (!file) continue;
        mods.push_back({folder, lossy_utf8(name.native()), read_manifest_in(folder, *file)});
    }
    // Directory order is unspecified, so sorting makes the result the same each run and makes
    // index_mods_by_id's "first" the earliest folder name.
    std::stable_sort(mods.begin(), mods.end(), [](const DiscoveredMod& a, const DiscoveredMod& b) {
        return a.folder_name < b.folder_name;
    });
    return mods;
}

// Preference order: a mod manifest's id, then a data pack's id if it has one, then the folder name
// (for example, for an invalid manifest).
std::string discovered_mod_id(const DiscoveredMod& mod) {
    if (auto manifest = manifest_mod(mod.manifest)) return manifest->id;
    if (const auto* pack = std::get_if<DataPack>(&mod.manifest); pack && pack->id) return *pack->id;
    return mod.folder_name;
}

std::map<std::string, const DiscoveredMod*> index_mods_by_id(const std::vector<DiscoveredMod>& mods) {
    std::map<std::string, const DiscoveredMod*> index;
    // With duplicate ids, mods at later folder names are left out of the index.
    for (const DiscoveredMod& mod : mods) index.emplace(discovered_mod_id(mod), &mod); // keeps the first
    return index;
}

// Only entries whose manifest is a mod go in; data packs and invalid manifests are absent, so
// conflict checks find no manifest for them.
std::map<std::string, std::shared_ptr<const ModManifest>>
installed_manifests(const std::map<std::string, const DiscoveredMod*>& index) {
    std::map<std::string, std::shared_ptr<const ModManifest>> manifests;
    for (const auto& [id, mod] : index)
        if (auto manifest = manifest_mod(mod->manifest)) manifests.emplace(id, std::move(manifest));
    return manifests;
}

std::optional<std::string> manifest_refusal(const ManifestResult& manifest) {
    if (manifest_mod(manifest)) return std::nullopt;
    if (std::holds_alternative<DataPack>(manifest))
        return "a data pack (format 1), not a mod: it is not loaded";
    // Two errors "a" and "b" give "invalid manifest: a; b".
    return "invalid manifest: " + join_texts(std::get<ManifestErrors>(manifest).errors, "; ");
}

namespace {

// The required id is looked up in the list order first, then among the outcomes of mods already
// handled. The version is checked only when both the requirement and the loaded mod have one.
std::optional<std::string> requirement_refusal(const Requirement& requirement, size_t position,
                                               const CanRunContext& context) {
    const std::string& id = requirement.id;
    auto entry = std::find_if(context.entries.begin(), context.entries.end(),
                              [&](const PluginEntry& candidate) { return candidate.id == id; });
    if (entry == context.entries.end()) return "requires " + id + ", which is missing";
    if (!entry->enabled) return "requires " + id + ", which is off";
    // A mod at position 2 requiring the entry at index 3 is refused here, even if that entry is
    // enabled.
    if (static_cast<size_t>(entry - context.entries.begin()) > position)
        return "requires " + id + ", which is later in the list";
    auto outcome = context.earlier.find(id);
    if (outcome == context.earlier.end()) return "requires " + id + ", which is not loaded";
    if (!outcome->second.running) return "requires " + id + ", which is not running";
    const std::optional<Version>& version = outcome->second.version;
    if (requirement.version && version && !version_matches(*version, *requirement.version))
        return "requires " + id + " " + display_version_requirement(*requirement.version) + "; " + id + " " +
               display_version(*version) + " is on";
    return std::nullopt;
}

const Conflict* conflict_naming(const ModManifest& manifest, const std::string& id) {
    for (const Conflict& conflict : manifest.conflicts)
        if (conflict.id == id) return &conflict;
    return nullptr;
}

// A conflict counts when either manifest names the other, and this mod's reason is preferred over
// the other's. Disabled entries and the mod itself are skipped, and only the first conflicting
// entry is reported.
std::optional<std::string> conflict_refusal(const ModManifest& manifest, const CanRunContext& context) {
    if (!context.conflicts_declared && manifest.conflicts.empty()) return std::nullopt;
    for (const PluginEntry& entry : context.entries) {
        if (!entry.enabled || entry.id == manifest.id) continue;
        const Conflict* mine = conflict_naming(manifest, entry.id);
        const Conflict* theirs = nullptr;
        if (auto other = context.manifests.find(entry.id); other != context.manifests.end() && other->second)
            theirs = conflict_naming(*other->second, manifest.id);
        if (!mine && !theirs) continue;
        std::optional<std::string> reason = mine ? mine->reason : std::nullopt;
        if (!reason && theirs) reason = theirs->reason;
        return "conflicts with " + entry.id + (reason ? ": " + *reason : std::string());
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> check_mod_can_run(const ModManifest& manifest, size_t position,
                                             const PortIdentity& port, const CanRunContext& context) {
    auto game = manifest.games.find(port.game);
    if (game == manifest.games.end()) {
        std::vector<std::string> ids;
        for (const auto& [id, discs] : manifest.games) ids.push_back(id);
        return "not for this game (" + port.game + "); it is for " + join_texts(ids, ", ");
    }
    const std::vector<std::string>& discs = game->second;
    if (std::find(discs.begin(), discs.end(), port.disc) == discs.end())
        return "not for this disc (" + port.disc + "); it is for " + join_texts(discs, ", ");

    // The major number must match and the manifest's minor may not exceed the port's: with the
    // port at 2.5, a mod needing 2.3 passes, but one needing 2.6 or 3.0 is refused.
    if (manifest.api && (manifest.api->major != port.api.major || manifest.api->minor > port.api.minor))
        return "needs interface " + display_interface_version(*manifest.api) + "; this loader has " +
               display_interface_version(port.api);

    if (manifest.native) {
        // The context's refusal of native mods comes before the platform check.
        if (context.native_refusal) return context.native_refusal;
        if (!manifest.plugin.count(port.platform)) {
            std::vector<std::string> platforms;
            for (const auto& [platform, path] : manifest.plugin) platforms.push_back(platform);
            return "no library for this computer (" + port.platform + "); the mod has " +
                   (platforms.empty() ? std::string("none") : join_texts(platforms, ", "));
        }
    }

    // With no port_supports_hook callback, every listed hook point is refused.
    for (const std::string& hook : manifest.hooks)
        if (!context.port_supports_hook || !context.port_supports_hook(hook))
            return "needs hook point " + hook + ", which this port does not support";

    for (const Requirement& requirement : manifest.requirements)
        if (auto refusal = requirement_refusal(requirement, position, context)) return refusal;

    return conflict_refusal(manifest, context);
}

} // namespace vesk
