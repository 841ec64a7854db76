// Game function symbols as disassemblers name them: "FUN_" or "func_", an
// optional "L<label>_" for code that only some levels load, and the address
// in one to eight hexadecimal digits. The binding's per-disc symbols, the
// targets of vesk.fn and the plug-ins' function lookups all read them here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

// The game address a symbol names, or none when the text is not a symbol.
// Eight digits at most keep every address inside 32 bits; a leading "+" is
// counted among them.
std::optional<uint32_t> parse_function_symbol(std::string_view text);

} // namespace vesk
