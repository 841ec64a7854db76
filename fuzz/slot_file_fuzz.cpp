// Slot file texts as a save_loaded event reads them from the storage folder:
// the reader, the saved data made of each mod's entry, and the text a save
// writes back, which must read again to the same mods.
#include "text.hpp"
#include "vesk/storage.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The file reader refuses other bytes before the JSON reader sees them.
    if (!vesk::is_valid_utf8(text)) return 0;
    auto read = vesk::read_slot_document(text, "slot1.json");
    if (!read) {
        if (!read.error().starts_with("slot1.json is not valid JSON: ")) __builtin_trap();
        return 0;
    }
    for (const auto& [id, entry] : read->mods.items()) {
        const vesk::Json* values = vesk::json_member(entry, "data");
        if (!values || !values->is_object()) continue;
        vesk::SavedData saved = vesk::make_saved_data(*values, std::nullopt);
        size_t total = 0;
        for (const auto& [key, value] : saved.data.items()) {
            auto found = saved.sizes.find(key);
            if (found == saved.sizes.end() || found->second != vesk::saved_entry_size(key, value))
                __builtin_trap();
            total += found->second;
        }
        if (saved.sizes.size() != saved.data.size() || total != saved.total) __builtin_trap();
    }
    vesk::Json document = vesk::Json::object();
    document["format"] = 1;
    document["mods"] = read->mods;
    auto again = vesk::read_slot_document(document.dump(2), "slot1.json");
    if (!again || again->format != 1 || again->mods != read->mods) __builtin_trap();
    return 0;
}
