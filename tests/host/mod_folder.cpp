/*
 * Writes mod folders into the temporary directory: script_mod builds a format 2 manifest for the
 * toy game listing the scripts in order, then hands it with every file to raw_mod, which writes
 * vesk-mod.json and each file under the folder; plugins_json lists the given ids as enabled.
 */
#include "mod_folder.hpp"

namespace test {

void ModsFolder::script_mod(const std::string& id, const Files& scripts, const std::string& manifest_extra,
                            const Files& other_files, const std::string& folder) {
    std::string list;
    // Paths are quoted and joined with commas, so a.luau and b.luau give "a.luau", "b.luau"; no
    // scripts give [].
    for (const auto& [path, content] : scripts) {
        if (!list.empty()) list += ", ";
        list += "\"" + path + "\"";
    }
    std::string manifest =
        R"({"format": 2, "id": ")" + id + R"(", "name": ")" + id +
        R"(", "version": "1.0.0", "games": {"toy": ["ntsc"]}, "type": "script", "api": "1.3", )"
        R"("scripts": [)" +
        list + "]" + (manifest_extra.empty() ? "" : ", " + manifest_extra) + "}";
    Files files = scripts;
    files.insert(files.end(), other_files.begin(), other_files.end());
    // An empty folder name falls back to the mod's id.
    raw_mod(folder.empty() ? id : folder, manifest, files);
}

void ModsFolder::raw_mod(const std::string& folder, const std::string& manifest, const Files& files) {
    dir_.write(folder + "/vesk-mod.json", manifest);
    for (const auto& [path, content] : files) dir_.write(folder + "/" + path, content);
}

std::string plugins_json(const std::vector<std::string>& ids) {
    std::string text = R"({"mods": [)";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ", ";
        text += R"({"id": ")" + ids[i] + R"(", "enabled": true})";
    }
    return text + "]}";
}

} // namespace test
