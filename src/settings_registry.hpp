// The settings registry: one record per listed mod with its declarations,
// presets and current values; the settings JSON, setting changes from the
// host, and the "setting" event they raise in a running script mod.
#pragma once

#include "expected.hpp"
#include "manifest.hpp"
#include "mod_list.hpp"
#include "shared.hpp"

#include <memory>
#include <string>

struct lua_State;

namespace vesk {

void register_mod_settings(SettingsRegistry& registry, const ModManifest& manifest, const PluginEntry& entry);
void attach_mod_settings(SettingsRegistry& registry, const std::string& id,
                         std::shared_ptr<SettingValues> values, uint64_t owner);
Status set_setting(Runtime& runtime, const std::string& mod_id, const std::string& key,
                   const std::string& value_json);
std::string settings_json(const Runtime& runtime);
void deliver_setting_event(Runtime& runtime, uint64_t owner, const std::string& key,
                           const SettingValue& value);

} // namespace vesk
