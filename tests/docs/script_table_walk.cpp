/*
 * Loads a probe script that logs each key beneath vesk and tarnwik with its type; the logged lines
 * become the returned set.
 */
#include "script_table_walk.hpp"

#include "script_probe.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace docs {

namespace {

// Depth starts at 1 and recursion stops at 4, so keys are logged at most four levels below each
// global.
constexpr const char* kWalkScript = R"lua(
local function walk(path, t, depth)
    local keys = {}
    for k in pairs(t) do table.insert(keys, tostring(k)) end
    table.sort(keys)
    for _, k in keys do
        local v = t[k]
        vesk.log(path .. "." .. k .. " " .. type(v))
        if type(v) == "table" and depth < 4 then walk(path .. "." .. k, v, depth + 1) end
    end
end
walk("vesk", vesk, 1)
walk("tarnwik", tarnwik, 1)
)lua";

} // namespace

std::set<std::string> script_table_members() {
    test::Probe probe;
    EXPECT_TRUE(probe.load(kWalkScript)) << vesk_last_error();
    std::vector<std::string> said = probe.said();
    return {said.begin(), said.end()};
}

} // namespace docs
