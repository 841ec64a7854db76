// The settings registry. A record's values map is its own until the mod runs;
// attaching swaps in the running mod's map, so the host's changes, scripts and
// plug-ins all see one set of values.
//
// A mod id listed twice in plugins.json has one record per listing, all built
// from the same manifest. A change goes to every one of them: which listing
// ended up running (and which one may have failed) is the loader's business,
// and a change that reached only a refused or failed listing would be reported
// as applied while the running mod never saw it.
#include "settings_registry.hpp"

#include "json_doc.hpp"
#include "modctx.hpp"
#include "text.hpp"
#include "version.hpp"
#include "vesk/events.hpp"
#include "vesk/settings_api.hpp"

#include <lua.h>

#include <algorithm>
#include <type_traits>
#include <variant>

namespace vesk {

namespace {

Json value_json(const SettingValue& value) {
    return std::visit([](const auto& v) { return Json(v); }, value);
}

template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

void add_kind_members(Json& object, const SettingKind& kind) {
    std::visit(
        [&](const auto& k) {
            using Kind = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<Kind, IntKind>) {
                object["min"] = optional_json(k.min);
                object["max"] = optional_json(k.max);
            } else if constexpr (std::is_same_v<Kind, FloatKind>) {
                object["min"] = optional_json(k.min);
                object["max"] = optional_json(k.max);
                object["step"] = optional_json(k.step);
            } else if constexpr (std::is_same_v<Kind, ChoiceKind>) {
                Json choices = Json::array();
                for (const Choice& choice : k.choices)
                    choices.push_back(Json{{"name", choice.name}, {"value", choice.value}});
                object["choices"] = std::move(choices);
            } else if constexpr (std::is_same_v<Kind, StringKind>) {
                object["max_length"] = optional_json(k.max_length);
            } else if constexpr (std::is_same_v<Kind, KeybindKind>) {
                object["binds"] = k.binds;
                object["group"] = k.group;
            }
        },
        kind);
}

Json setting_object(const SettingDecl& decl, const SettingValues& values) {
    Json object = Json::object();
    object["key"] = decl.key;
    object["name"] = decl.name;
    object["type"] = setting_kind_word(decl.kind);
    if (decl.description) object["description"] = *decl.description;
    object["default"] = value_json(decl.default_value);
    auto current = values.find(decl.key);
    object["value"] = value_json(current != values.end() ? current->second : decl.default_value);
    add_kind_members(object, decl.kind);
    return object;
}

Json preset_object(const Preset& preset) {
    Json values = Json::object();
    for (const auto& [key, value] : preset.values) values[key] = value;
    return Json{{"id", preset.id}, {"name", preset.name}, {"values", std::move(values)}};
}

bool mod_is_loaded(const Runtime& runtime, const ModSettings& record) {
    return record.attached && record.owner < runtime.mods.size() && runtime.mods[record.owner] &&
           !runtime.mods[record.owner]->failure;
}

const SettingDecl* find_declaration(const ModSettings& record, const std::string& key) {
    for (const SettingDecl& decl : record.declarations)
        if (decl.key == key) return &decl;
    return nullptr;
}

} // namespace

void register_mod_settings(SettingsRegistry& registry, const ModManifest& manifest,
                           const PluginEntry& entry) {
    // The loader logs its own copy of the warnings when the mod starts.
    InitialSettings initial = initial_setting_values(manifest.settings, entry.settings);
    ModSettings record;
    record.id = manifest.id;
    record.name = manifest.name;
    record.version = display_version(manifest.version);
    record.declarations = manifest.settings;
    record.presets = manifest.presets;
    record.values = std::make_shared<SettingValues>(std::move(initial.values));
    registry.push_back(std::move(record));
}

void attach_mod_settings(SettingsRegistry& registry, const std::string& id,
                         std::shared_ptr<SettingValues> values, uint64_t owner) {
    for (ModSettings& record : registry) {
        if (record.attached || record.id != id) continue;
        // The mod computed its starting values from the same manifest and
        // entry, so nothing the record held is lost.
        record.values = std::move(values);
        record.owner = owner;
        record.attached = true;
        return;
    }
}

Status set_setting(Runtime& runtime, const std::string& mod_id, const std::string& key,
                   const std::string& value_json) {
    Expected<Json> parsed = parse_json_value(value_json);
    if (!parsed) return fail("the value is not JSON: " + parsed.error());

    auto first = std::find_if(runtime.settings.begin(), runtime.settings.end(),
                              [&](const ModSettings& record) { return record.id == mod_id; });
    if (first == runtime.settings.end()) return fail("no mod " + quote_text(mod_id) + " in the list");
    const SettingDecl* decl = find_declaration(*first, key);
    if (!decl) return fail("mod " + mod_id + " has no setting " + quote_text(key));
    if (auto refused = check_setting_value(*decl, *parsed))
        return fail("setting " + key + " of " + mod_id + ": the value " + *refused);

    SettingValue value = setting_value_from_json(*decl, *parsed);
    // Stored everywhere before any handler runs; handlers may re-enter the
    // runtime, so no reference into the registry survives this loop.
    std::vector<uint64_t> running;
    for (ModSettings& record : runtime.settings) {
        if (record.id != mod_id) continue;
        (*record.values)[key] = value;
        if (record.attached) running.push_back(record.owner);
    }
    for (uint64_t owner : running) deliver_setting_event(runtime, owner, key, value);
    return ok_status();
}

std::string settings_json(const Runtime& runtime) {
    Json mods = Json::array();
    for (const ModSettings& record : runtime.settings) {
        Json settings = Json::array();
        for (const SettingDecl& decl : record.declarations)
            settings.push_back(setting_object(decl, *record.values));
        Json presets = Json::array();
        for (const Preset& preset : record.presets) presets.push_back(preset_object(preset));
        Json mod = Json::object();
        mod["id"] = record.id;
        mod["name"] = record.name;
        mod["version"] = record.version;
        mod["loaded"] = mod_is_loaded(runtime, record);
        mod["settings"] = std::move(settings);
        mod["presets"] = std::move(presets);
        mods.push_back(std::move(mod));
    }
    // Texts were read as UTF-8 with replacements; replacing again only guards
    // against a text that bypassed the readers.
    return Json{{"mods", std::move(mods)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void deliver_setting_event(Runtime& runtime, uint64_t owner, const std::string& key,
                           const SettingValue& value) {
    if (owner >= runtime.mods.size() || !runtime.mods[owner]) return;
    // Held here: handlers re-enter the runtime, which may change its list.
    std::shared_ptr<ModContext> context = runtime.mods[owner];
    if (context->native) return;
    send_event_to_mod(runtime, *context, "setting", [&](lua_State* L) {
        lua_pushlstring(L, key.data(), key.size());
        push_setting_value(L, value);
        return 2;
    });
}

} // namespace vesk
