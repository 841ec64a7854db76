// A mod's memory limit through the shared library: an allocation that cannot
// fit fails where it is made, where the script can catch it; garbage does not
// count; and nothing a script allocates between two interrupt points grows
// its state past twice its limit.
#include "mod_folder.hpp"
#include "mods_fixture.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* kBinding = R"json({
  "game": "toy",
  "hooks": [{"id": "player.jump", "signature": "i32(i32)"}]
})json";

class MemoryLimit : public test::ModsFixture {
  protected:
    MemoryLimit() : ModsFixture(kBinding) {}

    // Loads the one mod afresh (a loader of an earlier case goes first) with
    // the default memory limit (64 MiB) unless one is given and a call limit
    // that no busy machine reaches, ticks `frames` times and gives what the
    // mod logged meanwhile; the mod must still run.
    std::vector<std::string> logs_of_run(const std::string& id, const std::string& script, int frames,
                                         uint64_t memory_limit = 0, const std::string& manifest_extra = "") {
        loader.reset();
        mods.script_mod(id, {{"main.luau", script}}, manifest_extra);
        VeskLimits limits{};
        limits.size = sizeof limits;
        limits.call_limit_us = test::kOutOfTheWayCallLimitUs;
        limits.memory_limit = memory_limit;
        load({id}, &limits);
        for (int i = 0; i < frames; ++i) vesk_tick(loader.get());
        EXPECT_NE(status().find("\"state\": \"loaded\""), std::string::npos) << id << ": " << status();
        return host.messages_of(id);
    }

    // The same for a mod that takes player.jump and reaches its own handlers
    // of it through the game function, which answers its argument.
    std::vector<std::string> logs_of_run_with_jump(const std::string& id, const std::string& script, int frames,
                                                   uint64_t memory_limit = 0) {
        host.supported = {"player.jump"};
        host.game_function = [](uint32_t, const VeskValue* args, uint32_t) {
            return test::int_value(args[0].int_value);
        };
        return logs_of_run(id, script, frames, memory_limit, R"("hooks": ["player.jump"])");
    }
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// ---- larger than the limit allows ----

// Each call asks for more than the default 64 MiB limit leaves, in one
// allocation: it fails at once inside pcall, the state never held it, and
// the mod runs on.
TEST_F(MemoryLimit, AnAllocationThatCannotFitFailsWhereItIsMade) {
    struct Case {
        const char* name;
        const char* call; // pcall's arguments
    };
    const Case cases[] = {
        {"string", "string.rep, 'x', 100 * 1024 * 1024"},
        {"buffer", "buffer.create, 100 * 1024 * 1024"},
        {"table", "table.create, 6 * 1024 * 1024, true"}, // 96 MiB of array in one step
    };
    const std::string script = R"lua(
        local function try()
            local ok, err = pcall(CALL)
            return `{ok} {err} {gcinfo() < 8 * 1024}`
        end
        local at_load = try()
        vesk.on_frame(function() vesk.log(at_load, "/", try()) end)
    )lua";
    for (const Case& c : cases)
        EXPECT_EQ(logs_of_run(c.name, replace_all(script, "CALL", c.call), 2),
                  std::vector<std::string>(2, "false not enough memory true / false not enough memory true"))
            << c.name;
}

// The mod holds 48 of its 64 MiB, since its first run or since a frame
// before, and asks for 20 MiB more: the request fails where it is made,
// and the mod keeps its hold and goes on allocating what does fit.
TEST_F(MemoryLimit, AStateHoldingMostOfItsLimitIsRefusedWhatIsLeftOver) {
    struct Case {
        const char* name;
        const char* hold;      // an expression that makes 48 MiB to keep
        bool from_first_run;   // else the first frame makes it
        size_t answers;        // frames that ask, of three
    };
    const Case cases[] = {
        {"one-buffer-since-load", "buffer.create(48 * 1024 * 1024)", true, 3},
        {"one-buffer-since-a-frame", "buffer.create(48 * 1024 * 1024)", false, 2},
        {"many-strings-since-a-frame",
         "(function() local t = {} for i = 1, 48 do t[i] = string.rep('x', 1024 * 1024 - i) end "
         "return t end)()",
         false, 2},
    };
    const std::string script = R"lua(
        local hold = LOAD
        vesk.on_frame(function()
            if not hold then hold = HOLD return end
            local ok, err = pcall(buffer.create, 20 * 1024 * 1024)
            local fits = buffer.create(1024 * 1024)
            vesk.log(ok, err, buffer.len(fits), type(hold))
        end)
    )lua";
    for (const Case& c : cases) {
        std::string held = replace_all(script, "LOAD", c.from_first_run ? "HOLD" : "nil");
        std::string kind = std::string(c.hold).starts_with("buffer") ? "buffer" : "table";
        EXPECT_EQ(logs_of_run(c.name, replace_all(held, "HOLD", c.hold), 3),
                  std::vector<std::string>(c.answers, "false not enough memory 1048576 " + kind))
            << c.name;
    }
}

// What was reachable at the last collection counts as held until the next
// one: a mod that drops its 40 MiB and asks for as much again at once is
// refused, and the refusal has the end of the call collect, so the same
// request made at its next call fits; also when a collection inside the
// call, with a temporary still reachable, came in between.
TEST_F(MemoryLimit, AModThatDropsWhatItHeldGetsTheRoomBackByItsNextCall) {
    struct Case {
        const char* name;
        const char* after_refusal;
    };
    const Case cases[] = {
        {"at-once", ""},
        {"collected-inside-the-call",
         "local t = buffer.create(20 * 1024 * 1024) "
         "for i = 1, 2 do local garbage = buffer.create(8 * 1024 * 1024) end"},
    };
    const std::string script = R"lua(
        local cache = buffer.create(40 * 1024 * 1024)
        local frames = 0
        vesk.on_frame(function()
            frames += 1
            if frames == 1 then cache = nil end
            if not cache then
                local ok, made = pcall(buffer.create, 40 * 1024 * 1024)
                if ok then cache = made else AFTER end
            end
            vesk.log(cache and buffer.len(cache) or "none")
        end)
    )lua";
    for (const Case& c : cases)
        EXPECT_EQ(logs_of_run(c.name, replace_all(script, "AFTER", c.after_refusal), 3),
                  (std::vector<std::string>{"none", "41943040", "41943040"}))
            << c.name;
}

// The garbage of a loop runs the state past its limit while the call holds a
// 40 MiB temporary, so an interrupt point collects with it still reachable;
// once the call drops it, another 40 MiB may fit and is made.
TEST_F(MemoryLimit, ACollectionInsideACallDoesNotCountItsTemporariesAsHeld) {
    EXPECT_EQ(logs_of_run("temporary", R"lua(
        vesk.on_frame(function()
            local a = buffer.create(40 * 1024 * 1024)
            for i = 1, 10 do local garbage = buffer.create(16 * 1024 * 1024) end
            a = nil
            local b = buffer.create(40 * 1024 * 1024)
            vesk.log(buffer.len(b))
        end)
    )lua",
                          2),
              std::vector<std::string>(2, "41943040"));
}

// A handler of the mod's own hook point, reached through the mod's own game
// call, ends while the outer call still holds a 40 MiB temporary: what that
// end sees is not taken as what the mod holds, so once the outer call has
// dropped it, the next frame's 40 MiB fits.
TEST_F(MemoryLimit, ANestedCallDoesNotCountTheOuterCallsTemporariesAsHeld) {
    EXPECT_EQ(logs_of_run_with_jump("nested", R"lua(
        local jump = vesk.fn("player.jump")
        vesk.before("player.jump", function(n) end)
        vesk.on_frame(function()
            local temp = buffer.create(40 * 1024 * 1024)
            jump(1)
            vesk.log(buffer.len(temp))
        end)
    )lua",
                                    3),
              std::vector<std::string>(3, "41943040"));
}

// ---- beside memory built in the same call ----

// Under an 8 MiB limit the mod builds some 5 MiB and keeps it, then asks for
// 5 MiB more in the same call, before the state was ever collected beside
// what it built: the request fails where it is made, inside pcall, and the
// mod keeps what it built and runs on.
TEST_F(MemoryLimit, AnAllocationThatCannotFitBesideWhatTheCallBuiltFailsWhereItIsMade) {
    struct Case {
        const char* name;
        bool first_run; // else the first frame builds and asks
        const char* build;
        const char* ask; // pcall's arguments
        const char* size; // of what was built
    };
    const Case cases[] = {
        {"one-buffer-at-load", true, "buffer.create(5 * 1024 * 1024)", "buffer.create, 5 * 1024 * 1024",
         "buffer.len(kept)"},
        {"one-buffer-in-a-frame", false, "buffer.create(5 * 1024 * 1024)", "buffer.create, 5 * 1024 * 1024",
         "buffer.len(kept)"},
        {"a-loop-of-buffers", false,
         "(function() local t = {} for i = 1, 80 do t[i] = buffer.create(64 * 1024) end return t end)()",
         "buffer.create, 5 * 1024 * 1024", "#kept * 64 * 1024"},
        {"built-in-a-coroutine", false,
         "coroutine.wrap(function() local b = buffer.create(5 * 1024 * 1024) coroutine.yield(b) end)()",
         "buffer.create, 5 * 1024 * 1024", "buffer.len(kept)"},
        {"a-table-of-strings", false,
         "(function() local t = {} for i = 1, 5120 do t[i] = string.rep('x', 1020) .. string.format('%04d', "
         "i % 10000) end return t end)()",
         "string.rep, 'x', 5 * 1024 * 1024", "#kept * 1024"},
    };
    const std::string script = R"lua(
        local kept
        local answer = "none"
        local function build_and_ask()
            kept = BUILD
            local ok, err = pcall(ASK)
            answer = `{ok} {err}`
        end
        AT_LOAD
        vesk.on_frame(function()
            if not kept then build_and_ask() end
            vesk.log(answer, SIZE)
        end)
    )lua";
    for (const Case& c : cases) {
        std::string text = replace_all(script, "AT_LOAD", c.first_run ? "build_and_ask()" : "");
        text = replace_all(replace_all(replace_all(text, "BUILD", c.build), "ASK", c.ask), "SIZE", c.size);
        EXPECT_EQ(logs_of_run(c.name, text, 2, 8 * 1024 * 1024),
                  std::vector<std::string>(2, "false not enough memory 5242880"))
            << c.name;
    }
}

// The mod's own hook handler, reached through the mod's game call, builds
// 5 MiB and keeps it; the outer call then asks for 5 MiB more under an
// 8 MiB limit and is refused where it asks.
TEST_F(MemoryLimit, WhatANestedCallBuiltCountsInTheOuterCall) {
    EXPECT_EQ(logs_of_run_with_jump("nested-build", R"lua(
        local jump = vesk.fn("player.jump")
        local kept
        vesk.before("player.jump", function(n) kept = kept or buffer.create(5 * 1024 * 1024) end)
        vesk.on_frame(function()
            jump(1)
            local ok, err = pcall(buffer.create, 5 * 1024 * 1024)
            vesk.log(ok, err, buffer.len(kept))
        end)
    )lua",
                                    2, 8 * 1024 * 1024),
              std::vector<std::string>(2, "false not enough memory 5242880"));
}

// A refused request made again in the same call fits once the mod has
// dropped what stood in its way.
TEST_F(MemoryLimit, ARefusedRequestFitsInTheSameCallOnceWhatBlockedItIsDropped) {
    EXPECT_EQ(logs_of_run("retry", R"lua(
        vesk.on_frame(function()
            local kept = buffer.create(5 * 1024 * 1024)
            local refused = pcall(buffer.create, 5 * 1024 * 1024)
            kept = nil
            local ok, made = pcall(buffer.create, 5 * 1024 * 1024)
            vesk.log(refused, ok, ok and buffer.len(made))
        end)
    )lua",
                          2, 8 * 1024 * 1024),
              std::vector<std::string>(2, "false true 5242880"));
}

// ---- garbage ----

// Three 30 MiB values made and dropped in turn, under a 64 MiB limit: in
// straight-line code at load, in a loop of the frame handler and in a loop
// inside a coroutine.
TEST_F(MemoryLimit, GarbageDoesNotCount) {
    struct Case {
        const char* name;
        const char* make; // about 30 MiB
        const char* size; // of `b`
    };
    const Case cases[] = {
        {"buffers", "buffer.create(30 * 1024 * 1024)", "buffer.len(b)"},
        {"strings", "string.rep('x', 30 * 1024 * 1024)", "#b"},
        {"tables", "table.create(30 * 1024 * 1024 / 16, true)", "#b"},
    };
    const std::string script = R"lua(
        local b = MAKE
        b = MAKE
        b = MAKE
        vesk.on_frame(function()
            for i = 1, 3 do b = MAKE end
            vesk.log("loop", SIZE)
            coroutine.wrap(function()
                for i = 1, 3 do b = MAKE end
            end)()
            vesk.log("coroutine", SIZE)
        end)
    )lua";
    for (const Case& c : cases) {
        std::string size = c.make[0] == 't' ? "1966080" : "31457280";
        EXPECT_EQ(logs_of_run(c.name, replace_all(replace_all(script, "MAKE", c.make), "SIZE", c.size), 2),
                  (std::vector<std::string>{"loop " + size, "coroutine " + size, "loop " + size,
                                            "coroutine " + size}))
            << c.name;
    }
}

// Six buffers made and dropped in turn in one call, under an 8 MiB limit:
// the collections that the call's growth brings about inside it do not take
// the one it has dropped as held.
TEST_F(MemoryLimit, GarbageMadeInTheSameCallDoesNotCountUnderASmallLimit) {
    struct Case {
        const char* name;
        const char* body; // counts in `made`
    };
    const std::string straight = [] {
        std::string body = "local b = buffer.create(3 * 1024 * 1024) made += 1\n";
        for (int i = 0; i < 5; ++i) body += "b = buffer.create(3 * 1024 * 1024) made += 1\n";
        return body;
    }();
    const Case cases[] = {
        {"straight-line", straight.c_str()},
        {"loop", "for i = 1, 6 do local b = buffer.create(3 * 1024 * 1024) made += 1 end"},
        // At each turn of the loop its local still holds the buffer dropped
        // the turn before: counted there, it would leave no room for the next.
        {"loop-beside-a-held-buffer",
         "local a = buffer.create(4 * 1024 * 1024) "
         "for i = 1, 6 do local b = buffer.create(2 * 1024 * 1024) made += 1 end"},
    };
    const std::string script = R"lua(
        local function make_six()
            local made = 0
            BODY
            return made
        end
        local at_load = make_six()
        vesk.on_frame(function() vesk.log(at_load, make_six()) end)
    )lua";
    for (const Case& c : cases)
        EXPECT_EQ(logs_of_run(c.name, replace_all(script, "BODY", c.body), 2, 8 * 1024 * 1024),
                  std::vector<std::string>(2, "6 6"))
            << c.name;
}

// ---- between interrupt points ----

// Straight-line code makes no interrupt point between its allocations, and
// each 2 MiB text may fit an 8 MiB state once garbage is collected; together
// they do not. The allocator stops them before the state holds twice its
// limit; the error is caught where it is raised, and the next frame starts
// from a state that fits again.
TEST_F(MemoryLimit, BetweenInterruptPointsAStateHoldsAtMostTwiceItsLimit) {
    std::string body;
    for (int i = 1; i <= 12; ++i)
        body += "local t" + std::to_string(i) + " = x .. x .. '" + std::to_string(i) + "' made = " +
                std::to_string(i) + "\n";
    std::string script = R"lua(
        local x = string.rep("x", 1024 * 1024)
        local made = 0
        vesk.on_frame(function()
            made = 0
            local ok, err = pcall(function()
)lua" + body + R"lua(
            end)
            vesk.log(ok, err, made < 8)
        end)
    )lua";
    EXPECT_EQ(logs_of_run("concat", script, 2, 8 * 1024 * 1024),
              std::vector<std::string>(2, "false not enough memory true"));
}

} // namespace
