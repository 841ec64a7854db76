// The room left on the stack the caller runs on: the thread's, measured
// against the stack the system gave it; a fiber's, against the size a port
// must give it below the outermost entry on it, whichever loader or nest
// of stacks that entry belongs to; and whether a refusal is nesting or a
// stack too small for mod code.
#include "stack_depth.hpp"
#include "stacks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vesk {
namespace {

// Runs `work` a few frames deeper, each frame holding some stack.
template <class Work>
[[gnu::noinline]] size_t deeper(int frames, const Work& work) {
    volatile char room[256];
    room[0] = 0;
    if (frames == 0) return work();
    return deeper(frames - 1, work) + room[0];
}

// Runs `work` in frames that reach down to `target` (a frame address).
[[gnu::noinline]] void down_to(uintptr_t target, const std::function<void()>& work) {
    volatile char room[1024];
    room[0] = 0;
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) <= target) {
        work();
        return;
    }
    down_to(target, work);
    static_cast<void>(room[0]); // keeps the frame: no call in tail position
}

struct Room {
    bool mod_code;
    bool game;
};

Room room_here(StackEntry& entry) {
    return {room_for_mod_code(entry), room_for_game(entry)};
}

// The room near the top of a stack and at a few depths above `end`, its
// lowest address as the runtime reckons it.
struct Rooms {
    Room top, above_floor, below_floor, below_reserve;
};

constexpr size_t kMargin = 16 * 1024;

Rooms rooms_down_to(uintptr_t end, StackEntry& entry) {
    Rooms seen{room_here(entry), {}, {}, {}};
    down_to(end + kModCodeFloor + kMargin, [&] { seen.above_floor = room_here(entry); });
    down_to(end + kModCodeFloor - kMargin, [&] { seen.below_floor = room_here(entry); });
    down_to(end + kGameStackReserve - kMargin, [&] { seen.below_reserve = room_here(entry); });
    return seen;
}

// Mod code has room down to the floor, the game down to its reserve.
void expect_the_floors(const Rooms& seen) {
    EXPECT_TRUE(seen.top.mod_code && seen.top.game);
    EXPECT_TRUE(seen.above_floor.mod_code && seen.above_floor.game);
    EXPECT_TRUE(!seen.below_floor.mod_code && seen.below_floor.game);
    EXPECT_TRUE(!seen.below_reserve.mod_code && !seen.below_reserve.game);
}

// A thread whose stack the system knows is measured against its bounds.
TEST(StackDepth, TheThreadsOwnStackIsMeasured) {
    test::MappedStacks stack({kModCodeFloor + 1024 * 1024});
    Rooms seen{};
    test::run_on_stack(stack[0], [&] {
        StackEntry entry;
        seen = rooms_down_to(stack[0].bottom(), entry);
    });
    expect_the_floors(seen);
}

// A fiber of the port's own, entered from the main thread, with the room a
// port gives below its first entry and what the test's frames take above.
constexpr size_t kTestFrames = 256 * 1024;

struct OnAFiber {
    test::MappedStacks stack{{kFiberStackGiven + kTestFrames}};
    test::Fiber fiber{stack[0]};
};

// Its size cannot be learnt: the runtime keeps within kFiberStack below the
// outermost entry on it, the floors standing on that.
TEST(StackDepth, OnAFiberTheStatedSizeBelowItsEntryCounts) {
    OnAFiber on;
    StackEntry thread_entry;
    room_here(thread_entry); // the thread knows its own stack first
    Rooms seen{};
    on.fiber.run([&] {
        StackEntry entry;
        HostEntry host(entry);
        auto top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        seen = rooms_down_to(top - kFiberStack, entry);
    });
    expect_the_floors(seen);
}

// Deeper entries on the same fiber, after a stay on the thread's stack or
// of another loader, measure from the outermost one: its frames below stay
// live.
TEST(StackDepth, OnAFiberTheOutermostEntryCountsForEveryLoader) {
    OnAFiber on;
    Room inner_near_its_entry{}, second_near_its_entry{}, thread{};
    on.fiber.run([&] {
        StackEntry entry, second;
        HostEntry outer(entry);
        auto top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        down_to(top - kFiberStack + kModCodeFloor - kMargin, [&] {
            on.fiber.run_outside([&] {
                HostEntry on_thread(entry);
                thread = room_here(entry);
            });
            HostEntry inner(entry);
            deeper(8, [&] {
                inner_near_its_entry = room_here(entry);
                return 0;
            });
            HostEntry other_loader(second);
            deeper(8, [&] {
                second_near_its_entry = room_here(second);
                return 0;
            });
        });
    });
    EXPECT_TRUE(thread.mod_code && thread.game);
    EXPECT_FALSE(inner_near_its_entry.mod_code);
    EXPECT_FALSE(second_near_its_entry.mod_code);
}

// Fibers of the size a port gives, side by side in one mapping: whichever
// is entered first, and however deep the game recurses through hooked calls
// there (below the share the runtime takes, where mod code is refused), the
// other, entered from inside it, has the whole share below its own entry.
TEST(StackDepth, FibersSideBySideAreToldApart) {
    for (bool upper_first : {true, false}) {
        SCOPED_TRACE(upper_first ? "the upper fiber entered first" : "the lower fiber entered first");
        test::MappedStacks stacks({kFiberStackGiven + kTestFrames, kFiberStackGiven + kTestFrames});
        test::Fiber lower(stacks[0]), upper(stacks[1]);
        test::Fiber& first = upper_first ? upper : lower;
        test::Fiber& second = upper_first ? lower : upper;
        Room in_share{}, below_share{true, true};
        Rooms seen{};
        first.run([&] {
            StackEntry entry;
            HostEntry outer(entry);
            in_share = room_here(entry);
            auto top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
            auto deepest = top - kFiberStackGiven + kMargin;
            down_to(deepest + kFiberStackGiven - kFiberStack - kMargin, [&] {
                HostEntry hooked(entry);
                below_share = room_here(entry);
                down_to(deepest, [&] {
                    HostEntry deepest_hooked(entry);
                    second.run([&] {
                        HostEntry host(entry);
                        auto top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
                        seen = rooms_down_to(top - kFiberStack, entry);
                    });
                });
            });
        });
        EXPECT_TRUE(in_share.mod_code && in_share.game);
        EXPECT_TRUE(!below_share.mod_code && !below_share.game);
        expect_the_floors(seen);
    }
}

// The game recursing through hooked calls on one fiber: an entry less than
// kFiberStackGiven below the outermost one is nested in it and has no room
// below the share; one kFiberStackGiven or more below is taken for the first
// on another stack, with a share of its own, as the documents tell a port.
TEST(StackDepth, OnAFiberTheGamesOwnRecursionKeepsTheOutermostEntry) {
    test::MappedStacks stack({2 * kFiberStackGiven + kTestFrames});
    test::Fiber fiber(stack[0]);
    Room nested{true, true}, far_below{};
    fiber.run([&] {
        StackEntry entry;
        HostEntry outer(entry);
        auto top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        down_to(top - kFiberStackGiven + kMargin, [&] {
            HostEntry hooked(entry);
            nested = room_here(entry);
        });
        down_to(top - kFiberStackGiven - kMargin, [&] {
            HostEntry hooked(entry);
            far_below = room_here(entry);
        });
    });
    EXPECT_TRUE(!nested.mod_code && !nested.game);
    EXPECT_TRUE(far_below.mod_code && far_below.game);
}

// Without an entry on it, a stack the system does not describe has no room
// at all: the runtime was not entered there. A plug-in's pointer called
// there is such an entry.
TEST(StackDepth, OnAFiberOnlyAnEntryMakesRoom) {
    OnAFiber on;
    Room without{true, true}, pointer{}, after{true, true};
    on.fiber.run([&] {
        StackEntry entry;
        without = room_here(entry);
        {
            PointerEntry call(entry);
            pointer = room_here(entry);
        }
        after = room_here(entry);
    });
    EXPECT_TRUE(!without.mod_code && !without.game);
    EXPECT_TRUE(pointer.mod_code && pointer.game);
    EXPECT_TRUE(!after.mod_code && !after.game);
}

// A refusal is the stack's size when the loader's outermost export on the
// thread's stack had less than kModCodeEntryRoom below it; deeper down, or
// where no export tells where the runtime was entered, it is nesting. A
// fiber is taken to have the size a port must give it.
TEST(StackDepth, ATooSmallStackIsToldFromNesting) {
    test::MappedStacks stacks({kModCodeEntryRoom + 1024 * 1024});
    struct Seen {
        bool entered_low = false, entered_high = true, nothing_entered = true, on_fiber = true;
    } seen;
    uintptr_t low = stacks[0].bottom();
    test::run_on_stack(stacks[0], [&] {
        StackEntry entry;
        room_here(entry);
        down_to(low + kModCodeEntryRoom - kMargin, [&] {
            HostEntry host(entry);
            seen.entered_low = stack_too_small_for_mod_code(entry);
        });
        {
            HostEntry host(entry);
            down_to(low + kModCodeFloor - kMargin,
                    [&] { seen.entered_high = stack_too_small_for_mod_code(entry); });
        }
        down_to(low + kModCodeFloor - kMargin,
                [&] { seen.nothing_entered = stack_too_small_for_mod_code(entry); });
    });
    OnAFiber on;
    on.fiber.run([&] {
        StackEntry entry;
        HostEntry host(entry);
        seen.on_fiber = stack_too_small_for_mod_code(entry);
    });
    EXPECT_TRUE(seen.entered_low);
    EXPECT_FALSE(seen.entered_high);
    EXPECT_FALSE(seen.nothing_entered);
    EXPECT_FALSE(seen.on_fiber);
}

} // namespace
} // namespace vesk
