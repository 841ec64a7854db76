// The settings registry: one record per listed mod with its declarations,
// presets and current values; the settings JSON and setting changes.
#pragma once

#include "expected.hpp"
#include "shared.hpp"

#include <string>

namespace vesk {

Status set_setting(Runtime& runtime, const std::string& mod_id, const std::string& key,
                   const std::string& value_json);
std::string settings_json(const Runtime& runtime);

} // namespace vesk
