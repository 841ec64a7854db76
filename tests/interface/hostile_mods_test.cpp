// What a hostile mod tries through the shared library: error values whose
// text never comes or never ends, loops around host calls, chains longer
// than any native stack, a state at its memory limit receiving large
// arguments, host faults in the middle of a dispatch, and memory bombs.
// In every case the game goes on, the mod is stopped with its reason and the
// other mods keep running.
#include "mod_folder.hpp"
#include "mods_fixture.hpp"
#include "peak_memory.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <new>
#include <string>
#include <vector>

using test::int_value;
using test::Loader;
using test::ModsFolder;
using test::plugins_json;
using test::TestHost;
using test::kStackScale;
using test::run_on_stack;

namespace {

const char* kBinding = R"json({
  "game": "toy",
  "hooks": [
    {"id": "player.jump", "name": "Player_Jump", "signature": "i32(i32)"},
    {"id": "game.tick", "signature": "void()"}
  ]
})json";

enum Hook : uint32_t { kJump, kTick };

class HostileMods : public test::ModsFixture {
  protected:
    HostileMods() : ModsFixture(kBinding) {}

    static VeskLimits limits_with(uint32_t call_limit_us, uint64_t memory_limit = 0) {
        VeskLimits limits{};
        limits.size = sizeof limits;
        limits.call_limit_us = call_limit_us;
        limits.memory_limit = memory_limit;
        return limits;
    }

    int32_t dispatch_jump(int64_t value) {
        VeskValue argument = int_value(value);
        VeskValue result{};
        EXPECT_EQ(vesk_dispatch(loader.get(), kJump, &argument, 1, &result), VESK_OK) << vesk_last_error();
        return static_cast<int32_t>(result.int_value);
    }

    bool stopped_with(const std::string& reason) {
        return status().find("\"reason\": \"stopped while the game ran: " + reason + "\"") != std::string::npos;
    }
};

// A mod that stays well-behaved, to show the others go on.
void witness_mod(ModsFolder& mods) {
    mods.script_mod("witness", {{"main.luau", R"lua(
        local ticks = 0
        vesk.on_frame(function() ticks += 1 end)
        vesk.on("mode", function(now) vesk.log("witness got", #now, "after", ticks, "ticks") end)
    )lua"}});
}

// ---- error values ----

TEST_F(HostileMods, AnErrorValuesTextIsTakenUnderTheTimeLimit) {
    struct Case {
        const char* name;
        const char* tostring; // the error value's __tostring
        const char* text;     // what the reason says of it
    };
    const Case cases[] = {
        {"never-ends", "function() while true do end end", "(a table without a text form)"},
        {"raises", "function() error('no text') end", "(a table without a text form)"},
        {"not-a-text", "function() return {} end", "(a table without a text form)"},
        {"too-big", "function() local s = 'x' while true do s = s .. s end end", "(a table without a text form)"},
        {"kind", "function() return 'a kind error' end", "a kind error"},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        mods.script_mod(c.name, {{"main.luau", std::string("local value = setmetatable({}, {__tostring = ") +
                                                   c.tostring + "})\n" +
                                                   "vesk.on_frame(function() error(value) end)\n"}});
        ids.push_back(c.name);
    }
    witness_mod(mods);
    ids.push_back("witness");
    VeskLimits limits = limits_with(test::kLoadProofCallLimitUs, 8 * 1024 * 1024);
    load(ids, &limits);

    vesk_tick(loader.get());
    vesk_tick(loader.get());
    ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "play"), VESK_OK);
    for (const Case& c : cases) {
        std::string reason = std::string("on_frame: runtime error: ") + c.text;
        EXPECT_TRUE(stopped_with(reason)) << c.name << ": " << status();
        EXPECT_EQ(host.messages_of(c.name), std::vector<std::string>{"failed: stopped while the game ran: " + reason})
            << c.name;
    }
    EXPECT_EQ(host.messages_of("witness"), std::vector<std::string>{"witness got 4 after 2 ticks"});
}

TEST_F(HostileMods, AHookHandlersErrorTextIsBoundedAndTheGameStillRuns) {
    mods.script_mod("breaker", {{"main.luau", R"lua(
        local value = setmetatable({}, {__tostring = function() while true do end end})
        vesk.hook("player.jump", function(original, height) error(value) end)
    )lua"}},
                    R"("hooks": ["player.jump"])");
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return int_value(args[0].int_value + 1); };
    VeskLimits limits = limits_with(100000);
    load({"breaker"}, &limits);
    EXPECT_EQ(dispatch_jump(41), 42); // the handler failed before original: the game's function runs
    EXPECT_TRUE(stopped_with("hook Player_Jump: runtime error: (a table without a text form)")) << status();
    EXPECT_EQ(dispatch_jump(1), 2);
}

// A mod's error text becomes its failure reason, which the log, the status
// and the status file keep: past 16 KiB it is cut, and the whole text is
// copied nowhere on the way (measured by the process's peak memory).
TEST_F(HostileMods, AHugeErrorTextIsCutInTheReasonEverywhereItIsKept) {
    test::TempDir folder;
    const std::string status_path = (folder.path() / "status.json").string();
    mods.script_mod("shouter", {{"main.luau", R"lua(
        local text = string.rep("e", 60 * 2^20)
        vesk.on_frame(function() error(text, 0) end)
    )lua"}});
    VeskLimits limits = limits_with(test::kOutOfTheWayCallLimitUs, 256 * 1024 * 1024);
    limits.status_path = status_path.c_str();
    load({"shouter"}, &limits);

    test::PeakMemoryGrowth peak;
    vesk_tick(loader.get());
    size_t growth = peak.bytes();

    const std::string start = "stopped while the game ran: on_frame: runtime error: ";
    const std::string reason = start + std::string(16 * 1024 - start.size(), 'e') + "\u2026";
    EXPECT_EQ(host.messages_of("shouter"), std::vector<std::string>{"failed: " + reason});
    EXPECT_EQ(nlohmann::json::parse(status())["mods"][0]["reason"], reason);
    EXPECT_EQ(nlohmann::json::parse(test::read_file(status_path))["mods"][0]["reason"], reason);
    EXPECT_LT(growth, 16 * 1024 * 1024 * test::kMemoryScale);
}

// ---- loops around the host ----

// The host's time is not the mod's, but the loop's own is: each turn here
// runs a microsecond of script between two ray tests, ten million turns in
// all, so the call passes its limit whatever the machine's speed.
TEST_F(HostileMods, ALoopAroundHostCallsIsStoppedAtTheCallLimit) {
    mods.script_mod("looper", {{"main.luau", R"lua(
        vesk.on_frame(function()
            for i = 1, 10000000 do
                local a, b, c = i * 2, i * 3, i * 5
                vesk.raycast(a, b, c, 1, 1, 1)
            end
            vesk.log("the loop ended")
        end)
    )lua"}});
    host.host.raycast = [](void*, const float*, const float*, void*) -> int32_t { return 0; };
    VeskLimits limits = limits_with(0);
    load({"looper"}, &limits);
    vesk_tick(loader.get());
    EXPECT_EQ(host.messages_of("looper"),
              std::vector<std::string>{"failed: stopped while the game ran: on_frame: runtime error: the "
                                       "script ran over its 50 ms limit (a loop that never ends?)"});
}

// ---- chains longer than a native stack ----

struct ChainCase {
    const char* name;
    std::vector<std::string> scripts; // one mod each
    int64_t expected;                 // the dispatch's result for the argument 1
    const char* log;                  // logged by the first mod's "mode" handler
};

class LongChains : public HostileMods, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(LongChains, WalkOnASmallStack) {
    const ChainCase& c = GetParam();
    std::vector<std::string> ids;
    for (size_t i = 0; i < c.scripts.size(); ++i) {
        std::string id = "chain-" + std::to_string(i);
        mods.script_mod(id, {{"main.luau", c.scripts[i]}}, R"("hooks": ["player.jump"])");
        ids.push_back(id);
    }
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return int_value(args[0].int_value * 10); };
    VeskLimits limits = limits_with(test::kOutOfTheWayCallLimitUs);
    run_on_stack(kStackScale * 1024 * 1024, [&] {
        load(ids, &limits);
        EXPECT_EQ(dispatch_jump(1), c.expected);
        ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "play"), VESK_OK);
        loader.reset(); // on this thread: a loader is used from one thread
    });
    EXPECT_EQ(host.messages_of("chain-0"), std::vector<std::string>{c.log});
    EXPECT_EQ(host.original_calls.size(), 1u);
}

const char* kCountOnMode = R"lua(
    vesk.on("mode", function() vesk.log(table.concat(seen, ",", 1, math.min(#seen, 3)), #seen) end)
)lua";

INSTANTIATE_TEST_SUITE_P(
    HostileMods, LongChains,
    ::testing::Values(
        // After handlers run innermost first, each once everything below it ran.
        ChainCase{"afters",
                  {std::string(R"lua(
                      seen = {}
                      for i = 1, 200000 do
                          vesk.after("player.jump", function() table.insert(seen, i) end)
                      end
                  )lua") + kCountOnMode},
                  10,
                  "1,2,3 200000"},
        ChainCase{"befores and afters",
                  {std::string(R"lua(
                      seen = {}
                      for i = 1, 100000 do
                          vesk.before("player.jump", function() table.insert(seen, -i) end)
                          vesk.after("player.jump", function() table.insert(seen, i) end)
                      end
                  )lua") + kCountOnMode},
                  10,
                  "-100000,-99999,-99998 200000"},
        // A replacing handler in the middle settles the result: the afters
        // below it run inside its original, those above it once it returns.
        ChainCase{"a replacement among afters",
                  {std::string(R"lua(
                      seen = {}
                      for i = 1, 50000 do
                          vesk.after("player.jump", function() table.insert(seen, i) end)
                      end
                      vesk.hook("player.jump", function(original, n) return original(n + 1) + 1 end)
                      for i = 50001, 100000 do
                          vesk.after("player.jump", function() table.insert(seen, i) end)
                      end
                  )lua") + kCountOnMode},
                  21,
                  "1,2,3 100000"},
        // Replacing handlers that fail before calling original pass the call on.
        ChainCase{"failing replacements",
                  {std::string(R"lua(
                      seen = {}
                      vesk.after("player.jump", function() table.insert(seen, "after") end)
                  )lua") + kCountOnMode,
                   R"lua(
                      for i = 1, 100000 do
                          vesk.hook("player.jump", function() error("no") end)
                      end
                  )lua"},
                  10,
                  "after 1"}),
    [](const ::testing::TestParamInfo<ChainCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// Every replacing handler calls original, a thousand of them in each mod's
// state: the walk nests as deep as the stack allows and no further, and
// since none of them did more than call original, none is stopped.
TEST_F(HostileMods, ReplacementsCallingOriginalNestWithinABound) {
    std::vector<std::string> ids;
    for (int m = 0; m < 20; ++m) {
        std::string id = "nest-" + std::to_string(m);
        mods.script_mod(id, {{"main.luau", R"lua(
            for i = 1, 1000 do
                vesk.hook("player.jump", function(original, n) return original(n) end)
            end
        )lua"}},
                        R"("hooks": ["player.jump"])");
        ids.push_back(id);
    }
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return int_value(args[0].int_value * 10); };
    VeskLimits limits = limits_with(test::kOutOfTheWayCallLimitUs);
    run_on_stack(kStackScale * 1024 * 1024, [&] {
        load(ids, &limits);
        EXPECT_EQ(dispatch_jump(1), 10);
        EXPECT_EQ(dispatch_jump(2), 20);
        loader.reset();
    });
    for (const auto& id : ids)
        for (const auto& message : host.messages_of(id))
            EXPECT_EQ(message, "hook Player_Jump: passed over: calls nested too deeply") << id;
}

// Each mod nests its own calls deep before it calls original, so the stack
// that mods take together grows with their number; past the floor of the
// thread's stack the next mods are passed over. None of them is stopped:
// each nested only itself.
TEST_F(HostileMods, ModsThatEachNestDeeplyShareOneBoundedStack) {
    std::vector<std::string> ids;
    for (int m = 0; m < 40; ++m) {
        std::string id = "deep-" + std::to_string(m);
        mods.script_mod(id, {{"main.luau", R"lua(
            local function nest(depth, original, n)
                if depth == 0 then return original(n + 1) end
                local ok, result = pcall(nest, depth - 1, original, n)
                if not ok then error(result, 0) end
                return result
            end
            vesk.hook("player.jump", function(original, n) return nest(150, original, n) end)
        )lua"}},
                        R"("hooks": ["player.jump"])");
        ids.push_back(id);
    }
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return int_value(args[0].int_value); };
    VeskLimits limits = limits_with(test::kOutOfTheWayCallLimitUs);
    int32_t result = 0;
    run_on_stack(kStackScale * 1024 * 1024, [&] {
        load(ids, &limits);
        result = dispatch_jump(0);
        loader.reset();
    });
    // Every mod entered adds one; each mod the walk reaches past the floor
    // is passed over, and the game's function runs below them.
    int passed = 0;
    for (const auto& id : ids) {
        std::vector<std::string> messages = host.messages_of(id);
        if (messages.empty()) continue;
        EXPECT_EQ(messages,
                  std::vector<std::string>{"hook Player_Jump: passed over: calls nested too deeply"})
            << id;
        ++passed;
    }
    EXPECT_GT(result, 1);
    EXPECT_GT(passed, 0);
    EXPECT_EQ(result + passed, 40);
    EXPECT_EQ(host.original_calls.size(), 1u);
}

// ---- arguments pushed into a full state ----

// The mod fills most of its 4 MiB in its first run and keeps it.
const char* kHoarder = R"lua(
    hoard = {}
    for i = 1, 56 do table.insert(hoard, buffer.create(64 * 1024)) end
    vesk.on("mode", function(now) vesk.log("hoarder got", #now) end)
    vesk.on_pad(function(port, report) vesk.log("hoarder pad", buffer.len(report)) end)
)lua";

// Two sizes: a text that fits a state but not beside the hoard, so the push
// into the hoarder's state fails inside its call, and one that cannot be
// pushed into any state, so the push fails inside each call.
struct FullStateCase {
    const char* name;
    uint64_t size;
    bool witness_stopped;
};
constexpr uint64_t kHoardLimit = 4 * 1024 * 1024;
const FullStateCase kFullStateCases[] = {
    {"beside the hoard", kHoardLimit * 3 / 4, false},
    {"past any state", 2 * kHoardLimit + 1, true},
};

TEST_F(HostileMods, AnEventTextThatDoesNotFitStopsTheModAndTheOthersGetIt) {
    for (const FullStateCase& c : kFullStateCases) {
        SCOPED_TRACE(c.name);
        loader.reset();
        mods.script_mod("hoarder", {{"main.luau", kHoarder}});
        witness_mod(mods);
        mods.script_mod("ticker", {{"main.luau", "vesk.on_frame(function() vesk.log('tick') end)"}});
        VeskLimits limits = limits_with(1000000, kHoardLimit);
        load({"hoarder", "witness", "ticker"}, &limits);

        std::string text(c.size, 'm');
        ASSERT_EQ(vesk_event(loader.get(), "mode", 0, text.c_str()), VESK_OK) << vesk_last_error();
        vesk_tick(loader.get());
        std::string reason = "failed: stopped while the game ran: event mode: memory error: not enough memory";
        EXPECT_EQ(host.messages_of("hoarder"), std::vector<std::string>{reason});
        EXPECT_EQ(host.messages_of("witness"),
                  std::vector<std::string>{c.witness_stopped ? reason
                                                             : "witness got " + std::to_string(c.size) + " after 0 ticks"});
        EXPECT_EQ(host.messages_of("ticker"), std::vector<std::string>{"tick"});
    }
}

TEST_F(HostileMods, APadReportThatDoesNotFitStopsTheModAndTheOthersGetIt) {
    for (const FullStateCase& c : kFullStateCases) {
        SCOPED_TRACE(c.name);
        loader.reset();
        mods.script_mod("hoarder", {{"main.luau", kHoarder}});
        mods.script_mod("pad-witness", {{"main.luau", R"lua(
            vesk.on_pad(function(port, report) buffer.writeu8(report, 0, 7) end)
        )lua"}});
        VeskLimits limits = limits_with(1000000, kHoardLimit);
        load({"hoarder", "pad-witness"}, &limits);

        std::vector<uint8_t> report(c.size, 1);
        vesk_pad(loader.get(), 0, report.data(), static_cast<uint32_t>(report.size()));
        EXPECT_TRUE(stopped_with("on_pad: memory error: not enough memory")) << status();
        EXPECT_EQ(report[0], c.witness_stopped ? 1 : 7);
        EXPECT_EQ(report[1], 1);
    }
}

// ---- dispatch state after a fault ----

// A dispatch faults half-way (here an allocation fails in the game's
// function, which the runtime traps as it would its own); the next
// dispatches still start from a clean state: a stale depth would keep an
// unwound flag alive after its dispatch.
TEST_F(HostileMods, AFaultInADispatchLeavesNoDispatchStateBehind) {
    mods.script_mod("watcher", {{"main.luau", R"lua(
        vesk.before("player.jump", function() vesk.log("before, unwound:", vesk.unwound()) end)
        vesk.on_frame(function() vesk.log("frame, unwound:", vesk.unwound()) end)
    )lua"}},
                    R"("hooks": ["player.jump"])");
    load({"watcher"});
    int call = 0;
    host.game_function = [&](uint32_t, const VeskValue*, uint32_t) {
        if (++call == 1) throw std::bad_alloc();
        VeskValue result = int_value(0);
        result.flags = 1; // unwound
        return result;
    };
    VeskValue argument = int_value(1);
    VeskValue result{};
    EXPECT_EQ(vesk_dispatch(loader.get(), kJump, &argument, 1, &result), VESK_ERR_INTERNAL);
    EXPECT_EQ(dispatch_jump(1), 0);
    vesk_tick(loader.get());
    EXPECT_EQ(host.messages_of("watcher"),
              (std::vector<std::string>{"before, unwound: false", "before, unwound: false",
                                        "frame, unwound: false"}));
}

// ---- memory bombs ----

TEST_F(HostileMods, WhatIsReachableStillCountsAgainstTheMemoryLimit) {
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"buffers", "local kept = {} while true do table.insert(kept, buffer.create(1024 * 1024)) end"},
        {"one-buffer", "local b = buffer.create(9 * 1024 * 1024)"},
        {"strings", "local s = 'x' while true do s = s .. s end"},
        {"tables", "local t = {} local i = 0 while true do i += 1 t[i] = {i} end"},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        mods.script_mod(c.name, {{"main.luau", c.script}});
        ids.push_back(c.name);
    }
    VeskLimits limits = limits_with(5000000, 8 * 1024 * 1024);
    load(ids, &limits);
    for (const Case& c : cases)
        EXPECT_TRUE(status().find("\"reason\": \"script main.luau: memory error: not enough memory\"") !=
                    std::string::npos)
            << c.name << ": " << status();
    std::string text = status();
    size_t failures = 0;
    for (size_t at = text.find("not enough memory"); at != std::string::npos;
         at = text.find("not enough memory", at + 1))
        ++failures;
    EXPECT_EQ(failures, std::size(cases)) << text;
}

// A handler that runs its state out of memory, catches the error and
// returns: the state collects and the mod's next calls work.
TEST_F(HostileMods, AStateRecoversAfterItsMemoryError) {
    mods.script_mod("bomb", {{"main.luau", R"lua(
        vesk.on_frame(function()
            local ok, err = pcall(function()
                local kept = {}
                while true do table.insert(kept, buffer.create(256 * 1024)) end
            end)
            vesk.log(ok, err)
            local b = buffer.create(1024 * 1024)
            vesk.log("still", buffer.len(b))
        end)
    )lua"}});
    VeskLimits limits = limits_with(5000000, 8 * 1024 * 1024);
    load({"bomb"}, &limits);
    vesk_tick(loader.get());
    vesk_tick(loader.get());
    EXPECT_EQ(host.messages_of("bomb"),
              (std::vector<std::string>{"false not enough memory", "still 1048576", "false not enough memory",
                                        "still 1048576"}))
        << status();
}

} // namespace
