/*
 * Turns the host's plugins.json text into plugin entries, kept in list order. The text is read as
 * lossy UTF-8 and parsed as one JSON document, and each element of its "mods" array becomes one
 * entry.
 */
#include "mod_list.hpp"

#include "text.hpp"

namespace vesk {

Expected<std::vector<PluginEntry>> read_plugins_json(std::string_view text) {
    Expected<Json> document = parse_json_document(lossy_utf8(text));
    if (!document) return fail("plugins.json: " + document.error());
    const Json* mods = json_member(*document, "mods");
    if (!mods || !mods->is_array()) return fail("plugins.json: no \"mods\" list");

    std::vector<PluginEntry> entries;
    entries.reserve(mods->size());
    for (const Json& element : *mods) {
        const std::string* id = json_text(element, "id");
        // One element without a text id refuses the whole list, including the entries already
        // read.
        if (!id) return fail("plugins.json: a mod without an id");
        PluginEntry entry;
        entry.id = *id;
        const Json* enabled = json_member(element, "enabled");
        // A missing, non-boolean or false "enabled" leaves the mod off, so "enabled": 1 gives
        // false.
        entry.enabled = enabled && enabled->is_boolean() && enabled->get<bool>();
        if (const Json* settings = json_member(element, "settings"); settings && settings->is_object())
            for (const auto& [key, value] : settings->items()) entry.settings.emplace(key, value);
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace vesk
