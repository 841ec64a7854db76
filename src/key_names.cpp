/*
 * Builds the constant input-name tables and answers whether a name is one of them. The 107
 * keyboard entries are copied as they stand into KEY_USAGES, and KEY_NAMES is assembled at compile
 * time from those names followed by the nine pointer names, so both share one order. Lookups scan
 * KEY_NAMES with exact byte comparison, and check_key_name wraps that with a failure text led by
 * the caller's context.
 */
#include "key_names.hpp"

#include "text.hpp"

#include <algorithm>
#include <string>

namespace vesk {

namespace {

// One line group per key block; usages run on by one inside a group, and the
// jumps (past 102, to 224) are gaps of the HID usage table.
// clang-format off
constexpr std::array<KeyUsage, 107> kKeyUsageTable = {{
    {"KeyA", 4}, {"KeyB", 5}, {"KeyC", 6}, {"KeyD", 7}, {"KeyE", 8}, {"KeyF", 9}, {"KeyG", 10}, {"KeyH", 11},
    {"KeyI", 12}, {"KeyJ", 13}, {"KeyK", 14}, {"KeyL", 15}, {"KeyM", 16}, {"KeyN", 17}, {"KeyO", 18},
    {"KeyP", 19}, {"KeyQ", 20}, {"KeyR", 21}, {"KeyS", 22}, {"KeyT", 23}, {"KeyU", 24}, {"KeyV", 25},
    {"KeyW", 26}, {"KeyX", 27}, {"KeyY", 28}, {"KeyZ", 29},
    {"Digit1", 30}, {"Digit2", 31}, {"Digit3", 32}, {"Digit4", 33}, {"Digit5", 34}, {"Digit6", 35},
    {"Digit7", 36}, {"Digit8", 37}, {"Digit9", 38}, {"Digit0", 39},
    {"Enter", 40}, {"Escape", 41}, {"Backspace", 42}, {"Tab", 43}, {"Space", 44}, {"Minus", 45},
    {"Equal", 46}, {"BracketLeft", 47}, {"BracketRight", 48}, {"Backslash", 49}, {"IntlHash", 50},
    {"Semicolon", 51}, {"Quote", 52}, {"Backquote", 53}, {"Comma", 54}, {"Period", 55}, {"Slash", 56},
    {"CapsLock", 57}, {"F1", 58}, {"F2", 59}, {"F3", 60}, {"F4", 61}, {"F5", 62}, {"F6", 63}, {"F7", 64},
    {"F8", 65}, {"F9", 66}, {"F10", 67}, {"F11", 68}, {"F12", 69},
    {"PrintScreen", 70}, {"ScrollLock", 71}, {"Pause", 72}, {"Insert", 73}, {"Home", 74}, {"PageUp", 75},
    {"Delete", 76}, {"End", 77}, {"PageDown", 78}, {"ArrowRight", 79}, {"ArrowLeft", 80}, {"ArrowDown", 81},
    {"ArrowUp", 82},
    {"NumLock", 83}, {"NumpadDivide", 84}, {"NumpadMultiply", 85}, {"NumpadSubtract", 86}, {"NumpadAdd", 87},
    {"NumpadEnter", 88}, {"Numpad1", 89}, {"Numpad2", 90}, {"Numpad3", 91}, {"Numpad4", 92}, {"Numpad5", 93},
    {"Numpad6", 94}, {"Numpad7", 95}, {"Numpad8", 96}, {"Numpad9", 97}, {"Numpad0", 98},
    {"NumpadDecimal", 99},
    {"IntlBackslash", 100}, {"ContextMenu", 101}, {"NumpadEqual", 103},
    {"ControlLeft", 224}, {"ShiftLeft", 225}, {"AltLeft", 226}, {"MetaLeft", 227}, {"ControlRight", 228},
    {"ShiftRight", 229}, {"AltRight", 230}, {"MetaRight", 231},
}};
// clang-format on

constexpr bool usages_fit_the_snapshot() {
    // Checked at compile time: every usage must stay below 512, the snapshot's byte range, and
    // none may be 102, the gap left without a name.
    for (const KeyUsage& key : kKeyUsageTable)
        if (key.usage >= 512 || key.usage == 102) return false;
    return true;
}
static_assert(usages_fit_the_snapshot());

constexpr std::array<std::string_view, 9> kPointerNames = {
    "MouseLeft", "MouseRight", "MouseMiddle", "MouseBack",  "MouseForward",
    "WheelUp",   "WheelDown",  "WheelLeft",   "WheelRight",
};

// Keys come first, in KEY_USAGES order, so for indices 0 to 106 KEY_NAMES[i] equals
// KEY_USAGES[i].name; the nine pointer names fill 107 to 115.
constexpr std::array<std::string_view, 116> make_key_names() {
    std::array<std::string_view, 116> names{};
    size_t i = 0;
    for (const KeyUsage& key : kKeyUsageTable) names[i++] = key.name;
    for (std::string_view name : kPointerNames) names[i++] = name;
    return names;
}

} // namespace

// Both tables are constant-initialised, so other modules may read them from
// their own static initialisers.
const std::array<KeyUsage, 107> KEY_USAGES = kKeyUsageTable;
const std::array<std::string_view, 116> KEY_NAMES = make_key_names();

// A linear scan of 116 entries; an empty name, or one that differs only in case, finds nothing.
bool is_input_name(std::string_view name) {
    return std::find(KEY_NAMES.begin(), KEY_NAMES.end(), name) != KEY_NAMES.end();
}

// Example: name "Keya" with context "bind" fails as "bind: ", then the clipped "Keya", then the
// fixed tail; case matters, so "Keya" misses "KeyA".
Status check_key_name(std::string_view name, std::string_view context) {
    if (is_input_name(name)) return ok_status();
    return fail(std::string(context) + ": " + clipped_text(name) +
                " names no key, mouse button or wheel direction");
}

} // namespace vesk
