// Where the host entered the runtime, and how much stack mod code may take
// from there: one loader's exports nested in each other keep the outermost
// entry, and a loader whose mod code runs inside another loader's export
// measures from that export once it has run mod code of its own.
#include "stack_depth.hpp"

#include <gtest/gtest.h>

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
