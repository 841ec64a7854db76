// A mod folder's manifest: "vesk-mod.json", else the older "tarnwik-mod.json".
// Format 2 is a mod, format 1 a data pack that is never loaded.
//
// Contract: reading never stops at the first fault of a format-2 manifest.
// Every check runs and every fault is collected, in check order, so one
// refusal tells the author everything; only a document that is not an object
// or not format 1 or 2 stops early. A refused manifest yields no ModManifest
// at all, so nothing of a faulty manifest is ever used.
#pragma once

#include "identity.hpp"
#include "json_doc.hpp"
#include "setting_decl.hpp"
#include "version.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

struct Requirement {
    std::string id;
    std::optional<VersionReq> version;
};

struct Conflict {
    std::string id;
    std::optional<std::string> reason;
};

// Read and checked, but the load order is plugins.json's alone.
struct LoadOrder {
    std::vector<std::string> after, before;
};

struct ModManifest {
    std::string id;
    std::string name;                 // as written
    std::vector<std::string> scripts; // ".luau" files of a script mod, in order
    std::vector<std::string> hooks;   // required hook points, id or alias, as written
    std::vector<std::string> optional_hooks;
    std::vector<SettingDecl> settings;
    std::vector<Preset> presets;
    std::vector<Requirement> requirements; // "requires" (a C++ keyword)
    std::vector<Conflict> conflicts;
    LoadOrder load;
    std::vector<std::string> warnings; // logged at level 1 under the mod's id
    Version version;
    std::optional<std::string> author, description, license, homepage;
    std::map<std::string, std::string> plugin;             // platform -> path inside the mod folder
    std::map<std::string, std::vector<std::string>> games; // game id -> discs, as written
    std::optional<InterfaceVersion> api;
    bool native = true;
};

struct DataPack {
    std::optional<std::string> id, name;
};

struct ManifestErrors {
    std::vector<std::string> errors; // at least one, in check order
};

using ManifestResult = std::variant<std::shared_ptr<const ModManifest>, DataPack, ManifestErrors>;

// The mod of a result (sharing it, so it outlives the result), or null for a
// data pack or a refused manifest.
std::shared_ptr<const ModManifest> manifest_mod(const ManifestResult& result);

// The platform names in the order messages list them.
extern const std::array<std::string_view, 6> kPlatformNames;

std::optional<std::filesystem::path> find_manifest_file(const std::filesystem::path& folder);

// `folder`, when given, is where the scripts must exist; discovery always
// gives it.
ManifestResult parse_manifest_file(std::string_view text, const std::optional<std::filesystem::path>& folder);
ManifestResult read_manifest(const Json& value, const std::optional<std::filesystem::path>& folder);

bool is_valid_mod_id(std::string_view text);
bool is_valid_hook_id(std::string_view text);
bool is_safe_relative_path(std::string_view text);
// "MAJOR.MINOR", each part a version number that fits in 32 bits.
std::optional<InterfaceVersion> parse_interface_version(std::string_view text);

} // namespace vesk
