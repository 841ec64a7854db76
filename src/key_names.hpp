// The one vocabulary of inputs: keyboard keys by their W3C UI Events `code`
// names, each with its USB HID usage on the Keyboard/Keypad page (the index of
// its byte in the plug-ins' input snapshot), then mouse buttons and wheel
// directions. Names compare byte for byte, case-sensitive.
//
// Contract: the tables are constant and in a fixed order; the input snapshot
// walks KEY_USAGES in that order, so an entry must never move.
#pragma once

#include "expected.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace vesk {

struct KeyUsage {
    std::string_view name;
    uint16_t usage; // below 512; 102 and unlisted usages have no name
};

extern const std::array<KeyUsage, 107> KEY_USAGES;

// The 107 key names in KEY_USAGES order, then the five mouse buttons and the
// four wheel directions.
extern const std::array<std::string_view, 116> KEY_NAMES;

bool is_input_name(std::string_view name);

// Fails with "{context}: {name} names no key, mouse button or wheel direction".
// The names are ASCII: bytes name one exactly when their text does, so the
// bytes a script gave are checked as they are.
Status check_key_name(std::string_view name, std::string_view context);

} // namespace vesk
