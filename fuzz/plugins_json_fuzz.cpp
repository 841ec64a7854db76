// plugins.json texts from the host, then each entry's setting values checked
// against a fixed set of declarations, as a mod load would.
#include "mod_list.hpp"
#include "setting_decl.hpp"

#include <cstddef>
#include <cstdint>

namespace {

// Reads the six declarations once, one of each kind (bool, int, float, choice, string, keybind),
// so every entry's values reach the check of each kind.
std::vector<vesk::SettingDecl> fixed_decls() {
    const char* entries = R"([
        {"key":"flag","name":"Flag","type":"bool","default":true},
        {"key":"count","name":"Count","type":"int","default":3,"min":-5,"max":10},
        {"key":"speed","name":"Speed","type":"float","default":1.5,"min":0,"step":0.5},
        {"key":"mode","name":"Mode","type":"choice","default":"a","choices":[{"value":"a","name":"A"},{"value":"b","name":"B"}]},
        {"key":"label","name":"Label","type":"string","default":"hi","max_length":8},
        {"key":"bind","name":"Bind","type":"keybind","default":"ControlLeft KeyK"}])";
    std::vector<vesk::SettingDecl> decls;
    vesk::ErrorList errors;
    vesk::Json list = *vesk::parse_json_document(entries);
    for (size_t i = 0; i < list.size(); ++i)
        if (auto decl = vesk::read_setting_decls(i, list[i], errors)) decls.push_back(*decl);
    // Any error or any declaration left unread traps: the list is fixed and must read whole, or
    // inputs would be tested against fewer declarations than written.
    if (!errors.empty() || decls.size() != list.size()) __builtin_trap();
    return decls;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so the declarations are read once per process rather than once per input.
    static const std::vector<vesk::SettingDecl> decls = fixed_decls();
    auto entries = vesk::read_plugins_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!entries) {
        // Every refusal must carry the "plugins.json: " prefix; an error text of any other shape
        // traps.
        if (!entries.error().starts_with("plugins.json: ")) __builtin_trap();
        return 0;
    }
    for (const vesk::PluginEntry& entry : *entries) {
        vesk::InitialSettings initial = vesk::initial_setting_values(decls, entry.settings);
        // Whatever an entry's settings hold (unknown keys, wrong types, values out of range), the
        // starting values must still count one per declaration.
        if (initial.values.size() != decls.size()) __builtin_trap();
    }
    return 0;
}
