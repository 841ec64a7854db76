/*
 * Runs script snippets as a single mod, "probe": each snippet is wrapped in a try call after the
 * prelude, the mod is loaded through a new loader on the caller's host, and what the probe logged
 * comes back minus the loader's start line. Records are cleared after creation and again before
 * the tick, so they hold only what the cases did.
 */
#include "script_cases.hpp"

#include "mod_folder.hpp"
#include "script_probe.hpp"

#include <stdexcept>

namespace test {

std::vector<std::string> run_script_cases(TestHost& host, const ScriptCases& setup,
                                          const std::vector<std::string>& bodies) {
    std::string cases;
    // Each body becomes its own function, so an error in one case is logged and the later cases
    // still run.
    for (const auto& body : bodies) cases += "try(function()\n" + body + "\nend)\n";
    std::string script = kProbePrelude;
    // In frame mode the cases run inside the frame handler at the single tick below; otherwise
    // they run while the script loads.
    script += setup.when == RunIn::frame ? "vesk.on_frame(function()\n" + cases + "end)\n" : cases;
    ModsFolder mods;
    mods.script_mod("probe", {{"main.luau", script}});
    VeskLimits generous = generous_limits();
    // The loader goes away when this returns, but the host and its messages outlive it.
    Loader loader;
    if (vesk_create(setup.binding.c_str(), &host.host, setup.limits ? setup.limits : &generous,
                    loader.out()) != 0)
        throw std::runtime_error(std::string("vesk_create: ") + vesk_last_error());
    host.clear_records();
    if (vesk_load(loader.get(), mods.path(), plugins_json({"probe"}).c_str()) != 0)
        throw std::runtime_error(std::string("vesk_load: ") + vesk_last_error());
    if (setup.when == RunIn::frame) {
        host.clear_records();
        vesk_tick(loader.get());
    }
    std::vector<std::string> outcomes;
    for (const auto& message : host.messages_of("probe"))
        if (message.rfind("loaded ", 0) != 0) outcomes.push_back(message);
    return outcomes;
}

std::string run_script_case(TestHost& host, const ScriptCases& setup, const std::string& body) {
    auto outcomes = run_script_cases(host, setup, {body});
    if (outcomes.size() != 1) throw std::runtime_error("the case gave no outcome: " + body);
    return outcomes[0];
}

} // namespace test
