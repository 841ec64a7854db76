#include "settings_registry.hpp"

#include "json_doc.hpp"
#include "text.hpp"

namespace vesk {

void register_mod_settings(SettingsRegistry&, const ModManifest&, const PluginEntry&) {}
void attach_mod_settings(SettingsRegistry&, const std::string&, std::shared_ptr<SettingValues>, uint64_t) {}

Status set_setting(Runtime&, const std::string& mod_id, const std::string&, const std::string& value_json) {
    try {
        [[maybe_unused]] Json parsed = Json::parse(value_json);
    } catch (const Json::exception& error) {
        return fail(std::string("the value is not JSON: ") + error.what());
    }
    return fail("no mod " + quote_text(mod_id) + " in the list");
}

std::string settings_json(const Runtime&) {
    return R"({"mods":[]})";
}

void deliver_setting_event(Runtime&, uint64_t, const std::string&, const SettingValue&) {}

} // namespace vesk
