// The C interface with no mods loaded: creation and its refusals, the host
// struct's size rules, hook queries, dispatch down to the game's own function
// with its value conversions, the per-thread last error and the fault trap.
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

using test::float_value;
using test::int_value;
using test::Loader;
using test::TestHost;

namespace {

// A binding with thirteen hooks whose order fixes the indices in Hook below. player.jump takes two
// parameters, and each one.* hook takes one parameter of its own type. The struct broken and the
// skeleton bad are malformed, so creation logs two warnings.
const char* kToyBinding = R"json({
  "game": "toy",
  "discs": ["ntsc", "pal"],
  "hooks": [
    {"id": "player.jump", "name": "Player_Jump", "signature": "i32(i8, u32)", "aliases": ["jump"]},
    {"id": "game.tick", "signature": "void()"},
    {"id": "math.scale", "signature": "f32(f32)"},
    {"id": "one.i8", "signature": "void(i8)"},
    {"id": "one.u8", "signature": "void(u8)"},
    {"id": "one.i16", "signature": "void(i16)"},
    {"id": "one.u16", "signature": "void(u16)"},
    {"id": "one.i32", "signature": "void(i32)"},
    {"id": "one.u32", "signature": "void(u32)"},
    {"id": "one.i64", "signature": "void(i64)"},
    {"id": "one.u64", "signature": "void(u64)"},
    {"id": "one.f32", "signature": "void(f32)"},
    {"id": "one.f64", "signature": "void(f64)"}
  ],
  "structs": {"broken": {"fields": 3}, "fine": {"fields": []}},
  "skeletons": {"bad": {"joint_count": 0}}
})json";

// Indices in the binding's hook order. kHookCount, 13, is the first index with no hook, and tests
// use it to probe refusals.
enum Hook : uint32_t {
    kJump,
    kTick,
    kScale,
    kI8,
    kU8,
    kI16,
    kU16,
    kI32,
    kU32,
    kI64,
    kU64,
    kF32,
    kF64,
    kHookCount
};

// host is declared before loader, so the loader is destroyed first and never outlives the VeskHost
// it points into.
class CInterface : public ::testing::Test {
  protected:
    TestHost host;
    Loader loader;

    // Creates into the fixture's loader, with the toy binding and default limits unless a test
    // passes others.
    int32_t create(const char* binding = kToyBinding, const VeskLimits* limits = nullptr) {
        return vesk_create(binding, &host.host, limits, loader.out());
    }
    // take_string throws on a NULL status, so a failed status call fails the test.
    std::string status() { return test::take_string(vesk_status_json(loader.get())); }
};

TEST_F(CInterface, CreateLogsTheBindingWarningsStructsFirst) {
    ASSERT_EQ(create(), VESK_OK);
    // The empty middle field is the empty source these binding warnings are logged under. The
    // struct warning comes before the skeleton one.
    EXPECT_EQ(host.log_texts(), (std::vector<std::string>{
                                    "warning||binding: struct broken skipped: no fields list",
                                    "warning||binding: skeleton bad skipped: joint_count must be 1..=512",
                                }));
}

TEST_F(CInterface, CreateRefusals) {
    VeskLoader* out = nullptr;
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
        std::string message;
    };
    // small is one byte short of the 72 that reach log.
    TestHost small;
    small.host.size = 71;
    TestHost tiny;
    tiny.host.size = 10;
    TestHost no_disc;
    no_disc.host.disc = nullptr;
    TestHost no_game_no_disc;
    no_game_no_disc.host.game = nullptr;
    no_game_no_disc.host.disc = nullptr;
    TestHost no_port;
    no_port.host.port = nullptr;
    // In "binding read before the host", tiny's size of 10 would fail the host check, yet the
    // binding error is reported, so the binding is checked first; "[1]" is not an object and has
    // no game. With game and disc both NULL, game is the one named.
    const Case cases[] = {
        {"null binding", [&] { return vesk_create(nullptr, &host.host, nullptr, &out); },
         VESK_ERR_ARGUMENT, "vesk_create: a required argument is NULL"},
        {"null host", [&] { return vesk_create(kToyBinding, nullptr, nullptr, &out); },
         VESK_ERR_ARGUMENT, "vesk_create: a required argument is NULL"},
        {"null out", [&] { return vesk_create(kToyBinding, &host.host, nullptr, nullptr); },
         VESK_ERR_ARGUMENT, "vesk_create: a required argument is NULL"},
        {"no game", [&] { return vesk_create(R"({"hooks": []})", &host.host, nullptr, &out); },
         VESK_ERR_BINDING, "binding: no game"},
        {"binding read before the host", [&] { return vesk_create("[1]", &tiny.host, nullptr, &out); },
         VESK_ERR_BINDING, "binding: no game"},
        {"71 bytes", [&] { return vesk_create(kToyBinding, &small.host, nullptr, &out); },
         VESK_ERR_HOST_STRUCT, "the host struct is 71 bytes; at least 72 (through log) are needed"},
        {"no disc", [&] { return vesk_create(kToyBinding, &no_disc.host, nullptr, &out); },
         VESK_ERR_HOST_STRUCT, "the host's disc is NULL"},
        {"no game and no disc",
         [&] { return vesk_create(kToyBinding, &no_game_no_disc.host, nullptr, &out); },
         VESK_ERR_HOST_STRUCT, "the host's game is NULL"},
        {"no port", [&] { return vesk_create(kToyBinding, &no_port.host, nullptr, &out); },
         VESK_ERR_HOST_STRUCT, "the host's port is NULL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.name;
        EXPECT_EQ(vesk_last_error(), c.message) << c.name;
        // out stays NULL on every refusal.
        EXPECT_EQ(out, nullptr) << c.name;
    }
}

TEST_F(CInterface, BindingSyntaxErrorsNameLineAndColumn) {
    // The error lies on the second line, at the misspelled true.
    EXPECT_EQ(create("{\n  \"game\": tru }"), VESK_ERR_BINDING);
    std::string message = vesk_last_error();
    // rfind with position 0 checks only the prefix.
    EXPECT_EQ(message.rfind("binding: ", 0), 0u) << message;
    EXPECT_NE(message.find("line 2, column"), std::string::npos) << message;
}

TEST_F(CInterface, IdentityAsTheStatusReportsIt) {
    struct Case {
        uint32_t api_major, api_minor, purity;
        const char* api;
        bool pure;
    };
    // api 0.9 is reported as "1.3", and any nonzero purity, 7 here, reads as true. 2.0 and 1.1 are
    // reported as given.
    const Case cases[] = {{0, 9, 0, "1.3", false}, {2, 0, 7, "2.0", true}, {1, 1, 1, "1.1", true}};
    for (const auto& c : cases) {
        TestHost h;
        h.host.api_major = c.api_major;
        h.host.api_minor = c.api_minor;
        h.host.purity = c.purity;
        Loader l;
        ASSERT_EQ(vesk_create(kToyBinding, &h.host, nullptr, l.out()), VESK_OK);
        std::string text = test::take_string(vesk_status_json(l.get()));
        EXPECT_NE(text.find(std::string("\"api\": \"") + c.api + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"purity\": ") + (c.pure ? "true" : "false")), std::string::npos)
            << text;
    }
}

// Callbacks count only when they lie wholly inside the host's size: a size
// ending inside a pointer must not hand over half of it.
TEST_F(CInterface, HostStructSizeEdges) {
    struct Case {
        uint32_t size;
        bool supports_seen;
    };
    // `supports` lies at offset 112..120.
    const Case cases[] = {{72, false}, {116, false}, {119, false}, {120, true}, {360, true}, {400, true}};
    // Sizes 72, 116 and 119 end before or inside the supports pointer, so supports is not used and
    // no hook point, player.jump included, is listed. From 120 on, the whole pointer lies inside
    // the size.
    for (const auto& c : cases) {
        // A host built with a larger struct than ours: pad past the end.
        std::vector<unsigned char> block(512, 0xAB);
        TestHost h;
        h.host.size = c.size;
        // Only sizeof(VeskHost) bytes are copied, so a size beyond that covers the 0xAB padding.
        std::memcpy(block.data(), &h.host, sizeof(VeskHost));
        Loader l;
        ASSERT_EQ(vesk_create(kToyBinding, reinterpret_cast<VeskHost*>(block.data()), nullptr, l.out()),
                  VESK_OK)
            << c.size;
        std::string text = test::take_string(vesk_status_json(l.get()));
        bool listed = text.find("\"player.jump\"") != std::string::npos;
        EXPECT_EQ(listed, c.supports_seen) << c.size << text;
    }
}

TEST_F(CInterface, StatusWithNoModsLoaded) {
    // Only two names are supported, so hook_points lists just these two.
    host.support_everything = false;
    host.supported = {"game.tick", "player.jump"};
    ASSERT_EQ(create(), VESK_OK);
    // The time is replaced so the text can be compared exactly. hook_points follows the binding's
    // order, with player.jump first, not the set's sorted order. version is the disc, and tarnwik
    // repeats the port.
    std::string text = std::regex_replace(status(), std::regex(R"("time": "[0-9T:Z-]+")"), R"("time": "T")");
    EXPECT_EQ(text, R"({
  "api": "1.3",
  "format": 1,
  "game": "toy",
  "hook_points": [
    "player.jump",
    "game.tick"
  ],
  "mods": [],
  "platform": "linux",
  "port": "test-port",
  "purity": false,
  "tarnwik": "test-port",
  "time": "T",
  "version": "ntsc",
  "veskloader": "0.1.0"
}
)");
}

TEST_F(CInterface, StatusTimeIsUtcInItsFixedForm) {
    ASSERT_EQ(create(), VESK_OK);
    // A four-digit year, two-digit fields, a literal T between date and time, and a trailing Z for
    // UTC.
    EXPECT_TRUE(std::regex_search(status(), std::regex(R"("time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")")));
}

TEST_F(CInterface, HookQueries) {
    ASSERT_EQ(create(), VESK_OK);
    EXPECT_EQ(vesk_hook_count(loader.get()), kHookCount);
    EXPECT_STREQ(vesk_hook_id(loader.get(), kJump), "player.jump");
    EXPECT_STREQ(vesk_hook_signature(loader.get(), kJump), "i32(i8, u32)");
    EXPECT_EQ(vesk_hook_id(loader.get(), kHookCount), nullptr);
    EXPECT_EQ(vesk_hook_signature(loader.get(), kHookCount), nullptr);
    EXPECT_EQ(vesk_hook_count(nullptr), 0u);
    EXPECT_EQ(vesk_hook_id(nullptr, 0), nullptr);
    // out is preset to -7 to show that vesk_hooked writes nothing when no hook is installed.
    int32_t out[2] = {-7, -7};
    EXPECT_EQ(vesk_hooked(loader.get(), out, 2), 0u);
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(vesk_hooked(nullptr, out, 2), 0u);
}

TEST_F(CInterface, HookIdsWithNulBytesComeBackBlanked) {
    ASSERT_EQ(create(R"json({"game": "toy", "hooks": [{"id": "a\u0000b", "signature": "void()"}]})json"),
              VESK_OK);
    EXPECT_STREQ(vesk_hook_id(loader.get(), 0), "a b");
}

TEST_F(CInterface, DispatchConvertsEachArgumentToItsParameterType) {
    ASSERT_EQ(create(), VESK_OK);
    struct Case {
        uint32_t hook;
        VeskValue in;
        VeskValue expected;
    };
    // Integers keep their low bits: 300 in i8 is 300 - 256 = 44, 70000 in i16 is 4464, and -1 in
    // u8 is 255. Floats first truncate toward zero and saturate to the 64-bit range, with NaN
    // giving 0, then keep the low bits: -129.9 becomes -129 and so 127 in i8, while 1e300
    // saturates to INT64_MAX, whose low 32 bits read -1 in i32. 2^53 + 1 rounds to 2^53 through a
    // double, leaving low 32 bits of 0. f32 rounds 16777217 to 16777216 and 1e300 to infinity.
    const Case cases[] = {
        {kI8, int_value(300), int_value(44)},
        {kI8, float_value(-129.9), int_value(127)},
        {kU8, int_value(-1), int_value(255)},
        {kI16, int_value(70000), int_value(4464)},
        {kU16, float_value(65536.5), int_value(0)},
        {kI32, float_value(1e300), int_value(-1)},
        {kU32, float_value(-1.0), int_value(4294967295)},
        {kU32, float_value(std::nan("")), int_value(0)},
        {kI64, float_value(std::nan("")), int_value(0)},
        {kI64, float_value(1e300), int_value(INT64_MAX)},
        {kI64, float_value(-1e300), int_value(INT64_MIN)},
        {kI64, int_value(INT64_MAX), int_value(INT64_MAX)}, // integers pass unrounded
        {kU64, int_value(-5), int_value(-5)},
        {kI32, int_value((int64_t(1) << 53) + 1), int_value(0)}, // through a double, then the low 32 bits
        {kF32, float_value(0.1), float_value(static_cast<double>(0.1f))},
        {kF32, int_value(16777217), float_value(16777216.0)},
        {kF32, float_value(1e300), float_value(INFINITY)},
        {kF64, float_value(0.1), float_value(0.1)},
        {kF64, int_value(3), float_value(3.0)},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so index 0 is always this case's call.
        host.original_calls.clear();
        VeskValue result{};
        ASSERT_EQ(vesk_dispatch(loader.get(), c.hook, &c.in, 1, &result), VESK_OK);
        ASSERT_EQ(host.original_calls.size(), 1u);
        const VeskValue& got = host.original_calls[0].args.at(0);
        SCOPED_TRACE(vesk_hook_id(loader.get(), c.hook));
        EXPECT_EQ(got.kind, c.expected.kind);
        // Every converted argument arrives with flags 0.
        EXPECT_EQ(got.flags, 0u);
        // Kind 0 compares the integer and kind 1 the float.
        if (c.expected.kind == 0) {
            EXPECT_EQ(got.int_value, c.expected.int_value);
        } else {
            EXPECT_EQ(got.float_value, c.expected.float_value);
        }
    }
}

TEST_F(CInterface, DispatchFillsMissingArgumentsWithZeroAndIgnoresExtras) {
    ASSERT_EQ(create(), VESK_OK);
    VeskValue one[] = {int_value(5)};
    // A NULL result pointer is accepted.
    ASSERT_EQ(vesk_dispatch(loader.get(), kJump, one, 1, nullptr), VESK_OK);
    VeskValue three[] = {int_value(1), int_value(2), int_value(3)};
    ASSERT_EQ(vesk_dispatch(loader.get(), kJump, three, 3, nullptr), VESK_OK);
    // NULL args with a count of 3 give zeros, the same as passing no arguments.
    ASSERT_EQ(vesk_dispatch(loader.get(), kJump, nullptr, 3, nullptr), VESK_OK);
    ASSERT_EQ(host.original_calls.size(), 3u);
    auto ints = [](const std::vector<VeskValue>& args) {
        std::vector<int64_t> out;
        for (const auto& a : args) out.push_back(a.int_value);
        return out;
    };
    // player.jump takes two parameters: a single argument is padded with 0, and the third of three
    // is dropped.
    EXPECT_EQ(ints(host.original_calls[0].args), (std::vector<int64_t>{5, 0}));
    EXPECT_EQ(ints(host.original_calls[1].args), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(ints(host.original_calls[2].args), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(host.original_calls[0].hook, kJump);
}

TEST_F(CInterface, DispatchResultTakesTheReturnType) {
    ASSERT_EQ(create(), VESK_OK);
    struct Case {
        uint32_t hook;
        VeskValue game_result;
        VeskValue expected;
    };
    VeskValue unwound = float_value(3.9);
    unwound.flags = 1;
    // 3.9 truncates to 3 for the i32 result. A game result with flags 1 gives zero of the return
    // type. The void game.tick gives integer 0 whatever the game returned.
    const Case cases[] = {
        {kJump, float_value(3.9), int_value(3)},  {kJump, unwound, int_value(0)},
        {kScale, int_value(2), float_value(2.0)}, {kScale, unwound, float_value(0.0)},
        {kTick, int_value(99), int_value(0)},
    };
    for (const auto& c : cases) {
        host.game_function = [&](uint32_t, const VeskValue*, uint32_t) { return c.game_result; };
        // The preset 12345 with flags 8 shows that every field is overwritten.
        VeskValue result = int_value(12345);
        result.flags = 8;
        ASSERT_EQ(vesk_dispatch(loader.get(), c.hook, nullptr, 0, &result), VESK_OK);
        EXPECT_EQ(result.kind, c.expected.kind);
        EXPECT_EQ(result.flags, 0u);
        EXPECT_EQ(result.int_value, c.expected.int_value);
        EXPECT_EQ(result.float_value, c.expected.float_value);
    }
}

// A refused dispatch runs nothing and leaves the port's result record as
// the port had it: the port runs the game's own function itself.
TEST_F(CInterface, DispatchRefusals) {
    ASSERT_EQ(create(), VESK_OK);
    // Each given field is nonzero, so memcmp catches any write.
    const VeskValue kept{1, 7, 12345, 2.5};
    VeskValue result = kept;
    EXPECT_EQ(vesk_dispatch(loader.get(), kHookCount, nullptr, 0, &result), VESK_ERR_ARGUMENT);
    // 13 is kHookCount, one past the last hook.
    EXPECT_STREQ(vesk_last_error(), "vesk_dispatch: no hook point 13");
    // A NULL loader leaves the last error as it was.
    EXPECT_EQ(vesk_dispatch(nullptr, 0, nullptr, 0, &result), VESK_ERR_ARGUMENT);
    EXPECT_STREQ(vesk_last_error(), "vesk_dispatch: no hook point 13");
    EXPECT_EQ(std::memcmp(&result, &kept, sizeof(VeskValue)), 0);
    EXPECT_TRUE(host.original_calls.empty());
}

TEST_F(CInterface, ArgumentRefusals) {
    ASSERT_EQ(create(), VESK_OK);
    char* text = nullptr;
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
        std::string message;
    };
    // settings_json names a missing out with a message of its own, unlike the shared
    // required-argument message.
    const Case cases[] = {
        {"load without loader", [&] { return vesk_load(nullptr, "/tmp", nullptr); },
         VESK_ERR_ARGUMENT, "vesk_load: a required argument is NULL"},
        {"load without folder", [&] { return vesk_load(loader.get(), nullptr, nullptr); },
         VESK_ERR_ARGUMENT, "vesk_load: a required argument is NULL"},
        {"event without name", [&] { return vesk_event(loader.get(), nullptr, 0, nullptr); },
         VESK_ERR_ARGUMENT, "vesk_event: a required argument is NULL"},
        {"event without loader", [&] { return vesk_event(nullptr, "mode", 0, nullptr); },
         VESK_ERR_ARGUMENT, "vesk_event: a required argument is NULL"},
        {"set_setting without key", [&] { return vesk_set_setting(loader.get(), "m", nullptr, "1"); },
         VESK_ERR_ARGUMENT, "vesk_set_setting: a required argument is NULL"},
        {"settings_json without loader", [&] { return vesk_settings_json(nullptr, &text); },
         VESK_ERR_ARGUMENT, "vesk_settings_json: a required argument is NULL"},
        {"settings_json without out", [&] { return vesk_settings_json(loader.get(), nullptr); },
         VESK_ERR_ARGUMENT, "vesk_settings_json: out is NULL"},
        {"storage_dir without folder", [&] { return vesk_storage_dir(loader.get(), nullptr); },
         VESK_ERR_ARGUMENT, "vesk_storage_dir: a required argument is NULL"},
        {"storage_dir without loader", [&] { return vesk_storage_dir(nullptr, "/tmp"); },
         VESK_ERR_ARGUMENT, "vesk_storage_dir: a required argument is NULL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.name;
        EXPECT_EQ(vesk_last_error(), c.message) << c.name;
    }
    // vesk_status_json has no result code; a NULL loader gives NULL.
    EXPECT_EQ(vesk_status_json(nullptr), nullptr);
}

TEST_F(CInterface, EventNamesAndSlotNumbers) {
    ASSERT_EQ(create(), VESK_OK);
    // Every unknown-event message lists the events in this order.
    const std::string names =
        "level_loaded, level_unloading, mode, pause_page, new_game, save_loaded, saving";
    struct Case {
        const char* name;
        int64_t value;
        int32_t code;
        std::string message; // empty: accepted
    };
    // Names must match exactly: case and a trailing newline both count, and the message shows the
    // newline escaped as \n. -1 and 4294967296 (2^32) are refused as slots for saving and
    // save_loaded, while level_loaded accepts -1.
    const Case cases[] = {
        {"setting", 0, VESK_ERR_ARGUMENT, "vesk_event: unknown event \"setting\"; the events are " + names},
        {"Mode", 0, VESK_ERR_ARGUMENT, "vesk_event: unknown event \"Mode\"; the events are " + names},
        {"mode\n", 0, VESK_ERR_ARGUMENT, "vesk_event: unknown event \"mode\\n\"; the events are " + names},
        {"saving", -1, VESK_ERR_ARGUMENT, "vesk_event: -1 is not a slot number"},
        {"save_loaded", 4294967296, VESK_ERR_ARGUMENT, "vesk_event: 4294967296 is not a slot number"},
        {"level_loaded", -1, VESK_OK, ""},
        {"mode", 0, VESK_OK, ""},
        {"new_game", 1, VESK_OK, ""},
        {"pause_page", 0, VESK_OK, ""},
        {"level_unloading", 0, VESK_OK, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vesk_event(loader.get(), c.name, c.value, nullptr), c.code) << c.name;
        // Accepted cases leave whatever last error came before, so only refusals have their
        // message checked.
        if (!c.message.empty()) {
            EXPECT_EQ(vesk_last_error(), c.message) << c.name;
        }
    }
}

TEST_F(CInterface, SettingsJsonWithNoModsListed) {
    ASSERT_EQ(create(), VESK_OK);
    char* text = nullptr;
    ASSERT_EQ(vesk_settings_json(loader.get(), &text), VESK_OK);
    // With no mods loaded, the settings are compact JSON with an empty mods list.
    EXPECT_EQ(test::take_string(text), R"({"mods":[]})");
}

TEST_F(CInterface, LastErrorIsPerThreadAndSurvivesSuccess) {
    ASSERT_EQ(create(), VESK_OK);
    EXPECT_EQ(vesk_dispatch(loader.get(), 99, nullptr, 0, nullptr), VESK_ERR_ARGUMENT);
    // A success after the failure does not clear the message.
    EXPECT_EQ(vesk_dispatch(loader.get(), 0, nullptr, 0, nullptr), VESK_OK);
    EXPECT_STREQ(vesk_last_error(), "vesk_dispatch: no hook point 99");
    const char* seen = "unset";
    // A fresh thread has no last error of its own, so it reads NULL.
    std::thread([&] { seen = vesk_last_error(); }).join();
    EXPECT_EQ(seen, nullptr);
}

TEST_F(CInterface, ConstantsAndNullTolerance) {
    EXPECT_STREQ(vesk_version(), "0.1.0");
    // The static_assert fails the build unless the header declares ABI 1.6, and the exports must
    // report the same numbers.
    static_assert(VESK_ABI_VERSION == 1 && VESK_ABI_MINOR == 6, "the C interface the documents describe, 1.6");
    EXPECT_EQ(vesk_abi_version(), static_cast<uint32_t>(VESK_ABI_VERSION));
    EXPECT_EQ(vesk_abi_minor(), static_cast<uint32_t>(VESK_ABI_MINOR));
    // Each of these calls takes a NULL loader or string; the test passes if none of them crashes.
    vesk_destroy(nullptr);
    vesk_tick(nullptr);
    vesk_pad(nullptr, 0, nullptr, 0);
    vesk_free_string(nullptr);
}

// The header's names of the results are the numbers the exports give.
TEST_F(CInterface, ResultNamesAreTheNumbersTheExportsGive) {
    struct Case {
        const char* name;
        int32_t named;
        std::function<int32_t()> call;
    };
    test::TempDir dir;
    std::string not_a_folder = (dir.path() / "file").string();
    std::ofstream(not_a_folder) << "x";
    // The cases run in order: the first creates the fixture's loader, which later cases use. A
    // storage folder under a plain file makes saving fail. A load run from inside the game
    // function is refused as an internal fault, and its report on standard error is captured to
    // keep it out of the test output.
    const std::vector<Case> cases = {
        {"VESK_OK", VESK_OK, [&] { return create(); }},
        {"VESK_ERR_ARGUMENT", VESK_ERR_ARGUMENT, [&] { return vesk_load(loader.get(), nullptr, nullptr); }},
        {"VESK_ERR_BINDING", VESK_ERR_BINDING,
         [&] {
             Loader other;
             // Each creating case uses a Loader of its own, destroyed when the lambda returns,
             // which leaves the fixture's loader for the later cases.
             return vesk_create("{", &host.host, nullptr, other.out());
         }},
        {"VESK_ERR_HOST_STRUCT", VESK_ERR_HOST_STRUCT,
         [&] {
             TestHost small;
             small.host.size = 71;
             Loader other;
             return vesk_create(kToyBinding, &small.host, nullptr, other.out());
         }},
        {"VESK_ERR_PLUGINS_JSON", VESK_ERR_PLUGINS_JSON, [&] { return vesk_load(loader.get(), "/x", "{"); }},
        {"VESK_ERR_EVENT", VESK_ERR_EVENT,
         [&] {
             vesk_storage_dir(loader.get(), (not_a_folder + "/saves").c_str());
             return vesk_event(loader.get(), "saving", 1, nullptr);
         }},
        {"VESK_ERR_INTERNAL", VESK_ERR_INTERNAL,
         [&] {
             int32_t inner = 0;
             host.game_function = [&](uint32_t, const VeskValue*, uint32_t) {
                 inner = vesk_load(loader.get(), "/x", nullptr);
                 return int_value(0);
             };
             testing::internal::CaptureStderr();
             vesk_dispatch(loader.get(), kJump, nullptr, 0, nullptr);
             testing::internal::GetCapturedStderr();
             // Cleared so that later dispatches do not reenter the loader.
             host.game_function = nullptr;
             return inner;
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.named) << c.name;
}

// A host callback that reloads or destroys the loader that is running it
// would free what is running: it is refused as an internal fault and the
// outer call goes on.
TEST_F(CInterface, ReentrantLoadOrDestroyIsRefusedAsAFault) {
    ASSERT_EQ(create(), VESK_OK);
    // Preset to 1, so the check shows the inner load returned its own code.
    int32_t inner = 1;
    host.game_function = [&](uint32_t, const VeskValue*, uint32_t) {
        inner = vesk_load(loader.get(), "/nonexistent", nullptr);
        vesk_destroy(loader.get());
        return int_value(7);
    };
    VeskValue result{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(vesk_dispatch(loader.get(), kJump, nullptr, 0, &result), VESK_OK);
    std::string report = testing::internal::GetCapturedStderr();
    // -5 is the code the inner load returns, the one the previous test names VESK_ERR_INTERNAL.
    EXPECT_EQ(inner, -5);
    EXPECT_STREQ(vesk_last_error(), "internal error (a panic inside VeskLoader)");
    // The reason is on standard error alone, in the form the header gives.
    EXPECT_EQ(report.rfind("vesk-runtime: internal fault in vesk_load: ", 0), 0u) << report;
    // The outer dispatch still finishes with the game function's 7.
    EXPECT_EQ(result.int_value, 7);
    // The loader is still whole.
    host.game_function = nullptr;
    EXPECT_EQ(vesk_dispatch(loader.get(), kJump, nullptr, 0, &result), VESK_OK);
}

TEST_F(CInterface, StatusFileIsWrittenAtEveryLoadIntoFoldersMadeForIt) {
    test::TempDir dir;
    // Two folder levels that do not exist yet, so the load must create them.
    auto path = (dir.path() / "nested" / "deeper" / "status.json").string();
    VeskLimits limits{};
    limits.size = sizeof limits;
    limits.status_path = path.c_str();
    ASSERT_EQ(create(kToyBinding, &limits), VESK_OK);
    ASSERT_EQ(vesk_load(loader.get(), dir.path().c_str(), nullptr), VESK_OK);
    std::string text = test::read_file(path);
    EXPECT_NE(text.find("\"veskloader\": \"0.1.0\""), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

// The status file is replaced whole through a temporary file of each write's
// own: a link under the fixed name that earlier versions wrote through is
// never followed, nothing is left behind, and a failure names the file that
// failed.
TEST_F(CInterface, StatusFileIsReplacedWholeAndNamesWhatFailed) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path path = dir.path() / "state" / "status.json";
    const fs::path victim = dir.path() / "victim.txt";
    fs::create_directories(path.parent_path());
    std::ofstream(victim) << "victim";
    // A link under the temporary name points at victim; if the write followed it, victim's text
    // would change.
    fs::create_symlink(victim, path.string() + ".tmp");
    const std::string path_text = path.string();
    VeskLimits limits{};
    limits.size = sizeof limits;
    limits.status_path = path_text.c_str();
    ASSERT_EQ(create(kToyBinding, &limits), VESK_OK);
    ASSERT_EQ(vesk_load(loader.get(), dir.path().c_str(), nullptr), VESK_OK);
    EXPECT_EQ(test::read_file(victim), "victim");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // Only the status file and the untouched link remain: the write used a temporary name of its
    // own and left none behind.
    EXPECT_EQ(names, (std::vector<std::string>{"status.json", "status.json.tmp"}));
    EXPECT_TRUE(fs::is_symlink(path.string() + ".tmp"));

    // Cleared so that the single warning counted is this load's.
    host.logs.clear();
    int32_t loaded = -1;
    // A 10-byte limit makes the temporary write fail as on a full disk, while the load itself
    // still succeeds.
    test::with_file_size_limit(10, [&] { loaded = vesk_load(loader.get(), dir.path().c_str(), nullptr); });
    ASSERT_EQ(loaded, VESK_OK);
    ASSERT_EQ(host.logs.size(), 1u);
    const std::string& warning = host.logs[0].message;
    const std::string named = "cannot write " + path_text + ".tmp.";
    // The warning names a temporary file in the same folder, whose path is the status path
    // followed by a suffix with no slash, and ends with the system's text for EFBIG.
    EXPECT_TRUE(warning.starts_with(named) && warning.ends_with(": File too large") &&
                warning.find('/', named.size()) == std::string::npos)
        << warning;
    EXPECT_NE(test::read_file(path).find("\"veskloader\""), std::string::npos); // the old file, whole
    // Still two entries, so the failed temporary file was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 2);
}

TEST_F(CInterface, StatusFileThatCannotBeWrittenIsAWarning) {
    test::TempDir dir;
    auto path = dir.path().string(); // a folder, not a file
    VeskLimits limits{};
    limits.size = sizeof limits;
    limits.status_path = path.c_str();
    ASSERT_EQ(create(kToyBinding, &limits), VESK_OK);
    host.logs.clear();
    // Writing a file at a folder's path fails, which is logged once as a warning while the load
    // itself succeeds.
    ASSERT_EQ(vesk_load(loader.get(), dir.path().c_str(), nullptr), VESK_OK);
    ASSERT_EQ(host.logs.size(), 1u);
    EXPECT_EQ(host.logs[0].level, VESK_LOG_WARNING);
    EXPECT_EQ(host.logs[0].message.rfind("cannot write " + path + ": ", 0), 0u) << host.logs[0].message;
}

} // namespace
