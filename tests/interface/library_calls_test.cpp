// Standard library calls against the per-call time limit, through the shared
// library: the searches and moves whose work a script's arguments could make
// unbounded answer as the string and table libraries always have, in time
// that grows with their data; and a call that ran past its limit inside one
// long library call fails when it returns, as any call over its limit does.
#include "mods_fixture.hpp"
#include "script_probe.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <string>

using test::Probe;
using test::ScriptCase;

namespace {

// What scripts see of the functions: results, positions and argument errors.
TEST(LibraryCalls, FindSplitAndMoveAnswerAsTheLibrariesDo) {
    Probe probe;
    probe.expect({
        // find: plain searches, and positions as the string library reads them
        {"return string.find('hello world', 'o w')", "ok 5 7"},
        {"return ('hello'):find('ll')", "ok 3 4"},
        {"return string.find('hello', 'l', -2)", "ok 4 4"},
        {"return string.find('hello', 'l', -100)", "ok 3 3"},
        {"return string.find('hello', '')", "ok 1 0"},
        {"return string.find('hello', '', 6)", "ok 6 5"},
        {"return string.find('hello', '', 7)", "ok nil"},
        {"return string.find('abc', 'c', 4)", "ok nil"},
        {"return string.find('abc', 'x')", "ok nil"},
        {"return string.find('a\\0b', '\\0b')", "ok 2 3"},
        {"return string.find(12345, 34)", "ok 3 4"},
        {"return string.find('a.b', '.', 1, true)", "ok 2 2"},
        {"return string.find('abc', 'b', 1, nil)", "ok 2 2"},
        // find: patterns still match as patterns
        {"return string.find('a.b', '.')", "ok 1 1"},
        {"return string.find('key=value', '(%w+)=(%w+)')", "ok 1 9 key value"},
        {"return string.find('x', '[')", "error: main.luau:N: malformed pattern (missing ']')"},
        {"return string.find(nil, 'x')", "error: main.luau:N: invalid argument #1 to 'find' (string expected, got nil)"},
        {"return string.find('x', {})", "error: main.luau:N: invalid argument #2 to 'find' (string expected, got table)"},
        // split
        {"local t = string.split('a,b,,c') return #t, table.concat(t, '|')", "ok 4 a|b||c"},
        {"local t = string.split('a--b----c', '--') return #t, table.concat(t, '|')", "ok 4 a|b||c"},
        {"local t = string.split('--a--', '--') return #t, table.concat(t, '|')", "ok 3 |a|"},
        {"local t = string.split('aaa', 'aa') return #t, table.concat(t, '|')", "ok 2 |a"},
        {"local t = string.split('abc', '') return #t, table.concat(t, '|')", "ok 3 a|b|c"},
        {"local t = string.split('', '') return #t", "ok 0"},
        {"local t = string.split('', ',') return #t, t[1] == ''", "ok 1 true"},
        {"local t = string.split('a\\0b', '\\0') return #t, table.concat(t, '|')", "ok 2 a|b"},
        {"local t = ('x y'):split(' ') return #t, table.concat(t, '|')", "ok 2 x|y"},
        {"return string.split(nil)", "error: main.luau:N: invalid argument #1 to 'split' (string expected, got nil)"},
        // move: overlapping ranges of one table, another table, sparse ranges
        {"return table.concat(table.move({1, 2, 3}, 1, 3, 2), ',')", "ok 1,1,2,3"},
        {"return table.concat(table.move({1, 2, 3, 4}, 2, 4, 1), ',')", "ok 2,3,4,4"},
        {"return table.concat(table.move({1, 2, 3}, 1, 3, 1, {}), ',')", "ok 1,2,3"},
        {"local t = table.move({[5] = 'x', [2^20] = 'y'}, 1, 2^30, 10) return t[5], t[14], t[2^20], t[2^20 + 9]",
         "ok x x nil y"},
    });
}

// The worst inputs of each: a search that would compare the separator at
// every position, and a move over a range of a billion absent indexes. Each
// answers well within a call limit that only a broken machine reaches; done
// the old way, each took seconds to hours of the game's frame in one call.
TEST(LibraryCalls, WorstInputsEndWellWithinTheCallLimit) {
    Probe probe;
    VeskLimits limits = test::load_proof_limits();
    probe.limits = &limits;
    const char* text = "local s = string.rep('a', 2^19)\n";
    const ScriptCase cases[] = {
        {std::string(text) + "return string.find(s, string.rep('a', 2^18) .. 'b', 1, true)", "ok nil"},
        {std::string(text) + "return string.find(s, string.rep('a', 2^18) .. 'b')", "ok nil"},
        {std::string(text) + "return #string.split(s, string.rep('a', 2^17) .. 'b' .. string.rep('a', 2^17))",
         "ok 1"},
        {"return next(table.move({}, 1, 2^30, 0)) == nil", "ok true"},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(probe.run_case(c.body), c.shown);
        EXPECT_NE(probe.status().find("\"state\": \"loaded\""), std::string::npos) << probe.status();
    }
}

class CallEnd : public test::ModsFixture {
  protected:
    CallEnd() : ModsFixture(R"({"game": "toy"})") {}
};

// The frame handler's one library call fills 128 MiB, which takes far longer
// than the 1 ms limit on any machine, and the handler returns before the
// interrupt reads the clock again: the call fails as it returns, in that
// first frame.
TEST_F(CallEnd, ACallThatRanPastItsLimitFailsWhenItReturns) {
    mods.script_mod("filler", {{"main.luau", "vesk.on_frame(function() local s = string.rep('x', 2^27) end)\n"}});
    VeskLimits limits{};
    limits.size = sizeof limits;
    limits.call_limit_us = 1000;
    limits.tick_budget_us = 1000000;
    limits.memory_limit = uint64_t{512} << 20;
    load({"filler"}, &limits);
    vesk_tick(loader.get());
    std::string now = status();
    EXPECT_NE(now.find("\"state\": \"failed\""), std::string::npos) << now;
    EXPECT_NE(now.find("the script ran over its 1 ms limit (a loop that never ends?)"), std::string::npos) << now;
}

} // namespace
