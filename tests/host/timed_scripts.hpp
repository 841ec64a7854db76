// Scripts that spend a set time in each call, for tests of the time limits:
// they spin on os.clock(), so a call takes at least its spin whatever the
// machine's speed, and a test counts calls instead of timing them.
#pragma once

#include <string>

namespace test {

// A script's local function spin(), which runs for `ms` milliseconds.
inline std::string spin_function(double ms) {
    return "local function spin()\n"
           "    local start = os.clock()\n"
           "    while os.clock() - start < " +
           std::to_string(ms / 1000.0) +
           " do end\n"
           "end\n";
}

// A mod's script whose handler of player.jump (i32(i32)) logs "level" and
// its argument, spins for `ms` milliseconds and, while the argument is
// below `depth`, reaches player.jump twice through vesk.fn with the argument
// plus one: twice as many calls at every level, the nesting only `depth`
// deep.
inline std::string doubling_script(int depth, double ms) {
    return spin_function(ms) + R"lua(
        local jump = vesk.fn("player.jump")
        vesk.hook("player.jump", function(original, n)
            vesk.log("level", n)
            spin()
            if n < )lua" +
           std::to_string(depth) + R"lua( then
                jump(n + 1)
                jump(n + 1)
            end
            return n
        end)
    )lua";
}

} // namespace test
