// Mod code on a stack of the port's own: a game routine that runs on a
// fiber (makecontext and swapcontext on the loader's one thread), reached
// from the thread's stack, or a game loop on the fiber whose routine runs on
// the thread's stack, either stack below the other. Well-behaved mods run on
// each as they do on the thread's stack alone; a mod that re-enters its hook
// point through the routine is stopped before the stack it nests on runs
// out (the fiber being the least a port may give), and the others run on.
#include "nesting_fixture.hpp"
#include "stacks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using test::Fiber;
using test::MappedStacks;

namespace {

using namespace nesting;

// Where the fiber's stack lies against the thread's.
enum class Order { below_the_main_thread, below_the_thread, above_the_thread };

struct Layout {
    const char* name;
    Order order;
};

const Layout kLayouts[] = {
    {"a fiber below the main thread's stack", Order::below_the_main_thread},
    {"a fiber below the thread's stack", Order::below_the_thread},
    {"a fiber above the thread's stack", Order::above_the_thread},
};

// Where the game loop runs (the loads, frames and events: the runtime's
// first entry), and so where the game's routine runs: on the other stack.
enum class Loop { on_the_thread, on_the_fiber };

const char* loop_name(Loop loop) {
    return loop == Loop::on_the_thread ? "the game loop on the thread's stack" : "the game loop on the fiber";
}

// The address of the game routine the port runs on the fiber (or, with the
// game loop there, on the thread's stack); it reaches player.jump.
constexpr uint32_t kRoutine = 0x2000;

// Calls the routine once a frame.
const char* kCallsTheRoutine = R"lua(
    local routine = vesk.fn(0x2000, "i32(i32)")
    local runs = 0
    vesk.on_frame(function()
        runs += 1
        routine(runs)
    end)
    vesk.on("mode", function() vesk.log("ran", runs) end)
)lua";

// Counts the game's calls of player.land.
const char* kLandCounter = R"lua(
    local runs = 0
    vesk.before("player.land", function(n) runs += 1 end)
    vesk.on("mode", function() vesk.log("ran", runs) end)
)lua";

// Re-enters its own hook point through the routine, without end, and
// catches whatever the call raises.
const char* kRunawayThroughTheRoutine = R"lua(
    local routine = vesk.fn(0x2000, "i32(i32)")
    vesk.hook("player.jump", function(original, n)
        local ok, result = pcall(routine, n + 1)
        return if ok then result else n
    end)
)lua";

class Fibers : public Nesting {
  protected:
    // Runs `play` with a fiber of the least size a port may give mod code,
    // on a thread with a 1 MiB stack (the main thread's for
    // below_the_main_thread), the two placed as `order` says; the test
    // checks that they lie so.
    void play_with_fiber(Order order, const std::function<void(Fiber&)>& play) {
        const size_t fiber_size = kLeastFiber;
        if (order == Order::below_the_main_thread) {
            MappedStacks stack({fiber_size});
            Fiber fiber(stack[0]);
            ASSERT_LT(fiber.stack().top(), reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
            play(fiber);
            return;
        }
        bool fiber_below = order == Order::below_the_thread;
        MappedStacks stacks(fiber_below ? std::vector<size_t>{fiber_size, kSmallStack}
                                        : std::vector<size_t>{kSmallStack, fiber_size});
        Fiber fiber(stacks[fiber_below ? 0 : 1]);
        test::StackBlock thread = stacks[fiber_below ? 1 : 0];
        ASSERT_EQ(fiber_below, fiber.stack().top() < thread.bottom());
        ASSERT_EQ(!fiber_below, thread.top() < fiber.stack().bottom());
        test::run_on_stack(thread, [&] { play(fiber); });
    }

    // Runs the work on the fiber, or on the stack outside it, from either.
    static void on_stack(bool on_the_fiber, Fiber& fiber, const std::function<void()>& work) {
        if (fiber.on_it() == on_the_fiber)
            work();
        else if (on_the_fiber)
            fiber.run(work);
        else
            fiber.run_outside(work);
    }

    // The port's routine at kRoutine dispatches player.jump on the stack
    // that `where` picks, from wherever it was called.
    void routine_dispatches_jump(const std::function<void(const std::function<void()>&)>& where) {
        host.game_call = [this, where](uint32_t address, const VeskValue* args, uint32_t, VeskValue* result) {
            if (address != kRoutine) return 0;
            VeskValue argument = args[0];
            where([&] { vesk_dispatch(loader.get(), 0, &argument, 1, result); });
            return 1;
        };
    }
};

// Mod "a" calls the routine once a frame, mod "b" replaces player.jump and
// calls original once, and the game's own player.jump, back on the game
// loop's stack, calls player.land, which mod "c" watches. Each frame nests
// loop stack, routine stack, loop stack again, the outer frames on each kept
// live. Every mod runs every frame, and none is stopped or passed over.
TEST_F(Fibers, WellBehavedModsRunOnEitherStack) {
    int played = 0;
    for (const Layout& layout : kLayouts) {
        for (Loop loop : {Loop::on_the_thread, Loop::on_the_fiber}) {
            SCOPED_TRACE(std::string(layout.name) + ", " + loop_name(loop));
            std::string tag = std::to_string(played++);
            std::string a = "a-" + tag, b = "b-" + tag, c = "c-" + tag;
            mods.script_mod(a, {{"main.luau", kCallsTheRoutine}});
            well_behaved_mod(b);
            mods.script_mod(c, {{"main.luau", kLandCounter}}, R"("hooks": ["player.land"])");
            play_with_fiber(layout.order, [&](Fiber& fiber) {
                bool loop_on_fiber = loop == Loop::on_the_fiber;
                routine_dispatches_jump(
                    [&](const std::function<void()>& work) { on_stack(!loop_on_fiber, fiber, work); });
                host.game_function = [&](uint32_t hook, const VeskValue* args, uint32_t) {
                    if (hook != 0) return VeskValue{};
                    VeskValue argument = args[0];
                    on_stack(loop_on_fiber, fiber,
                             [&] { vesk_dispatch(loader.get(), 3, &argument, 1, nullptr); });
                    return args[0];
                };
                on_stack(loop_on_fiber, fiber, [&] {
                    load({a, b, c});
                    for (int frame = 0; frame < 3; ++frame) vesk_tick(loader.get());
                    ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "play"), VESK_OK);
                    loader.reset();
                });
            });
            for (const auto& id : {a, b, c}) {
                EXPECT_EQ(runs_of(id), 3) << id;
                EXPECT_EQ(remarks_of(id), std::vector<std::string>{}) << id;
            }
        }
    }
}

// A mod re-enters player.jump through the routine without end, between two
// that call original once. Where the routine runs on the fiber, the nesting
// is the fiber's; where each call of it switches stacks, both stacks take
// turns. The runaway is stopped, the process lives on, and afterwards every
// dispatch runs the two others.
struct RunawayCase {
    const char* name;
    bool alternating; // the routine runs on the other stack than its caller's
    Loop loop;        // where the game's dispatches come from
};

const RunawayCase kRunawayCases[] = {
    {"the routine on the fiber, dispatched from the thread's stack", false, Loop::on_the_thread},
    {"the routine on the fiber, dispatched from the fiber", false, Loop::on_the_fiber},
    {"the routine on the other stack each time, dispatched from the thread's stack", true,
     Loop::on_the_thread},
    {"the routine on the other stack each time, dispatched from the fiber", true, Loop::on_the_fiber},
};

TEST_F(Fibers, ARunawayIsStoppedBeforeTheStackItNestsOnRunsOut) {
    int played = 0;
    for (const Layout& layout : kLayouts) {
        for (const RunawayCase& c : kRunawayCases) {
            SCOPED_TRACE(std::string(layout.name) + ", " + c.name);
            std::string tag = std::to_string(played++);
            std::string below = "below-" + tag, runaway = "runaway-" + tag, above = "above-" + tag;
            well_behaved_mod(below);
            mods.script_mod(runaway, {{"main.luau", kRunawayThroughTheRoutine}},
                            R"("hooks": ["player.jump"])");
            well_behaved_mod(above);
            host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return args[0]; };
            int32_t again = 0;
            play_with_fiber(layout.order, [&](Fiber& fiber) {
                routine_dispatches_jump([&](const std::function<void()>& work) {
                    on_stack(!c.alternating || !fiber.on_it(), fiber, work);
                });
                on_stack(c.loop == Loop::on_the_fiber, fiber,
                         [&] { again = dispatch_twice({below, runaway, above}); });
            });
            expect_only_the_runaway_stopped(runaway, "game function 0x00002000: calls nested too deeply",
                                            {below, above}, again);
        }
    }
}

// The fiber a plug-in of the test calls its pointers on.
Fiber* g_plugin_fiber = nullptr;

void run_on_the_plugins_fiber(void (*call)(void* state), void* state) {
    if (g_plugin_fiber->on_it())
        call(state);
    else
        g_plugin_fiber->run([&] { call(state); });
}

// A plug-in that calls its next-pointer, or a game-function pointer, on a
// fiber of its own: no export of the runtime's runs there above the call.
// The pointer's call enters the runtime as an export does: the chain below
// runs there, and a runaway through the game function is stopped before the
// fiber runs out.
TEST_F(Fibers, APlugInsPointersCalledOnAFiberOfItsOwn) {
    int played = 0;
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        std::string tag = std::to_string(played++);
        std::string below = "below-" + tag, stepping = "stepping-" + tag, runaway = "runaway-" + tag,
                    above = "above-" + tag;
        well_behaved_mod(below);
        PluginCopy& step = native_mod(stepping, R"("hooks": ["player.jump"])");
        step.global<void (*)(void (*)(void*), void*)>("plugin_elsewhere") = run_on_the_plugins_fiber;
        step.on_load([&step](const PluginApiTable* table, PluginHandle handle) {
            return table->hook(handle, "player.jump", "i32(i32)", step.symbol("plugin_step_elsewhere"),
                               &step.global<void*>("plugin_step_next"));
        });
        PluginCopy& reenter = native_mod(runaway, R"("hooks": ["player.jump"])");
        reenter.global<void (*)(void (*)(void*), void*)>("plugin_elsewhere") = run_on_the_plugins_fiber;
        reenter.on_load([&reenter](const PluginApiTable* table, PluginHandle handle) {
            reenter.global<void*>("plugin_game_function") = table->function_at(0x401000);
            return table->hook(handle, "player.jump", "i32(i32)", reenter.symbol("plugin_reenter_elsewhere"),
                               nullptr);
        });
        well_behaved_mod(above);
        game_function_dispatches_jump();
        host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return args[0]; };
        int32_t stepped = 0, again = 0;
        play_with_fiber(layout.order, [&](Fiber& fiber) {
            g_plugin_fiber = &fiber;
            // The stepping plug-in above a script, then the runaway between
            // two scripts.
            load({below, stepping});
            stepped = dispatch_jump(0);
            again = dispatch_twice({below, runaway, above});
        });
        g_plugin_fiber = nullptr;
        EXPECT_EQ(stepped, 1002); // the script below ran on the fiber
        EXPECT_EQ(remarks_of(stepping), std::vector<std::string>{});
        expect_only_the_runaway_stopped(runaway, "game function 0x00401000: calls nested too deeply",
                                        {below, above}, again);
    }
}

// Two fibers of the least size side by side, as a port writes them: from
// one mapping, next to each other, or from two allocations, wherever the
// allocator puts them (most often next to each other too).
class TwoFibers {
  public:
    explicit TwoFibers(bool one_mapping) {
        if (one_mapping) {
            mapped_ = std::make_unique<MappedStacks>(std::vector<size_t>{kLeastFiber, kLeastFiber});
            place((*mapped_)[0], (*mapped_)[1]);
            return;
        }
        for (void*& block : allocated_) {
            block = std::malloc(kLeastFiber);
            if (!block) throw std::bad_alloc();
        }
        test::StackBlock first{allocated_[0], kLeastFiber}, second{allocated_[1], kLeastFiber};
        if (first.bottom() > second.bottom()) std::swap(first, second);
        place(first, second);
    }
    ~TwoFibers() {
        lower.reset();
        upper.reset();
        for (void* block : allocated_) std::free(block);
    }
    TwoFibers(const TwoFibers&) = delete;
    TwoFibers& operator=(const TwoFibers&) = delete;

    std::unique_ptr<Fiber> lower, upper;

  private:
    void place(test::StackBlock low, test::StackBlock high) {
        lower = std::make_unique<Fiber>(low);
        upper = std::make_unique<Fiber>(high);
    }

    std::unique_ptr<MappedStacks> mapped_;
    void* allocated_[2] = {nullptr, nullptr};
};

// Holds a 16 KiB frame of the game's while the work runs.
[[gnu::noinline]] void in_a_game_frame(const std::function<void()>& work) {
    volatile char frame[16 * 1024];
    frame[0] = 0;
    work();
    static_cast<void>(frame[0]);
}

// Replaces player.jump and reaches the game through the routine, which runs
// the game's own player.jump, instead of through original.
const char* kThroughTheRoutine = R"lua(
    local routine = vesk.fn(0x2000, "i32(i32)")
    local runs = 0
    vesk.hook("player.jump", function(original, n)
        runs += 1
        return routine(n) + 1
    end)
    vesk.on("mode", function() vesk.log("ran", runs) end)
)lua";

// On the upper fiber, the game's player.jump recurses through its own hooked
// call, each level in a 16 KiB frame, a replacing handler reaching the game
// at each level through original or through vesk.fn; at the bottom the game
// switches to the lower fiber and calls player.land, which a mod watches.
// Nothing is refused and no mod is stopped, however the two fibers lie and
// however deep the upper one's recursion went; where the game recurses on
// below the upper fiber's share (stopping no one: original is nobody's
// re-entry), only the handlers down there are passed over.
struct SideBySideCase {
    const char* name;
    const char* script; // the handler on player.jump
    int levels;         // 0: down to 3/4 of what the fiber gives
};

const SideBySideCase kSideBySideCases[] = {
    {"4 levels through original", kWellBehaved, 4},
    {"40 levels through original", kWellBehaved, 40},
    {"4 levels through vesk.fn", kThroughTheRoutine, 4},
    {"40 levels through vesk.fn", kThroughTheRoutine, 40},
    {"below the share through original", kWellBehaved, 0},
};

TEST_F(Fibers, FibersSideBySideRefuseNoWellBehavedMod) {
    int played = 0;
    for (bool one_mapping : {true, false}) {
        for (const SideBySideCase& c : kSideBySideCases) {
            SCOPED_TRACE(std::string(one_mapping ? "one mapping, " : "two allocations, ") + c.name);
            std::string tag = std::to_string(played++);
            std::string jumper = "jumper-" + tag, lander = "lander-" + tag;
            mods.script_mod(jumper, {{"main.luau", c.script}}, R"("hooks": ["player.jump"])");
            mods.script_mod(lander, {{"main.luau", kLandCounter}}, R"("hooks": ["player.land"])");
            TwoFibers fibers(one_mapping);
            const uintptr_t deepest = fibers.upper->stack().top() - kFiberStack / 4 * 3;
            int level = 0, landed = 0;
            std::function<VeskValue(const VeskValue*)> game_jump = [&](const VeskValue* args) {
                VeskValue argument = args[0], result{};
                ++level;
                if (c.levels ? level < c.levels
                             : reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) > deepest) {
                    in_a_game_frame([&] { vesk_dispatch(loader.get(), 0, &argument, 1, &result); });
                    return result;
                }
                fibers.lower->run(
                    [&] { landed += vesk_dispatch(loader.get(), 3, &argument, 1, nullptr) == VESK_OK; });
                return args[0];
            };
            host.game_function = [&](uint32_t hook, const VeskValue* args, uint32_t) {
                return hook == 0 ? game_jump(args) : VeskValue{};
            };
            host.game_call = [&](uint32_t address, const VeskValue* args, uint32_t, VeskValue* result) {
                if (address != kRoutine) return 0;
                *result = game_jump(args);
                return 1;
            };
            int32_t jumped = 0;
            fibers.upper->run([&] {
                load({jumper, lander});
                jumped = dispatch_jump(0);
                ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "play"), VESK_OK);
                loader.reset();
            });
            EXPECT_EQ(landed, 1);
            EXPECT_EQ(runs_of(lander), 1);
            EXPECT_EQ(remarks_of(lander), std::vector<std::string>{});
            if (c.levels) {
                EXPECT_EQ(jumped, c.levels);
                EXPECT_EQ(runs_of(jumper), c.levels);
                EXPECT_EQ(remarks_of(jumper), std::vector<std::string>{});
            } else {
                EXPECT_LT(runs_of(jumper), level);
                EXPECT_EQ(remarks_of(jumper), std::vector<std::string>{kPassedOver});
            }
        }
    }
}

// Mod "a" calls the routine once a frame; inside that one call, "r"
// re-enters player.jump through the same routine without end, and "b"
// replaces player.jump and calls original once. Only "r" is stopped, in
// either load order, with the routine on the thread's stack or on a fiber:
// "a", whose one call the runaway nested under, runs every frame, and the
// refusals while the runaway's calls unwind pass "b" over at most.
TEST_F(Fibers, OnlyTheRunawayIsStoppedNotTheModItNestedUnder) {
    int played = 0;
    for (bool routine_on_fiber : {false, true}) {
        for (bool runaway_last : {true, false}) {
            SCOPED_TRACE(std::string(routine_on_fiber ? "the routine on a fiber"
                                                          : "the routine on the thread's stack") +
                         (runaway_last ? ", loaded a, b, r" : ", loaded r, b, a"));
            std::string tag = std::to_string(played++);
            std::string a = "a-" + tag, b = "b-" + tag, r = "r-" + tag;
            mods.script_mod(a, {{"main.luau", kCallsTheRoutine}});
            well_behaved_mod(b);
            mods.script_mod(r, {{"main.luau", kRunawayThroughTheRoutine}}, R"("hooks": ["player.jump"])");
            host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return args[0]; };
            auto play = [&] {
                load(runaway_last ? std::vector<std::string>{a, b, r} : std::vector<std::string>{r, b, a});
                for (int frame = 0; frame < 3; ++frame) vesk_tick(loader.get());
                ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "play"), VESK_OK);
                loader.reset();
            };
            if (routine_on_fiber) {
                play_with_fiber(Order::below_the_thread, [&](Fiber& fiber) {
                    routine_dispatches_jump(
                        [&](const std::function<void()>& work) { on_stack(true, fiber, work); });
                    play();
                });
            } else {
                routine_dispatches_jump([](const std::function<void()>& work) { work(); });
                test::run_on_stack(kSmallStack, play);
            }
            const std::string stopped =
                "failed: stopped while the game ran: game function 0x00002000: calls nested too deeply";
            EXPECT_EQ(remarks_of(r), std::vector<std::string>{stopped});
            EXPECT_EQ(runs_of(a), 3);
            EXPECT_EQ(remarks_of(a), std::vector<std::string>{});
            std::vector<std::string> of_b = remarks_of(b);
            EXPECT_TRUE(of_b.empty() || of_b == std::vector<std::string>{kPassedOver});
            EXPECT_GE(runs_of(b), 2); // in the frames after the runaway's, at least
        }
    }
}

} // namespace
