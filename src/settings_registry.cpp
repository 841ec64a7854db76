#include "settings_registry.hpp"

#include "json_doc.hpp"
#include "text.hpp"

namespace vesk {

Status set_setting(Runtime&, const std::string& mod_id, const std::string&, const std::string& value_json) {
    try {
        [[maybe_unused]] Json parsed = Json::parse(value_json);
    } catch (const Json::parse_error& error) {
        return fail(std::string("the value is not JSON: ") + error.what());
    }
    return fail("no mod " + quote_text(mod_id) + " in the list");
}

std::string settings_json(const Runtime&) {
    return R"({"mods":[]})";
}

} // namespace vesk
