/*
 * Implements the script table vesk.draw. Each drawing function checks its positional arguments,
 * the kind of its options argument, the port's support and then the option values, in that order.
 * It builds one VeskDrawItem and appends it with draw_push to the Runtime's DrawList, with the
 * bytes of a text going to the list's pool. draw_submit hands the list to the host at the end of a
 * tick and keeps its storage for the next frame. register_draw_table interns the option keys once
 * and gives them to the four drawing functions as upvalues, and icon names are cached in the
 * DrawList at the first icon drawn.
 */
#include "vesk/draw.hpp"

#include "f32_fit.hpp"
#include "modctx.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"
#include "shared.hpp"
#include "text.hpp"

#include <lua.h>
#include <lualib.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <type_traits>

namespace vesk {

// These assertions fail the build if the item's layout moves from these sizes and offsets; the
// items go to the host as one raw array.
static_assert(std::is_standard_layout_v<VeskDrawItem> && std::is_trivially_copyable_v<VeskDrawItem>);
static_assert(sizeof(VeskDrawItem) == 64 && alignof(VeskDrawItem) == 4);
static_assert(offsetof(VeskDrawItem, layer) == 4);
static_assert(offsetof(VeskDrawItem, align) == 8);
static_assert(offsetof(VeskDrawItem, owner) == 12);
static_assert(offsetof(VeskDrawItem, x) == 16);
static_assert(offsetof(VeskDrawItem, y) == 20);
static_assert(offsetof(VeskDrawItem, w) == 24);
static_assert(offsetof(VeskDrawItem, h) == 28);
static_assert(offsetof(VeskDrawItem, color) == 32);
static_assert(offsetof(VeskDrawItem, shadow) == 36);
static_assert(offsetof(VeskDrawItem, fraction) == 40);
static_assert(offsetof(VeskDrawItem, icon) == 44);
static_assert(offsetof(VeskDrawItem, text_offset) == 48);
static_assert(offsetof(VeskDrawItem, text_length) == 52);
static_assert(offsetof(VeskDrawItem, reserved) == 56);
// Keeps the uint32_t casts of text_offset and text_length in draw_push from truncating.
static_assert(kDrawTextLimit <= UINT32_MAX);

namespace {

// The values written to VeskDrawItem::kind.
enum DrawKind : uint32_t { kText = 1, kRect = 2, kBar = 3, kIcon = 4 };

constexpr uint32_t kWhite = 0xFFFFFFFF;
// Used as the shadow of `shadow = true`.
constexpr uint32_t kBlack = 0x000000FF;

// The values used when the options table or one of its keys is absent: layer "hud" (0), align
// "left" (0), size 1, white color and tint, and no shadow (0).
struct DrawOptions {
    uint32_t layer = 0;
    uint32_t align = 0;
    float size = 1;
    uint32_t color = kWhite;
    uint32_t tint = kWhite;
    uint32_t shadow = 0;
};

// ---- arguments ----

void options_argument(lua_State* L, int index) {
    // The options may be absent or nil; anything else must be a table, or luaL_checktype raises an
    // argument error.
    if (!lua_isnoneornil(L, index)) luaL_checktype(L, index, LUA_TTABLE);
}

// Raises unless the host can draw. The callers run it after the positional checks, so a bad
// argument is reported even on a port without drawing.
const Runtime& require_draw(lua_State* L) {
    const Runtime& runtime = *script_state_of(L).runtime;
    if (!runtime.host->can_draw()) raise_script_error(L, "vesk.draw is not supported on this port");
    return runtime;
}

// The refusals stay out of line: every item of a frame passes the checks.
[[noreturn, gnu::cold]] void not_finite(lua_State* L, const char* name) {
    raise_script_error(L, std::string("vesk.draw: ") + name + " is not a finite number");
}

[[noreturn, gnu::cold]] void does_not_fit(lua_State* L, double value, const char* name) {
    raise_script_error(L, f32_misfit("vesk.draw", value, name));
}

// Refuses non-finite values first, then raises does_not_fit's message for any value fit_f32 will
// not narrow.
float draw_number(lua_State* L, double value, const char* name) {
    if (!std::isfinite(value)) not_finite(L, name);
    auto narrowed = fit_f32(value);
    if (!narrowed) does_not_fit(L, value, name);
    return *narrowed;
}

// Integers from 0 to 0xFFFFFFFF are taken as they are. A non-integer number is taken only when it
// is whole and in range: 255.0 gives 255, while 255.5, -1 and NaN fall through to the range error.
// A value of any other type, nil included, gets the type message.
uint32_t draw_color(lua_State* L, int index, const char* name) {
    int type = lua_type(L, index);
    if (type == LUA_TINTEGER) {
        int64_t value = lua_tointeger64(L, index, nullptr);
        if (value >= 0 && value <= 0xFFFFFFFF) return static_cast<uint32_t>(value);
    } else if (type == LUA_TNUMBER) {
        double value = lua_tonumber(L, index);
        if (value == std::trunc(value) && value >= 0 && value <= 4294967295.0)
            return static_cast<uint32_t>(value);
    } else {
        raise_script_error(L, std::string("vesk.draw: ") + name + " is a " + script_type_name(L, index) +
                                  "; use a number such as 0xFF8000FF");
    }
    // Reached by an out-of-range or fractional value from either numeric branch.
    raise_script_error(L, std::string("vesk.draw: ") + name + " must be a whole number from 0 to 0xFFFFFFFF");
}

// ---- options ----

[[noreturn]] void option_conversion_error(lua_State* L, const char* key, const char* expected) {
    raise_script_error(L, std::string("vesk.draw: ") + key + ": " + expected + " expected, got " +
                              script_type_name(L, -1));
}

// The option on top of the stack as an optional text.
std::optional<std::string_view> option_text(lua_State* L, const char* key) {
    // Numbers are accepted and converted to their text, so `layer = 5` becomes "5" and then fails
    // the name check.
    int type = lua_type(L, -1);
    if (type == LUA_TNIL) return std::nullopt;
    if (type != LUA_TSTRING && type != LUA_TNUMBER) option_conversion_error(L, key, "string");
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    return std::string_view(text, length);
}

// The option on top of the stack as an optional number.
std::optional<double> option_number(lua_State* L, const char* key) {
    // Integers go through integer_as_double. Other values go through lua_tonumberx, so a string
    // that Lua converts to a number is accepted too.
    int type = lua_type(L, -1);
    if (type == LUA_TNIL) return std::nullopt;
    if (type == LUA_TINTEGER) return integer_as_double(L, -1);
    int is_number = 0;
    double value = lua_tonumberx(L, -1, &is_number);
    if (!is_number) option_conversion_error(L, key, "number");
    return value;
}

// The option keys, in the order they are read. The drawing functions hold
// them as upvalues: interning a key on every call would cost more than the
// rest of the call.
enum OptionKey { kLayer = 1, kAlign, kSize, kColor, kTint, kShadow, kOptionKeys = kShadow };
// In OptionKey's order from 1, so upvalue `key` holds kOptionKeyNames[key - 1].
constexpr const char* kOptionKeyNames[kOptionKeys] = {"layer", "align", "size", "color", "tint", "shadow"};

// Pushes the interned key from the upvalue and leaves the option's value on top, where the caller
// reads and then pops it. lua_gettable may run the table's __index.
void get_option(lua_State* L, int index, OptionKey key) {
    lua_pushvalue(L, lua_upvalueindex(key));
    lua_gettable(L, index);
}

[[noreturn, gnu::cold]] void size_not_above_0(lua_State* L) {
    raise_script_error(L, "vesk.draw: size must be above 0 (1 is the game's normal text height)");
}

// Every key is read and checked whatever the kind, so a bad value fails
// every drawing call alike.
DrawOptions draw_options(lua_State* L, int index) {
    DrawOptions options;
    // Absent options skip every read and give the defaults.
    if (lua_isnoneornil(L, index)) return options;

    get_option(L, index, kLayer);
    if (auto layer = option_text(L, "layer")) {
        if (*layer == "hud")
            options.layer = 0;
        else if (*layer == "menu")
            options.layer = 1;
        else
            raise_script_error(L, R"(vesk.draw: layer is "hud" or "menu")");
    }
    lua_pop(L, 1);

    get_option(L, index, kAlign);
    if (auto align = option_text(L, "align")) {
        if (*align == "left")
            options.align = 0;
        else if (*align == "center")
            options.align = 1;
        else if (*align == "right")
            options.align = 2;
        else
            raise_script_error(L, R"(vesk.draw: align is "left", "center" or "right")");
    }
    lua_pop(L, 1);

    get_option(L, index, kSize);
    if (auto size = option_number(L, "size")) {
        // A size that is non-finite or not above 0 gets the same message.
        if (!std::isfinite(*size) || !(*size > 0)) size_not_above_0(L);
        auto narrowed = fit_f32(*size);
        if (!narrowed) does_not_fit(L, *size, "size");
        // A size too small for a float would reach the host as 0.
        if (!(*narrowed > 0)) size_not_above_0(L);
        options.size = *narrowed;
    }
    lua_pop(L, 1);

    get_option(L, index, kColor);
    // A nil color keeps white.
    if (!lua_isnil(L, -1)) options.color = draw_color(L, -1, "color");
    lua_pop(L, 1);

    get_option(L, index, kTint);
    if (!lua_isnil(L, -1)) options.tint = draw_color(L, -1, "tint");
    lua_pop(L, 1);

    get_option(L, index, kShadow);
    // true gives kBlack, false gives 0 (no shadow), and any other non-nil value must be a color.
    if (lua_isboolean(L, -1))
        options.shadow = lua_toboolean(L, -1) ? kBlack : 0;
    else if (!lua_isnil(L, -1))
        options.shadow = draw_color(L, -1, "shadow");
    lua_pop(L, 1);
    return options;
}

// ---- the list ----

// Appends for the mod whose script is calling.
void draw_push(ScriptState& state, VeskDrawItem item, std::string_view text = {}) {
    Runtime& runtime = *state.runtime;
    ModContext& context = *state.context;
    DrawList& draw = runtime.draw;
    // The room is measured as the limit minus the pool's size, which holds because every append is
    // checked here first. For example, a pool of 0x3FFF0 bytes leaves 0x10, so a 0x20-byte text is
    // refused. The item limit is 4096 per frame.
    bool fits = draw.items.size() < kDrawItemLimit && text.size() <= kDrawTextLimit - draw.pool.size();
    if (!fits) {
        // The flag is kept per context, so each mod is warned at most once while it stays set.
        if (!context.draw_overflow_logged) {
            context.draw_overflow_logged = true;
            runtime.host->log(LogLevel::warning, context.id,
                              "the draw list is full for this frame; the rest is dropped");
        }
        return;
    }
    // The owner always comes from the calling mod's context, whatever the caller put in the item.
    item.owner = static_cast<uint32_t>(context.owner);
    // Only text items get a range of the pool; the others keep the zeros of their
    // value-initialization.
    if (item.kind == kText) {
        item.text_offset = static_cast<uint32_t>(draw.pool.size());
        item.text_length = static_cast<uint32_t>(text.size());
        draw.pool.append(text);
    }
    draw.items.push_back(item);
}

// The position of the name among the host's icon names, fetching them at
// the first use after a load.
uint32_t icon_index(lua_State* L, Runtime& runtime, std::string_view given) {
    DrawList& draw = runtime.draw;
    // Builds the map once. A name the host does not give is skipped and takes no position, so a
    // position counts only the names given, duplicates included.
    if (!draw.icons) {
        std::map<std::string, uint32_t, std::less<>> icons;
        uint32_t count = runtime.host->icon_count();
        uint32_t position = 0;
        for (uint32_t index = 0; index < count; ++index) {
            auto name = runtime.host->icon_name(index);
            if (!name) continue;
            icons.emplace(std::move(*name), position++); // the first of equal names keeps its place
        }
        draw.icons = std::move(icons);
    }
    // Byte for byte: a name that is not valid UTF-8 matches no name of the
    // host's, whose invalid bytes were replaced when they were copied.
    auto found = draw.icons->find(given);
    // An unknown name raises, with the name shortened by clipped_text.
    if (found == draw.icons->end())
        raise_script_error(L, "vesk.draw.icon: unknown icon " + clipped_text(given) + "; see draw.icons()");
    return found->second;
}

// ---- the script functions ----

int text_function(lua_State* L) {
    double x = check_number_argument(L, 1);
    double y = check_number_argument(L, 2);
    std::string_view text = text_argument_bytes(L, 3);
    // The bytes are checked here and copied into the pool by draw_push.
    if (!is_valid_utf8(text)) luaL_argerror(L, 3, "valid UTF-8 text expected");
    options_argument(L, 4);
    require_draw(L);
    DrawOptions options = draw_options(L, 4);
    VeskDrawItem item{};
    item.kind = kText;
    item.layer = options.layer;
    item.align = options.align;
    item.x = draw_number(L, x, "x");
    item.y = draw_number(L, y, "y");
    // A text item carries its size in w; h stays 0.
    item.w = options.size;
    item.color = options.color;
    item.shadow = options.shadow;
    draw_push(script_state_of(L), item, text);
    return 0;
}

struct Box {
    double x, y, w, h;
};

Box box_arguments(lua_State* L) {
    return {check_number_argument(L, 1), check_number_argument(L, 2), check_number_argument(L, 3),
            check_number_argument(L, 4)};
}

void place(lua_State* L, VeskDrawItem& item, const Box& box) {
    item.x = draw_number(L, box.x, "x");
    item.y = draw_number(L, box.y, "y");
    item.w = draw_number(L, box.w, "w");
    item.h = draw_number(L, box.h, "h");
}

// Steps 2 to 4 of rect, bar and icon, after the caller converted the
// positional arguments: the options argument's kind is checked with them.
VeskDrawItem shape_item(lua_State* L, DrawKind kind, const Box& box, int options_index,
                        DrawOptions& options) {
    options_argument(L, options_index);
    require_draw(L);
    options = draw_options(L, options_index);
    VeskDrawItem item{};
    place(L, item, box);
    item.kind = kind;
    item.layer = options.layer;
    return item;
}

int rect_function(lua_State* L) {
    Box box = box_arguments(L);
    DrawOptions options;
    // The options are argument 6. The color, argument 5, is required: a nil there is refused by
    // draw_color's type check.
    VeskDrawItem item = shape_item(L, kRect, box, 6, options);
    item.color = draw_color(L, 5, "color");
    draw_push(script_state_of(L), item);
    return 0;
}

int bar_function(lua_State* L) {
    Box box = box_arguments(L);
    double fraction = check_number_argument(L, 5);
    DrawOptions options;
    VeskDrawItem item = shape_item(L, kBar, box, 8, options);
    // Clamped after the finite check: 1.5 becomes 1 and -0.2 becomes 0.
    item.fraction = std::clamp(draw_number(L, fraction, "the fraction"), 0.0f, 1.0f);
    item.color = draw_color(L, 6, "color");
    // The back color, argument 7, goes into the shadow field; without it the field is 0.
    item.shadow = lua_isnoneornil(L, 7) ? 0 : draw_color(L, 7, "back_color");
    draw_push(script_state_of(L), item);
    return 0;
}

int icon_function(lua_State* L) {
    Box box = box_arguments(L);
    std::string_view name = text_argument_bytes(L, 5);
    DrawOptions options;
    VeskDrawItem item = shape_item(L, kIcon, box, 6, options);
    ScriptState& state = script_state_of(L);
    item.icon = icon_index(L, *state.runtime, name);
    // An icon is coloured by the tint option, white by default.
    item.color = options.tint;
    draw_push(state, item);
    return 0;
}

// Asks the host every time: the cache serves `icon`, and a list that a
// script keeps is its own copy anyway.
int icons_function(lua_State* L) {
    const Host& host = *require_draw(L).host;
    uint32_t count = host.icon_count();
    // Preallocates at most 1024 array slots whatever the count. The keys are the host's index + 1,
    // so a name the host does not give leaves a hole.
    lua_createtable(L, static_cast<int>(std::min<uint32_t>(count, 1024)), 0);
    for (uint32_t index = 0; index < count; ++index) {
        auto name = host.icon_name(index);
        if (!name) continue;
        lua_pushnumber(L, static_cast<double>(index) + 1);
        lua_pushlstring(L, name->data(), name->size());
        lua_rawset(L, -3);
    }
    return 1;
}

int world_to_screen_function(lua_State* L) {
    double x = check_number_argument(L, 1);
    double y = check_number_argument(L, 2);
    double z = check_number_argument(L, 3);
    const float position[3] = {draw_number(L, x, "x"), draw_number(L, y, "y"), draw_number(L, z, "z")};
    Host::ScreenPoint point = script_state_of(L).runtime->host->world_to_screen(position);
    // not_supported raises, not_produced returns a single nil, and produced returns x, y and the
    // host's flag.
    switch (point.answer) {
    case Host::Answer::not_supported:
        raise_script_error(L, "vesk.draw.world_to_screen is not supported on this port");
    case Host::Answer::not_produced: lua_pushnil(L); return 1;
    case Host::Answer::produced: break;
    }
    lua_pushnumber(L, point.x);
    lua_pushnumber(L, point.y);
    lua_pushboolean(L, point.flag);
    return 3;
}

// The surface on which items are placed, whatever the window's size.
int size_function(lua_State* L) {
    // Always 512 by 448.
    lua_pushnumber(L, 512);
    lua_pushnumber(L, 448);
    return 2;
}

} // namespace

namespace {

// The option keys are the function's upvalues, copied from `keys`, the
// stack index of the first of them: interned once for all the functions.
void set_drawing_function(lua_State* L, int table, int keys, const char* key, lua_CFunction function) {
    // Copies the six keys from the stack; the closure takes them as upvalues 1 to 6, matching
    // OptionKey.
    for (int i = 0; i < kOptionKeys; ++i) lua_pushvalue(L, keys + i);
    lua_pushcclosure(L, function, key, kOptionKeys);
    lua_setfield(L, table, key);
}

} // namespace

void register_draw_table(lua_State* L) {
    // Room for the table, the six keys, their six copies and the closure.
    luaL_checkstack(L, 2 * kOptionKeys + 2, "draw");
    lua_createtable(L, 0, 7);
    int table = lua_gettop(L);
    // The keys sit at table + 1 through table + 6.
    for (const char* name : kOptionKeyNames) lua_pushstring(L, name);
    int keys = table + 1;
    set_drawing_function(L, table, keys, "text", text_function);
    set_drawing_function(L, table, keys, "rect", rect_function);
    set_drawing_function(L, table, keys, "bar", bar_function);
    set_drawing_function(L, table, keys, "icon", icon_function);
    // Drops the keys, so the draw table is on top again for the functions that need no keys.
    lua_pop(L, kOptionKeys);
    set_script_function(L, "icons", icons_function);
    set_script_function(L, "world_to_screen", world_to_screen_function);
    set_script_function(L, "size", size_function);
    lua_setreadonly(L, -1, true);
    // The read-only table is stored under "draw" of the table below it.
    lua_setfield(L, -2, "draw");
}

void draw_submit(Runtime& runtime) {
    DrawList& draw = runtime.draw;
    // Nothing is sent when this frame and the last one sent are both empty; the first empty frame
    // after one with items is still sent.
    if (draw.items.empty() && !draw.sent) return;
    // Taken out while the host runs: a hooked call it makes may draw, and
    // those items belong to the next frame's list.
    std::vector<VeskDrawItem> items;
    std::string pool;
    items.swap(draw.items);
    pool.swap(draw.pool);
    runtime.host->submit_draw_list(items.data(), static_cast<uint32_t>(items.size()), pool.data(),
                                   static_cast<uint32_t>(pool.size()));
    // Records whether the host last heard of items, for the next tick and for draw_unload.
    draw.sent = !items.empty();
    items.clear();
    pool.clear();
    // The emptied buffers become the list's storage again only when the host's call drew nothing.
    // Otherwise the new items stay for the next frame and these buffers are freed on return.
    if (draw.items.empty() && draw.pool.empty()) {
        draw.items.swap(items);
        draw.pool.swap(pool);
    }
}

void draw_unload(Runtime& runtime) {
    DrawList& draw = runtime.draw;
    if (!draw.sent) return;
    draw.sent = false;
    // Sends a count of 0 items and 0 text bytes, and clears `sent` first so that the empty list
    // goes out once.
    runtime.host->submit_draw_list(draw.items.data(), 0, draw.pool.c_str(), 0);
}

// `sent` and the storage's capacity stay as they are; the next icon drawn fetches the names again.
void reset_draw_list(DrawList& draw) {
    draw.items.clear();
    draw.pool.clear();
    draw.icons.reset();
}

} // namespace vesk
