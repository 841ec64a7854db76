// A mod's script time within one call from the game, through the shared
// library: calls that each stay under the call limit but re-enter the game
// without end, nested or one after another, are stopped once the mod's time
// within that call passes twenty times the limit, while heavy work that is
// well-behaved runs frame after frame.
//
// The scripts spin on os.clock() for a set time in each call, and the tests
// count the calls that ran: every call takes at least its spin, so no more
// than the bound over the spin can run, whatever the machine's speed. The
// call limit is the load-proof one (250 ms, so the bound is 5 s), far above
// each call's spin, so that a loaded machine's stalls do not stop a call by
// its own limit.
#include "mods_fixture.hpp"
#include "stacks.hpp"
#include "timed_scripts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* kBinding = R"json({
  "game": "toy",
  "hooks": [
    {"id": "player.jump", "name": "Player_Jump", "signature": "i32(i32)"},
    {"id": "player.land", "name": "Player_Land", "signature": "i32(i32)"}
  ]
})json";

enum Hook : uint32_t { kJump, kLand };

constexpr int kEntryLimitMs = 20 * test::kLoadProofCallLimitUs / 1000;
const std::string kStopped =
    "stopped while the game ran: hook Player_Jump: runtime error: the script ran over its " +
    std::to_string(kEntryLimitMs) + " ms limit within one call from the game (calls nested without end?)";

// Each level of a runaway spins this long: far under the call limit, and the
// bound holds kEntryLimitMs / kLevelMs of them.
constexpr int kLevelMs = 50;
constexpr int kLevelsInBound = kEntryLimitMs / kLevelMs;

// Room for ten times the levels the bound lets run, sanitizers included: the
// stack is not what stops them.
constexpr size_t kLargeStack = test::kStackScale * 64 * 1024 * 1024;

VeskLimits limits() {
    VeskLimits limits{};
    limits.size = sizeof limits;
    limits.call_limit_us = test::kLoadProofCallLimitUs;
    return limits;
}

class NestedTime : public test::ModsFixture {
  protected:
    NestedTime() : ModsFixture(kBinding) {}

    // The port's routine: dispatches player.jump with its argument.
    void routine_dispatches_jump() {
        host.game_call = [this](uint32_t, const VeskValue* args, uint32_t, VeskValue* result) {
            VeskValue argument = args[0];
            vesk_dispatch(loader.get(), kJump, &argument, 1, result);
            return 1;
        };
    }

    void dispatch(uint32_t hook, int64_t value) {
        VeskValue argument = test::int_value(value), result{};
        EXPECT_EQ(vesk_dispatch(loader.get(), hook, &argument, 1, &result), VESK_OK) << vesk_last_error();
    }

    // How many of a mod's calls began: the lines it logged that begin "level".
    int levels_of(const std::string& id) const {
        int levels = 0;
        for (const auto& message : host.messages_of(id))
            if (message.rfind("level", 0) == 0) ++levels;
        return levels;
    }

    // Ticks frames of heavy well-behaved work, on the thread's stack or on a
    // fiber, and checks that every frame ran it in full.
    void play_frames(bool on_a_fiber);

    // Why the mod stopped, or none.
    std::vector<std::string> failures_of(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& message : host.messages_of(id))
            if (message.rfind("level", 0) != 0) out.push_back(message);
        return out;
    }
};

// A handler that spends its time and then reaches its own hook point again,
// through vesk.fn of the hook point or through a game function the port runs
// by dispatching it, catching what the call raises. Each level stays under
// the call limit: only the bound on the whole keeps the dispatch from
// lasting as many levels as the stack holds.
struct RunawayCase {
    const char* name;
    const char* reach; // what the handler calls to re-enter
};

const RunawayCase kRunawayCases[] = {
    {"its own hook point", "vesk.fn(\"player.jump\")"},
    {"a game function the port dispatches it from", "vesk.fn(0x401000, \"i32(i32)\")"},
};

TEST_F(NestedTime, AModReenteringItsHookPointIsStoppedAtTheBound) {
    for (const RunawayCase& c : kRunawayCases) {
        SCOPED_TRACE(c.name);
        std::string id = std::string("runaway-") + std::to_string(&c - kRunawayCases);
        mods.script_mod(id, {{"main.luau", test::spin_function(kLevelMs) + "local reach = " + c.reach + R"lua(
            vesk.hook("player.jump", function(original, n)
                vesk.log("level", n)
                pcall(spin)
                local ok, result = pcall(reach, n + 1)
                return if ok then result else n
            end)
        )lua"}},
                        R"("hooks": ["player.jump"])");
        routine_dispatches_jump();
        VeskLimits l = limits();
        test::run_on_stack(kLargeStack, [&] {
            load({id}, &l);
            dispatch(kJump, 1);
            size_t games = host.original_calls.size();
            // Afterwards the game's function runs at once.
            dispatch(kJump, 1);
            EXPECT_EQ(host.original_calls.size(), games + 1);
            loader.reset();
        });
        EXPECT_EQ(failures_of(id), std::vector<std::string>{"failed: " + kStopped});
        EXPECT_LE(levels_of(id), kLevelsInBound + 1);
        EXPECT_GE(levels_of(id), kLevelsInBound / 2);
    }
}

// Two mods that each spend their time and re-enter the other's hook point:
// each is held to its own bound, so the dispatch ends within the two.
TEST_F(NestedTime, TwoModsReenteringEachOtherAreHeldToTheirBounds) {
    std::string script = test::spin_function(kLevelMs) + R"lua(
        local other = vesk.fn(OTHER)
        vesk.hook(OWN, function(original, n)
            vesk.log("level", n)
            spin()
            return other(n + 1)
        end)
    )lua";
    auto with = [&](const std::string& own, const std::string& other) {
        std::string text = script;
        text.replace(text.find("OTHER"), 5, "\"" + other + "\"");
        text.replace(text.find("OWN"), 3, "\"" + own + "\"");
        return text;
    };
    mods.script_mod("ping", {{"main.luau", with("player.jump", "player.land")}},
                    R"("hooks": ["player.jump"])");
    mods.script_mod("pong", {{"main.luau", with("player.land", "player.jump")}},
                    R"("hooks": ["player.land"])");
    VeskLimits l = limits();
    test::run_on_stack(kLargeStack, [&] {
        load({"ping", "pong"}, &l);
        dispatch(kJump, 1);
        loader.reset();
    });
    // Whichever passes its bound first is stopped; the other may end its
    // last levels just under its own.
    const std::string pong_stopped =
        "failed: " + std::string(kStopped).replace(kStopped.find("Player_Jump"), 11, "Player_Land");
    std::vector<std::string> ping = failures_of("ping"), pong = failures_of("pong");
    EXPECT_GE(ping.size() + pong.size(), 1u);
    EXPECT_TRUE(ping.empty() || ping == std::vector<std::string>{"failed: " + kStopped});
    EXPECT_TRUE(pong.empty() || pong == std::vector<std::string>{pong_stopped});
    EXPECT_LE(levels_of("ping"), kLevelsInBound + 1);
    EXPECT_LE(levels_of("pong"), kLevelsInBound + 1);
    EXPECT_GE(levels_of("ping") + levels_of("pong"), kLevelsInBound);
}

// A handler that calls the game twice runs twice as many calls below it at
// every level: twenty levels would be a million calls. The calls that
// finished count with those still open, so it stops at the bound while its
// nesting stays shallow.
TEST_F(NestedTime, CallsThatFinishedCountWithThoseStillOpen) {
    static_assert(20 < kLevelsInBound / 2, "twenty levels open at once stay far inside the bound");
    mods.script_mod("doubler", {{"main.luau", test::doubling_script(20, kLevelMs)}},
                    R"("hooks": ["player.jump"])");
    VeskLimits l = limits();
    load({"doubler"}, &l);
    dispatch(kJump, 1);
    EXPECT_EQ(failures_of("doubler"), std::vector<std::string>{"failed: " + kStopped});
    EXPECT_LE(levels_of("doubler"), kLevelsInBound + 1);
    EXPECT_GE(levels_of("doubler"), kLevelsInBound / 2);
}

// A frame handler calls a port routine that updates a hundred entities
// through a hooked call, whose handler, of the same mod, spends a fiftieth
// of the call limit on each (a millisecond at the default limit): a tenth of
// the bound in one frame. Frame after frame, past the bound in all, it runs:
// each frame's time is its own, and the tick budget's rule does not stop a
// mod for a frame or two either. Also with the game loop on a fiber of the
// port's own, where every call from the game begins off the thread's stack.
struct FrameCase {
    const char* name;
    bool on_a_fiber;
};

const FrameCase kFrameCases[] = {{"the game loop on the thread's stack", false},
                                 {"the game loop on a fiber", true}};

TEST_F(NestedTime, HeavyWellBehavedFramesRunFrameAfterFrame) {
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.name);
        play_frames(c.on_a_fiber);
        host.logs.clear();
    }
}

void NestedTime::play_frames(bool on_a_fiber) {
    constexpr int kEntities = 100;
    constexpr int kFrames = 12; // the ten of the warm-up and two more
    constexpr double kEntityMs = test::kLoadProofCallLimitUs / 50 / 1000.0;
    static_assert(kFrames * kEntities * kEntityMs > kEntryLimitMs, "the frames pass the bound in all");
    mods.script_mod("updater", {{"main.luau", test::spin_function(kEntityMs) + R"lua(
        local update_all = vesk.fn(0x401000, "i32(i32)")
        local updated = 0
        vesk.hook("player.jump", function(original, entity)
            spin()
            updated += 1
            return entity
        end)
        vesk.on_frame(function()
            updated = 0
            update_all(0)
            vesk.log("updated", updated)
        end)
    )lua"}},
                    R"("hooks": ["player.jump"])");
    int dispatches = 0;
    host.game_call = [&](uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
        for (int entity = 0; entity < kEntities; ++entity) {
            VeskValue argument = test::int_value(entity);
            if (vesk_dispatch(loader.get(), kJump, &argument, 1, result) == VESK_OK) ++dispatches;
        }
        return 1;
    };
    VeskLimits l = limits();
    auto play = [&] {
        load({"updater"}, &l);
        for (int frame = 0; frame < kFrames; ++frame) vesk_tick(loader.get());
        loader.reset();
    };
    if (on_a_fiber) {
        test::MappedStacks stack({kLargeStack});
        test::Fiber fiber(stack[0]);
        fiber.run(play);
    } else {
        play();
    }
    EXPECT_EQ(dispatches, kFrames * kEntities);
    std::vector<std::string> updates, failures;
    for (const auto& message : host.messages_of("updater")) {
        if (message.rfind("updated", 0) == 0) updates.push_back(message);
        if (message.rfind("failed", 0) == 0) failures.push_back(message);
    }
    EXPECT_EQ(updates, std::vector<std::string>(kFrames, "updated " + std::to_string(kEntities)));
    EXPECT_EQ(failures, std::vector<std::string>{});
}

} // namespace
