// A setting declaration and a value, written as the JSON array
// [declaration, value]: the declaration reader, the value check and the
// conversion of a checked value, a preset holding the value, and the keybind
// parser on the raw bytes.
#include "setting_decl.hpp"
#include "text.hpp"

#include <cstddef>
#include <cstdint>

namespace {

// The value type each kind converts to.
size_t value_index_of(const vesk::SettingKind& kind) {
    switch (kind.index()) {
    case 0: return 0;  // bool
    case 1: return 1;  // int
    case 2: return 2;  // float
    default: return 3; // choice, string, keybind: text
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesk::parse_keybind(text, 1);
    (void)vesk::parse_keybind(text, 2);

    vesk::Expected<vesk::Json> document = vesk::parse_json_document(vesk::lossy_utf8(text));
    if (!document || !document->is_array() || document->size() != 2) return 0;
    vesk::ErrorList errors;
    std::optional<vesk::SettingDecl> decl = vesk::read_setting_decls(0, (*document)[0], errors);
    if (decl.has_value() == !errors.empty()) __builtin_trap();
    if (!decl) return 0;
    if (decl->default_value.index() != value_index_of(decl->kind)) __builtin_trap();
    // A declaration's own default always passes its check.
    vesk::Json default_json =
        std::visit([](const auto& value) { return vesk::Json(value); }, decl->default_value);
    if (vesk::check_setting_value(*decl, default_json)) __builtin_trap();

    const vesk::Json& given = (*document)[1];
    std::optional<std::string> problem = vesk::check_setting_value(*decl, given);
    if (!problem) {
        vesk::SettingValue value = vesk::setting_value_from_json(*decl, given);
        if (value.index() != value_index_of(decl->kind)) __builtin_trap();
    }

    vesk::Json presets = vesk::Json::array({{{"id", "p"}, {"name", "P"}, {"values", {{decl->key, given}}}}});
    errors.clear();
    (void)vesk::read_presets(&presets, {*decl}, errors);
    if (errors.empty() != !problem) __builtin_trap();
    return 0;
}
