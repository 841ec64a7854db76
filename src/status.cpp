/*
 * Turns the runtime's state into the status JSON and writes it out. status_snapshot copies the
 * port identity, the mod statuses and the hook points the host supports into a StatusSnapshot.
 * build_status_json makes a document of it, with one status_json_entry per mod and the current
 * time from format_utc_time. status_json_text serialises that document, and write_status_file
 * replaces the file with the text. save_status_file runs the whole chain for the runtime's status
 * path and logs a failure rather than returning it.
 */
#include "status.hpp"

#include "replace_file.hpp"
#include "version.hpp"

#include <cstdio>

namespace vesk {

namespace {

// A value outside the three named states falls through the switch and reads as refused.
const char* state_name(ModState state) {
    switch (state) {
    case ModState::loaded: return "loaded";
    case ModState::refused: return "refused";
    case ModState::failed: return "failed";
    }
    return "refused";
}

// The value is reduced mod 100 and zero-padded, so 3 gives 03; callers pass only months, days,
// hours, minutes and seconds, which fit.
std::string two_digits(unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
    return buffer;
}

} // namespace

std::vector<std::string> supported_hook_ids(const Runtime& runtime) {
    std::vector<std::string> ids;
    // Hooks keep the binding's order; those the host does not support are left out.
    for (const auto& hook : runtime.binding.hooks)
        if (runtime.host->supports(hook.id)) ids.push_back(hook.id);
    return ids;
}

StatusSnapshot status_snapshot(const Runtime& runtime) {
    StatusSnapshot snapshot;
    const PortIdentity& identity = runtime.identity;
    snapshot.game = identity.game;
    snapshot.disc = identity.disc;
    snapshot.platform = identity.platform;
    snapshot.port = identity.port;
    snapshot.api = std::to_string(identity.api.major) + "." + std::to_string(identity.api.minor);
    snapshot.mods = runtime.statuses;
    snapshot.hook_points = supported_hook_ids(runtime);
    snapshot.purity = identity.purity;
    return snapshot;
}

Json status_json_entry(const ModStatus& status) {
    Json entry = Json::object();
    // Keys with nothing to say are left out: hooks only for a loaded mod, native only when set,
    // reason and version only when present.
    if (status.state == ModState::loaded) entry["hooks"] = status.hooks;
    entry["id"] = status.id;
    if (status.native) entry["native"] = true;
    if (status.reason) entry["reason"] = *status.reason;
    entry["state"] = state_name(status.state);
    if (status.version) entry["version"] = *status.version;
    return entry;
}

Json build_status_json(const StatusSnapshot& snapshot) {
    Json mods = Json::array();
    for (const auto& status : snapshot.mods) mods.push_back(status_json_entry(status));
    Json document = Json::object();
    document["api"] = snapshot.api;
    document["format"] = 1;
    document["game"] = snapshot.game;
    document["hook_points"] = snapshot.hook_points;
    document["mods"] = std::move(mods);
    document["platform"] = snapshot.platform;
    document["port"] = snapshot.port;
    document["purity"] = snapshot.purity;
    document["tarnwik"] = snapshot.port;
    document["time"] = format_utc_time(std::chrono::system_clock::now());
    document["version"] = snapshot.disc;
    document["veskloader"] = kLoaderVersion;
    return document;
}

std::string status_json_text(const StatusSnapshot& snapshot) {
    // Indented by two spaces, with non-ASCII kept as UTF-8 rather than escaped. Any invalid UTF-8
    // in a string is replaced rather than raising an exception, so a mod's odd name cannot stop
    // the write.
    return build_status_json(snapshot).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string format_utc_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Times before the epoch read as the epoch. For 90061 seconds after it, days floors to 1 and
    // the remainder is 3661 seconds, giving 1970-01-02T01:01:01Z; the year is written unpadded.
    auto seconds = floor<std::chrono::seconds>(time);
    if (seconds.time_since_epoch().count() < 0) seconds = sys_seconds{};
    auto days = floor<std::chrono::days>(seconds);
    year_month_day date{days};
    hh_mm_ss clock{seconds - days};
    return std::to_string(static_cast<int>(date.year())) + "-" +
           two_digits(static_cast<unsigned>(date.month())) + "-" +
           two_digits(static_cast<unsigned>(date.day())) + "T" +
           two_digits(static_cast<unsigned>(clock.hours().count())) + ":" +
           two_digits(static_cast<unsigned>(clock.minutes().count())) + ":" +
           two_digits(static_cast<unsigned>(clock.seconds().count())) + "Z";
}

Status write_status_file(const StatusSnapshot& snapshot, const std::string& path) {
    // Replaced whole, so a reader sees either the old document or the new
    // one, never half of one, whoever else writes the same path.
    auto failed = replace_file(path, status_json_text(snapshot));
    if (!failed) return ok_status();
    // The path as the host gave it, unless the write's own temporary file
    // is what failed.
    std::string shown = failed->step == ReplaceFailure::Step::write ? failed->path.string() : path;
    return fail("cannot write " + shown + ": " + failed->error);
}

void save_status_file(const Runtime& runtime) {
    // With no status path nothing is written; a failed write is only logged as a warning, and the
    // caller carries on.
    if (!runtime.status_path) return;
    auto written = write_status_file(status_snapshot(runtime), *runtime.status_path);
    if (!written) runtime.host->log(LogLevel::warning, "", written.error());
}

} // namespace vesk
