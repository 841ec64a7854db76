// Real mod folders for tests: a temporary mods folder, manifests written as
// JSON files, .luau scripts beside them, and the plugins.json text that lists
// them.
#pragma once

#include "test_host.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test {

using Files = std::vector<std::pair<std::string, std::string>>; // path inside the mod -> content

class ModsFolder {
  public:
    // Under the system's temporary folder, or under `base`; removed at the end.
    ModsFolder() = default;
    explicit ModsFolder(const std::filesystem::path& base) : dir_(base) {}

    // A script mod for the toy game on ntsc, interface 1.3, that runs
    // `scripts` in order; `other_files` (modules, data) lie beside them.
    // `manifest_extra` is spliced into the manifest object (e.g.
    // R"("hooks": ["player.jump"])").
    void script_mod(const std::string& id, const Files& scripts, const std::string& manifest_extra = "",
                    const Files& other_files = {}, const std::string& folder = "");
    // Any manifest text, written to <folder>/vesk-mod.json, with files beside it.
    void raw_mod(const std::string& folder, const std::string& manifest, const Files& files = {});

    const char* path() const { return path_.c_str(); }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    std::string path_ = dir_.path().string();
};

// {"mods": [{"id": ..., "enabled": true}, ...]}
std::string plugins_json(const std::vector<std::string>& ids);

} // namespace test
