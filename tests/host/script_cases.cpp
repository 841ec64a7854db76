#include "script_cases.hpp"

#include "mod_folder.hpp"

#include <stdexcept>

namespace test {

namespace {

const char* kRunner = R"lua(
local function run_all()
    for _, case in ipairs(cases) do
        local results = table.pack(pcall(case))
        if results[1] then
            local parts = {"ok"}
            for i = 2, results.n do parts[#parts + 1] = tostring(results[i]) end
            vesk.log(table.concat(parts, " "))
        else
            vesk.log("error " .. tostring(results[2]))
        end
    end
end
)lua";

} // namespace

std::vector<std::string> run_script_cases(TestHost& host, const ScriptCases& setup,
                                          const std::vector<std::string>& bodies) {
    std::string script = "local cases = {\n";
    for (const auto& body : bodies) script += "function()\n" + body + "\nend,\n";
    script += "}\n";
    script += kRunner;
    script += setup.when == RunIn::frame ? "vesk.on_frame(run_all)\n" : "run_all()\n";
    ModsFolder mods;
    mods.script_mod("probe", {{"main.luau", script}});
    VeskLimits patient{};
    patient.size = sizeof patient;
    patient.call_limit_us = 10000000;
    Loader loader;
    if (vesk_create(setup.binding.c_str(), &host.host, setup.limits ? setup.limits : &patient,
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
        if (message.rfind("ok", 0) == 0 || message.rfind("error ", 0) == 0) outcomes.push_back(message);
    return outcomes;
}

std::string run_script_case(TestHost& host, const ScriptCases& setup, const std::string& body) {
    auto outcomes = run_script_cases(host, setup, {body});
    if (outcomes.size() != 1) throw std::runtime_error("the case gave no outcome: " + body);
    return outcomes[0];
}

} // namespace test
