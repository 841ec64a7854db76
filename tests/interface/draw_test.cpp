// The draw list through the shared library: the exact items and text pool
// the host receives, which frames reach it, the caps with their one-time
// warning, the icon names, and every refusal as text.
#include "script_probe.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using test::DrawListCall;
using test::Probe;
using Texts = std::vector<std::string>;
using Items = std::vector<VeskDrawItem>;

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
const std::string kFull = "the draw list is full for this frame; the rest is dropped";

// Prints each item on one line for failure messages. The floats use %a (hex floats), so values
// that differ only in low bits or in the sign of zero print differently. The two reserved words
// are printed as well.
std::string show(const Items& items) {
    std::string out;
    for (const auto& i : items) {
        // Each formatted line goes into this fixed buffer; snprintf cuts any longer line at 400
        // bytes rather than writing past it.
        char line[400];
        std::snprintf(line, sizeof line,
                      "{kind %" PRIu32 " layer %" PRIu32 " align %" PRIu32 " owner %" PRIu32
                      " x %a y %a w %a h %a color %08" PRIx32 " shadow %08" PRIx32
                      " fraction %a icon %" PRIu32 " text %" PRIu32 "+%" PRIu32 " reserved %" PRIu32
                      " %" PRIu32 "}\n",
                      i.kind, i.layer, i.align, i.owner, i.x, i.y, i.w, i.h, i.color, i.shadow, i.fraction,
                      i.icon, i.text_offset, i.text_length, i.reserved[0], i.reserved[1]);
        out += line;
    }
    return out;
}

// An expected item: fields left out are 0, as in the items the runtime makes.
struct Item {
    // C++ designated initializers must follow declaration order, so the expected items below name
    // only their non-zero fields, in this order.
    uint32_t kind = 0, layer = 0, align = 0, owner = 0;
    float x = 0, y = 0, w = 0, h = 0;
    uint32_t color = 0, shadow = 0;
    float fraction = 0;
    uint32_t icon = 0, text_offset = 0, text_length = 0;
};

// Byte for byte, so the reserved words and the signs of zeros count.
::testing::AssertionResult same_items(const Items& got, const std::vector<Item>& wanted) {
    // Turns each expected Item into a full VeskDrawItem so both lists can be compared as raw
    // memory.
    Items expected;
    for (const Item& i : wanted) {
        VeskDrawItem item;
        // Zeroing the whole struct first clears padding and both reserved words. After that, the
        // comparison depends only on the fields copied below; stack garbage would make memcmp fail
        // at random.
        std::memset(&item, 0, sizeof item);
        item.kind = i.kind;
        item.layer = i.layer;
        item.align = i.align;
        item.owner = i.owner;
        item.x = i.x;
        item.y = i.y;
        item.w = i.w;
        item.h = i.h;
        item.color = i.color;
        item.shadow = i.shadow;
        item.fraction = i.fraction;
        item.icon = i.icon;
        item.text_offset = i.text_offset;
        item.text_length = i.text_length;
        expected.push_back(item);
    }
    // The sizes must match before memcmp reads both buffers. Two empty lists are equal without
    // calling memcmp on their possibly null data.
    bool same =
        got.size() == expected.size() &&
        (got.empty() || std::memcmp(got.data(), expected.data(), got.size() * sizeof(VeskDrawItem)) == 0);
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got\n" << show(got) << "expected\n" << show(expected);
}

// Counts lists with no items and an empty text pool. The tests pass a one-element vector to check
// that a single list is empty.
size_t empty_lists(const std::vector<DrawListCall>& lists) {
    size_t count = 0;
    for (const auto& list : lists) count += list.items.empty() && list.pool.empty();
    return count;
}

// Kinds seen here: 1 text, 2 rect, 3 bar, 4 icon. Layer "menu" becomes 1 and the default "hud" 0;
// align "center" is 1, "right" 2, "left" 0. The owner is the mod's load position: "first" is
// loaded before the probe, so its rect is owner 0 and comes first in the list.
TEST(DrawList, ItemsOfEveryKindReachTheHostByteForByte) {
    Probe probe;
    probe.host.enable_drawing();
    probe.host.icons = {"coin", "gem"};
    probe.mods.script_mod("first",
                          {{"main.luau", "vesk.on_frame(function() vesk.draw.rect(1, 2, 3, 4, 0x11) end)"}});
    probe.load_before = {"first"};
    ASSERT_TRUE(probe.run_frame(R"lua(
        vesk.draw.text(10, 20, "hi")
        vesk.draw.text(1.5, 2, "héllo", {align = "center", size = 2, color = 0x11223344, shadow = true,
                                         layer = "menu", colour = 5})
        vesk.draw.text(0, 0, 42, {shadow = 0x10203040, align = "right"})
        vesk.draw.rect("1", 2.25, 512, 448, 0x000000FF, {layer = "menu"})
        vesk.draw.bar(5, 6, 100, 8, 1.5, 0x00FF00FF, 0x333333FF)
        vesk.draw.bar(5, 6, 100, 8, -0.2, 4294967295)
        vesk.draw.bar(5, 6, 100, 8, 0.25, 0, nil, {layer = "menu", align = "center", tint = 7})
        vesk.draw.icon(1, 2, 16, 16, "gem", {tint = 0x80808080})
        vesk.draw.icon(1, 2, 16, 16, "coin")
        vesk.draw.text(0, 0, "", {shadow = false})
    )lua"))
        << vesk_last_error();
    // Nothing was said, so keys the runtime does not read (colour on text, tint on a bar) are
    // ignored rather than refused.
    EXPECT_EQ(probe.said(), Texts{});
    ASSERT_EQ(probe.host.draw_lists.size(), 1u);
    const DrawListCall& list = probe.host.draw_lists[0];
    // The pool is every text's bytes, end to end, with no separators. "hi" is 2 bytes, "héllo" 6
    // (é takes two bytes in UTF-8), the number 42 becomes "42", and "" adds nothing.
    EXPECT_EQ(list.pool, "hih\xC3\xA9llo42");
    // Worked through the calls. Text w carries the size, default 1, and h stays 0. shadow = true
    // gives 0x000000FF, a number is kept as given, and false gives 0. Text offsets run 0, 2, 8 and
    // 10. The rect's string "1" becomes x = 1. Bar fraction 1.5 clamps to 1 and -0.2 to +0. A
    // bar's back color goes into shadow, and nil leaves 0. 4294967295 is kWhite. An icon's tint
    // becomes its color, "gem" is icon 1 and "coin" icon 0.
    std::vector<Item> expected = {
        {.kind = 2, .owner = 0, .x = 1, .y = 2, .w = 3, .h = 4, .color = 0x11},
        {.kind = 1,
         .owner = 1,
         .x = 10,
         .y = 20,
         .w = 1,
         .color = kWhite,
         .text_offset = 0,
         .text_length = 2},
        {.kind = 1,
         .layer = 1,
         .align = 1,
         .owner = 1,
         .x = 1.5,
         .y = 2,
         .w = 2,
         .color = 0x11223344,
         .shadow = 0x000000FF,
         .text_offset = 2,
         .text_length = 6},
        {.kind = 1,
         .align = 2,
         .owner = 1,
         .w = 1,
         .color = kWhite,
         .shadow = 0x10203040,
         .text_offset = 8,
         .text_length = 2},
        {.kind = 2, .layer = 1, .owner = 1, .x = 1, .y = 2.25, .w = 512, .h = 448, .color = 0xFF},
        {.kind = 3,
         .owner = 1,
         .x = 5,
         .y = 6,
         .w = 100,
         .h = 8,
         .color = 0x00FF00FF,
         .shadow = 0x333333FF,
         .fraction = 1},
        {.kind = 3, .owner = 1, .x = 5, .y = 6, .w = 100, .h = 8, .color = kWhite, .fraction = 0},
        {.kind = 3, .layer = 1, .owner = 1, .x = 5, .y = 6, .w = 100, .h = 8, .color = 0, .fraction = 0.25},
        {.kind = 4, .owner = 1, .x = 1, .y = 2, .w = 16, .h = 16, .color = 0x80808080, .icon = 1},
        {.kind = 4, .owner = 1, .x = 1, .y = 2, .w = 16, .h = 16, .color = kWhite, .icon = 0},
        {.kind = 1, .owner = 1, .w = 1, .color = kWhite, .text_offset = 10, .text_length = 0},
    };
    EXPECT_TRUE(same_items(list.items, expected));
}

// Trace of five ticks. The load itself draws "first run", and frame 1 adds rect x = 1, so tick 1
// sends both. Tick 2 draws nothing and sends an empty list. Tick 3 is also empty and is not sent.
// Tick 4 sends rect x = 4, and tick 5 sends one more empty list.
TEST(DrawList, HostHearsFramesWithItemsAndTheFirstEmptyOneAfter) {
    Probe probe;
    probe.host.enable_drawing();
    ASSERT_TRUE(probe.load(R"lua(
        vesk.draw.text(0, 0, "first run")
        local frame = 0
        vesk.on_frame(function()
            frame += 1
            if frame == 1 or frame == 4 then vesk.draw.rect(frame, 0, 1, 1, 0) end
        end)
        vesk.on("mode", function() vesk.draw.rect(99, 0, 1, 1, 0) end)
    )lua"));
    // Each vesk_tick runs the frame handlers once and may hand the host one list.
    for (int i = 0; i < 5; ++i) vesk_tick(probe.loader.get());
    auto& lists = probe.host.draw_lists;
    ASSERT_EQ(lists.size(), 4u) << "frame 3 followed an empty frame and is not sent";
    EXPECT_EQ(lists[0].pool, "first run");
    // Items drawn while the script loads join frame 1's list ahead of the frame handler's rect.
    EXPECT_TRUE(same_items(lists[0].items, {{.kind = 1, .w = 1, .color = kWhite, .text_length = 9},
                                            {.kind = 2, .x = 1, .w = 1, .h = 1}}));
    EXPECT_EQ(empty_lists({lists[1]}), 1u);
    EXPECT_TRUE(same_items(lists[2].items, {{.kind = 2, .x = 4, .w = 1, .h = 1}}));
    EXPECT_EQ(empty_lists({lists[3]}), 1u);

    // The last list sent was empty: unloading sends nothing more.
    ASSERT_EQ(vesk_load(probe.loader.get(), probe.mods.path(), test::plugins_json({"probe"}).c_str()),
              VESK_OK);
    EXPECT_EQ(lists.size(), 4u);

    // Items, then an item drawn after the last tick: the unload sends one
    // empty list and the late item is dropped.
    vesk_tick(probe.loader.get());
    // After the reload the script runs again from the start, its frame counter back at 0. This
    // tick therefore sends "first run" and rect x = 1 as a fifth list.
    ASSERT_EQ(lists.size(), 5u);
    // The mode handler draws rect 99 after the tick, so that item waits for a frame that never
    // comes.
    ASSERT_EQ(vesk_event(probe.loader.get(), "mode", 0, "menu"), VESK_OK);
    ASSERT_EQ(vesk_load(probe.loader.get(), probe.mods.path(), nullptr), VESK_OK);
    // The reload sends one empty list to clear what tick five showed; rect 99 is not in it.
    ASSERT_EQ(lists.size(), 6u);
    EXPECT_EQ(empty_lists({lists[5]}), 1u);
    vesk_tick(probe.loader.get());
    vesk_tick(probe.loader.get());
    // With the last sent list empty, further ticks that draw nothing add no lists.
    EXPECT_EQ(lists.size(), 6u);
}

// vesk_destroy behaves like an unload here: the host last saw items, so it gets one empty list.
TEST(DrawList, DestroyAfterAFrameWithItemsSendsAnEmptyList) {
    Probe probe;
    probe.host.enable_drawing();
    ASSERT_TRUE(probe.run_frame("vesk.draw.rect(0, 0, 1, 1, 0)"));
    ASSERT_EQ(probe.host.draw_lists.size(), 1u);
    vesk_destroy(probe.loader.get());
    *probe.loader.out() = nullptr;
    // Two lists: the frame's one and the empty one sent on destroy.
    ASSERT_EQ(probe.host.draw_lists.size(), 2u);
    EXPECT_EQ(empty_lists({probe.host.draw_lists[1]}), 1u);
}

// The hook handler runs while the host is still taking frame one's list. Its text lands in frame
// two's list, not in the list being submitted.
TEST(DrawList, ItemsDrawnWhileTheHostDrawsBelongToTheNextFrame) {
    Probe probe;
    probe.host.enable_drawing();
    // A binding with one hook, game.tick, so that vesk_dispatch with hook index 0 reaches the
    // vesk.before handler.
    probe.binding = R"json({"game": "toy", "hooks": [{"id": "game.tick", "signature": "void()"}]})json";
    probe.manifest_extra = R"("hooks": ["game.tick"])";
    ASSERT_TRUE(probe.load(R"lua(
        vesk.before("game.tick", function() vesk.draw.text(0, 0, "from the hook") end)
        local frame = 0
        vesk.on_frame(function()
            frame += 1
            if frame == 1 then vesk.draw.text(0, 0, "frame one") end
        end)
    )lua"))
        << vesk_last_error();
    bool dispatched = false;
    probe.host.during_submit = [&] {
        // Dispatch only during the first submit. Otherwise the second submit would draw again, and
        // that item would belong to a third frame.
        if (dispatched) return;
        dispatched = true;
        // Zeroed so the dispatch has a defined place to write the hook's result.
        VeskValue result{};
        EXPECT_EQ(vesk_dispatch(probe.loader.get(), 0, nullptr, 0, &result), VESK_OK);
    };
    vesk_tick(probe.loader.get());
    vesk_tick(probe.loader.get());
    ASSERT_EQ(probe.host.draw_lists.size(), 2u);
    EXPECT_EQ(probe.host.draw_lists[0].pool, "frame one");
    EXPECT_EQ(probe.host.draw_lists[1].pool, "from the hook");
    // Frame two's handler draws nothing, so the hook's text is that list's only item.
    EXPECT_EQ(probe.host.draw_lists[1].items.size(), 1u);
}

// The order of the checks shows in the cases. Options are read before coordinates: an invalid
// layer beats a NaN x. Coordinates are checked before color: a NaN x beats a nil color. Sign is
// checked before range: size -1e39 reads "above 0", while 1e39 reads "does not fit". 1e-50 becomes
// 0 as an f32 and is refused as not above 0.
TEST(DrawList, RefusalsNameTheValueAndAppendNothing) {
    struct Case {
        const char* call;
        std::string error;
    };
    // The refusal for a color, back color, tint or shadow that is not a number, naming the field
    // and the Luau type it got.
    auto kind_error = [](const char* name, const char* type) {
        return std::string("vesk.draw: ") + name + " is a " + type + "; use a number such as 0xFF8000FF";
    };
    // One text covers every number that cannot be a 32-bit color: negative, fractional, 2^32 or
    // more, NaN and infinity.
    const std::string kWhole = "vesk.draw: color must be a whole number from 0 to 0xFFFFFFFF";
    const std::vector<Case> cases = {
        {"vesk.draw.rect(0, 0, 1, 1, nil)", kind_error("color", "nil")},
        {"vesk.draw.rect(0, 0, 1, 1)", kind_error("color", "nil")},
        {"vesk.draw.rect(0, 0, 1, 1, '0xFF')", kind_error("color", "string")},
        {"vesk.draw.rect(0, 0, 1, 1, -1)", kWhole},
        {"vesk.draw.rect(0, 0, 1, 1, 1.5)", kWhole},
        {"vesk.draw.rect(0, 0, 1, 1, 4294967296)", kWhole},
        {"vesk.draw.rect(0, 0, 1, 1, 0/0)", kWhole},
        {"vesk.draw.rect(0, 0, 1, 1, math.huge)", kWhole},
        {"vesk.draw.bar(0, 0, 1, 1, 0.5, 0, true)", kind_error("back_color", "boolean")},
        {"vesk.draw.bar(0, 0, 1, 1, 0.5, {})", kind_error("color", "table")},
        {"vesk.draw.rect(0/0, 0, 1, 1, 0)", "vesk.draw: x is not a finite number"},
        {"vesk.draw.rect(0, math.huge, 1, 1, 0)", "vesk.draw: y is not a finite number"},
        {"vesk.draw.rect(0, 0, 1e39, 1, 0)",
         "vesk.draw: 1000000000000000000000000000000000000000 does not fit w (f32)"},
        {"vesk.draw.icon(0, 0, 1, -math.huge, 'coin')", "vesk.draw: h is not a finite number"},
        {"vesk.draw.text(1, -1/0, 'x')", "vesk.draw: y is not a finite number"},
        {"vesk.draw.bar(0, 0, 1, 1, 0/0, 0)", "vesk.draw: the fraction is not a finite number"},
        {"vesk.draw.bar(0, 0, 1, 1, -1e39, 0)",
         "vesk.draw: -1000000000000000000000000000000000000000 does not fit the fraction (f32)"},
        {"vesk.draw.rect(0/0, 0, 1, 1, nil)", "vesk.draw: x is not a finite number"},
        {"vesk.draw.text(0/0, 0, 'x', {layer = 'top'})", R"(vesk.draw: layer is "hud" or "menu")"},
        {"vesk.draw.text(0, 0, 'x', {layer = 'Menu'})", R"(vesk.draw: layer is "hud" or "menu")"},
        {"vesk.draw.rect(0, 0, 1, 1, 0, {align = 'middle'})",
         R"(vesk.draw: align is "left", "center" or "right")"},
        {"vesk.draw.text(0, 0, 'x', {size = 0})",
         "vesk.draw: size must be above 0 (1 is the game's normal text height)"},
        {"vesk.draw.text(0, 0, 'x', {size = -1})",
         "vesk.draw: size must be above 0 (1 is the game's normal text height)"},
        {"vesk.draw.text(0, 0, 'x', {size = 0/0})",
         "vesk.draw: size must be above 0 (1 is the game's normal text height)"},
        {"vesk.draw.text(0, 0, 'x', {size = math.huge})",
         "vesk.draw: size must be above 0 (1 is the game's normal text height)"},
        {"vesk.draw.text(0, 0, 'x', {size = 1e-50})",
         "vesk.draw: size must be above 0 (1 is the game's normal text height)"},
        {"vesk.draw.text(0, 0, 'x', {size = 1e39})",
         "vesk.draw: 1000000000000000000000000000000000000000 does not fit size (f32)"},
        {"vesk.draw.text(0, 0, 'x', {size = -1e39})",
         "vesk.draw: size must be above 0 (1 is the game's normal text height)"},
        {"vesk.draw.text(0, 0, 'x', {color = true})", kind_error("color", "boolean")},
        {"vesk.draw.text(0, 0, 'x', {color = -5})", kWhole},
        {"vesk.draw.rect(0, 0, 1, 1, 0, {tint = {}})", kind_error("tint", "table")},
        {"vesk.draw.bar(0, 0, 1, 1, 1, 0, nil, {shadow = 'black'})", kind_error("shadow", "string")},
        {"vesk.draw.text(0, 0, 'x', {layer = true})", "vesk.draw: layer: string expected, got boolean"},
        {"vesk.draw.text(0, 0, 'x', {align = {}})", "vesk.draw: align: string expected, got table"},
        {"vesk.draw.text(0, 0, 'x', {size = 'big'})", "vesk.draw: size: number expected, got string"},
        {"vesk.draw.icon(0, 0, 1, 1, 'nope')", "vesk.draw.icon: unknown icon nope; see draw.icons()"},
        {"vesk.draw.icon(0, 0, 1, 1, 'Coin')", "vesk.draw.icon: unknown icon Coin; see draw.icons()"},
        {"vesk.draw.icon(0, 0, 1, 1, 'co\\255')",
         "vesk.draw.icon: unknown icon co\xEF\xBF\xBD; see draw.icons()"},
        {"vesk.draw.world_to_screen(0, math.huge, 0)", "vesk.draw: y is not a finite number"},
    };
    // All cases run in one frame. try logs "error: " plus the message for each failing call, so
    // said() returns one line per case, in order.
    std::string body;
    Texts expected;
    for (const auto& c : cases) {
        body += "try(function() return " + std::string(c.call) + " end)\n";
        expected.push_back("error: " + c.error);
    }
    Probe probe;
    probe.host.enable_drawing();
    // Only "coin" is known, so 'nope', 'Coin' and the invalid byte string are refused. The invalid
    // byte shows as U+FFFD in the message.
    probe.host.icons = {"coin"};
    ASSERT_TRUE(probe.run_frame(body));
    EXPECT_EQ(probe.said(), expected);
    // No refused call appended anything, so the frame had no items and no list was sent.
    EXPECT_TRUE(probe.host.draw_lists.empty()) << "a refused call appended an item";
    // The host records each world_to_screen request in screen_positions. An empty record means the
    // non-finite y was refused before the host was asked.
    EXPECT_TRUE(probe.host.screen_positions.empty()) << "world_to_screen asked the host before its checks";
}

TEST(DrawList, ArgumentsOfWrongKindsAreLuausArgumentErrors) {
    struct Case {
        const char* call;
        const char* position;
    };
    // Each position is the argument Luau names in its own error text. A string that is not valid
    // UTF-8 is refused as a wrong argument to text. A non-table options value, given as the sixth
    // argument to rect, is too.
    const std::vector<Case> cases = {
        {"vesk.draw.text('a', 0, 'x')", "argument #1 to 'text'"},
        {"vesk.draw.text(0, 0, {})", "argument #3 to 'text'"},
        {"vesk.draw.text(0, 0, 'bad \\255 byte')", "argument #3 to 'text'"},
        {"vesk.draw.text(0, 0, 'x', 5)", "argument #4 to 'text'"},
        {"vesk.draw.rect(0, 0, 1, nil, 0)", "argument #4 to 'rect'"},
        {"vesk.draw.rect(0, 0, 1, 1, 0, 'menu')", "argument #6 to 'rect'"},
        {"vesk.draw.bar(0, 0, 1, 1, nil, 0)", "argument #5 to 'bar'"},
        {"vesk.draw.bar(0, 0, 1, 1, 1, 0, nil, true)", "argument #8 to 'bar'"},
        {"vesk.draw.icon(0, 0, 1, 1, {})", "argument #5 to 'icon'"},
        {"vesk.draw.world_to_screen(0, 0)", "argument #3 to 'world_to_screen'"},
    };
    std::string body;
    for (const auto& c : cases) body += "try(function() return " + std::string(c.call) + " end)\n";
    Probe probe; // no draw callback: argument errors come first
    ASSERT_TRUE(probe.run_frame(body));
    Texts said = probe.said();
    // Exactly one "error: ..." line for each case; a case that did not fail would break this
    // count.
    ASSERT_EQ(said.size(), cases.size());
    // Only the argument position is checked; the rest of Luau's wording is not.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_NE(said[i].find(cases[i].position), std::string::npos) << cases[i].call << " -> " << said[i];
}

// Without enable_drawing the host has no draw support, but argument checks still run first. The
// rect's string color is never looked at, because the port refusal comes before color parsing.
TEST(DrawList, PortWithoutDrawingRefusesAfterTheArguments) {
    Probe probe;
    ASSERT_TRUE(probe.run_frame(R"lua(
        try(vesk.draw.text, 0, 0, "x")
        try(vesk.draw.rect, 0, 0, 1, 1, "not even checked")
        try(vesk.draw.bar, 0, 0, 1, 1, 0.5, 0)
        try(vesk.draw.icon, 0, 0, 1, 1, "coin")
        try(vesk.draw.icons)
        try(vesk.draw.world_to_screen, 1, 2, 3)
        try(vesk.draw.size)
        try(vesk.has, "vesk.draw")
        try(function() vesk.draw.extra = 1 end)
    )lua"));
    // The refusal shared by text, rect, bar, icon and icons; world_to_screen has its own wording.
    const std::string no = "error: vesk.draw is not supported on this port";
    Texts said = probe.said();
    // Nine try calls give nine lines.
    ASSERT_EQ(said.size(), 9u);
    // Even without drawing, size answers 512 448 and vesk.has reports false.
    EXPECT_EQ(Texts(said.begin(), said.begin() + 8),
              (Texts{no, no, no, no, no, "error: vesk.draw.world_to_screen is not supported on this port",
                     "ok 512 448", "ok false"}));
    // vesk.draw cannot be written to; only the word "readonly" is matched, since the rest of the
    // message comes from Luau.
    EXPECT_NE(said[8].find("readonly"), std::string::npos) << said[8];
}

// A frame holds at most 4096 items. "other" loads first and draws 10 items in frame 1, which
// become indices 0 to 9. The probe's first rect is index 10, so index k has x = k - 9, and the
// last index, 4095, has x = 4086.
TEST(DrawList, FullListDropsTheRestAndWarnsOncePerMod) {
    Probe probe;
    probe.host.enable_drawing();
    probe.mods.script_mod("other", {{"main.luau", R"lua(
        local frame = 0
        vesk.on_frame(function()
            frame += 1
            for i = 1, frame == 1 and 10 or 5000 do vesk.draw.rect(i, 0, 1, 1, 0) end
        end)
    )lua"}});
    probe.load_before = {"other"};
    ASSERT_TRUE(probe.run_frame(R"lua(
        for i = 1, 1000000 do vesk.draw.rect(i, 0, 1, 1, 0) end
    )lua"));
    ASSERT_EQ(probe.host.draw_lists.size(), 1u);
    const Items& items = probe.host.draw_lists[0].items;
    ASSERT_EQ(items.size(), 4096u);
    EXPECT_EQ(items[9].owner, 0u);
    EXPECT_EQ(items[10].owner, 1u);
    EXPECT_EQ(items[4095].x, 4086.0f);
    // Nearly a million dropped calls produce one message for the probe, at warning level.
    EXPECT_EQ(probe.host.messages_of("probe"), Texts{kFull});
    EXPECT_EQ(probe.host.logs.back().level, VESK_LOG_WARNING);

    // In the next frame the other mod fills the list: it gets its own
    // warning, and the probe drops everything without a second one.
    vesk_tick(probe.loader.get());
    ASSERT_EQ(probe.host.draw_lists.size(), 2u);
    // In frame two, "other" alone draws 5000 rects, so its first 4096 fill the list and every item
    // is owner 0.
    EXPECT_EQ(probe.host.draw_lists[1].items.size(), 4096u);
    EXPECT_EQ(probe.host.draw_lists[1].items.back().owner, 0u);
    EXPECT_EQ(probe.host.messages_of("probe"), Texts{kFull});
    EXPECT_EQ(probe.host.messages_of("other"), Texts{kFull});
}

// Options are read as the script's own table reads, metamethods included, so
// a hostile table runs under the script's limits and can only fail its call.
TEST(DrawList, OptionsThatDrawFromTheirOwnMetamethodsEndInAnError) {
    // Each options lookup on this table calls __index. That calls draw.text with the same table as
    // options, which reads another key, and so on without end, until Luau's stack overflows. The
    // error ends the outer try, and later calls still work.
    Probe probe;
    probe.host.enable_drawing();
    ASSERT_TRUE(probe.run_frame(R"lua(
        local options = setmetatable({}, {__index = function(t, key)
            vesk.draw.text(0, 0, key, t)
        end})
        try(vesk.draw.text, 0, 0, "x", options)
        vesk.draw.text(0, 0, "after")
    )lua"));
    Texts said = probe.said();
    ASSERT_EQ(said.size(), 1u);
    // The message starts with "error: ", so try caught the failure instead of it ending the frame.
    EXPECT_EQ(said[0].rfind("error: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("stack overflow"), std::string::npos) << said[0];
    ASSERT_EQ(probe.host.draw_lists.size(), 1u);
    // None of the nested calls got past reading options, so only "after" reached the pool.
    EXPECT_EQ(probe.host.draw_lists[0].pool, "after");
}

// The pool holds 0x40000 (262144) bytes a frame. 262134 a's leave 10 bytes free. Eleven b's need
// one byte more and are dropped whole. Ten c's then fill the pool exactly, and "" still fits at
// offset 0x40000 with length 0.
TEST(DrawList, TextPoolLimitDropsOnlyWhatDoesNotFit) {
    Probe probe;
    probe.host.enable_drawing();
    ASSERT_TRUE(probe.run_frame(R"lua(
        vesk.draw.text(0, 0, string.rep("a", 0x40000 - 10))
        vesk.draw.text(1, 0, string.rep("b", 11))      -- one byte too many: dropped
        vesk.draw.text(2, 0, string.rep("c", 10))      -- fills the pool exactly
        vesk.draw.text(3, 0, "")                       -- still fits
        vesk.draw.rect(4, 0, 1, 1, 0)                  -- no text
        vesk.draw.text(5, 0, string.rep("d", 4000000)) -- megabytes: dropped
    )lua"));
    ASSERT_EQ(probe.host.draw_lists.size(), 1u);
    const DrawListCall& list = probe.host.draw_lists[0];
    // The dropped texts left no gap: the c's start right after the a's.
    EXPECT_EQ(list.pool, std::string(0x40000 - 10, 'a') + std::string(10, 'c'));
    EXPECT_TRUE(same_items(
        list.items,
        {{.kind = 1, .owner = 0, .w = 1, .color = kWhite, .text_length = 0x40000 - 10},
         {.kind = 1, .x = 2, .w = 1, .color = kWhite, .text_offset = 0x40000 - 10, .text_length = 10},
         {.kind = 1, .x = 3, .w = 1, .color = kWhite, .text_offset = 0x40000},
         {.kind = 2, .x = 4, .w = 1, .h = 1}}));
    // The full pool gives the same warning text as the item cap. It comes once, even though two
    // texts were dropped.
    EXPECT_EQ(probe.said(), Texts{kFull});
}

// The host's slots are coin, gem, an empty slot, star, coin and an invalid byte. icons() keys are
// the 1-based host slots and skip the empty one. Item indices count only the named entries from 0:
// coin 0, gem 1, star 2, coin 3, U+FFFD 4.
TEST(DrawList, IconsByTheHostsNamesCachedForTheLoad) {
    Probe probe;
    probe.host.enable_drawing();
    probe.host.icons = {"coin", "gem", std::nullopt, "star", "coin", "\xFF"};
    ASSERT_TRUE(probe.load(R"lua(
        vesk.on_frame(function()
            local names = {}
            for key, name in vesk.draw.icons() do table.insert(names, key .. "=" .. name) end
            table.sort(names)
            vesk.log(table.concat(names, " "))
            vesk.draw.icon(0, 0, 1, 1, "star")
            vesk.draw.icon(0, 0, 1, 1, "coin")
            vesk.draw.icon(0, 0, 1, 1, "\u{FFFD}")
            try(vesk.draw.icon, 0, 0, 1, 1, "ruby")
        end)
    )lua"));
    vesk_tick(probe.loader.get());
    EXPECT_EQ(probe.said(), (Texts{"1=coin 2=gem 4=star 5=coin 6=\xEF\xBF\xBD",
                                   "error: vesk.draw.icon: unknown icon ruby; see draw.icons()"}));
    ASSERT_EQ(probe.host.draw_lists.size(), 1u);
    std::vector<uint32_t> indices;
    for (const auto& item : probe.host.draw_lists[0].items) indices.push_back(item.icon);
    // star is 2 and U+FFFD is 4. A repeated name resolves to its first position, so coin is 0.
    EXPECT_EQ(indices, (std::vector<uint32_t>{2, 0, 4}))
        << "positions among the names, the first of a name";
    // One tick: icons() asked for all 6 slots, and the first icon() call fetched the names once,
    // another 6. That makes 12.
    EXPECT_EQ(probe.host.icon_name_calls, 12) << "icons() asks each time; icon() fetched the names once";

    // A name the host adds is listed at once but drawn only after a new load.
    probe.host.icons.push_back("ruby");
    // Clears said lines, lists and other host records so the checks below see only this tick.
    probe.host.clear_records();
    vesk_tick(probe.loader.get());
    // The cached names date from the last load, so icon() still refuses "ruby" even though the
    // host now lists it.
    EXPECT_EQ(probe.said().back(), "error: vesk.draw.icon: unknown icon ruby; see draw.icons()");
    ASSERT_EQ(vesk_load(probe.loader.get(), probe.mods.path(), test::plugins_json({"probe"}).c_str()),
              VESK_OK);
    probe.host.clear_records();
    vesk_tick(probe.loader.get());
    EXPECT_EQ(probe.said().back(), "ok");
    // Reloading fetched the names again, so "ruby" now resolves to named entry 5.
    EXPECT_EQ(probe.host.draw_lists.back().items.back().icon, 5u);
}

// The script's name is compared as the bytes it gave; the host's names are
// the copies made when they were fetched, their invalid bytes replaced.
TEST(DrawList, IconNamesMatchByteForByte) {
    struct Case {
        const char* name;   // a Luau string literal
        std::string drawn;  // "icon {index}", or the refusal
    };
    // Builds the refusal line try logs. The shown name has invalid bytes replaced with U+FFFD.
    auto unknown = [](const std::string& shown) {
        return "error: vesk.draw.icon: unknown icon " + shown + "; see draw.icons()";
    };
    // Host names are fetched and their invalid bytes replaced: "caf\xE9" becomes "caf" plus
    // U+FFFD, and "\xFF" becomes U+FFFD. The script's raw "caf\233" therefore matches nothing. An
    // escaped U+FFFD written in the script does match. Matching is exact, so case and a trailing
    // space count.
    const std::vector<Case> cases = {
        {R"("caf\u{E9}")", "icon 0"},
        {R"("caf\195\169")", "icon 0"},
        {R"("caf\u{FFFD}")", "icon 1"},
        {R"("\u{FFFD}")", "icon 2"},
        {R"("caf\233")", unknown("caf\xEF\xBF\xBD")},
        {R"("\255")", unknown("\xEF\xBF\xBD")},
        {R"("caf\195")", unknown("caf\xEF\xBF\xBD")},
        {R"("Caf\u{E9}")", unknown("Caf\xC3\xA9")},
        {R"("caf\u{E9} ")", unknown("caf\xC3\xA9 ")},
    };
    std::string body;
    for (const auto& c : cases)
        body += "try(function() vesk.draw.icon(0, 0, 1, 1, " + std::string(c.name) +
                ") return 'drawn' end)\n";
    Probe probe;
    probe.host.enable_drawing();
    // Entry 0 is valid UTF-8 café; entries 1 and 2 hold invalid bytes.
    probe.host.icons = {"caf\xC3\xA9", "caf\xE9", "\xFF"};
    ASSERT_TRUE(probe.run_frame(body));
    auto said = probe.said();
    ASSERT_EQ(said.size(), cases.size());
    ASSERT_EQ(probe.host.draw_lists.size(), 1u);
    const auto& items = probe.host.draw_lists[0].items;
    size_t next_item = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string outcome = said[i];
        // Successful calls append items in call order, so each "ok drawn" takes the next item and
        // is replaced by its icon index.
        if (outcome == "ok drawn" && next_item < items.size())
            outcome = "icon " + std::to_string(items[next_item++].icon);
        EXPECT_EQ(outcome, cases[i].drawn) << cases[i].name;
    }
    // Every item was matched to an "ok drawn" line, so no refused call appended one.
    EXPECT_EQ(next_item, items.size());
}

// The host's answer decides the result. A result of 1 gives x, y and whether the flag is non-zero;
// 0 and 2 both give nil.
TEST(DrawList, WorldToScreenPassesTheHostsAnswer) {
    struct Case {
        int32_t result;
        uint32_t flag;
        const char* said;
    };
    const std::vector<Case> cases = {
        {1, 1, "ok 1.5 -2.5 true"}, {1, 0, "ok 1.5 -2.5 false"}, {0, 1, "ok nil"}, {2, 1, "ok nil"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        // A new probe for each case, so screen_positions holds only this case's one request.
        Probe probe;
        probe.host.enable_drawing();
        probe.host.screen = {1.5f, -2.5f};
        probe.host.screen_result = c.result;
        probe.host.screen_flag = c.flag;
        // The string '2' is turned into the number 2 before the host is asked, as the expected
        // position shows.
        ASSERT_TRUE(probe.run_frame("try(vesk.draw.world_to_screen, 1, '2', 3.5)"));
        EXPECT_EQ(probe.said(), Texts{c.said});
        ASSERT_EQ(probe.host.screen_positions.size(), 1u);
        EXPECT_EQ(probe.host.screen_positions[0], (std::array<float, 3>{1, 2, 3.5f}));
    }
}

} // namespace
