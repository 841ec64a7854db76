// docs/port.md against the runtime: the sample binding it shows is read
// whole, every section of it (no entry left out with a warning), and offers
// what the document says it does.
#include "script_probe.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first ```json block of the document that holds a "hooks" key.
std::string sample_binding() {
    std::string doc = test::read_file(std::string(VESK_DOCS_DIR) + "/port.md");
    for (size_t at = doc.find("```json\n"); at != std::string::npos; at = doc.find("```json\n", at + 1)) {
        size_t start = at + 8;
        std::string block = doc.substr(start, doc.find("\n```", start) - start);
        if (block.find("\"hooks\"") != std::string::npos) return block;
    }
    return "";
}

TEST(PortDocument, TheSampleBindingIsReadWhole) {
    std::string binding = sample_binding();
    ASSERT_FALSE(binding.empty());
    test::Probe probe;
    probe.host.enable_memory();
    probe.host.enable_mobys();
    probe.host.fields = {"player.health"};
    probe.binding = binding;
    ASSERT_TRUE(probe.load(R"lua(
try(function() return vesk.has("jump"), vesk.has("player.health"), vesk.has("vesk.is_enemy") end)
try(function() return vesk.struct("Moby", 0x1000) ~= nil end)
try(function() return vesk.fn("Give_Coins") ~= nil end)
)lua"))
        << vesk_last_error();
    EXPECT_EQ(probe.host.messages_of(""), std::vector<std::string>{}) << "warnings about the binding";
    EXPECT_EQ(probe.said(), (std::vector<std::string>{"ok true true true", "ok true", "ok true"}));
}

} // namespace
