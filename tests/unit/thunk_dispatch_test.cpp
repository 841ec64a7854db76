// The thunk registry and the dispatcher: slot allocation and release, chains
// resumed below native handlers, game functions through the port, other
// threads, and faults that must never reach the native caller.
#include "native/shapes_gen.hpp"

#include "native_port.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace vesk::testing {
namespace {

// Shape codes select the thunk tables; the trailing comments give the C signature each one stands
// for, matching the pointer types below that the tests call thunks through.
constexpr ShapeCode kIntToInt = 0x10101010101;    // int (int)
constexpr ShapeCode kNothingToInt = 0x101010101;  // int ()
constexpr ShapeCode kNothingToFloat = 0x101010102; // float ()
constexpr ShapeCode kIntToVoid = 0x10101010100;   // void (int)

using IntToInt = int32_t (*)(int32_t);
using NothingToInt = int32_t (*)();
using NothingToFloat = float (*)();
using IntToVoid = void (*)(int32_t);

// Turns an allocated thunk's entry point into a callable pointer of type F; the overload below
// does the same for the raw next-pointers that hook_natively returns.
template <class F>
F as(const AllocatedThunk& thunk) {
    return reinterpret_cast<F>(thunk.pointer());
}
template <class F>
F as(void* pointer) {
    return reinterpret_cast<F>(pointer);
}

// A registration that sends thunk calls through the port to the game function at address, with
// return type ret. The empty mod name becomes the empty source in port logs.
GameFunction game_function(const NativePort& native, uint32_t address, NativeType ret) {
    return GameFunction{"", native.runtime, address, ret};
}

// Fills every one of the kThunkSlots slots of one shape, numbered from 0 upward, and the next
// request is refused with this message. Freeing slot 17 then makes it the next one handed out, at
// the same entry pointer.
TEST(ThunkAllocation, SixtyFourSlotsPerShapeThenRefusalAndLowestFreeSlotFirst) {
    NativePort native({});
    std::vector<AllocatedThunk> held;
    for (size_t k = 0; k < kThunkSlots; ++k) {
        auto thunk = allocate_thunk(kIntToInt, game_function(native, 0x100, NativeType::i32));
        ASSERT_TRUE(thunk);
        EXPECT_EQ(thunk->slot(), k);
        held.push_back(std::move(*thunk));
    }
    auto refused = allocate_thunk(kIntToInt, game_function(native, 0x100, NativeType::i32));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "all 64 native thunks of this signature are in use (too many native hooks of one kind)");

    // Slots are numbered per shape.
    auto other_shape = allocate_thunk(kNothingToInt, game_function(native, 0x100, NativeType::i32));
    ASSERT_TRUE(other_shape);
    EXPECT_EQ(other_shape->slot(), 0u);

    void* slot17 = held[17].pointer();
    held[17] = AllocatedThunk(); // the owner lets go: the slot is free again
    EXPECT_FALSE(lookup_thunk_slot(kIntToInt, 17));
    auto reused = allocate_thunk(kIntToInt, game_function(native, 0x200, NativeType::i32));
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->slot(), 17u);
    EXPECT_EQ(reused->pointer(), slot17);

    // The old pointer now serves the new registration.
    native.port.game_result = int_result(9);
    // The result 9 comes from game_result, and target 0x200 shows the old pointer now reaches the
    // new registration rather than the old 0x100.
    EXPECT_EQ(as<IntToInt>(slot17)(1), 9);
    EXPECT_EQ(native.port.game_calls.back().target, 0x200u);
}

// The shape 0x20101000101 has no thunk table. The refusal registers nothing, and a use_count of 1
// leaves the test's own pointer as the only strong owner of the runtime.
TEST(ThunkAllocation, RefusalsLeaveTheRegistryAlone) {
    NativePort native({});
    auto refused = allocate_thunk(0x20101000101, game_function(native, 0x100, NativeType::i32));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no thunks for this shape");
    EXPECT_FALSE(lookup_thunk_slot(0x20101000101, 0));
    // The dropped registrations held the Runtime only weakly.
    EXPECT_EQ(native.runtime.use_count(), 1);
}

// Moving hands the slot over: emptying the moved-from holder leaves the slot registered, and only
// the destruction of the last holder frees slot 0.
TEST(ThunkAllocation, MovedHoldersReleaseOnce) {
    NativePort native({});
    auto thunk = allocate_thunk(kIntToInt, game_function(native, 0x100, NativeType::i32));
    ASSERT_TRUE(thunk);
    AllocatedThunk moved = std::move(*thunk);
    *thunk = AllocatedThunk();
    EXPECT_TRUE(lookup_thunk_slot(kIntToInt, moved.slot()));
    {
        AllocatedThunk last = std::move(moved);
    }
    EXPECT_FALSE(lookup_thunk_slot(kIntToInt, 0));
}

// Slot 63 of the float table was never allocated, so calling it gives 0.0f. Then the runtime is
// dropped while the NativePort, and so its port, lives on; both thunks find no runtime and return
// zero without recording anything in the port.
TEST(ThunkDispatch, FreeSlotsAndGoneRuntimesGiveZeroAndDoNothing) {
    auto table = thunks_for_shape(kNothingToFloat);
    ASSERT_TRUE(table);
    EXPECT_EQ(reinterpret_cast<NothingToFloat>((*table)[63])(), 0.0f);

    auto native = std::make_unique<NativePort>(std::vector<std::string>{"i32(i32)"});
    auto chain_thunk = allocate_thunk(kIntToInt, ChainNext{native->runtime, 0, 1});
    auto game_thunk = allocate_thunk(kNothingToFloat, game_function(*native, 0x100, NativeType::f32));
    ASSERT_TRUE(chain_thunk && game_thunk);
    GamePort* port = &native->port;
    native->runtime.reset(); // the loader is destroyed; only the thunks remain
    EXPECT_EQ(as<IntToInt>(*chain_thunk)(5), 0);
    EXPECT_EQ(as<NothingToFloat>(*game_thunk)(), 0.0f);
    EXPECT_TRUE(port->originals.empty());
    EXPECT_TRUE(port->game_calls.empty());
}

// Three handlers stack on hook point 0, and the last hooked runs first. Trace from 5: entry 2
// passes 5, entry 1 doubles it to 10 and entry 0 adds 1, so the game sees 11 and returns 7, which
// entry 2 raises to 1007.
TEST(ThunkDispatch, ANextPointerResumesTheChainJustBelowItsHandler) {
    NativePort native({"i32(i32)"});
    static std::vector<std::string> order;
    static void* next[3];
    order.clear();
    // Entry 0 is the innermost; each handler passes on a changed argument.
    next[0] = native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t a) {
        order.push_back("entry 0 got " + std::to_string(a));
        return as<IntToInt>(next[0])(a + 1);
    }));
    next[1] = native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t a) {
        order.push_back("entry 1 got " + std::to_string(a));
        return as<IntToInt>(next[1])(a * 2);
    }));
    next[2] = native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t a) {
        order.push_back("entry 2 got " + std::to_string(a));
        return as<IntToInt>(next[2])(a) + 1000;
    }));
    native.port.original_result = int_result(7);

    NativeValue result = native.dispatch(0, {NativeValue::from_int(5)});

    EXPECT_EQ(order, (std::vector<std::string>{"entry 2 got 5", "entry 1 got 5", "entry 0 got 10"}));
    ASSERT_EQ(native.port.originals.size(), 1u);
    EXPECT_EQ(native.port.originals[0].args[0].int_value, 11);
    EXPECT_EQ(result.i, 1007);

    // Called on its own, entry 1's next-pointer runs entry 0 and the game.
    order.clear();
    // next[1] resumes just below entry 1: entry 0 gets 20, the game gets 21, and its 7 comes back
    // unchanged because neither entry 1 nor entry 2 runs.
    EXPECT_EQ(as<IntToInt>(next[1])(20), 7);
    EXPECT_EQ(order, std::vector<std::string>{"entry 0 got 20"});
}

TEST(ThunkDispatch, ArgumentsAndResultsTakeTheHookPointsTypes) {
    NativePort native({"u8(i8)", "f32(u32)"});
    static void* next_small;
    next_small = native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t a) { return as<IntToInt>(next_small)(a); }));
    native.port.original_result = int_result(300);
    // Hook point 0 takes i8 and returns u8, so 300 wraps to 44 (300 − 256) on the way in and again
    // on the way out.
    EXPECT_EQ(as<IntToInt>(next_small)(300), 44); // 300 reaches the game as the i8 44, 300 returns as the u8 44
    EXPECT_EQ(native.port.originals.back().args[0].int_value, 44);

    // A next-pointer of another shape than its hook point's still converts
    // to the hook point's types.
    auto float_next = allocate_thunk(0x10101010202, ChainNext{native.runtime, 1, 999}); // float (float)
    ASSERT_TRUE(float_next);
    native.port.original_result = float_result(2.5);
    // The thunk's shape is float(float), but hook point 1 takes u32 and returns f32: -1.0f reaches
    // the game as 4294967295, and the f32 2.5 comes back.
    EXPECT_EQ(as<float (*)(float)>(*float_next)(-1.0f), 2.5f);
    EXPECT_EQ(native.port.originals.back().args[0].int_value, 4294967295);
}

// chains[0][1] is entry 1. Once it is popped, next[1] goes straight to the game: the result is
// 100, not 101, so entry 0 is skipped too. When kept drops the last reference the thunk is
// released, and the call returns 0 without reaching the game again.
TEST(ThunkDispatch, AHandlerNoLongerInTheChainLeavesOnlyTheGame) {
    NativePort native({"i32(i32)"});
    static void* next[2];
    next[0] = native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t a) { return as<IntToInt>(next[0])(a) + 1; }));
    next[1] = native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t a) { return as<IntToInt>(next[1])(a) + 10; }));
    native.port.original_result = int_result(100);
    // The entry goes, but its holder keeps the thunk registered.
    std::shared_ptr<ChainEntry> kept = native.runtime->chains[0][1];
    native.runtime->chains[0].pop_back();
    EXPECT_EQ(as<IntToInt>(next[1])(3), 100);
    EXPECT_EQ(native.port.originals.size(), 1u);
    kept.reset();
    EXPECT_EQ(as<IntToInt>(next[1])(3), 0);
    EXPECT_EQ(native.port.originals.size(), 1u);
}

// inside_original clears the chain while the dispatch is running. The call still finishes as 41 +
// 1 = 42; afterwards slot 0 is free and the pointer returns 0.
TEST(ThunkDispatch, ReleasingTheRunningSlotDoesNotDisturbTheCall) {
    NativePort native({"i32(i32)"});
    static void* next;
    next = native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t a) { return as<IntToInt>(next)(a) + 1; }));
    native.port.original_result = int_result(41);
    // The game's own function unloads the mod's hooks while the chain runs.
    native.port.inside_original = [&](uint32_t) { native.runtime->chains[0].clear(); };
    EXPECT_EQ(native.dispatch(0, {NativeValue::from_int(1)}).i, 42);
    EXPECT_FALSE(lookup_thunk_slot(kIntToInt, 0));
    EXPECT_EQ(as<IntToInt>(next)(1), 0);
}

// Each call of the original re-enters next until the stack's room runs out. The innermost call
// gets 0 and one warning is logged, the outer calls still return the original's 5, and the mod is
// not marked as failed.
TEST(ThunkDispatch, NextPointersCalledInsideTheirOwnWalksStopAtTheGamesReserve) {
    NativePort native({"i32(i32)"});
    static void* next;
    next = native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t a) { return as<IntToInt>(next)(a); }));
    native.port.original_result = int_result(5);
    // The game's own function calls the next-pointer again, without end: no
    // mod code runs in between, so nothing but the stack itself can stop it.
    native.port.inside_original = [](uint32_t) { as<IntToInt>(next)(1); };
    EXPECT_EQ(as<IntToInt>(next)(1), 5);
    EXPECT_GT(native.port.originals.size(), 100u);
    EXPECT_EQ(native.port.logs,
              (std::vector<PortLog>{{VESK_LOG_WARNING, "native-mod",
                                     "hook hook.0: a next-pointer call nested too deeply; it returned 0"}}));
    EXPECT_FALSE(native.mod->failure);
}

// With game_calls_done false the port reports it did not call, so each call returns zero whatever
// game_result holds. Each call logs one warning under the mod named in GameFunction, with the
// address as eight lowercase hex digits; the float zero is positive.
TEST(ThunkDispatch, GameFunctionsThatThePortDoesNotCall) {
    NativePort native({});
    native.port.game_calls_done = false;
    auto int_thunk = allocate_thunk(kNothingToInt, GameFunction{"some-mod", native.runtime, 0x1234, NativeType::u32});
    auto float_thunk = allocate_thunk(kNothingToFloat, GameFunction{"", native.runtime, 0xABCDEF01, NativeType::f32});
    ASSERT_TRUE(int_thunk && float_thunk);
    native.port.game_result = int_result(5); // ignored: the port said it did not call
    EXPECT_EQ(as<NothingToInt>(*int_thunk)(), 0);
    EXPECT_EQ(as<NothingToInt>(*int_thunk)(), 0);
    float zero = as<NothingToFloat>(*float_thunk)();
    EXPECT_EQ(zero, 0.0f);
    EXPECT_FALSE(std::signbit(zero));
    const std::string tail = " cannot be called on this port; it returned 0";
    EXPECT_EQ(native.port.logs,
              (std::vector<PortLog>{{VESK_LOG_WARNING, "some-mod", "the game function at 0x00001234" + tail},
                                    {VESK_LOG_WARNING, "some-mod", "the game function at 0x00001234" + tail},
                                    {VESK_LOG_WARNING, "", "the game function at 0xabcdef01" + tail}}));
}

// The port returns 300.7, and the u8 return type makes it 44: 300 once the fraction is dropped,
// then wrapped by 256.
TEST(ThunkDispatch, GameFunctionResultsTakeTheReturnType) {
    NativePort native({});
    auto thunk = allocate_thunk(kIntToInt, game_function(native, 0x100, NativeType::u8));
    ASSERT_TRUE(thunk);
    native.port.game_result = float_result(300.7);
    EXPECT_EQ(as<IntToInt>(*thunk)(-1), 44);
    // Arguments go to the port as the thunk recorded them, not converted.
    EXPECT_EQ(native.port.game_calls.back().args[0].int_value, -1);
}

// Registrations belong to the thread that made them. On the other thread both calls return 0 and
// the port's records stay empty, while the same game pointer on the creating thread returns 8.
TEST(ThunkDispatch, AnotherThreadFindsNothing) {
    NativePort native({"i32(i32)"});
    auto game = allocate_thunk(kNothingToInt, game_function(native, 0x100, NativeType::i32));
    auto next = allocate_thunk(kIntToInt, ChainNext{native.runtime, 0, 1});
    ASSERT_TRUE(game && next);
    native.port.game_result = int_result(8);
    native.port.original_result = int_result(9);
    int32_t from_game = -1, from_next = -1;
    std::thread other([&] {
        from_game = as<NothingToInt>(*game)();
        from_next = as<IntToInt>(*next)(1);
    });
    other.join();
    EXPECT_EQ(from_game, 0);
    EXPECT_EQ(from_next, 0);
    EXPECT_TRUE(native.port.game_calls.empty());
    EXPECT_TRUE(native.port.originals.empty());
    // On its own thread the same pointers work.
    EXPECT_EQ(as<NothingToInt>(*game)(), 8);
}

// The second thread allocates slot 0 of the same shape and gets the same pointer with its own
// target. After that thread ends, the first thread's registration still reaches 0x100.
TEST(ThunkDispatch, AThreadKeepsItsOwnRegistrations) {
    NativePort native({});
    native.port.game_result = int_result(3);
    auto mine = allocate_thunk(kNothingToInt, game_function(native, 0x100, NativeType::i32));
    ASSERT_TRUE(mine);
    uint32_t reached = 0;
    std::thread other([&] {
        // Slot 0 of the same shape, registered anew on this thread.
        auto theirs = allocate_thunk(kNothingToInt, game_function(native, 0x200, NativeType::i32));
        ASSERT_TRUE(theirs);
        EXPECT_EQ(theirs->pointer(), mine->pointer());
        as<NothingToInt>(*theirs)();
        reached = native.port.game_calls.back().target;
    }); // the thread's registry goes with it
    other.join();
    EXPECT_EQ(reached, 0x200u);
    as<NothingToInt>(*mine)();
    EXPECT_EQ(native.port.game_calls.back().target, 0x100u);
}

// A ChainNext for hook point 7 on a binding with a single hook point ends the call with 0 and
// writes a report to stderr; nothing is logged through the port.
TEST(ThunkDispatch, TheRuntimesOwnFaultsEndTheCallWithZero) {
    NativePort native({"i32(i32)"});
    // A registration for a hook point the binding does not have.
    auto stray = allocate_thunk(kIntToInt, ChainNext{native.runtime, 7, 1});
    ASSERT_TRUE(stray);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(as<IntToInt>(*stray)(1), 0);
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("internal fault in a native thunk call"), std::string::npos) << report;
    EXPECT_TRUE(native.port.logs.empty());

    // A fault below the dispatcher, in the chain it resumes: an entry whose
    // shape has more arguments than any thunk.
    static void* next;
    // broken is pushed before the hook, so it lies below the new handler. next resumes into it,
    // and the fault ends the call with 0 before the game is reached.
    auto broken = std::make_shared<ChainEntry>();
    broken->handler_id = native.runtime->next_handler_id++;
    broken->native = NativeHandler{reinterpret_cast<void*>(+[] {}), AllocatedThunk(), NativeType::i32, 0x50101010101};
    native.runtime->chains[0].push_back(broken);
    next = native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t a) { return as<IntToInt>(next)(a) + 1; }));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(as<IntToInt>(next)(1), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(native.port.originals.empty());
}

TEST(ThunkDispatchDeathTest, AForeignExceptionEndsTheProcess) {
    // The threadsafe style runs the death test in a freshly started process. An int thrown inside
    // a game call is not handled as a runtime fault, so the process must die printing "foreign
    // exception".
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            NativePort native({});
            native.port.inside_game_call = [](uint32_t) { throw 42; };
            auto thunk = allocate_thunk(kNothingToInt, game_function(native, 0x100, NativeType::i32));
            as<NothingToInt>(*thunk)();
        },
        "foreign exception");
}

TEST(NativeChainEntries, AReplacingHandlersResultTakesTheHookPointsType) {
    NativePort native({"u8(i32)", "f32(i32)"});
    // A handler that returns without calling its next-pointer replaces the game: its 300 becomes
    // 44 as a u8, and the original never runs.
    native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t a) { return a * 100; }));
    EXPECT_EQ(native.dispatch(0, {NativeValue::from_int(3)}).i, 44); // 300 as u8
    EXPECT_TRUE(native.port.originals.empty());

    // A shape that cannot be called leaves the zero of the return type.
    auto entry = std::make_shared<ChainEntry>();
    // This entry's shape cannot be called, so the handler must not run, and ADD_FAILURE would flag
    // it if it did. Dispatch yields the float zero of hook point 1's f32 return type.
    entry->native = NativeHandler{reinterpret_cast<void*>(+[](int32_t) { ADD_FAILURE() << "called"; }),
                                  AllocatedThunk(), NativeType::f32, 0x20101000102};
    native.runtime->chains[1].push_back(entry);
    NativeValue zero = native.dispatch(1, {NativeValue::from_int(3)});
    EXPECT_TRUE(zero.is_float());
    EXPECT_EQ(zero.f, 0.0);
}

// With the mod's failure set, its handler is skipped and the original's 6 comes back instead of
// the handler's 5.
TEST(NativeChainEntries, AFailedModsHandlerIsPassedOver) {
    NativePort native({"i32(i32)"});
    native.hook_natively(0, reinterpret_cast<void*>(+[](int32_t) { return 5; }));
    native.mod->failure = "stopped";
    native.port.original_result = int_result(6);
    EXPECT_EQ(native.dispatch(0, {NativeValue::from_int(1)}).i, 6);
}

} // namespace
} // namespace vesk::testing
