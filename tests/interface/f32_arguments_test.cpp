// Script numbers that reach the port as 32-bit floats, through the shared
// library: every function that checks such a number refuses a finite one
// past the float range with the same message form, naming the argument, so
// the port never receives an infinity that no script wrote; what fits
// reaches the port rounded to the nearest float.
#include "script_probe.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using test::TestHost;

namespace {

const char* kBinding = R"json({
  "game": "toy",
  "structs": {"Moby": {"fields": [{"name": "x", "type": "f32", "offset": 0}]}}
})json";

struct Number {
    const char* script; // as the script writes it
    const char* shown;  // as messages write it
    double value;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

const Number kNumbers[] = {
    {"1e39", "1000000000000000000000000000000000000000", 1e39},
    {"-1e39", "-1000000000000000000000000000000000000000", -1e39},
    {"math.huge", "inf", kInf},
    {"-math.huge", "-inf", -kInf},
    {"0/0", "NaN", std::nan("")},
    {"3.4028234663852886e38", "340282346638528859811704183484516925440", FLT_MAX},
    {"-3.4028234663852886e38", "-340282346638528859811704183484516925440", -FLT_MAX},
    // Below the largest float, it rounds up to it.
    {"3.4028234e38", "340282340000000000000000000000000000000", 3.4028234e38},
    // Past the largest float though it would round down to it: refused as
    // vesk.struct_set refuses it for a field.
    {"3.4028235e38", "340282350000000000000000000000000000000", 3.4028235e38},
    {"0.1", "0.1", 0.1},
};

float float_at(const std::vector<uint8_t>& bytes, size_t offset) {
    float value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// One value taken from each record the port kept.
template <class Records, class Take>
std::vector<float> each(const Records& records, Take take) {
    std::vector<float> out;
    for (const auto& record : records) out.push_back(take(record));
    return out;
}

std::vector<float> drawn(const TestHost& host, float VeskDrawItem::*field) {
    std::vector<float> out;
    for (const auto& list : host.draw_lists)
        for (const auto& item : list.items) out.push_back(item.*field);
    return out;
}

struct Argument {
    // The call, N standing for the number and K for a number unique to the
    // call (so that no two moby queries of a frame share an answer).
    std::string call;
    std::string function; // as the messages name it
    std::string name;     // the argument, as the messages name it
    std::function<std::string(const Number&)> not_finite;
    std::function<std::vector<float>(const TestHost&)> received; // the argument in each call the port got
};

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

TEST(F32Arguments, NumbersPastTheFloatRangeAreRefusedNamingTheArgument) {
    auto says = [](std::string message) {
        return [message](const Number&) { return message; };
    };
    auto moby_queries = [](size_t offset) {
        return [offset](const TestHost& host) {
            return each(host.moby_queries, [offset](const auto& query) { return float_at(query, offset); });
        };
    };
    const std::vector<Argument> arguments = {
        {"vesk.draw.rect(N, 0, 1, 1, 0)", "vesk.draw", "x", says("vesk.draw: x is not a finite number"),
         [](const TestHost& host) { return drawn(host, &VeskDrawItem::x); }},
        {"vesk.draw.text(0, N, 'a')", "vesk.draw", "y", says("vesk.draw: y is not a finite number"),
         [](const TestHost& host) { return drawn(host, &VeskDrawItem::y); }},
        {"vesk.draw.icon(0, 0, 1, N, 'coin')", "vesk.draw", "h", says("vesk.draw: h is not a finite number"),
         [](const TestHost& host) { return drawn(host, &VeskDrawItem::h); }},
        {"vesk.draw.world_to_screen(0, 0, N)", "vesk.draw", "z", says("vesk.draw: z is not a finite number"),
         [](const TestHost& host) {
             return each(host.screen_positions, [](const auto& at) { return at[2]; });
         }},
        {"vesk.mobys({near = {N, 0, 0}, max = K})", "vesk.mobys", "near.x",
         says("vesk.mobys: near.x must be a finite number"), moby_queries(offsetof(VeskMobyQuery, near_x))},
        {"vesk.mobys({near = {x = 0, y = 0, z = N}, max = K})", "vesk.mobys", "near.z",
         says("vesk.mobys: near.z must be a finite number"), moby_queries(offsetof(VeskMobyQuery, near_z))},
        {"vesk.mobys({near = {0, 0, 0}, radius = N, max = K})", "vesk.mobys", "radius",
         says("vesk.mobys: radius must be a finite number"), moby_queries(offsetof(VeskMobyQuery, radius))},
        {"vesk.raycast(N, 0, 0, 1, 1, 1)", "vesk.raycast", "x1",
         says("vesk.raycast: x1 is not a finite number"),
         [](const TestHost& host) {
             return each(host.raycasts, [](const auto& ray) { return ray.from[0]; });
         }},
        {"vesk.raycast(0, 0, 0, 1, 1, N)", "vesk.raycast", "z2",
         says("vesk.raycast: z2 is not a finite number"),
         [](const TestHost& host) {
             return each(host.raycasts, [](const auto& ray) { return ray.to[2]; });
         }},
        {"vesk.struct_set('Moby', 0x3000, 'x', N)", "vesk.struct_set", "Moby.x",
         [](const Number& number) {
             return std::string("vesk.struct_set: Moby.x must be a finite number, got ") + number.shown;
         },
         [](const TestHost& host) {
             return each(host.writes, [](const auto& write) { return float_at(write.bytes, 0); });
         }},
    };

    for (const Argument& argument : arguments) {
        SCOPED_TRACE(argument.call);
        std::vector<test::ScriptCase> cases;
        std::vector<float> sent;
        for (size_t i = 0; i < std::size(kNumbers); ++i) {
            const Number& number = kNumbers[i];
            std::string call =
                replaced(replaced(argument.call, "N", number.script), "K", std::to_string(i + 1));
            std::string shown = "ok sent";
            if (!std::isfinite(number.value)) {
                shown = "error: " + argument.not_finite(number);
            } else if (std::fabs(number.value) > FLT_MAX) {
                shown = "error: " + argument.function + ": " + number.shown + " does not fit " + argument.name +
                        " (f32)";
            } else {
                sent.push_back(static_cast<float>(number.value));
            }
            cases.push_back({call + "\nreturn 'sent'", shown});
        }
        test::Probe probe;
        probe.binding = kBinding;
        probe.host.enable_drawing();
        probe.host.icons = {"coin"};
        probe.host.enable_mobys();
        probe.host.enable_memory();
        probe.expect(cases);
        EXPECT_EQ(argument.received(probe.host), sent);
    }
}

} // namespace
