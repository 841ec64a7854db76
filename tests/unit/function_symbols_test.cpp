#include "function_symbols.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk {
namespace {

TEST(FunctionSymbols, AddressOrNothing) {
    struct Case {
        std::string symbol;
        std::optional<uint32_t> address;
    };
    const Case cases[] = {
        {"FUN_00123abc", 0x00123abc},
        {"func_00123ABC", 0x00123abc},
        {"FUN_1", 0x1},
        {"FUN_ffffffff", 0xffffffff},
        {"FUN_+1234567", 0x1234567}, // the sign counts among the eight
        {"FUN_L3_1f00", 0x1f00},     // a level's overlay code
        {"FUN_Lmain_401000", 0x401000},
        {"FUN_L_1f00", 0x1f00}, // an empty label
        {"FUN_L1_+ff", 0xff},
        // not symbols
        {"FUN_", std::nullopt},
        {"FUN_+", std::nullopt},
        {"FUN_+12345678", std::nullopt},
        {"FUN_123456789", std::nullopt},
        {"FUN_-1", std::nullopt},
        {"FUN_0x10", std::nullopt},
        {"FUN_12g", std::nullopt},
        {"FUN_ 12", std::nullopt},
        {"FUN_12 ", std::nullopt},
        {"FUN_++1", std::nullopt},
        {"fun_12", std::nullopt},
        {"Func_12", std::nullopt},
        {"FUN12", std::nullopt},
        {"sub_1234", std::nullopt},
        {"12", std::nullopt},
        {"", std::nullopt},
        {"FUN_L", std::nullopt},
        {"FUN_L3", std::nullopt},                   // a label without its "_"
        {"func_Lboss_room_00400000", std::nullopt}, // the label ends at the first "_"
        {"FUN_L3_", std::nullopt},                  // a label without digits
        {"FUN_L3_123456789", std::nullopt},
        {std::string("FUN_1\0", 6), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_function_symbol(c.symbol), c.address) << c.symbol;
}

} // namespace
} // namespace vesk
