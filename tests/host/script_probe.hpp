// Snippets of script run inside a real mod, "probe", through the shared
// library over a test host: the one way the tests run script and read back
// what it gave. Every probe script begins with kProbePrelude, whose
// `try(f, ...)` logs what `show(pcall(f, ...))` makes of a call: "ok" and
// f's results as tostring gives them, each after a blank, or "error: " and
// the error's text. A position in main.luau that leads an error reads
// "main.luau:N: ", so a case shows whether a message begins with the
// script's position without depending on the line it stands on.
#pragma once

#include "mod_folder.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {

// Seven lines: a script after it begins on line 8 of main.luau.
inline constexpr const char* kProbePrelude = R"lua(local function show(ok, ...)
    if not ok then return "error: " .. (string.gsub(tostring((...)), "^main%.luau:%d+: ", "main.luau:N: ")) end
    local parts = {"ok"}
    for i = 1, select("#", ...) do table.insert(parts, tostring((select(i, ...)))) end
    return table.concat(parts, " ")
end
local function try(f, ...) vesk.log(show(pcall(f, ...))) end
)lua";

// One case: the body of a function, and what try shows of calling it.
struct ScriptCase {
    std::string body;
    std::string shown;
};

inline std::vector<std::string> shown(const std::vector<ScriptCase>& cases) {
    std::vector<std::string> out;
    for (const auto& c : cases) out.push_back(c.shown);
    return out;
}

// The cases' bodies as calls of try, in order: script for wherever they
// must run.
inline std::string tries(const std::vector<ScriptCase>& cases) {
    std::string script;
    for (const auto& c : cases) script += "try(function()\n" + c.body + "\nend)\n";
    return script;
}

enum class RunIn { frame, first_run };

// A loader over a test host (its own, or a port the test set up and keeps)
// and a mods folder in which the test writes the probe and any mods beside
// it. Starting again drops the loader before and makes a new one on the same
// host and folder.
class Probe {
  private:
    TestHost own_host_; // first, so that it outlives the loader

  public:
    Probe() : host(own_host_) {}
    explicit Probe(TestHost& port) : host(port) {}
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    TestHost& host;
    ModsFolder mods;
    Loader loader;

    // How the loader is made and what the probe's manifest adds (e.g.
    // R"("hooks": ["player.jump"])"); no limits: patient_limits().
    std::string binding = R"({"game": "toy"})";
    const VeskLimits* limits = nullptr;
    std::string manifest_extra;
    // Mods the test wrote, loaded ahead of the probe.
    std::vector<std::string> load_before;

    // Creates the loader and loads the listed mods; a refusal of either
    // fails the test and gives false. The host's records then hold this
    // loader's life only.
    bool start(const std::vector<std::string>& ids) {
        loader.reset();
        host.clear_records();
        const VeskLimits* chosen = limits ? limits : patient_limits();
        bool started = vesk_create(binding.c_str(), &host.host, chosen, loader.out()) == VESK_OK &&
                       vesk_load(loader.get(), mods.path(), plugins_json(ids).c_str()) == VESK_OK;
        if (!started) ADD_FAILURE() << "the mods did not load: " << vesk_last_error();
        return started;
    }

    // Loads the probe with `script` after the prelude as its first run.
    bool load(const std::string& script) {
        mods.script_mod("probe", {{"main.luau", std::string(kProbePrelude) + script}}, manifest_extra);
        std::vector<std::string> ids = load_before;
        ids.push_back("probe");
        return start(ids);
    }

    // Loads a probe whose frame handler runs `body` every frame, then runs
    // one tick; the host's records hold that tick only.
    bool run_frame(const std::string& body) {
        if (!load("vesk.on_frame(function()\n" + body + "\nend)")) return false;
        host.clear_records();
        vesk_tick(loader.get());
        return true;
    }

    // Runs each case through try, in order, in the first frame (as
    // run_frame does) or while the probe first runs; gives what the probe
    // logged.
    std::vector<std::string> run(const std::vector<ScriptCase>& cases, RunIn when = RunIn::frame) {
        std::string script = tries(cases);
        if (!(when == RunIn::frame ? run_frame(script) : load(script))) return {};
        return said();
    }

    // Each case shows exactly what it says.
    void expect(const std::vector<ScriptCase>& cases, RunIn when = RunIn::frame) {
        std::vector<std::string> lines = run(cases, when);
        ASSERT_EQ(lines.size(), cases.size()) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].shown) << cases[i].body;
    }

    // What try shows of the one body.
    std::string run_case(const std::string& body, RunIn when = RunIn::frame) {
        std::vector<std::string> lines = run({{body, ""}}, when);
        if (lines.size() == 1) return lines[0];
        ADD_FAILURE() << "the case gave " << lines.size() << " lines: " << body;
        return "";
    }

    // A mod of the test's own, with the prelude, whose frame handler runs
    // `body` every tick, `tick` counting the ticks from 1.
    void frame_mod(const std::string& id, const std::string& body) {
        std::string script = "local tick = 0\nvesk.on_frame(function()\ntick += 1\n" + body + "\nend)\n";
        mods.script_mod(id, {{"main.luau", kProbePrelude + script}});
    }

    // What a mod logged, without the loader's line that it started.
    std::vector<std::string> said(const std::string& id = "probe") const {
        std::vector<std::string> out;
        for (const auto& message : host.messages_of(id))
            if (message.rfind("loaded ", 0) != 0) out.push_back(message);
        return out;
    }

    std::string status() const { return take_string(vesk_status_json(loader.get())); }
};

} // namespace test
