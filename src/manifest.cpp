/*
 * Reads a mod's manifest JSON into a DataPack (format 1), a shared read-only ModManifest (format
 * 2), or the list of everything wrong with it. read_manifest walks the fields in a fixed order,
 * handing each to a reader that appends messages to one shared ErrorList and goes on, so one pass
 * reports every problem. The type field is read before read_code because the code rules differ for
 * native and script mods. The shape checks for mod ids, hook ids, aliases, relative paths and
 * interface versions are plain ASCII tests built on one split helper that keeps empty pieces.
 */
#include "manifest.hpp"

#include "text.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

namespace vesk {

// Every key of a plugin object must be one of these names, and the whole list is joined into the
// error text when one is not.
const std::array<std::string_view, 6> kPlatformNames = {
    "macos-arm64", "macos-x86_64", "linux-x86_64", "linux-aarch64", "windows-x86_64", "windows-arm64",
};

namespace {

// Plain ASCII ranges, so the result does not depend on the C locale the way std::islower does.
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

// Non-empty, only a to z and 0 to 9 (plus "_" when allowed).
bool is_lower_word(std::string_view text, bool underscore = false) {
    // An empty word fails, which is how empty pieces from split are refused: "a--b" split at '-'
    // yields an empty middle piece.
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return is_lower(c) || is_digit(c) || (underscore && c == '_');
    });
}

bool is_alias(std::string_view text) {
    // Identifier shape: a letter or underscore first, then letters, digits or underscores, so
    // "Hero_TakeDamage" passes and "9lives" or "a.b" fail.
    if (text.empty() || !(is_lower(text[0]) || is_upper(text[0]) || text[0] == '_')) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return is_lower(c) || is_upper(c) || is_digit(c) || c == '_'; });
}

// Keeps every empty piece: "a..b" at '.' gives "a", "", "b", and "" gives one empty piece, which
// the validators then refuse. The views point into text, so it must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string compact_json(const Json& value) {
    // One line, no indentation; invalid UTF-8 inside strings is replaced instead of throwing, so
    // any scripts entry can be quoted in its error.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::map<std::string, std::vector<std::string>> read_games(const Json* games, ErrorList& errors) {
    std::map<std::string, std::vector<std::string>> out;
    // A missing, non-object or empty games member gives one error and an empty map.
    if (!games || !games->is_object() || games->empty()) {
        errors.push_back("games: at least one game, with its discs");
        return out;
    }
    // Each game is judged alone, and only one whose id and disc list both pass is kept, so a bad
    // game adds its errors without dropping the others.
    for (const auto& [game, discs] : games->items()) {
        bool valid = true;
        if (!is_lower_word(game)) {
            errors.push_back("games: " + quote_text(game) + " is not a game's id");
            valid = false;
        }
        bool discs_valid = discs.is_array() && !discs.empty() &&
                           std::all_of(discs.begin(), discs.end(), [](const Json& disc) {
                               return disc.is_string() && is_lower_word(disc.get_ref<const std::string&>());
                           });
        if (!discs_valid) {
            errors.push_back("games " + game + ": a list of at least one disc version (pal, ntsc)");
            valid = false;
        }
        // The conversion cannot throw here: every disc was just checked to be a string.
        if (valid) out.emplace(game, discs.get<std::vector<std::string>>());
    }
    return out;
}

std::vector<std::string> read_hook_list(const Json& manifest, const char* key, ErrorList& errors) {
    const Json* list = json_member(manifest, key);
    if (!list) return {};
    std::vector<std::string> out;
    // An absent key is no error and gives an empty list. The first entry that is not text of alias
    // or hook-id shape discards the whole list and adds one error; only shape is checked, not
    // whether the hook point exists.
    bool valid = list->is_array();
    if (valid) {
        for (const Json& entry : *list) {
            if (!entry.is_string() || !(is_alias(entry.get_ref<const std::string&>()) ||
                                        is_valid_hook_id(entry.get_ref<const std::string&>()))) {
                valid = false;
                break;
            }
            out.push_back(entry.get<std::string>());
        }
    }
    if (valid) return out;
    errors.push_back(std::string(key) +
                     ": a list of hook points, by id (qel1.player.take_damage) or alias (Hero_TakeDamage)");
    return {};
}

// "api", "scripts" and "plugin" for the mod's type.
void read_code(const Json& manifest, const std::optional<std::filesystem::path>& folder, ModManifest& mod,
               ErrorList& errors) {
    const std::string* api_text = json_text(manifest, "api");
    // An api that is present but does not parse ends up nullopt, the same as an absent one, and
    // the branches below tell the two apart through api_text.
    std::optional<InterfaceVersion> api = api_text ? parse_interface_version(*api_text) : std::nullopt;
    const Json* plugin = json_member(manifest, "plugin");
    const Json* scripts = json_member(manifest, "scripts");

    if (mod.native) {
        if (scripts) errors.push_back("scripts: only a script mod (\"type\": \"script\") has scripts");
        if (plugin) {
            if (!api)
                errors.push_back(
                    "api: MAJOR.MINOR, the interface the mod was built for (required with a plugin)");
            if (!plugin->is_object() || plugin->empty()) {
                errors.push_back("plugin: an object of platform: path, with at least one platform");
            } else {
                // Every platform entry is checked even after an error, so all bad keys and paths
                // are reported. A string path is stored even when it is invalid, but any error
                // makes read_manifest return only the messages.
                for (const auto& [platform, path] : plugin->items()) {
                    if (std::find(kPlatformNames.begin(), kPlatformNames.end(), platform) ==
                        kPlatformNames.end())
                        errors.push_back("plugin: " + quote_text(platform) + " is not a platform (" +
                                         join_texts(kPlatformNames, ", ") + ")");
                    if (!path.is_string() || !is_safe_relative_path(path.get_ref<const std::string&>()))
                        errors.push_back("plugin " + platform + ": a relative path inside the mod");
                    if (path.is_string()) mod.plugin.emplace(platform, path.get<std::string>());
                }
            }
        } else if (api_text && !api) {
            // A native mod without plugin needs no api, yet an api it does give must still parse.
            errors.push_back("api: MAJOR.MINOR");
        }
        mod.api = api;
        return;
    }

    if (plugin) errors.push_back("plugin: a script mod carries no library");
    const InterfaceVersion first_script_interface{1, 1};
    // Only an api of exactly 1.0 is refused here; any other version that parses, 0.9 or 2.0 alike,
    // passes this check.
    if (!api)
        errors.push_back("api: MAJOR.MINOR, the interface the scripts are written for (required)");
    else if (*api == InterfaceVersion{1, 0})
        errors.push_back("api: " + display_interface_version(*api) + ": script mods need interface " +
                         display_interface_version(first_script_interface) + " or later");
    mod.api = api;

    // A missing, non-array or empty scripts list returns at once, so no entry is checked.
    if (!scripts || !scripts->is_array() || scripts->empty()) {
        errors.push_back("scripts: the .luau files to run, at least one");
        return;
    }
    for (const Json& entry : *scripts) {
        const std::string* path = entry.is_string() ? entry.get_ptr<const std::string*>() : nullptr;
        // "lua/main.luau" passes, while "../main.luau", "/main.luau" or "main.lua" are refused and
        // skipped, and the rest of the entries are still read.
        if (!path || !is_safe_relative_path(*path) || !path->ends_with(".luau")) {
            errors.push_back("scripts: " + compact_json(entry) + " is not a .luau file inside the mod");
            continue;
        }
        // The file's presence is checked only when a folder is given; without one, only the
        // entry's shape counts. With the error_code overload a file system error does not throw;
        // it reads as "not in the mod".
        if (folder) {
            std::error_code error;
            if (!std::filesystem::is_regular_file(*folder / *path, error))
                errors.push_back("scripts: " + *path + " is not in the mod");
        }
        mod.scripts.push_back(*path);
    }
}

// "requires" and "conflicts" are both lists of {id, ...}: each entry with a
// valid mod id goes to `read_entry`, anything else is one error naming `key`.
template <typename ReadEntry>
void read_mod_entries(const Json& manifest, const char* key, ErrorList& errors, ReadEntry read_entry) {
    const Json* list = json_member(manifest, key);
    // An absent list is no error; a non-array gives one error. An entry without a valid mod id is
    // skipped with its own error, and the rest of the list is still read.
    if (!list) return;
    if (!list->is_array()) {
        errors.push_back(std::string(key) + ": not a list");
        return;
    }
    for (const Json& entry : *list) {
        const std::string* id = json_text(entry, "id");
        if (!id || !is_valid_mod_id(*id)) {
            errors.push_back(std::string(key) + ": each entry is {id, ...} with a mod's id");
            continue;
        }
        read_entry(*id, entry);
    }
}

void read_requirements(const Json& manifest, ModManifest& mod, ErrorList& errors) {
    read_mod_entries(manifest, "requires", errors, [&](const std::string& id, const Json& entry) {
        Requirement requirement{id, std::nullopt};
        // The version is optional; given as a non-string or as ">1.0", it adds an error and the
        // requirement is still kept, without a version.
        if (const Json* version = json_member(entry, "version")) {
            if (version->is_string())
                requirement.version = parse_version_requirement(version->get_ref<const std::string&>());
            if (!requirement.version) errors.push_back("requires " + id + ": version must be >=X.Y.Z or =X.Y.Z");
        }
        mod.requirements.push_back(std::move(requirement));
    });
}

void read_conflicts(const Json& manifest, ModManifest& mod, ErrorList& errors) {
    read_mod_entries(manifest, "conflicts", errors, [&](const std::string& id, const Json& entry) {
        Conflict conflict{id, std::nullopt};
        // The reason is optional; one that is not text adds an error, and the conflict is kept
        // without it.
        if (const Json* reason = json_member(entry, "reason")) {
            if (reason->is_string())
                conflict.reason = reason->get<std::string>();
            else
                errors.push_back("conflicts " + id + ": reason is not text");
        }
        mod.conflicts.push_back(std::move(conflict));
    });
}

void read_load_order(const Json& manifest, ModManifest& mod, ErrorList& errors) {
    // One message serves every fault of the load object, whether the key is unknown, the value is
    // not a list, or an id is bad.
    static const char* const kMessage = "load: {after: [ids], before: [ids]}";
    const Json* load = json_member(manifest, "load");
    if (!load) return;
    if (!load->is_object()) {
        errors.push_back(kMessage);
        return;
    }
    // Each key is judged alone: with {"first": [], "after": ["a"]} the unknown key adds the error
    // and "after" is still stored.
    for (const auto& [key, ids] : load->items()) {
        bool valid = (key == "after" || key == "before") && ids.is_array() &&
                     std::all_of(ids.begin(), ids.end(), [](const Json& id) {
                         return id.is_string() && is_valid_mod_id(id.get_ref<const std::string&>());
                     });
        if (!valid) {
            errors.push_back(kMessage);
            continue;
        }
        (key == "after" ? mod.load.after : mod.load.before) = ids.get<std::vector<std::string>>();
    }
}

} // namespace

std::shared_ptr<const ModManifest> manifest_mod(const ManifestResult& result) {
    // Gives null for a DataPack or an error list alike.
    const auto* mod = std::get_if<std::shared_ptr<const ModManifest>>(&result);
    return mod ? *mod : nullptr;
}

std::optional<std::filesystem::path> find_manifest_file(const std::filesystem::path& folder) {
    // Names are tried in this order, so a folder holding both files gives the first name. A file
    // system error reads as absent.
    for (const char* name : {"vesk-mod.json", "tarnwik-mod.json"}) {
        std::error_code error;
        std::filesystem::path path = folder / name;
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

ManifestResult parse_manifest_file(std::string_view text,
                                   const std::optional<std::filesystem::path>& folder) {
    Expected<Json> document = parse_json_document(text);
    // Text that is not JSON gives a single error and no field checks.
    if (!document) return ManifestErrors{{"vesk-mod.json is not valid JSON: " + document.error()}};
    return read_manifest(*document, folder);
}

ManifestResult read_manifest(const Json& value, const std::optional<std::filesystem::path>& folder) {
    if (!value.is_object()) return ManifestErrors{{"the manifest is not a JSON object"}};
    const Json* format = json_member(value, "format");
    // A JSON integer only: 2.0 is refused like any other stranger.
    if (!format || !format->is_number_integer() || (*format != 1 && *format != 2))
        return ManifestErrors{{"format must be 2"}};
    // Format 1 gives a DataPack of id and name alone, unchecked: a missing or non-text value stays
    // at its default, and no error can arise past this point.
    if (*format == 1) {
        DataPack pack;
        if (const std::string* id = json_text(value, "id")) pack.id = *id;
        if (const std::string* name = json_text(value, "name")) pack.name = *name;
        return pack;
    }

    // Every check below appends to errors and carries on; the manifest is returned only when none
    // was found.
    ErrorList errors;
    auto mod = std::make_shared<ModManifest>();

    const std::string* id = json_text(value, "id");
    // Kept for the self-reference check at the end, which compares against the id only when it
    // passed.
    const bool id_valid = id && is_valid_mod_id(*id);
    if (id_valid)
        mod->id = *id;
    else
        errors.push_back("id: lower case letters and digits joined by single hyphens, at most 64 characters");

    const std::string* name = json_text(value, "name");
    // A name of only white space counts as missing.
    if (!name || trim_white_space(*name).empty())
        errors.push_back("name: required");
    else
        mod->name = *name;

    const std::string* version_text = json_text(value, "version");
    std::optional<Version> version = version_text ? parse_version(*version_text) : std::nullopt;
    if (version)
        mod->version = *version;
    else
        errors.push_back("version: MAJOR.MINOR.PATCH, with an optional -suffix");

    // Optional text fields, written through member pointers: each one present must be a string,
    // and a wrong type names its key in the error.
    for (auto [key, field] :
         {std::pair{"author", &ModManifest::author}, std::pair{"description", &ModManifest::description},
          std::pair{"license", &ModManifest::license}}) {
        const Json* text = json_member(value, key);
        if (!text) continue;
        if (text->is_string())
            (*mod).*field = text->get<std::string>();
        else
            errors.push_back(std::string(key) + ": not text");
    }

    if (const Json* homepage = json_member(value, "homepage")) {
        if (homepage->is_string() && homepage->get_ref<const std::string&>().starts_with("https://"))
            mod->homepage = homepage->get<std::string>();
        else
            errors.push_back("homepage: an https:// address");
    }

    mod->games = read_games(json_member(value, "games"), errors);

    // Must come before read_code, which branches on mod->native. Only "script" clears it; any
    // other value but "native", including a non-string such as 3, is an error.
    if (const Json* type = json_member(value, "type")) {
        if (*type == "script")
            mod->native = false;
        else if (*type != "native")
            errors.push_back("type: native (the default) or script");
    }

    read_code(value, folder, *mod, errors);

    mod->hooks = read_hook_list(value, "hooks", errors);
    mod->optional_hooks = read_hook_list(value, "optional_hooks", errors);
    // An id in both lists is only a warning, so the manifest still loads, and it stays in both
    // lists here.
    for (const std::string& hook : mod->optional_hooks)
        if (std::find(mod->hooks.begin(), mod->hooks.end(), hook) != mod->hooks.end())
            mod->warnings.push_back("optional_hooks: " + hook + " is also in hooks, so it stays required");

    // The settings and presets reader appends to the same error list.
    std::tie(mod->settings, mod->presets) = read_manifest_settings(value, errors);

    read_requirements(value, *mod, errors);
    read_conflicts(value, *mod, errors);
    read_load_order(value, *mod, errors);

    // Skipped when the id itself was invalid, since comparing against it would mean nothing.
    if (id_valid) {
        auto names_itself = [&](const auto& list) {
            return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.id == *id; });
        };
        if (names_itself(mod->requirements)) errors.push_back("requires: the mod names itself");
        if (names_itself(mod->conflicts)) errors.push_back("conflicts: the mod names itself");
    }

    // Errors win: the partly filled manifest is dropped and only the messages are returned; with
    // none, it is handed out as const so it can be shared.
    if (!errors.empty()) return ManifestErrors{std::move(errors)};
    return std::shared_ptr<const ModManifest>(std::move(mod));
}

bool is_valid_mod_id(std::string_view text) {
    // At most 64 characters, then hyphen-separated lower words: "my-mod2" passes, while "-mod",
    // "a--b", "My-mod" and "my_mod" fail.
    if (text.empty() || text.size() > 64) return false;
    for (std::string_view part : split(text, '-'))
        if (!is_lower_word(part)) return false;
    return true;
}

bool is_valid_hook_id(std::string_view text) {
    // At least two dot-separated parts. The first takes no underscore, the rest may:
    // "qel1.player.take_damage" passes, while "player" and "a..b" fail.
    std::vector<std::string_view> parts = split(text, '.');
    if (parts.size() < 2 || !is_lower_word(parts[0])) return false;
    return std::all_of(parts.begin() + 1, parts.end(),
                       [](std::string_view part) { return is_lower_word(part, true); });
}

bool is_safe_relative_path(std::string_view text) {
    // Refuses absolute paths, backslashes, colons, NUL, and empty, "." or ".." segments:
    // "lib/a.so" passes, while "a//b", "a/", "./a" and "C:a" fail.
    if (text.empty() || text[0] == '/') return false;
    // The explicit length 3 puts the NUL into the set; a view built from the literal alone would
    // stop before it.
    if (text.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
    for (std::string_view part : split(text, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

std::optional<InterfaceVersion> parse_interface_version(std::string_view text) {
    // Splits at the first dot only: "1.1" gives {1, 1}, "1" has no dot and gives nullopt.
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::optional<uint64_t> major = parse_version_number(text.substr(0, dot));
    std::optional<uint64_t> minor = parse_version_number(text.substr(dot + 1));
    constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
    // Numbers above the uint32 range are refused, so the casts below never truncate.
    if (!major || !minor || *major > kLimit || *minor > kLimit) return std::nullopt;
    return InterfaceVersion{static_cast<uint32_t>(*major), static_cast<uint32_t>(*minor)};
}

} // namespace vesk
