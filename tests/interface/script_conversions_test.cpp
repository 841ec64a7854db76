// Script values that become the runtime's own data (saved values, log and
// print texts) through the shared library, in the shapes a hostile mod gives
// them: tables that hold one table many times, lists of millions, nesting at
// the depth limit, many arguments holding one large text. Each conversion
// stops where its result stops fitting, with the exact error, and the
// process does not grow by more than that result: measured by the process's
// peak memory, not by a clock.
#include "mod_folder.hpp"
#include "mods_fixture.hpp"
#include "peak_memory.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* kBinding = R"json({"game": "toy", "hooks": []})json";

// Far more than any of these conversions may take, far less than what the
// same values cost when they were built whole.
constexpr size_t kMostGrowth = 16 * 1024 * 1024 * test::kMemoryScale;

const std::string kOverLimit = "the mod's saved data would be over 64 KB";
const std::string kTooDeep = "too deep (more than 32 levels of tables; a table that holds itself?)";

// A mod whose "mode" event runs the numbered snippet under pcall and warns
// "ok: <result>" or "error: <message>"; what the snippets print is logged at
// level 0 as usual.
std::string snippets_script(const std::vector<std::string>& snippets) {
    std::string script = "local cases = {\n";
    for (const auto& snippet : snippets) script += "function()\n" + snippet + "\nend,\n";
    script += R"lua(}
vesk.on("mode", function(which)
    local ok, result = pcall(cases[tonumber(which)])
    vesk.warn(if ok then "ok: " .. tostring(result) else "error: " .. tostring(result))
end)
)lua";
    return script;
}

struct Case {
    std::string snippet;
    std::string result;
};

class ScriptConversions : public test::ModsFixture {
  protected:
    ScriptConversions() : ModsFixture(kBinding) {}

    // Loads one mod "m" running the snippets, with the given memory limit
    // (0: the default 64 MiB) and a call limit no case comes near.
    void start(const std::vector<Case>& cases, uint64_t memory_limit = 0) {
        std::vector<std::string> snippets;
        for (const auto& c : cases) snippets.push_back(c.snippet);
        start(snippets, memory_limit);
    }
    void start(const std::vector<std::string>& snippets, uint64_t memory_limit = 0) {
        mods.script_mod("m", {{"main.luau", snippets_script(snippets)}});
        VeskLimits limits{};
        limits.size = sizeof limits;
        limits.call_limit_us = test::kOutOfTheWayCallLimitUs;
        limits.memory_limit = memory_limit;
        load({"m"}, &limits);
    }

    struct Outcome {
        std::string result;             // what the snippet's pcall gave
        std::vector<std::string> lines; // what it logged at level 0
        size_t growth = 0;              // the process's peak memory growth while it ran
    };

    Outcome run(size_t which) {
        host.logs.clear();
        test::PeakMemoryGrowth peak;
        EXPECT_TRUE(peak.available()) << "the peak memory of the process cannot be measured";
        EXPECT_EQ(vesk_event(loader.get(), "mode", 0, std::to_string(which).c_str()), VESK_OK)
            << vesk_last_error();
        Outcome outcome;
        outcome.growth = peak.bytes();
        for (const auto& line : host.logs) {
            if (line.source != "m") continue;
            if (line.level == VESK_LOG_WARNING)
                outcome.result = line.message;
            else
                outcome.lines.push_back(line.message);
        }
        return outcome;
    }

    // Runs every case in turn: its result, and no more growth than it may take.
    void check(const std::vector<Case>& cases) {
        for (size_t i = 0; i < cases.size(); ++i) {
            auto outcome = run(i + 1);
            EXPECT_EQ(outcome.result, cases[i].result) << cases[i].snippet;
            EXPECT_LT(outcome.growth, kMostGrowth) << cases[i].snippet;
        }
    }
};

// ---- per-save values ----

// Under a 4 MiB mod limit, as in the field report: a table that holds the
// same table twice, 22 levels deep, stands for 20 MB of JSON; 40 levels deep
// it passes the depth limit on its first path down.
TEST_F(ScriptConversions, TablesHeldManyTimesFailAtOnce) {
    const std::vector<Case> cases = {
        {"local t = {} for i = 1, 22 do t = {t, t} end vesk.save.set('k', t)",
         "error: vesk.save.set(k): " + kOverLimit},
        {"local t = {} for i = 1, 40 do t = {t, t} end vesk.save.set('k', t)",
         "error: vesk.save.set(k): " + kTooDeep},
        {"local t = {'leaf'} for i = 1, 22 do t = {a = t, b = t} end vesk.save.set('k', t)",
         "error: vesk.save.set(k): " + kOverLimit},
        // A shared table with a hundred thousand empty slots is walked once.
        {"local s = table.create(100000, 0) for i = 1, 100000 do s[i] = nil end s[1] = 1 "
         "local t = s for i = 1, 22 do t = {t, t} end vesk.save.set('k', t)",
         "error: vesk.save.set(k): " + kOverLimit},
        // Shared tables that fit are written in each place.
        {"local t = {1} for i = 1, 8 do t = {t, t} end vesk.save.set('k', t) "
         "local got = vesk.save.get('k') return #got .. ' ' .. got[2][2][2][2][2][2][2][2][1]",
         "ok: 2 1"},
        {"return #vesk.save.keys()", "ok: 1"},
    };
    start(cases, 4 * 1024 * 1024);
    check(cases);
}

// What counts is what the slot file would hold: for each key, its bytes, the
// value's compact JSON and 4, at most 65536 in all. A list of n one-digit numbers is 2n + 1 bytes.
TEST_F(ScriptConversions, SavedValuesFitUpToTheLastByte) {
    const std::vector<Case> cases = {
        // 1 + 65531 + 4 = 65536 fits; one element more is two bytes over.
        {"vesk.save.set('k', table.create(32765, 7)) return #vesk.save.get('k')", "ok: 32765"},
        {"vesk.save.set('k', table.create(32766, 7))", "error: vesk.save.set(k): " + kOverLimit},
        {"return #vesk.save.get('k')", "ok: 32765"},
        // The key's own old value makes room; the others' values do not.
        {"vesk.save.set('k', table.create(32765, 8)) return vesk.save.get('k')[1]", "ok: 8"},
        {"vesk.save.set('k', nil) vesk.save.set('a', 1) "
         "vesk.save.set('k', table.create(32762, 7)) return #vesk.save.get('k')",
         "ok: 32762"},
        {"vesk.save.set('k', table.create(32763, 7))", "error: vesk.save.set(k): " + kOverLimit},
        // Records count their keys: {"x":"..."} is 8 bytes more than the text.
        {"vesk.save.clear() vesk.save.set('k', {x = string.rep('r', 65523)}) return #vesk.save.get('k').x",
         "ok: 65523"},
        {"vesk.save.clear() vesk.save.set('k', {x = string.rep('r', 65524)})",
         "error: vesk.save.set(k): " + kOverLimit},
        // Escapes count as written: a newline is two bytes.
        {"vesk.save.clear() vesk.save.set('k', string.rep('\\n', 32764)) return #vesk.save.get('k')",
         "ok: 32764"},
        {"vesk.save.clear() vesk.save.set('k', string.rep('\\n', 32765))",
         "error: vesk.save.set(k): " + kOverLimit},
        // Nesting up to the depth limit is kept, one level more is refused.
        {"vesk.save.clear() local t = 5 for i = 1, 32 do t = {t} end vesk.save.set('d', t) "
         "local got = vesk.save.get('d') for i = 1, 32 do got = got[1] end return got",
         "ok: 5"},
        {"local t = 5 for i = 1, 33 do t = {t} end vesk.save.set('d', t)",
         "error: vesk.save.set(d): " + kTooDeep},
        // A refusal met before the bound is passed is the value's own; a
        // value past the bound is too large whatever lies further in it.
        {"vesk.save.set('v', {0/0, string.rep('x', 70000)})",
         "error: vesk.save.set(v): a number that is not finite"},
        {"vesk.save.set('v', {string.rep('x', 70000), 0/0})", "error: vesk.save.set(v): " + kOverLimit},
        {"vesk.save.set('v', string.rep('\\255', 1000000))", "error: vesk.save.set(v): " + kOverLimit},
        {"vesk.save.set(string.rep('K', 70000), 1)",
         "error: vesk.save.set(" + std::string(200, 'K') + "\u2026): " + kOverLimit},
        // A removal is never refused.
        {"vesk.save.set('d', nil) return #vesk.save.keys()", "ok: 0"},
    };
    start(cases);
    check(cases);
}

// Three million numbers fit the default 64 MiB limit as a list; saving them
// stops after the first 64 KB of JSON, every time the mod tries.
TEST_F(ScriptConversions, AListOfMillionsIsRefusedAfterItsFirstSixtyFourKilobytes) {
    start({"big = table.create(3000000, 1.5) return #big", "vesk.save.set('k', big)",
           "vesk.save.set('k', {n = big})"});
    ASSERT_EQ(run(1).result, "ok: 3000000");
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (size_t which : {2, 3}) {
            auto outcome = run(which);
            EXPECT_EQ(outcome.result, "error: vesk.save.set(k): " + kOverLimit);
            EXPECT_LT(outcome.growth, kMostGrowth);
        }
    }
}

// ---- log and print texts ----

// Many arguments holding one large text, directly or through __tostring,
// would make a text of 200 MB: it is made in the mod's memory, so it fails
// there with the memory error a pcall catches, and nothing is logged. A text
// the mod can hold is logged whole.
TEST_F(ScriptConversions, LogTextsAreMadeInTheModsOwnMemory) {
    const std::string two_hundred_megabytes =
        "local s = string.rep('x', 1048576) local args = table.create(200, s) ";
    const std::string tostring_of_a_megabyte =
        "local s = string.rep('y', 1048576) "
        "local args = table.create(200, setmetatable({}, {__tostring = function() return s end})) ";
    auto caught = [](const char* function) {
        return std::string("return select(2, pcall(") + function + ", table.unpack(args)))";
    };
    const std::vector<Case> cases = {
        {two_hundred_megabytes + caught("print"), "ok: not enough memory"},
        {two_hundred_megabytes + caught("vesk.log"), "ok: not enough memory"},
        {two_hundred_megabytes + caught("vesk.warn"), "ok: not enough memory"},
        {tostring_of_a_megabyte + caught("print"), "ok: not enough memory"},
        {"local s = string.rep('z', 100000) print(s, 1, nil, true, s) return 'printed'", "ok: printed"},
        {"local s = string.rep('\\255', 100000) vesk.log(s) return 'logged'", "ok: logged"},
    };
    start(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        auto outcome = run(i + 1);
        EXPECT_EQ(outcome.result, cases[i].result) << cases[i].snippet;
        EXPECT_LT(outcome.growth, kMostGrowth) << cases[i].snippet;
        if (i < 4) {
            EXPECT_TRUE(outcome.lines.empty()) << cases[i].snippet;
        }
    }
    std::string z(100000, 'z');
    EXPECT_EQ(run(5).lines, std::vector<std::string>{z + " 1 nil true " + z});
    std::string replaced;
    for (int i = 0; i < 100000; ++i) replaced += "\xEF\xBF\xBD";
    EXPECT_EQ(run(6).lines, std::vector<std::string>{replaced});
}

} // namespace
