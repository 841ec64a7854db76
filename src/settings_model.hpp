// The records of the settings registry, held by the Runtime: one per listed
// mod of the current load, with its declarations, presets and current values.
#pragma once

#include "setting_decl.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

struct ModSettings {
    bool attached = false;
    uint64_t owner = 0; // the running mod's owner number, when attached
    std::string id;
    std::string name;
    std::string version;
    std::vector<SettingDecl> declarations;
    std::vector<Preset> presets;
    // Shared with the running mod's context once attached.
    std::shared_ptr<SettingValues> values = std::make_shared<SettingValues>();
};

using SettingsRegistry = std::vector<ModSettings>;

} // namespace vesk
