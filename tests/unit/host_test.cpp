/*
 * Tests the Host adapter that wraps a port's table of C callbacks. full_host fills every callback
 * so that it reads or writes one shared Port record through the user pointer, and a test steers
 * each answer by changing Port fields between calls. adapter_for copies the table with
 * copy_host_struct and builds a Host from it. The tests check the defaults a short table gets, how
 * raw integer answers are read, value conversion in call_original and call_game, install error
 * texts, and a size that ends inside a callback.
 */
#include "host.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace vesk {
namespace {

// State shared by all callbacks: answer is what most callbacks return, original is what
// call_original writes, preset_kind records the result kind Host set before call_game, and
// last_log keeps the last message.
struct Port {
    int32_t answer = 0;
    VeskValue original{};
    // Starts at 99, neither 0 nor 1, so a check can tell whether call_game ran and what kind Host
    // preset.
    uint32_t preset_kind = 99;
    std::string last_log;
};

// Only valid because full_host sets user to a Port.
Port& port(void* user) {
    return *static_cast<Port*>(user);
}

VeskHost full_host(Port& p) {
    VeskHost h{};
    // A full size marks every callback as present; tests shrink it to drop the trailing ones.
    h.size = sizeof(VeskHost);
    h.user = &p;
    h.log = [](void* u, uint8_t, const char*, const char* message) { port(u).last_log = message; };
    h.moby_valid = [](void* u, uint32_t) { return port(u).answer; };
    h.loaded_level = [](void* u) { return static_cast<uint32_t>(port(u).answer); };
    // Fills the whole capacity no matter what it answers, so the returned count alone decides what
    // Host keeps.
    h.list_mobys = [](void* u, const VeskMobyQuery*, uint32_t* out, uint32_t capacity) {
        for (uint32_t i = 0; i < capacity; ++i) out[i] = 100 + i;
        return port(u).answer;
    };
    // Writes just two entries; the 0xFFFF the test reads elsewhere comes from Host filling the
    // tables before the call.
    h.describe_moby = [](void* u, uint32_t, uint16_t first[512], uint16_t second[512], uint32_t) {
        first[0] = 7;
        second[1] = 9;
        return port(u).answer;
    };
    h.call_original = [](void* u, uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
        *result = port(u).original;
    };
    h.call_game = [](void* u, uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
        port(u).preset_kind = result->kind;
        result->kind = 1;
        result->float_value = 2.5;
        return port(u).answer;
    };
    h.install_hook = [](void* u, uint32_t, const char*) { return port(u).answer; };
    return h;
}

// The flag says whether the table is long enough to hold the event callbacks.
Host adapter_for(const VeskHost& h) {
    return Host(make_port_identity("g", "ntsc", "linux", "p"), copy_host_struct(h), h.size >= kEventHostSize);
}

HookPoint hook_returning(NativeType ret) {
    HookPoint hook;
    hook.id = "h";
    hook.signature.ret = ret;
    return hook;
}

TEST(Host, MinimalHostGivesEveryDefault) {
    Port p;
    VeskHost h = full_host(p);
    // Cuts the table to its minimum, so every later callback falls back to its default while log,
    // lying within it, still works.
    h.size = kHostStructMinSize;
    Host host = adapter_for(h);
    EXPECT_EQ(host.install_hook(hook_returning(NativeType::void_)).error(),
              "this port cannot install hook points");
    EXPECT_EQ(host.pvars(1).error(), "vesk.pvars is not supported on this port");
    EXPECT_EQ(host.set_pose_overrides(1, nullptr, 0), VESK_POSE_NOT_SUPPORTED);
    EXPECT_EQ(std::get<int32_t>(host.pose_read(1, 2, 3)), VESK_POSE_NOT_SUPPORTED);
    EXPECT_EQ(host.pose_follow(1, 2, 3, 4, 5), VESK_POSE_NOT_SUPPORTED);
    EXPECT_EQ(host.window_state(), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(host.mouse_state(), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(host.pointer_position().valid);
    EXPECT_FALSE(host.moby_valid(1));
    EXPECT_FALSE(host.list_mobys(nullptr, 4));
    EXPECT_FALSE(host.has_events());
    EXPECT_FALSE(host.can_call_game());
    EXPECT_EQ(host.call_original(hook_returning(NativeType::f32), {}).value.is_float(), true);
    EXPECT_EQ(host.world_to_screen(std::array<float, 3>{}.data()).answer, Host::Answer::not_supported);
    EXPECT_EQ(host.game_memory(), nullptr);
    host.log(LogLevel::info, "", "still logs");
    EXPECT_EQ(p.last_log, "still logs");
}

// moby_valid treats 2 as false and 1 as true; loaded_level reads a negative answer as no level.
TEST(Host, AnswersAreReadAsThePortMeansThem) {
    Port p;
    Host host = adapter_for(full_host(p));
    EXPECT_TRUE(host.has_events());
    p.answer = 2;
    EXPECT_FALSE(host.moby_valid(1));
    p.answer = 1;
    EXPECT_TRUE(host.moby_valid(1));
    p.answer = static_cast<int32_t>(0x80000000u);
    EXPECT_EQ(host.loaded_level(), std::nullopt);
    p.answer = 0x7FFFFFFF;
    EXPECT_EQ(host.loaded_level(), 0x7FFFFFFFu);
    p.answer = 9;
    // The answer 9 exceeds the capacity of 4, so only four ids are kept; -1 means failure and 0 an
    // empty list.
    EXPECT_EQ(host.list_mobys(nullptr, 4), (std::vector<uint32_t>{100, 101, 102, 103}));
    p.answer = -1;
    EXPECT_EQ(host.list_mobys(nullptr, 4), std::nullopt);
    p.answer = 0;
    EXPECT_EQ(host.list_mobys(nullptr, 4), std::vector<uint32_t>{});
    p.answer = 600;
    // 600 exceeds the table length, yet each table stays at 512 entries.
    auto tables = host.describe_moby(1);
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->first.size(), 512u);
    EXPECT_EQ(tables->first[0], 7);
    EXPECT_EQ(tables->first[1], 0xFFFF);
    EXPECT_EQ(tables->second[1], 9);
}

// call_original converts the stored value to the hook's return type, and flag 1 marks an unwound
// call with a zeroed value.
TEST(Host, CallOriginalAndCallGame) {
    Port p;
    Host host = adapter_for(full_host(p));
    p.original.kind = 1;
    p.original.float_value = 3.9;
    auto result = host.call_original(hook_returning(NativeType::i32), {});
    EXPECT_FALSE(result.unwound);
    // The float 3.9 becomes the i32 3 by truncation.
    EXPECT_EQ(result.value.i, 3);
    p.original.flags = 1;
    result = host.call_original(hook_returning(NativeType::i32), {});
    EXPECT_TRUE(result.unwound);
    EXPECT_EQ(result.value.i, 0);

    p.answer = 1;
    auto game = host.call_game(0x1000, {}, NativeType::f32);
    // Host presets kind 1 for an f32 result and 0 for a u32 one; an answer of 0 gives no result.
    EXPECT_EQ(p.preset_kind, 1u);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->f, 2.5);
    host.call_game(0x1000, {}, NativeType::u32);
    EXPECT_EQ(p.preset_kind, 0u);
    p.answer = 0;
    EXPECT_EQ(host.call_game(0x1000, {}, NativeType::f32), std::nullopt);
}

TEST(Host, InstallCodesAndLogTexts) {
    Port p;
    Host host = adapter_for(full_host(p));
    p.answer = 5;
    // Any nonzero code, positive or negative, is refused and quoted in the error text.
    EXPECT_EQ(host.install_hook(hook_returning(NativeType::void_)).error(), "the host refused it (code 5)");
    p.answer = -2;
    EXPECT_EQ(host.install_hook(hook_returning(NativeType::void_)).error(), "the host refused it (code -2)");
    p.answer = 0;
    EXPECT_TRUE(host.install_hook(hook_returning(NativeType::void_)).ok());
    host.log(LogLevel::warning, "m", std::string("a\0b", 3));
    // An embedded NUL reaches the port as a space.
    EXPECT_EQ(p.last_log, "a b");
}

TEST(Host, SizeEndingInsideACallbackDropsIt) {
    Port p;
    VeskHost h = full_host(p);
    // Ending four bytes into call_original drops that pointer rather than reading half of it;
    // install_hook and log still come through.
    h.size = offsetof(VeskHost, call_original) + 4; // half of call_original
    VeskHost copy = copy_host_struct(h);
    EXPECT_EQ(copy.call_original, nullptr);
    EXPECT_NE(copy.install_hook, nullptr);
    EXPECT_EQ(copy.log, h.log);
}

} // namespace
} // namespace vesk
