// Mod settings as a manifest declares them: the declarations and presets of
// the manifest's "settings" and "presets", the check of a JSON value against a
// declaration, its conversion to a SettingValue, keybind texts, and a mod's
// starting values from its plugins.json entry.
//
// Contract: the readers only append to the manifest's error list; a
// declaration with any fault of its own is left out, and the manifest that
// holds it is refused as a whole, so no checked-out declaration ever runs.
// check_setting_value returns a bare message ("is out of range") that each
// caller puts after its own prefix.
#pragma once

#include "json_doc.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

// Bool, Int, Float or String (also the value of choice and keybind settings).
using SettingValue = std::variant<bool, int64_t, double, std::string>;

// A mod's values by setting key. Looked up by any text: a script's key is
// compared where it stands, never copied.
using SettingValues = std::map<std::string, SettingValue, std::less<>>;

struct BoolKind {};
struct IntKind {
    std::optional<int64_t> min, max; // clamped to the int64 range
};
struct FloatKind {
    std::optional<double> min, max, step; // step > 0
};
struct Choice {
    std::string value, name;
};
struct ChoiceKind {
    std::vector<Choice> choices; // two or more, values unique
};
struct StringKind {
    std::optional<uint64_t> max_length; // in Unicode scalar values, >= 1
};
struct KeybindKind {
    int binds = 2; // 1 or 2
    std::string group;
};
using SettingKind = std::variant<BoolKind, IntKind, FloatKind, ChoiceKind, StringKind, KeybindKind>;

// The manifest's "type" word of a kind: "bool", "int", "float", "choice",
// "string" or "keybind".
const char* setting_kind_word(const SettingKind& kind);

struct SettingDecl {
    std::string key; // a-z, 0-9, _
    std::string name;
    std::optional<std::string> description;
    SettingKind kind;
    SettingValue default_value; // of the kind's value type, within its limits
};

struct Preset {
    std::string id;
    std::string name;
    std::map<std::string, Json> values; // as written; each passed its check
};

using JsonObject = std::map<std::string, Json>;
using ErrorList = std::vector<std::string>;

// Reads "settings" and then "presets" of a manifest object.
std::pair<std::vector<SettingDecl>, std::vector<Preset>> read_manifest_settings(const Json& manifest,
                                                                                ErrorList& errors);
std::optional<SettingDecl> read_setting_decls(size_t index, const Json& entry, ErrorList& errors);
std::vector<Preset> read_presets(const Json* presets, const std::vector<SettingDecl>& decls,
                                 ErrorList& errors);

std::optional<std::string> check_setting_value(const SettingDecl& decl, const Json& value);
SettingValue setting_value_from_json(const SettingDecl& decl, const Json& value);
std::optional<std::string> parse_keybind(std::string_view text, int binds);

struct InitialSettings {
    SettingValues values;
    std::vector<std::string> warnings; // in declaration order
};
InitialSettings initial_setting_values(const std::vector<SettingDecl>& decls,
                                       const JsonObject& entry_settings);

} // namespace vesk
