// The input snapshot plug-ins receive: its exact bytes, the host queries of
// one rebuild in their order, and that the tick (not the request) decides
// when it is rebuilt. No export hands the record out, so these tests drive
// the core's loader and fill_input_snapshot directly.
#include "binding.hpp"
#include "host.hpp"
#include "key_names.hpp"
#include "loader.hpp"
#include "native/input.hpp"
#include "shared.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The core's loader over the test host as a port.
struct Core {
    // Builds a binding from minimal JSON, throwing on a parse error, and a Host marked as having
    // event callbacks.
    explicit Core(test::TestHost& port) {
        auto binding = read_binding(R"({"game": "toy"})");
        if (!binding) throw std::runtime_error(binding.error());
        auto host = std::make_shared<const Host>(make_port_identity("toy", "ntsc", "linux", "p"),
                                                 copy_host_struct(port.host), true);
        loader = loader_new(std::move(*binding), host, RuntimeLimits{});
    }
    // A test may unload first, so this unload then runs a second time.
    ~Core() { loader_unload(loader); }
    Runtime& runtime() { return *loader.runtime; }
    LoaderCore loader;
};

// The record as the layout table describes it, written byte by byte.
struct ExpectedBytes {
    // 560 bytes is the whole record, a length that also appears as its first u32.
    std::array<uint8_t, 560> bytes{};
    // Little-endian: 560 = 0x230 is written as 0x30, 0x02, 0, 0.
    void u32(size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // memcpy takes the float's bits without breaking aliasing rules.
    void f32(size_t offset, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        u32(offset, bits);
    }
};

// Names every differing byte so a failure shows offsets; an empty string means an exact match.
std::string byte_differences(const InputSnapshot* snapshot, const ExpectedBytes& expected) {
    const auto* got = reinterpret_cast<const uint8_t*>(snapshot);
    std::string out;
    for (size_t i = 0; i < 560; ++i)
        if (got[i] != expected.bytes[i])
            out += "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
                   std::to_string(expected.bytes[i]) + "\n";
    return out;
}

// Layout used here: size at 0, frame at 4, one key byte at 8 plus HID usage (1 held, 2 went down),
// held and pressed button masks at 520 and 524, four mouse floats from 528, window flags at 544,
// pointer floats at 548, its valid byte at 556.
TEST(InputSnapshot, FirstRequestBuildsTheExactRecordInTheHostsOrder) {
    test::TestHost port;
    port.enable_input();
    port.keys_down = {"KeyA", "ControlLeft", "NumpadEqual", "MouseLeft", "MouseForward"};
    port.keys_pressed = {"KeyB", "MouseMiddle", "WheelUp"}; // KeyB: pressed but not held
    port.mouse = {1.5, -2, 1e300, 0.1};
    port.window = {0, 1, 7};
    port.pointer = {3.25, -4.5};
    // Any nonzero validity is stored as 1.
    port.pointer_valid = 9;
    Core core(port);

    const InputSnapshot* snapshot = fill_input_snapshot(core.runtime());
    ASSERT_NE(snapshot, nullptr);

    ExpectedBytes expected;
    expected.u32(0, 560);
    expected.u32(4, 1);
    expected.bytes[8 + 4] = 1;   // KeyA held
    expected.bytes[8 + 5] = 2;   // KeyB went down
    expected.bytes[8 + 103] = 1; // NumpadEqual
    expected.bytes[8 + 224] = 1; // ControlLeft
    // MouseLeft is bit 1 and MouseForward, the fifth button, bit 16.
    expected.u32(520, 1 | 16);   // MouseLeft, MouseForward
    expected.u32(524, 2);        // MouseMiddle; the wheel has no place
    expected.f32(528, 1.5f);
    expected.f32(532, -2.0f);
    // 1e300 overflows a float and is stored as infinity.
    expected.f32(536, INFINITY);
    expected.f32(540, 0.1f);
    expected.bytes[544] = 0;
    expected.bytes[545] = 1;
    expected.bytes[546] = 1;
    expected.f32(548, 3.25f);
    expected.f32(552, -4.5f);
    expected.bytes[556] = 1;
    EXPECT_EQ(byte_differences(snapshot, expected), "");

    // Each key is asked down then pressed in KEY_USAGES order, then the five buttons, then mouse,
    // window and pointer; wheel directions are never asked.
    std::vector<std::string> asked;
    for (const KeyUsage& key : KEY_USAGES) {
        asked.push_back("down " + std::string(key.name));
        asked.push_back("pressed " + std::string(key.name));
    }
    for (const char* button : {"MouseLeft", "MouseMiddle", "MouseRight", "MouseBack", "MouseForward"}) {
        asked.push_back(std::string("down ") + button);
        asked.push_back(std::string("pressed ") + button);
    }
    asked.insert(asked.end(), {"mouse", "window", "pointer"});
    EXPECT_EQ(port.input_calls, asked);
    // 107 keys and 5 buttons, two queries each, make 224, plus the three state queries.
    EXPECT_EQ(port.input_calls.size(), 224u + 3u);
}

// A second request in one tick reuses the record; ticks alone rebuild nothing.
TEST(InputSnapshot, RebuiltOncePerTickAtTheSameAddress) {
    test::TestHost port;
    port.enable_input();
    port.keys_down = {"KeyA"};
    Core core(port);

    const InputSnapshot* first = fill_input_snapshot(core.runtime());
    port.input_calls.clear();
    EXPECT_EQ(fill_input_snapshot(core.runtime()), first);
    EXPECT_TRUE(port.input_calls.empty()) << "a second request in one frame asks the host again";

    port.keys_down.clear();
    port.keys_pressed = {"KeyA"};
    loader_tick(core.loader);
    EXPECT_TRUE(port.input_calls.empty()) << "a tick without a request rebuilds nothing";
    loader_tick(core.loader);
    const InputSnapshot* second = fill_input_snapshot(core.runtime());
    EXPECT_EQ(second, first);
    // Two ticks passed but only one rebuild happened, so frame is 2.
    EXPECT_EQ(second->frame, 2u) << "frame counts rebuilds, not ticks";
    // Usage 4 is KeyA, now only pressed, so 2.
    EXPECT_EQ(second->keys[4], 2);
    EXPECT_EQ(port.input_calls.size(), 227u);

    // An unload keeps the record and its address.
    loader_unload(core.loader);
    EXPECT_EQ(fill_input_snapshot(core.runtime()), first);
}

TEST(InputSnapshot, HostWithoutInputCallbacksGivesTheDefaults) {
    test::TestHost port;
    Core core(port);
    ExpectedBytes expected;
    expected.u32(0, 560);
    expected.u32(4, 1);
    expected.bytes[544] = 1; // the window flags default to true, false, false
    EXPECT_EQ(byte_differences(fill_input_snapshot(core.runtime()), expected), "");
}

// A request made while a rebuild is running gets null instead of the record being filled.
TEST(InputSnapshot, RequestDuringARebuildGetsNoHalfBuiltRecord) {
    test::TestHost port;
    port.enable_input();
    Core core(port);
    std::vector<const InputSnapshot*> nested;
    port.during_key_query = [&] {
        if (nested.empty()) nested.push_back(fill_input_snapshot(core.runtime()));
    };
    const InputSnapshot* snapshot = fill_input_snapshot(core.runtime());
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0], nullptr);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->frame, 1u);
    port.during_key_query = nullptr;
    // A later request in the same tick returns the finished record without a rebuild.
    EXPECT_EQ(fill_input_snapshot(core.runtime()), snapshot) << "the guard stays set after the rebuild";
}

// Only the size field is set; the frame stays 0.
TEST(InputSnapshot, EmptyRecordHasOnlyItsSize) {
    ExpectedBytes expected;
    expected.u32(0, 560);
    EXPECT_EQ(byte_differences(&empty_input_snapshot(), expected), "");
}

} // namespace
} // namespace vesk
