// Per-save storage: each mod's saved values with their size accounting, and
// the slot files that carry them from one session of the game to the next.
//
// Contract: values live in memory between the events; "saving" writes every
// loaded mod's values into slot{N}.json after the handlers ran,
// "save_loaded" reads them back before the handlers run, and "new_game"
// clears them. The save in play (the "mods" of the slot file read or written
// last) outlives every load: a mod that a load brings in starts with its
// values from it, so a reload never writes saved values away. A slot file is
// replaced in one step through a temporary file of the writer's own, so a
// failure, or another writer of the same folder, leaves some writer's whole
// file; a file of a newer format is never overwritten.
#pragma once

#include "expected.hpp"
#include "json_doc.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vesk {

struct Runtime;
struct ModContext;

// The per-mod limit of `total`, applied only when a script stores a value.
inline constexpr size_t kSavedDataLimit = 65536;

struct SavedData {
    std::optional<std::string> version; // the mod version recorded in the slot file read
    Json data = Json::object();         // key -> value, keys in byte order
    std::map<std::string, size_t> sizes; // always the keys of `data`
    size_t total = 0;                    // sum of `sizes`
};

// What the Runtime keeps for storage through every load.
struct StorageState {
    std::optional<std::string> folder;       // set by vesk_storage_dir
    Json loaded_mods = Json::object();       // the "mods" of the slot file read or written last
    std::set<uint32_t> newer_format_slots;   // slots whose newer-format warning was given
    bool no_folder_warned = false;
};

// Key bytes + compact JSON bytes of the value + 4.
size_t saved_entry_size(const std::string& key, const Json& value);

// Stores the value (null removes the key). False, with nothing changed, when
// the new total would pass `limit`; a removal always succeeds.
bool saved_data_set(SavedData& saved, const std::string& key, Json value, size_t limit);

// The most bytes the key's value may take as compact JSON for saved_data_set
// to store it under `limit`.
size_t saved_value_room(const SavedData& saved, const std::string& key, size_t limit);

// Saved data as read from a slot file: no limit applies.
SavedData make_saved_data(Json object, std::optional<std::string> version);

// A slot file's text as a load reads it: the format (0 when the file names
// none as a non-negative integer) and the "mods" object (empty when there is
// none). The failure puts `shown_path` in front of the JSON reader's text.
struct SlotDocument {
    uint64_t format = 0;
    Json mods = Json::object();
};
Expected<SlotDocument> read_slot_document(std::string_view text, const std::string& shown_path);

// The event cycle's operations. Only a save can fail, with the text that
// fails the "saving" event.
Status storage_save_slot(Runtime& runtime, uint32_t slot);
void storage_load_slot(Runtime& runtime, uint32_t slot);
void storage_clear(Runtime& runtime);

// Gives a mod that a load brings in its values and their version from the
// save in play, as a save_loaded of that slot would have.
void storage_restore_mod(const Runtime& runtime, ModContext& context);

} // namespace vesk
