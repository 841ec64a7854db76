// Game function symbols, as the binding's per-disc symbols and the targets
// that scripts give vesk.fn hand them over: a symbol that passes names the
// address that its digits after the last "_" spell, and nothing else passes.
#include "function_symbols.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<uint32_t> address = vesk::parse_function_symbol(text);
    if (!address) return 0;
    if (!text.starts_with("FUN_") && !text.starts_with("func_")) __builtin_trap();
    std::string_view digits = text.substr(text.rfind('_') + 1);
    if (digits.starts_with("+")) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 8) __builtin_trap();
    size_t used = 0;
    unsigned long spelled = std::stoul(std::string(digits), &used, 16);
    if (used != digits.size() || spelled != *address) __builtin_trap();
    return 0;
}
