// One script mod, "probe", loaded into its own loader with a test host, for
// tests that compare what a script sees with what the host received. The
// prelude gives the script `try(f, ...)`, which logs f's results joined by
// blanks, or "error: " and the error text.
#pragma once

#include "mod_folder.hpp"
#include "test_host.hpp"

#include <string>
#include <vector>

namespace test {

inline constexpr const char* kProbePrelude = R"lua(
local function show(...)
    local parts = {}
    for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
    return table.concat(parts, " ")
end
local function try(f, ...)
    local result = table.pack(pcall(f, ...))
    if result[1] then
        vesk.log(show(table.unpack(result, 2, result.n)))
    else
        vesk.log("error: " .. tostring(result[2]))
    end
end
)lua";

// show(pcall(f)) gives "ok" and f's results as tostring texts, or "error: "
// and the error, whose script position's line is shown as N.
inline constexpr const char* kShowResults = R"lua(
local function show(ok, ...)
    if not ok then return "error: " .. (string.gsub(tostring((...)), "^main%.luau:%d+: ", "main.luau:N: ")) end
    local parts = {"ok"}
    for i = 1, select("#", ...) do table.insert(parts, tostring((select(i, ...)))) end
    return table.concat(parts, " ")
end
)lua";

// Limits for frames that build megabytes or make a million calls: a shared
// machine's stall must not stop such a probe by its time limit.
inline VeskLimits generous_limits() {
    VeskLimits limits{};
    limits.size = sizeof limits;
    limits.call_limit_us = 20000000;
    return limits;
}

struct Probe {
    TestHost host;
    ModsFolder mods;
    Loader loader;
    std::vector<std::string> load_before; // ids of mods written by the test, loaded ahead of the probe

    // Loads the probe (and any mods written before) with `script` after the
    // prelude as its first run, under generous limits unless others are
    // given; false when the runtime refused the load.
    bool load(const std::string& script, const VeskLimits* limits = nullptr,
              const char* binding = R"({"game": "toy"})", const std::string& manifest_extra = "") {
        mods.script_mod("probe", {{"main.luau", std::string(kProbePrelude) + script}}, manifest_extra);
        std::vector<std::string> ids = load_before;
        ids.push_back("probe");
        VeskLimits generous = generous_limits();
        return vesk_create(binding, &host.host, limits ? limits : &generous, loader.out()) == 0 &&
               vesk_load(loader.get(), mods.path(), plugins_json(ids).c_str()) == 0;
    }

    // Loads a probe whose one frame handler runs `body`, then runs one tick;
    // the host's records hold that tick only.
    bool run_frame(const std::string& body, const VeskLimits* limits = nullptr) {
        if (!load("vesk.on_frame(function()\n" + body + "\nend)", limits)) return false;
        host.clear_records();
        vesk_tick(loader.get());
        return true;
    }

    // What the probe logged, without the loader's own "loaded" line.
    std::vector<std::string> said() const {
        std::vector<std::string> out;
        for (const auto& message : host.messages_of("probe"))
            if (message.rfind("loaded ", 0) != 0) out.push_back(message);
        return out;
    }
};

} // namespace test
