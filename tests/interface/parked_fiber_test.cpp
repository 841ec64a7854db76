// A port's routine that waits across frames on a fiber of its own, parked
// inside a hooked call, through the shared library: the game loop's frames
// and hooked calls count as calls of their own meanwhile, a runaway that
// nests across the thread's stack and a fiber is still held to the bound,
// and a fiber the port resumes from inside a later call of the same mod
// (parked in the mod's code, or in the text of its error) stops that mod
// with the reason, while the later call and the other mods run on.
#include "mods_fixture.hpp"
#include "stacks.hpp"
#include "timed_scripts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* kBinding = R"json({
  "game": "toy",
  "hooks": [{"id": "player.jump", "name": "Player_Jump", "signature": "i32(i32)"}],
  "skeletons": {"a_hero": {"joint_count": 8, "names": {"head": 2}}}
})json";

constexpr uint32_t kJump = 0;

// The game's own function of player.jump gives its argument plus this.
constexpr int64_t kGameAdds = 100;

// Room for the runaway's levels on both stacks, sanitizers included: the
// stack is not what stops it.
constexpr size_t kLargeStack = test::kStackScale * 64 * 1024 * 1024;

VeskLimits limits_with_call_limit(uint32_t call_limit_us) {
    VeskLimits limits{};
    limits.size = sizeof limits;
    limits.call_limit_us = call_limit_us;
    return limits;
}

// A mod that logs each frame it runs: "frame 1", "frame 2", ...
const char* kCountsFrames = R"lua(
    local frames = 0
    vesk.on_frame(function()
        frames += 1
        vesk.log("frame", frames)
    end)
)lua";

class ParkedFiber : public test::ModsFixture {
  protected:
    ParkedFiber() : ModsFixture(kBinding), stacks_({kLargeStack}), fiber(stacks_[0]) {}

    // The game's function of player.jump: on the fiber it waits for the game
    // loop first (parks), as a routine that spans frames does.
    void game_parks_on_the_fiber() {
        host.game_function = [this](uint32_t, const VeskValue* args, uint32_t) {
            if (fiber.on_it()) {
                ++parks;
                fiber.park();
            }
            return test::int_value(args[0].int_value + kGameAdds);
        };
    }

    // Starts the routine on the fiber: it dispatches player.jump with
    // `argument`, and its result lands in `fiber_result`.
    void start_routine(int64_t argument) {
        run_routine([this, argument] {
            VeskValue value = test::int_value(argument);
            ASSERT_EQ(vesk_dispatch(loader.get(), kJump, &value, 1, &fiber_result), VESK_OK)
                << vesk_last_error();
        });
    }

    // Starts a routine on the fiber that does `work`; `routine_done` once it
    // is done. The work outlives the run that parks: the fiber runs it on.
    void run_routine(std::function<void()> work) {
        routine_done = false;
        routine_ = [this, work = std::move(work)] {
            work();
            routine_done = true;
        };
        fiber.run(routine_);
    }

    int64_t dispatch_on_loop(int64_t argument) {
        VeskValue value = test::int_value(argument), result{};
        EXPECT_EQ(vesk_dispatch(loader.get(), kJump, &value, 1, &result), VESK_OK) << vesk_last_error();
        return result.int_value;
    }

    std::vector<std::string> failures_of(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& message : host.messages_of(id))
            if (message.rfind("failed", 0) == 0) out.push_back(message);
        return out;
    }

    bool logged(const std::string& id, const std::string& text) const {
        for (const auto& message : host.messages_of(id))
            if (message == text) return true;
        return false;
    }

  private:
    test::MappedStacks stacks_;
    std::function<void()> routine_;

  protected:
    test::Fiber fiber;
    VeskValue fiber_result{};
    int parks = 0;
    bool routine_done = false;
};

// m00 spends a millisecond of every frame: 1100 frames are 1.1 s, past the
// bound of 20 times the call limit (50 ms), each a fiftieth of the limit.
// m01's handler calls its original, inside which the routine waits on its
// fiber while the frames run; the loop also reaches the hooked function
// itself every frame. With frames counted as one call while the fiber
// waits, m00 would be stopped after about 1000.
constexpr int kFrames = 1100;
constexpr uint32_t kCallLimitUs = 50000;
static_assert(kFrames * 1.0 > 20 * kCallLimitUs / 1000.0, "the frames pass the bound in all");

// A call of a millisecond stopped by its own 50 ms limit met a machine that
// stalled the thread: the play is run again, a few times at most. A play
// that passes had no mod stopped at all.
constexpr int kAttempts = 3;
const std::string kCallLimitStop = "ran over its 50 ms limit (a loop that never ends?)";

struct ParkCase {
    const char* name;
    bool resumed; // the loop resumes the routine after the frames
};

const ParkCase kParkCases[] = {
    {"resumed by the game loop", true},
    {"left for good, while its mod runs frames of its own above it", false},
};

TEST_F(ParkedFiber, FramesCountOnTheirOwnWhileARoutineWaitsInsideAHookedCall) {
    int plays = 0;
    for (const ParkCase& c : kParkCases) {
        SCOPED_TRACE(c.name);
        bool own_frames = !c.resumed;
        bool stalled = true;
        for (int attempt = 0; attempt < kAttempts && stalled; ++attempt) {
            std::string suffix = std::to_string(plays++);
            std::string m00 = "m00-" + suffix, m01 = "m01-" + suffix;
            mods.script_mod(m00, {{"main.luau", test::spin_function(1) + R"lua(
                local frames = 0
                vesk.on_frame(function()
                    spin()
                    frames += 1
                    if frames % 100 == 0 then vesk.log("frames", frames) end
                end)
            )lua"}});
            mods.script_mod(m01, {{"main.luau", std::string(R"lua(
                vesk.hook("player.jump", function(original, n) return original(n) end)
            )lua") + (own_frames ? R"lua(
                local frames = 0
                vesk.on_frame(function()
                    frames += 1
                    if frames % 100 == 0 then vesk.log("frames", frames) end
                end)
            )lua" : "")}},
                            R"("hooks": ["player.jump"])");
            game_parks_on_the_fiber();
            routine_done = false;
            parks = 0;
            host.logs.clear();
            VeskLimits l = limits_with_call_limit(kCallLimitUs);
            load({m00, m01}, &l);
            start_routine(7);
            ASSERT_EQ(parks, 1);
            for (int frame = 0; frame < kFrames; ++frame) {
                vesk_tick(loader.get());
                ASSERT_EQ(dispatch_on_loop(frame), frame + kGameAdds);
            }
            EXPECT_FALSE(routine_done);
            if (c.resumed) {
                fiber.resume();
                EXPECT_TRUE(routine_done);
                EXPECT_EQ(fiber_result.int_value, 7 + kGameAdds);
                for (int frame = 0; frame < 100; ++frame) vesk_tick(loader.get());
            }
            // A loader is not destroyed under a call still open: the routine
            // left for good is given back only so that the test can end.
            if (!c.resumed) fiber.resume();
            loader.reset();
            std::vector<std::string> failures = failures_of(m00), m01_failures = failures_of(m01);
            failures.insert(failures.end(), m01_failures.begin(), m01_failures.end());
            stalled = failures.size() == 1 && failures[0].find(kCallLimitStop) != std::string::npos;
            if (stalled) continue;
            EXPECT_EQ(failures, std::vector<std::string>{});
            int total = kFrames + (c.resumed ? 100 : 0);
            EXPECT_TRUE(logged(m00, "frames " + std::to_string(total)));
            if (own_frames) {
                EXPECT_TRUE(logged(m01, "frames " + std::to_string(total)));
            }
        }
        EXPECT_FALSE(stalled) << "every play met a stall of the machine past the call limit";
    }
}

// The port resumes the routine parked inside m00's handler from inside a
// later call of m00 (its on_frame, through a game call, or its handler again
// on the game loop, through the game's function or a game call before its
// original): the later call's frames lie above the handler's on m00's state.
// The handler is left where it stood and m00 is stopped with what happened;
// the game still gets its function's result, the later call finishes with
// its own arguments, and m01 runs on.
enum class ResumedFrom { frame_game_call, handler_original, handler_game_call };

struct OutOfOrderCase {
    const char* name;
    ResumedFrom from;
};

const OutOfOrderCase kOutOfOrderCases[] = {
    {"from a frame handler's game call", ResumedFrom::frame_game_call},
    {"from the same handler's later call", ResumedFrom::handler_original},
    {"from the same handler's game call before its original", ResumedFrom::handler_game_call},
};

TEST_F(ParkedFiber, AFiberResumedFromInsideALaterCallOfTheSameModStopsThatMod) {
    for (const OutOfOrderCase& c : kOutOfOrderCases) {
        SCOPED_TRACE(c.name);
        std::string m00 = "m00-" + std::to_string(&c - kOutOfOrderCases);
        std::string m01 = "m01-" + std::to_string(&c - kOutOfOrderCases);
        bool from_the_handler = c.from != ResumedFrom::frame_game_call;
        std::string resume_first = c.from == ResumedFrom::handler_game_call
                                       ? "if n == 1 then vesk.log(\"game call\", resume_routine(5)) end"
                                       : "";
        mods.script_mod(m00, {{"main.luau", R"lua(
            local resume_routine = vesk.fn(0x401000, "i32(i32)")
            vesk.hook("player.jump", function(original, n)
                )lua" + resume_first + R"lua(
                local result = original()
                vesk.log("handler", n, result)
                return result
            end)
            local frames = 0
            vesk.on_frame(function()
                frames += 1
                vesk.log("frame", frames)
                if frames == 2 then vesk.log("game call", resume_routine(5)) end
            end)
        )lua"}},
                        R"("hooks": ["player.jump"])");
        mods.script_mod(m01, {{"main.luau", kCountsFrames}});
        int resumes = 0;
        host.game_function = [&](uint32_t, const VeskValue* args, uint32_t) {
            if (fiber.on_it()) {
                ++parks;
                fiber.park();
            } else if (c.from == ResumedFrom::handler_original && args[0].int_value == 1) {
                ++resumes;
                fiber.resume();
            }
            return test::int_value(args[0].int_value + kGameAdds);
        };
        host.game_call = [&](uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
            ++resumes;
            fiber.resume();
            *result = test::int_value(1);
            return 1;
        };
        routine_done = false;
        load({m00, m01});
        start_routine(7);
        ASSERT_EQ(parks, 1);
        vesk_tick(loader.get());
        if (from_the_handler) {
            EXPECT_EQ(dispatch_on_loop(1), 1 + kGameAdds);
        } else {
            vesk_tick(loader.get());
        }
        EXPECT_EQ(resumes, 1);
        EXPECT_TRUE(routine_done);
        EXPECT_EQ(fiber_result.int_value, 7 + kGameAdds);
        for (int frame = 0; frame < 3; ++frame) vesk_tick(loader.get());

        const std::string stopped = "failed: stopped while the game ran: hook Player_Jump: the port resumed "
                                    "this call while a later call of the mod was still running";
        EXPECT_EQ(failures_of(m00), std::vector<std::string>{stopped});
        // The later call finished on its own frames; the handler resumed out
        // of order logged nothing more.
        EXPECT_TRUE(logged(m00, from_the_handler ? "handler 1 101" : "game call 1"));
        if (c.from == ResumedFrom::handler_game_call) {
            EXPECT_TRUE(logged(m00, "game call 1"));
        }
        EXPECT_FALSE(logged(m00, "handler 7 107"));
        EXPECT_FALSE(logged(m00, from_the_handler ? "frame 2" : "frame 3"));
        EXPECT_TRUE(logged(m01, from_the_handler ? "frame 4" : "frame 5"));
        EXPECT_EQ(failures_of(m01), std::vector<std::string>{});
        loader.reset();
        parks = 0;
        host.logs.clear();
    }
}

// Game routines that a mod reaches through vesk.fn: one waits for the game
// loop when it runs on the fiber (it parks it), the other resumes the
// routine parked there.
constexpr uint32_t kWaitRoutine = 0x401000;
constexpr uint32_t kResumeRoutine = 0x402000;

const char* kRoutines = R"lua(
    local wait_routine = vesk.fn(0x401000, "i32()")
    local resume_routine = vesk.fn(0x402000, "i32()")
)lua";

std::string stopped_out_of_order(const std::string& call) {
    return "failed: stopped while the game ran: " + call +
           ": the port resumed this call while a later call of the mod was still running";
}

class ResumedOutOfOrder : public ParkedFiber {
  protected:
    ResumedOutOfOrder() {
        host.game_function = [](uint32_t, const VeskValue* args, uint32_t) {
            return test::int_value(args[0].int_value + kGameAdds);
        };
        host.game_call = [this](uint32_t address, const VeskValue*, uint32_t, VeskValue* result) {
            if (address == kWaitRoutine && fiber.on_it()) {
                ++parks;
                fiber.park();
            } else if (address == kResumeRoutine && parks > resumes && !routine_done) {
                ++resumes;
                fiber.resume();
            }
            *result = test::int_value(1);
            return 1;
        };
    }

    // The routine's jump of 7 waits on the fiber, and a jump of 1 on the game
    // loop resumes it from inside a later call of the same mod: the game gets
    // its own function's result from both.
    void wait_then_resume_from_a_later_call() {
        parks = resumes = 0;
        start_routine(7);
        ASSERT_EQ(parks, 1);
        EXPECT_EQ(dispatch_on_loop(1), 1 + kGameAdds);
        EXPECT_EQ(resumes, 1);
        EXPECT_TRUE(routine_done);
        EXPECT_EQ(fiber_result.int_value, 7 + kGameAdds);
    }

    int resumes = 0;
};

// An error whose value has a __tostring that calls a game routine, which
// waits for the game loop: its text is made inside the call that failed, so
// the port resuming the routine from a later call of the same mod (its
// handler on the game loop) is answered as a resume inside the call itself.
// The mod is stopped with the call that was resumed, the export the routine
// made gives its result, the later call finishes on its own account, and
// m01 runs on.
enum class FailingCall { hook, module, frame, saving };

struct ErrorTextCase {
    const char* name;
    FailingCall call;
    const char* stopped_call; // as the stop names it
};

const ErrorTextCase kErrorTextCases[] = {
    {"a hook handler's error", FailingCall::hook, "hook Player_Jump"},
    {"a required module's error", FailingCall::module, "hook Player_Jump"},
    {"an on_frame error", FailingCall::frame, "on_frame"},
    {"a saving handler's error", FailingCall::saving, "event saving"},
};

TEST_F(ResumedOutOfOrder, AParkedErrorTextResumedFromALaterCallStopsTheModThatFailed) {
    test::TempDir saves;
    for (const ErrorTextCase& c : kErrorTextCases) {
        SCOPED_TRACE(c.name);
        std::string suffix = std::to_string(&c - kErrorTextCases);
        std::string m00 = "m00-" + suffix, m01 = "m01-" + suffix;
        const char* waiting_error = R"lua(
            local function waiting_error(where)
                return setmetatable({}, {__tostring = function()
                    wait_routine()
                    return "failed in " .. where
                end})
            end
        )lua";
        mods.script_mod(m00, {{"main.luau", std::string(kRoutines) + waiting_error + R"lua(
            vesk.hook("player.jump", function(original, n)
                if n == 7 then error(waiting_error("hook")) end
                if n == 8 then require("broken") end
                -- The later call, on the game loop.
                if n == 1 then vesk.log("resumed", resume_routine()) end
                local result = original()
                vesk.log("handler", n, result)
                return result
            end)
            vesk.on_frame(function() error(waiting_error("frame")) end)
            vesk.on("saving", function(slot)
                vesk.save.set("saved", slot)
                error(waiting_error("saving"))
            end)
        )lua"}},
                        R"("hooks": ["player.jump"])",
                        {{"broken.luau", std::string(kRoutines) + waiting_error + R"lua(
            error(waiting_error("module"))
        )lua"}});
        mods.script_mod(m01, {{"main.luau", std::string(kCountsFrames) + R"lua(
            vesk.on("saving", function(slot) vesk.save.set("saved", slot) end)
        )lua"}});
        load({m00, m01});
        ASSERT_EQ(vesk_storage_dir(loader.get(), saves.path().c_str()), VESK_OK);
        parks = resumes = 0;

        int32_t done = VESK_ERR_INTERNAL;
        switch (c.call) {
        case FailingCall::hook:
        case FailingCall::module:
            start_routine(c.call == FailingCall::hook ? 7 : 8);
            break;
        case FailingCall::frame:
            run_routine([this] { vesk_tick(loader.get()); });
            break;
        case FailingCall::saving:
            run_routine([this, &done] { done = vesk_event(loader.get(), "saving", 1, nullptr); });
            break;
        }
        ASSERT_EQ(parks, 1);
        EXPECT_EQ(dispatch_on_loop(1), 1 + kGameAdds);
        EXPECT_EQ(resumes, 1);
        EXPECT_TRUE(routine_done);

        switch (c.call) {
        case FailingCall::hook:
        case FailingCall::module:
            // The handler failed before it called original: the game's own
            // function gives the chain's result.
            EXPECT_EQ(fiber_result.int_value, (c.call == FailingCall::hook ? 7 : 8) + kGameAdds);
            break;
        case FailingCall::frame:
            EXPECT_TRUE(logged(m01, "frame 1"));
            break;
        case FailingCall::saving: {
            EXPECT_EQ(done, VESK_OK) << vesk_last_error();
            ASSERT_TRUE(std::filesystem::exists(saves.path() / "slot1.json"));
            auto slot = nlohmann::json::parse(test::read_file(saves.path() / "slot1.json"));
            EXPECT_EQ(slot["mods"][m00]["data"], nlohmann::json::parse(R"({"saved": 1})"));
            EXPECT_EQ(slot["mods"][m01]["data"], nlohmann::json::parse(R"({"saved": 1})"));
            break;
        }
        }
        // The later call ran on after the resume, on its own account.
        EXPECT_TRUE(logged(m00, "resumed 1"));
        EXPECT_TRUE(logged(m00, "handler 1 101"));
        EXPECT_EQ(failures_of(m00), std::vector<std::string>{stopped_out_of_order(c.stopped_call)});
        for (int frame = 0; frame < 2; ++frame) vesk_tick(loader.get());
        EXPECT_TRUE(logged(m01, c.call == FailingCall::frame ? "frame 3" : "frame 2"));
        EXPECT_EQ(failures_of(m01), std::vector<std::string>{});
        loader.reset();
        host.logs.clear();
    }
}

// The runtime's own functions that a call resumed out of order unwinds
// through leave what a later call of the mod holds as it stands: m00's
// handler on the fiber waits inside a module's body or a block of the
// game's stack, and its later call on the game loop resumes it from inside
// one of its own.
// Only the waiting module leaves the list of those whose bodies run: the
// later call's module still counts as loading, so it cannot require itself
// and its body runs once.
TEST_F(ResumedOutOfOrder, AModuleLeftByAResumedCallLeavesTheLaterCallsModulesLoading) {
    mods.script_mod("m00", {{"main.luau", R"lua(
        vesk.hook("player.jump", function(original, n)
            require(if n == 7 then "waits" else "resumes")
            return original()
        end)
    )lua"}},
                    R"("hooks": ["player.jump"])",
                    {{"waits.luau", std::string(kRoutines) + "wait_routine() return true"},
                     {"resumes.luau", std::string(kRoutines) + R"lua(
        vesk.log("resumes runs")
        resume_routine()
        vesk.log("requires itself:", pcall(require, "resumes"))
        return true
    )lua"}});
    load({"m00"});
    wait_then_resume_from_a_later_call();
    EXPECT_EQ(host.messages_of("m00"),
              (std::vector<std::string>{"resumes runs", stopped_out_of_order("hook Player_Jump"),
                                        "requires itself: false require: resumes requires itself"}));
}

// The waiting call keeps the block lent to it, as a call left for good
// would: the port gets back the later call's block, the innermost, and
// nothing out of order.
TEST_F(ResumedOutOfOrder, ABlockLentToAResumedCallStaysLentBeneathTheLaterCalls) {
    mods.script_mod("m00", {{"main.luau", std::string(kRoutines) + R"lua(
        vesk.hook("player.jump", function(original, n)
            if n == 7 then vesk.with_stack(16, function() wait_routine() end) end
            if n == 1 then vesk.with_stack(32, function() resume_routine() end) end
            return original()
        end)
    )lua"}},
                    R"("hooks": ["player.jump"])");
    load({"m00"});
    wait_then_resume_from_a_later_call();
    uint32_t waiting = test::TestHost::kStackEnd - 16, later = waiting - 32;
    EXPECT_EQ(host.stack_ops, (std::vector<std::string>{"push 16 -> " + test::hex_address(waiting) + " token 1",
                                                        "push 32 -> " + test::hex_address(later) + " token 2",
                                                        "pop 2"}));
    EXPECT_EQ(failures_of("m00"), std::vector<std::string>{stopped_out_of_order("hook Player_Jump")});
}

// A pose call whose host callback waits for the game loop on the fiber: the
// port took the mod's overrides (or its follow) before it parked, so what
// it took goes back when the call is resumed out of order and its mod is
// stopped, as for any mod stopped while it holds poses.
struct ParkedPoseCase {
    const char* name;
    const char* call;        // the pose function m00's handler calls on the fiber
    const char* parks_in;    // the host's record of the callback that parks
    const char* given_back;  // the host's record of what is given back, once m00 is stopped
};

constexpr uint32_t kPosedMoby = 4096, kFollowedMoby = 8192;

const ParkedPoseCase kParkedPoseCases[] = {
    {"overrides", "vesk.pose.rotate(4096, 2, {yaw = 30})", "overrides 4096 x1", "overrides 4096 x1"},
    {"a follow", "vesk.pose.follow(4096, 8192, 1, 2)", "follow 4096 8192 1 2 0", "follow 4096 0 0 0 2"},
};

TEST_F(ResumedOutOfOrder, WhatThePortTookOfAParkedPoseCallGoesBackWhenItsModIsStopped) {
    for (const ParkedPoseCase& c : kParkedPoseCases) {
        SCOPED_TRACE(c.name);
        std::string m00 = "m00-" + std::to_string(&c - kParkedPoseCases);
        host.enable_poses();
        host.poses.add_body(kPosedMoby, 8);
        host.poses.add_body(kFollowedMoby, 8);
        host.poses.during = [&](const std::string& call) {
            // Once: what goes back when m00 is stopped goes on the fiber too.
            if (call == c.parks_in && fiber.on_it() && parks == 0) {
                ++parks;
                fiber.park();
            }
        };
        mods.script_mod(m00, {{"main.luau", std::string(kRoutines) + R"lua(
            vesk.hook("player.jump", function(original, n)
                if n == 7 then )lua" + c.call + R"lua( end
                if n == 1 then resume_routine() end
                return original()
            end)
        )lua"}},
                        R"("hooks": ["player.jump"])");
        load({m00});
        wait_then_resume_from_a_later_call();
        EXPECT_EQ(failures_of(m00), std::vector<std::string>{stopped_out_of_order("hook Player_Jump")});
        EXPECT_EQ(host.poses.calls.empty() ? "(none)" : host.poses.calls.back(), c.given_back);
        if (std::string(c.name) == "overrides") {
            EXPECT_EQ(host.poses.overrides.size(), 2u);
            const std::vector<VeskPoseOverride>& removal = host.poses.overrides.back().records;
            EXPECT_EQ(removal.size(), 1u);
            if (!removal.empty()) {
                EXPECT_EQ(removal[0].joint, 2u);
                EXPECT_EQ(removal[0].flags & 1u, 1u) << "the removal flag";
            }
        }
        loader.reset();
        host.poses = test::PoseHost{};
        host.logs.clear();
    }
}

// A handler that spends its time and calls the game, which runs its hooked
// function again on the other stack each time: from the thread's stack on
// the fiber, from the fiber back on the thread's stack. Each stack's calls
// count against the call from the game they are in, and the open call
// beneath each counts with it, so the runaway stops by the time the two
// stacks' shares together reach twice the bound.
TEST_F(ParkedFiber, ARunawayAlternatingBetweenTheThreadsStackAndAFiberIsStoppedAtTheBound) {
    constexpr uint32_t kRunawayCallLimitUs = 50000;
    constexpr int kEntryLimitMs = 20 * kRunawayCallLimitUs / 1000;
    constexpr int kLevelMs = 10;
    constexpr int kLevelsInBound = kEntryLimitMs / kLevelMs;
    const std::string stopped = "failed: stopped while the game ran: hook Player_Jump: runtime error: the script "
                                "ran over its " +
                                std::to_string(kEntryLimitMs) +
                                " ms limit within one call from the game (calls nested without end?)";
    int switches = 0;
    host.game_call = [&](uint32_t, const VeskValue* args, uint32_t, VeskValue* result) {
        VeskValue argument = args[0];
        auto again = [&] { vesk_dispatch(loader.get(), kJump, &argument, 1, result); };
        ++switches;
        if (fiber.on_it())
            fiber.run_outside(again);
        else
            fiber.run(again);
        return 1;
    };
    // A level of 10 ms stopped by its own 50 ms limit met a stall of the
    // machine: the runaway runs again, a few times at most.
    bool stalled = true;
    for (int attempt = 0; attempt < kAttempts && stalled; ++attempt) {
        std::string id = "runaway-" + std::to_string(attempt);
        mods.script_mod(id, {{"main.luau", test::spin_function(kLevelMs) + R"lua(
            local reach = vesk.fn(0x401000, "i32(i32)")
            vesk.hook("player.jump", function(original, n)
                vesk.log("level", n)
                spin()
                local ok, result = pcall(reach, n + 1)
                return if ok then result else n
            end)
        )lua"}},
                        R"("hooks": ["player.jump"])");
        switches = 0;
        host.logs.clear();
        VeskLimits l = limits_with_call_limit(kRunawayCallLimitUs);
        test::run_on_stack(kLargeStack, [&] {
            load({id}, &l);
            dispatch_on_loop(1);
            loader.reset();
        });
        std::vector<std::string> failures = failures_of(id);
        stalled = failures.size() == 1 && failures[0].find(kCallLimitStop) != std::string::npos;
        if (stalled) continue;
        int levels = 0;
        for (const auto& message : host.messages_of(id))
            if (message.rfind("level", 0) == 0) ++levels;
        EXPECT_EQ(failures, std::vector<std::string>{stopped});
        EXPECT_GE(switches, kLevelsInBound / 2);
        // Each stack's share is held to the bound: two stacks, twice it.
        EXPECT_LE(levels, 2 * kLevelsInBound + 2);
        EXPECT_GE(levels, kLevelsInBound / 2);
    }
    EXPECT_FALSE(stalled) << "every run met a stall of the machine past the call limit";
}

} // namespace
