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

// vesk.has("vesk.is_enemy") as port.md says: the binding's "mobys" and
// list_mobys, nothing more; the test itself needs moby_valid and read_memory
// too. An enemy laid out by the sample binding's layout: at 0x1000, its
// class record at 0x2000, its pvar block at 0x3000 pointing to 10.0f.
TEST(PortDocument, HasIsEnemyAsksOnlyForTheLayoutAndTheMobyList) {
    struct Case {
        const char* port;
        bool list_mobys, moby_valid, read_memory;
        const char* shown; // vesk.has("vesk.is_enemy"), vesk.is_enemy(0x1000)
    };
    const Case cases[] = {
        {"list_mobys alone", true, false, false, "ok true false"},
        {"no moby_valid", true, false, true, "ok true false"},
        {"no read_memory", true, true, false, "ok true false"},
        {"all three", true, true, true, "ok true true"},
        {"no list_mobys", false, true, true, "ok false false"},
    };
    for (const auto& c : cases) {
        test::Probe probe;
        probe.binding = sample_binding();
        probe.host.enable_memory();
        probe.host.enable_mobys();
        if (!c.list_mobys) probe.host.host.list_mobys = nullptr;
        if (!c.moby_valid) probe.host.host.moby_valid = nullptr;
        if (!c.read_memory) probe.host.host.read_memory = nullptr;
        probe.host.live_mobys = {0x1000};
        probe.host.store(0x1010, {0x05, 0x00}); // registered and has-component bits
        probe.host.store_u32(0x1018, 0x2000);
        probe.host.store(0x2008, {3, 0});
        probe.host.store_u32(0x107c, 0x3000);
        probe.host.store_u32(0x3000, 0x4000);
        probe.host.store_f32(0x4000, 10);
        ASSERT_TRUE(probe.load(R"lua(
try(function() return vesk.has("vesk.is_enemy"), vesk.is_enemy(0x1000) end)
)lua")) << c.port;
        EXPECT_EQ(probe.said(), std::vector<std::string>{c.shown}) << c.port;
    }
}

} // namespace
