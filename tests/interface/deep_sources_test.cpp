// A mod's sources nested as deep as Luau's parser and compiler go, through
// the shared library: compiling them never takes the stack of the code that
// asked, so no source overflows it, on a thread with little more than a
// port must give, at every level of a recursion that runs to the nesting
// floor, on the thread's stack and on the least fiber, and beneath a
// script's own deepest nesting. A source Luau refuses fails its mod's load,
// or the require that asked for it, with the parser's text, and the others
// run on.
#include "nesting_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test::run_on_stack;

namespace {

using namespace nesting;

std::string repeated(const std::string& part, int times) {
    std::string out;
    out.reserve(part.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

// The parser's refusal of a source nested past Luau's recursion limit.
const std::string kTooDeep = "Exceeded allowed recursion depth; simplify your";

// The compiler's refusal of an expression that needs more than a function's
// 255 registers, as 990 nested calls do, after recursing as deep as they go.
const std::string kOutOfRegisters = "Out of registers when trying to allocate";

// A thread a little larger than the room a port must give where it calls
// in: 700 KiB optimised, against the 656 KiB.
constexpr size_t kThreadAboveTheEntryRoom = (kModCodeEntryKiB + 44 * kStackScale) * 1024;

// The ways a source nests, each `depth` levels deep, inside a function the
// chunk never calls: only the compile is at stake.
struct Shape {
    const char* name;
    std::string (*body)(int depth);
};

const Shape kShapes[] = {
    {"calls", [](int n) { return "return " + repeated("tostring(", n) + "1" + repeated(")", n); }},
    {"interpolations", [](int n) { return "return " + repeated("`{", n) + "1" + repeated("}`", n); }},
    {"closures",
     [](int n) { return "return " + repeated("function() return ", n) + "1" + repeated(" end", n); }},
    {"tables", [](int n) { return "return " + repeated("{", n) + repeated("}", n); }},
    {"parentheses", [](int n) { return "return " + repeated("(", n) + "1" + repeated(")", n); }},
    {"sums", [](int n) { return "local a = 1 return a" + repeated(" + a", n); }},
    {"concatenations", [](int n) { return "local a = 'a' return a" + repeated(" .. a", n); }},
    {"fields", [](int n) { return "local a = {} return a" + repeated(".b", n); }},
    {"method calls", [](int n) { return "local a = {} return a" + repeated(":f()", n); }},
    {"calls of calls", [](int n) { return "local f return f" + repeated("()", n); }},
    {"indexes", [](int n) { return "local a = {} return a" + repeated("[a", n) + repeated("]", n); }},
    {"nots", [](int n) { return "return " + repeated("not ", n) + "true"; }},
    {"negations", [](int n) { return "return " + repeated("- ", n) + "1"; }},
    {"if expressions", [](int n) { return "return " + repeated("if true then 1 else ", n) + "2"; }},
    {"table types", [](int n) { return "local x: " + repeated("{", n) + "number" + repeated("}", n) + " = nil"; }},
    {"generic types", [](int n) { return "local x: " + repeated("T< ", n) + "number" + repeated(" >", n) + " = nil"; }},
    {"function types", [](int n) { return "local x: " + repeated("() -> ", n) + "number = nil"; }},
    {"elseif chains", [](int n) { return "if false then " + repeated("elseif false then ", n) + "end"; }},
    {"blocks", [](int n) { return repeated("do ", n) + repeated("end ", n); }},
    {"ifs", [](int n) { return repeated("if true then ", n) + repeated("end ", n); }},
    {"loops", [](int n) { return repeated("while true do ", n) + repeated("end ", n); }},
};

std::string never_called(const std::string& body) {
    return "local function never()\n" + body + "\nend\n";
}

// Every shape just inside Luau's recursion limit, where the compile recurses
// deepest, and far past it, on a thread with little more room than a port
// must give: each mod loads or fails with the parser's refusal, and a mod
// loaded after them all runs.
TEST_F(Nesting, EveryShapeOfDeepSourceLoadsOrIsRefusedOnASmallThread) {
    std::vector<std::string> ids;
    for (const Shape& shape : kShapes) {
        for (int depth : {990, 100000}) {
            ids.push_back("shape-" + std::to_string(&shape - kShapes) + "-" + std::to_string(depth));
            mods.script_mod(ids.back(), {{"main.luau", never_called(shape.body(depth))}});
        }
    }
    mods.script_mod("after", {{"main.luau", "vesk.log('ran')"}});
    ids.push_back("after");
    run_on_stack(kThreadAboveTheEntryRoom, [&] { load(ids); });
    for (const Shape& shape : kShapes) {
        for (int depth : {990, 100000}) {
            std::string id = "shape-" + std::to_string(&shape - kShapes) + "-" + std::to_string(depth);
            std::string verdict = outcome(id);
            SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(depth) + ": " + verdict);
            if (depth > 1000) {
                EXPECT_EQ(verdict.rfind("failed: script main.luau: ", 0), 0u);
                EXPECT_NE(verdict.find(kTooDeep), std::string::npos);
            } else if (verdict.rfind("loaded ", 0) != 0) {
                EXPECT_TRUE(verdict.find(kTooDeep) != std::string::npos ||
                            verdict.find(kOutOfRegisters) != std::string::npos);
            }
        }
    }
    EXPECT_EQ(logged_by("after"), std::vector<std::string>{"ran"});
}

// 990 nested parentheses compile and run in the first run; 1100 interpolations,
// the costliest shape to refuse, fail the mod's load. From require, on the
// same small thread, both in the first run and in a hook handler, the
// refusal is an error pcall catches, and the module that compiles loads.
TEST_F(Nesting, RequireOfADeepModuleOnASmallThreadIsAnErrorPcallCatches) {
    const std::string fine = repeated("(", 990) + "1" + repeated(")", 990);
    const std::string refused = repeated("`{", 1100) + "1" + repeated("}`", 1100);
    mods.script_mod("runs-deep", {{"main.luau", "vesk.log(" + fine + ")"}});
    mods.script_mod("too-deep", {{"main.luau", "vesk.log(" + refused + ")"}});
    const char* requiring = R"lua(
        local function try()
            local ok, err = pcall(require, "./deeper")
            vesk.log(ok, string.find(err, "Exceeded allowed recursion depth; simplify your expression", 1, true) ~= nil)
            vesk.log(require("./deep"))
        end
        try()
        vesk.hook("player.jump", function(original, n) try() return original(n) end)
    )lua";
    mods.script_mod("requiring", {{"main.luau", requiring}}, R"("hooks": ["player.jump"])",
                    {{"deep.luau", "return " + fine}, {"deeper.luau", "return " + refused}});
    run_on_stack(kThreadAboveTheEntryRoom, [&] {
        load({"runs-deep", "too-deep", "requiring"});
        dispatch_jump(0);
    });
    EXPECT_EQ(logged_by("runs-deep"), std::vector<std::string>{"1"});
    EXPECT_EQ(outcome("too-deep"),
              "failed: script main.luau: main.luau:1: Exceeded allowed recursion depth; simplify your expression "
              "to make the code compile");
    EXPECT_EQ(outcome("requiring").rfind("loaded ", 0), 0u) << outcome("requiring");
    EXPECT_EQ(logged_by("requiring"), (std::vector<std::string>{"false true", "1", "false true", "1"}));
}

// The game reaches its own hooked call again through a handler that calls
// original once, until the handler is passed over at the nesting floor. At
// every level the handler requires a module Luau refuses (so nothing is
// cached and every level compiles it again); on the places named, it first
// nests as deep as a script can by itself (string.gsub whose replacement
// table's __index calls gsub again) and requires at the bottom of that.
struct FloorCase {
    const char* name;
    const Place& place;
    bool under_gsub;
};

const Place kThreadAboveEntry{"a thread a little above the entry room", kThreadAboveTheEntryRoom};

const FloorCase kFloorCases[] = {
    {"on the main thread", kMainThread, false},
    {"on the least fiber", kSmallFiber, false},
    {"under gsub's nesting on a small thread", kThreadAboveEntry, true},
    {"under gsub's nesting on the least fiber", kSmallFiber, true},
};

TEST_F(Nesting, RequireAtEveryLevelOfARecursionToTheFloorIsRefusedEachTime) {
    const std::string refused = "return " + repeated("`{", 1100) + "1" + repeated("}`", 1100);
    for (const FloorCase& c : kFloorCases) {
        SCOPED_TRACE(c.name);
        std::string id = "floor-" + std::to_string(&c - kFloorCases);
        std::string script = R"lua(
            local runs, refused, pending = 0, 0, false
            local function require_deep()
                local ok, err = pcall(require, "./deep")
                if not ok and string.find(err, "Exceeded allowed recursion depth", 1, true) then
                    refused += 1
                    pending = false
                end
            end
            local repl
            repl = setmetatable({}, {__index = function(t)
                -- The innermost gsub fails at Luau's limit; the deepest
                -- level from which require can be called at all does so.
                if not pcall(string.gsub, "a", "a", t) then pending = true end
                if pending then require_deep() end
                return ""
            end})
            vesk.hook("player.jump", function(original, n)
                runs += 1
                if )lua" + std::string(c.under_gsub ? "true" : "false") +
                             R"lua( then string.gsub("a", "a", repl) else require_deep() end
                return original(n + 1)
            end)
            vesk.on("mode", function() vesk.log("ran", runs) vesk.log("refused", refused) end)
        )lua";
        mods.script_mod(id, {{"main.luau", script}}, R"("hooks": ["player.jump"])", {{"deep.luau", refused}});
        // The game recurses while the handler ran at the level above (it
        // passed the value on plus one), and stops once it was passed over.
        int64_t next = 1;
        host.game_function = [&](uint32_t, const VeskValue* args, uint32_t) {
            if (args[0].int_value == next) {
                ++next;
                VeskValue argument = args[0], result{};
                vesk_dispatch(loader.get(), 0, &argument, 1, &result);
            }
            return int_value(0);
        };
        play_on(c.place, [&] {
            load({id});
            dispatch_jump(0);
            ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "play"), VESK_OK);
            loader.reset();
        });
        int runs = runs_of(id);
        EXPECT_GT(runs, c.place.stack || c.place.fiber ? 10 : 100);
        EXPECT_EQ(remarks_of(id), (std::vector<std::string>{kPassedOver, "refused " + std::to_string(runs)}));
    }
}

} // namespace
