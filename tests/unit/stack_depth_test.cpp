// The room left on the calling thread's stack, measured against the stack
// the system gave the thread; on a stack of the game's own (a fiber), the
// runtime's share below the host's entry instead: one loader's exports
// nested in each other keep the outermost entry, and a loader whose mod
// code runs inside another loader's export measures from that export once
// it has run mod code of its own.
#include "stack_depth.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <functional>
#include <stdexcept>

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

// A stack the test owns, so that it knows its bounds.
class OwnStack {
  public:
    explicit OwnStack(size_t size)
        : size_(size),
          block_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
        if (block_ == MAP_FAILED) throw std::runtime_error("cannot map a stack");
    }
    ~OwnStack() { munmap(block_, size_); }
    OwnStack(const OwnStack&) = delete;
    OwnStack& operator=(const OwnStack&) = delete;
    void* block() const { return block_; }
    size_t size() const { return size_; }
    uintptr_t low() const { return reinterpret_cast<uintptr_t>(block_); }

  private:
    size_t size_;
    void* block_;
};

struct Room {
    bool mod_code;
    bool game;
};

Room room_here(StackEntry& entry) {
    return {room_for_mod_code(entry), room_for_game(entry)};
}

// The room at a few depths of a thread whose stack the system knows: mod
// code has room down to the floor, the game down to its reserve.
TEST(StackDepth, TheThreadsOwnStackIsMeasured) {
    constexpr size_t kMargin = 16 * 1024;
    OwnStack stack(kModCodeFloor + 1024 * 1024);
    struct Seen {
        uintptr_t low;
        Room top, above_floor, below_floor, below_reserve;
    } seen{stack.low(), {}, {}, {}, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack.block(), stack.size());
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        auto& seen = *static_cast<Seen*>(argument);
        StackEntry entry;
        seen.top = room_here(entry);
        down_to(seen.low + kModCodeFloor + kMargin, [&] { seen.above_floor = room_here(entry); });
        down_to(seen.low + kModCodeFloor - kMargin, [&] { seen.below_floor = room_here(entry); });
        down_to(seen.low + kGameStackReserve - kMargin, [&] { seen.below_reserve = room_here(entry); });
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &seen), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(seen.top.mod_code && seen.top.game);
    EXPECT_TRUE(seen.above_floor.mod_code && seen.above_floor.game);
    EXPECT_TRUE(!seen.below_floor.mod_code && seen.below_floor.game);
    EXPECT_TRUE(!seen.below_reserve.mod_code && !seen.below_reserve.game);
}

// A fiber's stack lies outside the thread's: the runtime keeps to its share
// below the host's entry on it.
TEST(StackDepth, OnAFiberTheShareBelowTheHostsEntryCounts) {
    constexpr size_t kMargin = 16 * 1024;
    OwnStack stack(kRuntimeStackBudget + kScriptStateReserve + 2 * 1024 * 1024);
    static ucontext_t caller, fiber;
    static Room near_entry, past_budget, past_share;
    getcontext(&fiber);
    fiber.uc_stack.ss_sp = stack.block();
    fiber.uc_stack.ss_size = stack.size();
    fiber.uc_link = &caller;
    makecontext(&fiber, [] {
        StackEntry entry;
        HostEntry host(entry);
        near_entry = room_here(entry);
        uintptr_t top = entry.position;
        down_to(top - kRuntimeStackBudget - kMargin, [&] { past_budget = room_here(entry); });
        uintptr_t share_end = top - kRuntimeStackBudget - kScriptStateReserve;
        down_to(share_end - kMargin, [&] { past_share = room_here(entry); });
    }, 0);
    StackEntry thread_entry;
    room_here(thread_entry); // the thread knows its own stack first
    ASSERT_EQ(swapcontext(&caller, &fiber), 0);
    EXPECT_TRUE(near_entry.mod_code && near_entry.game);
    EXPECT_TRUE(!past_budget.mod_code && past_budget.game);
    EXPECT_TRUE(!past_share.mod_code && !past_share.game);
}

TEST(StackDepth, NoEntryMeasuresNothing) {
    StackEntry entry;
    EXPECT_EQ(runtime_stack_used(entry), 0u);
}

TEST(StackDepth, NestedExportsOfOneLoaderKeepTheOutermostEntry) {
    StackEntry entry;
    HostEntry outer(entry);
    size_t near = runtime_stack_used(entry);
    size_t far = deeper(8, [&] {
        HostEntry inner(entry); // a game call reaching the loader again
        return runtime_stack_used(entry);
    });
    EXPECT_GE(far, near + 8 * 256);
}

TEST(StackDepth, AnotherLoaderMeasuresFromTheOuterLoadersEntry) {
    StackEntry first, second;
    size_t alone = 0, nested = 0;
    {
        HostEntry outer(first);
        runtime_stack_used(first); // the first loader runs mod code
        nested = deeper(8, [&] {
            HostEntry inner(second);
            return runtime_stack_used(second);
        });
    }
    EXPECT_EQ(first.position, 0u);
    EXPECT_EQ(first.published, nullptr);
    // With the first loader's export over, the second measures from its own.
    alone = deeper(8, [&] {
        HostEntry inner(second);
        return runtime_stack_used(second);
    });
    EXPECT_GT(nested, alone);
}

} // namespace
} // namespace vesk
