// plugins.json, the host's list of mods to load: {"mods": [{"id", "enabled",
// "settings"}]}, in load order.
//
// Contract: all or nothing. The first entry without an id refuses the whole
// text, and a refused text loads no mod (vesk_load returns -4 with the
// message). Setting values are kept unchecked; each is checked against its
// declaration when the mod loads.
#pragma once

#include "expected.hpp"
#include "json_doc.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct PluginEntry {
    std::string id;                       // any text, matched byte for byte against mod ids
    std::map<std::string, Json> settings; // setting key -> value as written
    bool enabled = false;                 // only the JSON value true turns a mod on
};

// The text is the host's bytes; invalid UTF-8 is read as U+FFFD. Refusals
// begin "plugins.json: ".
Expected<std::vector<PluginEntry>> read_plugins_json(std::string_view text);

} // namespace vesk
