// The status JSON: what the runtime made of the port and of the mod list.
// Built anew from the Runtime on every request; also written to the status
// file named in the limits at the end of every load and after every failure.
#pragma once

#include "expected.hpp"
#include "json_doc.hpp"
#include "shared.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace vesk {

struct StatusSnapshot {
    std::string game, disc, platform, port;
    std::string api;
    std::vector<ModStatus> mods;
    std::vector<std::string> hook_points;
    bool purity = false;
};

StatusSnapshot status_snapshot(const Runtime& runtime);
Json build_status_json(const StatusSnapshot& snapshot);
Json status_json_entry(const ModStatus& status);
std::string status_json_text(const StatusSnapshot& snapshot);
std::string format_utc_time(std::chrono::system_clock::time_point time);
// The failure is the whole warning: "cannot write {}: {}" naming the file
// that failed.
Status write_status_file(const StatusSnapshot& snapshot, const std::string& path);
void save_status_file(const Runtime& runtime);

// The ids of the hook points the port supports, in binding order.
std::vector<std::string> supported_hook_ids(const Runtime& runtime);

} // namespace vesk
