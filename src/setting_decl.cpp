/*
 * Reads a manifest's "settings" list into declarations of six kinds and reads its "presets", and
 * checks values against a declaration. read_manifest_settings runs each entry through
 * read_setting_decls, which checks the common fields and hands the kind's own fields to read_kind
 * (and to read_limits for numbers). Every problem goes to the shared ErrorList under a label
 * naming the entry, and an entry with any problem is dropped. Presets are checked against the
 * declarations that survived, and initial_setting_values falls back to a setting's default, with a
 * warning, when a stored value fails check_setting_value.
 */
#include "setting_decl.hpp"

#include "key_names.hpp"
#include "text.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace vesk {

namespace {

// Nonempty and only a-z, 0-9 and _: "max_speed" passes, while "Max" and "" do not.
bool is_setting_word(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Callers pass only JSON integers; an unsigned value beyond int64 becomes its maximum, so
// 18446744073709551615 turns into 9223372036854775807.
int64_t clamp_to_int64(const Json& integer) {
    if (integer.is_number_unsigned()) {
        auto value = integer.get<uint64_t>();
        return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(value);
    }
    return integer.get<int64_t>();
}

// Unlike clamp_to_int64, this refuses what int64 cannot hold exactly, and it refuses any JSON
// float, even 2.0.
std::optional<int64_t> exact_int64(const Json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

// Characters are Unicode scalar values: every byte that does not continue a
// sequence starts one.
uint64_t count_characters(std::string_view text) {
    // For "é", bytes C3 A9, only C3 counts, giving one character.
    return static_cast<uint64_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The code point at text[i] and its length; a byte that starts no valid
// sequence counts as one character that is not white space.
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    // A byte from 0x80 to 0xBF continues a sequence and cannot start one, so it gets length 0.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // A bad lead or a sequence cut off by the end gives U+FFFD over one byte, so the scan resumes
    // at the next byte.
    if (length == 0 || i + length > text.size()) return {0xFFFD, 1};
    // The mask keeps the lead's payload bits: for C3 A9, 0xC3 & 0x1F is 3, and the loop makes (3
    // << 6) | 0x29, which is 0xE9.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    return {c, length};
}

double as_double(const Json& number) {
    return number.get<double>();
}

bool outside(double value, std::optional<double> min, std::optional<double> max) {
    return (min && value < *min) || (max && value > *max);
}

// "min" or "max" of an int or float declaration.
enum class NumberState { absent, present, failed };
struct SettingNumber {
    NumberState state = NumberState::absent;
    const Json* value = nullptr;
};

// An absent or null key counts as no limit. An int declaration wants a JSON integer and a float
// one any number; anything else fails, reported as, say, "setting speed: min is not an integer".
SettingNumber read_setting_number(const Json& entry, const char* key, bool is_int, const std::string& label,
                                  ErrorList& errors) {
    const Json* value = json_member(entry, key);
    if (!value || value->is_null()) return {};
    if (is_int ? value->is_number_integer() : value->is_number()) return {NumberState::present, value};
    errors.push_back(label + ": " + key + " is not " + (is_int ? "an integer" : "a number"));
    return {NumberState::failed, nullptr};
}

// The limits of an int or float declaration; false when one stopped the entry.
struct Limits {
    std::optional<double> min, max;
    const Json* min_json = nullptr;
    const Json* max_json = nullptr;
};

// Returns false only for a wrongly typed min or max. Min above max, or a default out of range, is
// recorded but still returns true, and the error count in read_setting_decls drops the entry
// afterwards.
bool read_limits(const Json& entry, bool is_int, double default_value, const std::string& label,
                 Limits& limits, ErrorList& errors) {
    SettingNumber min = read_setting_number(entry, "min", is_int, label, errors);
    if (min.state == NumberState::failed) return false;
    SettingNumber max = read_setting_number(entry, "max", is_int, label, errors);
    if (max.state == NumberState::failed) return false;
    // The comma operator sets both the double used for range checks and the JSON kept for exact
    // int64 limits.
    if (min.value) limits.min = as_double(*min.value), limits.min_json = min.value;
    if (max.value) limits.max = as_double(*max.value), limits.max_json = max.value;
    if (limits.min && limits.max && *limits.min > *limits.max) errors.push_back(label + ": min is above max");
    if (outside(default_value, limits.min, limits.max))
        errors.push_back(label + ": the default is out of range");
    return true;
}

// The type's own checks; false when the entry stops.
bool read_kind(const std::string& type, const Json& entry, const Json& default_json, const std::string& label,
               SettingDecl& decl, ErrorList& errors) {
    // Records the message under the entry's label and gives false for read_kind to return at once.
    auto stop = [&](std::string_view message) {
        errors.push_back(label + ": " + std::string(message));
        return false;
    };
    if (type == "bool") {
        if (!default_json.is_boolean()) return stop("the default is not true or false");
        decl.kind = BoolKind{};
        decl.default_value = default_json.get<bool>();
        return true;
    }
    if (type == "int") {
        if (!default_json.is_number_integer()) return stop("the default is not an integer");
        Limits limits;
        // Range checks run on doubles; the stored limits below come from the JSON itself, so they
        // stay exact up to int64's largest value.
        if (!read_limits(entry, true, as_double(default_json), label, limits, errors)) return false;
        IntKind kind;
        if (limits.min_json) kind.min = clamp_to_int64(*limits.min_json);
        if (limits.max_json) kind.max = clamp_to_int64(*limits.max_json);
        decl.kind = kind;
        // An unsigned default above int64 fails the range check only when a max is given; without
        // one it is clamped here.
        decl.default_value = clamp_to_int64(default_json);
        return true;
    }
    if (type == "float") {
        if (!default_json.is_number()) return stop("the default is not a number");
        Limits limits;
        if (!read_limits(entry, false, as_double(default_json), label, limits, errors)) return false;
        FloatKind kind{limits.min, limits.max, std::nullopt};
        if (const Json* step = json_member(entry, "step")) {
            // A step that is not a number, or is 0 or negative, is recorded without stopping; the
            // entry is still dropped by its error count.
            if (!step->is_number() || !(as_double(*step) > 0))
                errors.push_back(label + ": step must be a positive number");
            else
                kind.step = as_double(*step);
        }
        decl.kind = kind;
        decl.default_value = as_double(default_json);
        return true;
    }
    if (type == "choice") {
        const Json* choices = json_member(entry, "choices");
        // Fewer than two choices, or no list at all, stops the entry.
        if (!choices || !choices->is_array() || choices->size() < 2)
            return stop("a choice needs two choices or more");
        ChoiceKind kind;
        for (const Json& choice : *choices) {
            const std::string* value = json_text(choice, "value");
            const std::string* name = json_text(choice, "name");
            // One malformed element stops the whole entry.
            if (!value || !name) return stop("each choice is {value, name}, both text");
            kind.choices.push_back({*value, *name});
        }
        // The set also serves the default's check below, so a default "fast" must match a choice's
        // value, not its name.
        std::set<std::string_view> seen;
        for (const Choice& choice : kind.choices) {
            if (!seen.insert(choice.value).second) {
                errors.push_back(label + ": a value twice among the choices");
                // A repeated value is reported once, however many repeats there are.
                break;
            }
        }
        if (!default_json.is_string() || !seen.count(default_json.get_ref<const std::string&>()))
            return stop("the default is not one of the choices");
        decl.default_value = default_json.get<std::string>();
        decl.kind = std::move(kind);
        return true;
    }
    if (type == "string") {
        if (!default_json.is_string()) return stop("the default is not text");
        StringKind kind;
        if (const Json* max_length = json_member(entry, "max_length")) {
            std::optional<int64_t> length = exact_int64(*max_length);
            // An unsigned length beyond int64 is taken as int64's largest; a float such as 3.0,
            // zero or a negative stops the entry.
            if (max_length->is_number_unsigned() && !length) length = std::numeric_limits<int64_t>::max();
            if (!length || *length < 1) return stop("max_length must be a positive integer");
            kind.max_length = static_cast<uint64_t>(*length);
        }
        const auto& text = default_json.get_ref<const std::string&>();
        // Counted in characters, not bytes: "héllo" is 5 long though it is 6 bytes.
        if (kind.max_length && count_characters(text) > *kind.max_length)
            return stop("the default is longer than max_length");
        decl.kind = kind;
        decl.default_value = text;
        return true;
    }
    // keybind
    KeybindKind kind;
    if (const Json* binds = json_member(entry, "binds")) {
        std::optional<int64_t> count = exact_int64(*binds);
        // Only a JSON integer of 1 or 2 is accepted; 2.0 stops the entry.
        if (!count || (*count != 1 && *count != 2)) return stop("binds must be 1 or 2");
        kind.binds = static_cast<int>(*count);
    }
    if (!default_json.is_string()) return stop("the default is not text");
    // parse_keybind's problem reads on after "the default ", as in "the default names one input
    // twice".
    if (auto problem = parse_keybind(default_json.get_ref<const std::string&>(), kind.binds))
        return stop("the default " + *problem);
    if (const std::string* group = json_text(entry, "group")) kind.group = *group;
    decl.kind = std::move(kind);
    decl.default_value = default_json.get<std::string>();
    return true;
}

// The types read_setting_decls accepts; read_kind treats every type it has not matched as keybind,
// so this check must come first.
constexpr std::string_view kTypes[] = {"bool", "int", "float", "choice", "string", "keybind"};

} // namespace

const char* setting_kind_word(const SettingKind& kind) {
    // Indexed by the variant's alternative, so the words must follow the order of SettingKind's
    // alternatives.
    static constexpr const char* words[] = {"bool", "int", "float", "choice", "string", "keybind"};
    return words[kind.index()];
}

std::optional<SettingDecl> read_setting_decls(size_t index, const Json& entry, ErrorList& errors) {
    // Any error recorded from here on, even one that did not stop reading, drops the entry at the
    // end.
    const size_t errors_before = errors.size();
    std::string label = "settings[" + std::to_string(index) + "]";
    if (!entry.is_object()) {
        errors.push_back(label + ": not an object");
        return std::nullopt;
    }
    SettingDecl decl;
    const std::string* key = json_text(entry, "key");
    // A bad key is recorded but reading goes on, so one pass reports the entry's other problems
    // too; those messages keep the index label, e.g. "settings[2]: no name".
    if (!key || !is_setting_word(*key)) {
        errors.push_back(label + ": key must be lower case letters, digits and _");
    } else {
        decl.key = *key;
        // From here on, messages name the setting, e.g. "setting volume: no default".
        label = "setting " + *key;
    }
    const std::string* name = json_text(entry, "name");
    if (!name || name->empty())
        errors.push_back(label + ": no name");
    else
        decl.name = *name;
    if (const Json* description = json_member(entry, "description")) {
        if (!description->is_string())
            errors.push_back(label + ": description is not text");
        else
            decl.description = description->get<std::string>();
    }
    const std::string* type = json_text(entry, "type");
    if (!type || std::find(std::begin(kTypes), std::end(kTypes), *type) == std::end(kTypes)) {
        errors.push_back(label + ": type must be one of bool, choice, float, int, keybind, string");
        return std::nullopt;
    }
    const Json* default_json = json_member(entry, "default");
    if (!default_json) {
        errors.push_back(label + ": no default");
        return std::nullopt;
    }
    if (!read_kind(*type, entry, *default_json, label, decl, errors)) return std::nullopt;
    if (errors.size() != errors_before) return std::nullopt;
    return decl;
}

// An absent list gives no presets and no error; a value that is not an array gives one error.
std::vector<Preset> read_presets(const Json* presets, const std::vector<SettingDecl>& decls,
                                 ErrorList& errors) {
    std::vector<Preset> out;
    if (!presets) return out;
    if (!presets->is_array()) {
        errors.push_back("presets: a list");
        return out;
    }
    auto find_decl = [&](const std::string& key) -> const SettingDecl* {
        for (const SettingDecl& decl : decls)
            if (decl.key == key) return &decl;
        return nullptr;
    };
    for (size_t i = 0; i < presets->size(); ++i) {
        const Json& entry = (*presets)[i];
        const std::string* id = json_text(entry, "id");
        const std::string* name = json_text(entry, "name");
        const Json* values = json_member(entry, "values");
        // A malformed preset is reported by its index and left out; the others go on.
        if (!id || !is_setting_word(*id) || !name || name->empty() || !values || !values->is_object()) {
            errors.push_back("presets[" + std::to_string(i) + "]: {id (a-z, 0-9, _), name, values}");
            continue;
        }
        Preset preset{*id, *name, {}};
        for (const auto& [key, value] : values->items()) {
            const SettingDecl* decl = find_decl(key);
            // Unknown keys and refused values each add an error naming the preset and key, e.g.
            // "preset fast: speed is out of range"; the value is stored either way.
            if (!decl) {
                errors.push_back("preset " + *id + ": " + key + " is not a setting of the mod");
            } else if (auto problem = check_setting_value(*decl, value)) {
                errors.push_back("preset " + *id + ": " + key + " " + *problem);
            }
            preset.values.emplace(key, value);
        }
        out.push_back(std::move(preset));
    }
    // Duplicate ids are reported once, and every preset stays in the result.
    std::set<std::string_view> ids;
    for (const Preset& preset : out) {
        if (!ids.insert(preset.id).second) {
            errors.push_back("presets: an id twice");
            break;
        }
    }
    return out;
}

std::pair<std::vector<SettingDecl>, std::vector<Preset>> read_manifest_settings(const Json& manifest,
                                                                                ErrorList& errors) {
    std::vector<SettingDecl> decls;
    if (const Json* settings = json_member(manifest, "settings")) {
        if (!settings->is_array()) {
            errors.push_back("settings: a list");
        } else {
            for (size_t i = 0; i < settings->size(); ++i)
                if (auto decl = read_setting_decls(i, (*settings)[i], errors))
                    decls.push_back(std::move(*decl));
        }
    }
    // Each repeat of a key is listed, so a key declared three times gives "settings: a key twice
    // (speed, speed)"; all copies stay in the result.
    std::set<std::string_view> keys;
    std::vector<std::string> twice;
    for (const SettingDecl& decl : decls)
        if (!keys.insert(decl.key).second) twice.push_back(decl.key);
    if (!twice.empty()) errors.push_back("settings: a key twice (" + join_texts(twice, ", ") + ")");
    // Presets see only the surviving declarations, so a value for a dropped setting reads as not a
    // setting of the mod.
    std::vector<Preset> presets = read_presets(json_member(manifest, "presets"), decls, errors);
    return {std::move(decls), std::move(presets)};
}

// Gives the problem as text that follows the key in a message, or none when the value fits the
// declaration.
std::optional<std::string> check_setting_value(const SettingDecl& decl, const Json& value) {
    return std::visit(
        [&](const auto& kind) -> std::optional<std::string> {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, BoolKind>) {
                if (!value.is_boolean()) return "is not true or false";
            } else if constexpr (std::is_same_v<Kind, IntKind>) {
                if (!value.is_number_integer()) return "is not an integer";
                auto as_limit = [](std::optional<int64_t> limit) -> std::optional<double> {
                    if (!limit) return std::nullopt;
                    return static_cast<double>(*limit);
                };
                // Limits are widened to doubles to compare with the value, as read_limits does.
                if (outside(as_double(value), as_limit(kind.min), as_limit(kind.max)))
                    return "is out of range";
            } else if constexpr (std::is_same_v<Kind, FloatKind>) {
                if (!value.is_number()) return "is not a number";
                if (outside(as_double(value), kind.min, kind.max)) return "is out of range";
            } else if constexpr (std::is_same_v<Kind, ChoiceKind>) {
                bool known = value.is_string() &&
                             std::any_of(kind.choices.begin(), kind.choices.end(), [&](const Choice& choice) {
                                 return choice.value == value.get_ref<const std::string&>();
                             });
                if (!known) return "is not one of the choices";
            } else if constexpr (std::is_same_v<Kind, StringKind>) {
                if (!value.is_string()) return "is not text";
                if (kind.max_length &&
                    count_characters(value.get_ref<const std::string&>()) > *kind.max_length)
                    return "is longer than max_length";
            } else {
                if (!value.is_string()) return "is not text";
                return parse_keybind(value.get_ref<const std::string&>(), kind.binds);
            }
            return std::nullopt;
        },
        decl.kind);
}

// Meant for values check_setting_value accepted; others give false, 0, 0.0 or empty text. Index 0
// is bool, 1 is int and 2 is float, and every later kind holds text.
SettingValue setting_value_from_json(const SettingDecl& decl, const Json& value) {
    switch (decl.kind.index()) {
    case 0: return value.is_boolean() ? value.get<bool>() : false;
    // exact_int64 refuses a float, so only a JSON integer within int64 keeps its value.
    case 1: return exact_int64(value).value_or(0);
    case 2: return value.is_number() ? as_double(value) : 0.0;
    default: return value.is_string() ? value.get<std::string>() : std::string();
    }
}

// Splits on commas and white space and drops empty pieces, so "A, B" gives A and B, while ",  "
// gives no names and passes. Returns the problem text, or none.
std::optional<std::string> parse_keybind(std::string_view text, int binds) {
    std::vector<std::string> names;
    size_t start = 0, i = 0;
    auto cut = [&](size_t end) {
        if (end > start) names.emplace_back(text.substr(start, end - start));
    };
    while (i < text.size()) {
        // Decoding code points lets a multi-byte white-space character split names as well.
        auto [c, length] = code_point_at(text, i);
        if (c == ',' || is_unicode_white_space(c)) {
            cut(i);
            start = i + length;
        }
        i += length;
    }
    cut(text.size());

    std::vector<std::string> unknown;
    for (const std::string& name : names)
        if (!is_input_name(name)) unknown.push_back(name);
    if (!unknown.empty()) return "names no key, button or wheel direction: " + join_texts(unknown, ", ");
    std::set<std::string_view> seen;
    for (const std::string& name : names)
        if (!seen.insert(name).second) return std::string("names one input twice");
    // With binds of 1, "A B" reports "has 2 binds, more than 1".
    if (names.size() > static_cast<size_t>(binds))
        return "has " + std::to_string(names.size()) + " binds, more than " + std::to_string(binds);
    return std::nullopt;
}

// A declared key absent from the entry takes its default silently; keys the entry has that no
// declaration names are ignored.
InitialSettings initial_setting_values(const std::vector<SettingDecl>& decls,
                                       const JsonObject& entry_settings) {
    InitialSettings out;
    for (const SettingDecl& decl : decls) {
        SettingValue value = decl.default_value;
        if (auto given = entry_settings.find(decl.key); given != entry_settings.end()) {
            // A refused value warns, e.g. "setting speed is out of range: using the default", and
            // the default stays.
            if (auto problem = check_setting_value(decl, given->second))
                out.warnings.push_back("setting " + decl.key + " " + *problem + ": using the default");
            else
                value = setting_value_from_json(decl, given->second);
        }
        out.values.emplace(decl.key, std::move(value));
    }
    return out;
}

} // namespace vesk
