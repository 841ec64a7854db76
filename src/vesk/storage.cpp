#include "vesk/storage.hpp"

#include "files.hpp"
#include "modctx.hpp"
#include "replace_file.hpp"
#include "shared.hpp"
#include "status.hpp"
#include "text.hpp"
#include "version.hpp"

#include <chrono>
#include <filesystem>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// The format this runtime writes; a file of a higher one is read but kept.
constexpr uint64_t kStorageFormat = 1;

// A mod keeps at most 64 KB of values, written out up to some forty times
// larger once indented in the deepest shape a value may take; this holds a
// hundred mods at that worst and keeps a file without end from filling the
// heap.
constexpr FileLimit kSlotFileLimit{256};

// What an entry counts beyond its key and its value's compact JSON.
constexpr size_t kEntryOverhead = 4;

fs::path slot_file_path(const fs::path& folder, uint32_t slot) {
    return folder / ("slot" + std::to_string(slot) + ".json");
}

std::string shown(const fs::path& path) {
    return lossy_utf8(path.string());
}

void log_storage_warning(const Runtime& runtime, const std::string& message) {
    runtime.host->log(LogLevel::warning, "", "per-save storage: " + message);
}

// None when the slot has no file yet.
Expected<std::optional<SlotDocument>> read_storage_file(const fs::path& path) {
    auto text = read_optional_utf8_file(path, kSlotFileLimit);
    if (!text) return fail("cannot read " + shown(path) + ": " + text.error());
    if (!*text) return std::optional<SlotDocument>();
    auto document = read_slot_document(**text, shown(path));
    if (!document) return fail(document.error());
    return std::optional<SlotDocument>(std::move(*document));
}

void note_newer_storage_format(Runtime& runtime, uint32_t slot, const fs::path& path, uint64_t format) {
    if (!runtime.storage.newer_format_slots.insert(slot).second) return;
    log_storage_warning(runtime, shown(path) + " has format " + std::to_string(format) + ", newer than " +
                                     std::to_string(kStorageFormat) + "; it is read but never overwritten");
}

// A mod's values as a slot's "mods" object holds them: none when it has no
// entry, or one that is not an object.
std::optional<SavedData> saved_data_from(const Json& mods, const std::string& id) {
    auto entry = mods.find(id);
    if (entry == mods.end() || !entry->is_object()) return std::nullopt;
    const Json* data = json_member(*entry, "data");
    const std::string* version = json_text(*entry, "version");
    return make_saved_data(data && data->is_object() ? *data : Json::object(),
                           version ? std::optional<std::string>(*version) : std::nullopt);
}

// Names the folder as the host gave it, the write's own temporary file, or
// the slot file, whichever failed.
std::string write_failure_text(const ReplaceFailure& failed, const fs::path& folder, const fs::path& path) {
    switch (failed.step) {
    case ReplaceFailure::Step::folder: return "cannot create " + shown(folder) + ": " + failed.error;
    case ReplaceFailure::Step::write: return "cannot write " + shown(failed.path) + ": " + failed.error;
    case ReplaceFailure::Step::replace: break;
    }
    return "cannot replace " + shown(path) + ": " + failed.error;
}

} // namespace

Expected<SlotDocument> read_slot_document(std::string_view text, const std::string& shown_path) {
    // The reader refuses documents nested past its depth bound, so a slot file
    // of endless brackets is an invalid file here, not a walk off the stack.
    auto document = parse_json_document(text);
    if (!document) return fail(shown_path + " is not valid JSON: " + document.error());
    SlotDocument slot;
    // Only an integer written without fraction or exponent, and not negative,
    // is a format; anything else counts as 0, which a save may overwrite.
    if (const Json* format = json_member(*document, "format"); format && format->is_number_unsigned())
        slot.format = format->get<uint64_t>();
    if (document->is_object())
        if (auto mods = document->find("mods"); mods != document->end() && mods->is_object())
            slot.mods = std::move(*mods);
    return slot;
}

size_t saved_entry_size(const std::string& key, const Json& value) {
    return key.size() + value.dump().size() + kEntryOverhead;
}

bool saved_data_set(SavedData& saved, const std::string& key, Json value, size_t limit) {
    auto old_entry = saved.sizes.find(key);
    size_t old = old_entry == saved.sizes.end() ? 0 : old_entry->second;
    if (value.is_null()) {
        if (old_entry == saved.sizes.end()) return true;
        saved.sizes.erase(old_entry);
        saved.data.erase(key);
        saved.total -= old;
        return true;
    }
    size_t size = saved_entry_size(key, value);
    size_t total = saved.total - old + size;
    if (total > limit) return false;
    saved.sizes[key] = size;
    saved.data[key] = std::move(value);
    saved.total = total;
    return true;
}

size_t saved_value_room(const SavedData& saved, const std::string& key, size_t limit) {
    auto entry = saved.sizes.find(key);
    size_t others = saved.total - (entry == saved.sizes.end() ? 0 : entry->second);
    size_t taken = others + key.size() + kEntryOverhead;
    return taken >= limit ? 0 : limit - taken;
}

SavedData make_saved_data(Json object, std::optional<std::string> version) {
    SavedData saved;
    saved.version = std::move(version);
    for (const auto& [key, value] : object.items()) {
        size_t size = saved_entry_size(key, value);
        saved.sizes.emplace(key, size);
        saved.total += size;
    }
    saved.data = std::move(object);
    return saved;
}

void storage_clear(Runtime& runtime) {
    for (const auto& context : runtime.mods) context->saved = SavedData{};
    runtime.storage.loaded_mods = Json::object();
}

void storage_load_slot(Runtime& runtime, uint32_t slot) {
    storage_clear(runtime);
    if (!runtime.storage.folder) return;
    fs::path path = slot_file_path(*runtime.storage.folder, slot);
    auto read = read_storage_file(path);
    if (!read) {
        log_storage_warning(runtime, read.error() + "; starting with empty data");
        return;
    }
    if (!*read) return;
    SlotDocument& file = **read;
    if (file.format > kStorageFormat) note_newer_storage_format(runtime, slot, path, file.format);
    for (const auto& context : runtime.mods)
        if (auto saved = saved_data_from(file.mods, context->id)) context->saved = std::move(*saved);
    runtime.storage.loaded_mods = std::move(file.mods);
}

void storage_restore_mod(const Runtime& runtime, ModContext& context) {
    if (auto saved = saved_data_from(runtime.storage.loaded_mods, context.id))
        context.saved = std::move(*saved);
}

Status storage_save_slot(Runtime& runtime, uint32_t slot) {
    StorageState& storage = runtime.storage;
    if (!storage.folder) {
        bool some_values = false;
        for (const auto& context : runtime.mods) some_values = some_values || !context->saved.data.empty();
        if (some_values && !storage.no_folder_warned) {
            storage.no_folder_warned = true;
            log_storage_warning(runtime, "the port set no storage folder, so mod data lives in memory only "
                                         "and is not saved");
        }
        return ok_status();
    }
    fs::path folder = *storage.folder;
    fs::path path = slot_file_path(folder, slot);
    // Only the format of what is there matters: an unreadable or invalid file
    // is overwritten, and its mods are never carried over.
    if (auto existing = read_storage_file(path); existing && *existing && (*existing)->format > kStorageFormat) {
        note_newer_storage_format(runtime, slot, path, (*existing)->format);
        return ok_status();
    }

    Json mods = storage.loaded_mods;
    for (const auto& context : runtime.mods) {
        const SavedData& saved = context->saved;
        if (saved.data.empty()) {
            mods.erase(context->id);
            continue;
        }
        Json entry = Json::object();
        entry["data"] = saved.data;
        entry["version"] = display_version(context->version);
        mods[context->id] = std::move(entry);
    }
    Json document = Json::object();
    document["format"] = kStorageFormat;
    document["game"] = runtime.identity.game;
    document["mods"] = std::move(mods);
    document["slot"] = slot;
    document["written"] = format_utc_time(std::chrono::system_clock::now());
    if (auto failed = replace_file(path, document.dump(2)))
        return fail(write_failure_text(*failed, folder, path));
    // What was written is now the save in play: a mod that a later load
    // brings in takes its values from here, and a mod that is not loaded
    // keeps this entry, not the one of the file read before.
    storage.loaded_mods = std::move(document["mods"]);
    return ok_status();
}

} // namespace vesk
