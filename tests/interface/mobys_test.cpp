// Moby queries from scripts through the shared library: the exact 104
// bytes of each MobyQuery the host receives, the per-frame answer cache,
// vesk.moby_valid, vesk.is_enemy, and every refusal as its text.
#include "script_probe.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using test::load_proof_limits;
using test::outlast_the_call_limit;
using test::RunIn;
using test::TestHost;

namespace {

// Offsets are hex strings and enemy_type a plain number; `Enemies` lays its memory out by them.
// The flag word is at moby + 0x10, and its bits 0x1 and 0x4 are set together as 0x05. The class
// record's address is at moby + 0x20, and its type is the 16-bit value at record + 6. The pvar
// block's address is at moby + 0x30.
const char* kBinding = R"json({
  "game": "toy",
  "mobys": {"flags": "0x10", "registered_flag": "0x1", "has_component_flag": "0x4", "class_ptr": "0x20",
            "class_type": "0x6", "enemy_type": 7, "pvar": "0x30"}
})json";

// A binding with no "mobys" section, so there is no layout to test a moby against;
// `ArgumentsAndLayouts` shows that `vesk.is_enemy` then answers false for a moby that passes under
// `kBinding`.
const char* kNoLayout = R"json({"game": "toy"})json";

// Copies the record's whole object representation, padding included, so a comparison with the
// host's bytes checks every byte the library sent, not just the named fields.
std::vector<uint8_t> bytes_of(const VeskMobyQuery& query) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&query);
    return std::vector<uint8_t>(bytes, bytes + sizeof query);
}

// Zeroing the whole record first makes any padding bytes compare equal to what the library sends.
// The record with max 32 is the one that an empty call, `nil` and `{}` all produce, as the first
// three cases below show.
VeskMobyQuery default_query() {
    VeskMobyQuery query;
    std::memset(&query, 0, sizeof query);
    query.max = 32;
    return query;
}

// The binding is set in the constructor so that it is in place before any case loads mods. `SetUp`
// turns on the test host's moby list and memory reads for every case, including those in
// `Enemies`.
class Mobys : public ::testing::Test, protected test::Probe {
  protected:
    Mobys() { binding = kBinding; }

    void SetUp() override {
        host.enable_mobys();
        host.enable_memory();
    }
};

// Flags combine near (1), enemy (2) and registry (4): {enemy = true, registry = true} gives 6, and
// enemy = false leaves only 4. max is truncated (1.9 gives 1) and capped at 256 (1000 gives 256).
TEST_F(Mobys, QueriesReachTheHostAsTheirRecords) {
    struct QueryCase {
        const char* query;
        VeskMobyQuery expected;
    };
    // Starts from the default record and applies one change, so each case states only how it
    // differs from a bare query.
    auto with = [](auto change) {
        VeskMobyQuery query = default_query();
        change(query);
        return query;
    };
    // In {1, x = 9, y = 2, [3] = 3}, the positional 1 wins over x = 9, while y, which has no index
    // 2, comes from its name. -FLT_MAX is accepted as a radius because it still fits an f32.
    const QueryCase cases[] = {
        {"", default_query()},
        {"nil", default_query()},
        {"{}", default_query()},
        {"{class = 5}", with([](VeskMobyQuery& q) {
             q.class_count = 1;
             q.classes[0] = 5;
         })},
        {"{class = -2147483648}", with([](VeskMobyQuery& q) {
             q.class_count = 1;
             q.classes[0] = INT32_MIN;
         })},
        {"{class = {1, 2, 3}}", with([](VeskMobyQuery& q) {
             q.class_count = 3;
             q.classes[0] = 1;
             q.classes[1] = 2;
             q.classes[2] = 3;
         })},
        {"{class = {}}", default_query()},
        {"{class = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16}}", with([](VeskMobyQuery& q) {
             q.class_count = 16;
             for (int i = 0; i < 16; ++i) q.classes[i] = i + 1;
         })},
        {"{near = {1, 2, 3}}", with([](VeskMobyQuery& q) {
             q.flags = 1;
             q.near_x = 1;
             q.near_y = 2;
             q.near_z = 3;
         })},
        {"{near = {x = 1, y = 2, z = 3}}", with([](VeskMobyQuery& q) {
             q.flags = 1;
             q.near_x = 1;
             q.near_y = 2;
             q.near_z = 3;
         })},
        {"{near = {1, x = 9, y = 2, [3] = 3}}", with([](VeskMobyQuery& q) {
             q.flags = 1;
             q.near_x = 1;
             q.near_y = 2;
             q.near_z = 3;
         })},
        {"{near = {0.1, 0, 0}, radius = 10}", with([](VeskMobyQuery& q) {
             q.flags = 1;
             q.near_x = 0.1f;
             q.radius = 10;
         })},
        {"{near = {0, 0, 0}, radius = -3.4028234663852886e38}", with([](VeskMobyQuery& q) {
             q.flags = 1;
             q.radius = -FLT_MAX;
         })},
        {"{max = 1.9}", with([](VeskMobyQuery& q) { q.max = 1; })},
        {"{max = 1000}", with([](VeskMobyQuery& q) { q.max = 256; })},
        {"{max = 256}", with([](VeskMobyQuery& q) { q.max = 256; })},
        {"{enemy = true, registry = true}", with([](VeskMobyQuery& q) { q.flags = 6; })},
        {"{enemy = false, registry = true}", with([](VeskMobyQuery& q) { q.flags = 4; })},
    };
    // One loader per query: equal queries in one frame would share an answer.
    for (const auto& c : cases) {
        // The host starts with an empty list, so every answer has length 0. Exactly one query must
        // arrive, since only one call was made in a fresh run.
        EXPECT_EQ(run_case(std::string("return #vesk.mobys(") + c.query + ")"), "ok 0") << c.query;
        ASSERT_EQ(host.moby_queries.size(), 1u) << c.query;
        EXPECT_EQ(host.moby_queries[0], bytes_of(c.expected)) << c.query;
        // The capacity the host is given for its answer equals the query's max, after truncation
        // and capping.
        EXPECT_EQ(host.moby_capacities[0], c.expected.max) << c.query;
    }
}

// Each refusal is checked before any host call. -2147483648 fitted above, but 2147483648 is one
// past the i32 range and is refused. A list of 100000 ids still reports its full count. 1e39 is
// past FLT_MAX, so it fits neither radius nor near.x.
TEST_F(Mobys, QueryRefusals) {
    expect({
        {"return vesk.mobys(5)", "error: vesk.mobys: the argument is a integer, not a table"},
        {"return vesk.mobys('x')", "error: vesk.mobys: the argument is a string, not a table"},
        {"return vesk.mobys({1})", "error: vesk.mobys: the argument table has only named keys (class, near, "
                                   "radius, max, enemy, registry)"},
        {"return vesk.mobys({Class = 1})",
         "error: vesk.mobys: unknown key Class; the keys are class, near, radius, max, enemy, registry"},
        {"return vesk.mobys({max = 0})", "error: vesk.mobys: max must be at least 1"},
        {"return vesk.mobys({max = 0.9})", "error: vesk.mobys: max must be at least 1"},
        {"return vesk.mobys({max = -math.huge})", "error: vesk.mobys: max must be a finite number"},
        {"return vesk.mobys({max = 0/0})", "error: vesk.mobys: max must be a finite number"},
        {"return vesk.mobys({max = '5'})", "error: vesk.mobys: max is a string, not a number"},
        {"return vesk.mobys({near = 5})", "error: vesk.mobys: near is a integer, not a table {x, y, z}"},
        {"return vesk.mobys({near = {1, 2}})",
         "error: vesk.mobys: near needs three numbers {x, y, z}; z is missing"},
        {"return vesk.mobys({near = {y = 1, z = 1}})",
         "error: vesk.mobys: near needs three numbers {x, y, z}; x is missing"},
        {"return vesk.mobys({near = {1, 2, true}})", "error: vesk.mobys: near.z is a boolean, not a number"},
        {"return vesk.mobys({near = {1, 2, 1/0}})", "error: vesk.mobys: near.z must be a finite number"},
        {"return vesk.mobys({near = {0, 0, 0}, radius = -1e39})",
         "error: vesk.mobys: -1000000000000000000000000000000000000000 does not fit radius (f32)"},
        {"return vesk.mobys({near = {1e39, 0, 0}})",
         "error: vesk.mobys: 1000000000000000000000000000000000000000 does not fit near.x (f32)"},
        {"return vesk.mobys({radius = 10})", "error: vesk.mobys: radius needs near = {x, y, z}"},
        {"return vesk.mobys({near = {0, 0, 0}, radius = 'x'})",
         "error: vesk.mobys: radius is a string, not a number"},
        {"return vesk.mobys({class = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17}})",
         "error: vesk.mobys: class lists hold at most 16 ids, got 17"},
        {"local ids = {} for i = 1, 100000 do ids[i] = i end return vesk.mobys({class = ids})",
         "error: vesk.mobys: class lists hold at most 16 ids, got 100000"},
        {"return vesk.mobys({class = 2.5})", "error: vesk.mobys: class must be a whole class id"},
        {"return vesk.mobys({class = {2.5}})", "error: vesk.mobys: a class id must be a whole class id"},
        {"return vesk.mobys({class = 2147483648})", "error: vesk.mobys: class must be a whole class id"},
        {"return vesk.mobys({class = {1, nil, 3}})", "error: vesk.mobys: a class id is a nil, not a number"},
        {"return vesk.mobys({class = 'x'})", "error: vesk.mobys: class is a string, not a number"},
        {"return vesk.mobys({enemy = 1})", "error: vesk.mobys: enemy is a integer, not a boolean"},
        {"return vesk.mobys({registry = 'yes'})", "error: vesk.mobys: registry is a string, not a boolean"},
    });
    // No refused query reaches the host: every check happens before the record is sent.
    EXPECT_TRUE(host.moby_queries.empty());
}

// The answer keeps the host's order, not sorted order: 0x100, 0x300, 0x200 and 0x400 print as 256,
// 768, 512 and 1024. max = 4 cuts the answer to the first four, and a bare query gets all nine.
TEST_F(Mobys, AnswersComeInTheHostsOrderUpToMax) {
    host.moby_list = {0x100, 0x300, 0x200, 0x400, 0x500, 0x600, 0x700, 0x800, 0x900};
    expect({
        {"return table.concat(vesk.mobys({max = 4}), ',')", "ok 256,768,512,1024"},
        {"return #vesk.mobys()", "ok 9"},
    });
    // The two capacities are 4 from the explicit max and 32 from the default.
    EXPECT_EQ(host.moby_capacities, (std::vector<uint32_t>{4, 32}));
}

// The host's failure code -1 turns into an empty answer instead of an error. The second, equal
// query is then served from the cache, so the host is asked once.
TEST_F(Mobys, AFailedListIsAnEmptyAnswerCachedLikeAnyOther) {
    host.list_mobys = [](uint32_t*, uint32_t) { return -1; };
    expect({
        {"return #vesk.mobys()", "ok 0"},
        {"return #vesk.mobys()", "ok 0"},
    });
    EXPECT_EQ(host.moby_queries.size(), 1u);
}

// The same query from any mod within one frame asks the host once; the
// frame's end, and a level load or unload, empties the cache.
TEST_F(Mobys, OneAnswerPerQueryAndFrame) {
    const char* script = R"lua(
        vesk.on_frame(function()
            vesk.log(#vesk.mobys({class = 1}), #vesk.mobys({class = 1}), #vesk.mobys({class = 2}))
        end)
    )lua";
    // Both mods run the same script, so the cache must be shared across mods for the counts below
    // to hold.
    mods.script_mod("first", {{"main.luau", script}});
    mods.script_mod("second", {{"main.luau", script}});
    ASSERT_TRUE(start({"first", "second"})) << vesk_last_error();
    host.moby_list = {0x100};
    vesk_tick(loader.get());
    // Across two mods and three calls, the first frame asks the host only for class 1 and class 2.
    EXPECT_EQ(host.moby_queries.size(), 2u);
    // The list changes between frames; the answers of 2 then show that the frame's end emptied the
    // cache.
    host.moby_list = {0x100, 0x200};
    vesk_tick(loader.get());
    EXPECT_EQ(host.moby_queries.size(), 4u);
    EXPECT_EQ(host.messages_of("second"), (std::vector<std::string>{"loaded 1.0.0", "1 1 1", "2 2 2"}));

    // A query between two frames: the level events empty the cache as well.
    mods.script_mod("third", {{"main.luau", R"lua(
        vesk.on("level_loaded", function() vesk.log(#vesk.mobys()) end)
        vesk.on("level_unloading", function() vesk.log(#vesk.mobys()) end)
        vesk.on("mode", function() vesk.log(#vesk.mobys()) end)
    )lua"}});
    // The third mod loads into the running loader alongside the first two.
    ASSERT_EQ(vesk_load(loader.get(), mods.path(), test::plugins_json({"third"}).c_str()), VESK_OK);
    // Clears the earlier frames' records, so the counts below start from zero.
    host.clear_records();
    ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "menu"), VESK_OK);
    ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "game"), VESK_OK);
    // Two mode events, both with the same bare query, ask the host once, so a mode event does not
    // empty the cache.
    EXPECT_EQ(host.moby_queries.size(), 1u);
    ASSERT_EQ(vesk_event(loader.get(), "level_loaded", 1, nullptr), VESK_OK);
    ASSERT_EQ(vesk_event(loader.get(), "level_unloading", 1, nullptr), VESK_OK);
    // The level_loaded and level_unloading events each empty the cache first, so each adds one
    // host query: 1 + 2 = 3.
    EXPECT_EQ(host.moby_queries.size(), 3u);
}

TEST_F(Mobys, TheCacheHoldsSixtyFourAnswers) {
    // The 1st query is still cached while the 65th is asked again. So a full cache keeps the
    // answers it holds and does not store a new one, which makes 65 + 1 = 66 host queries.
    EXPECT_EQ(run_case(R"lua(
        for class = 1, 65 do vesk.mobys({class = class}) end
        vesk.mobys({class = 65})
        vesk.mobys({class = 64})
        vesk.mobys({class = 1})
        return #vesk.mobys({class = 1})
    )lua"),
              "ok 0");
    // 65 distinct queries; the 65th is asked again, the 64th and the 1st are not.
    EXPECT_EQ(host.moby_queries.size(), 66u);
}

TEST_F(Mobys, APortWithoutAMobyList) {
    // Clears the callback in the raw host struct itself. The test host's own list function is left
    // set, yet the library no longer calls it.
    host.host.list_mobys = nullptr;
    host.live_mobys = {0x100};
    expect({
        {"return #vesk.mobys({class = 1})", "ok 0"},
        {"return vesk.mobys({Class = 1})",
         "error: vesk.mobys: unknown key Class; the keys are class, near, radius, max, enemy, registry"},
        {"return vesk.moby_valid(0x100)", "ok false"},
        {"return vesk.is_enemy(0x100)", "ok false"},
    });
    // Without a moby list, `vesk.moby_valid` answers false without asking the host at all.
    EXPECT_TRUE(host.validity_asked.empty());
}

// The host struct's size: 296 bytes, the offset of list_mobys, marks a port
// that reports events, while a callback counts only when the size holds all
// of it (list_mobys at 304, moby_valid at 312).
TEST_F(Mobys, TheHostStructsSizeAroundTheMobyCallbacks) {
    host.moby_list = {0x100};
    host.live_mobys = {0x100};
    const test::ScriptCase asked = {
        "return vesk.has('vesk.events'), vesk.has('vesk.save'), vesk.has('vesk.mobys'), #vesk.mobys(), "
        "vesk.moby_valid(0x100)",
        ""};
    // Below 296, none of the three features is on. From 296 to 303, events and save are on but
    // mobys are not. At 304 and above the list works, but `moby_valid` asks the host only from
    // 312, which covers all of that callback.
    const std::pair<uint32_t, std::string> cases[] = {
        {295, "ok false false false 0 false"}, {296, "ok true true false 0 false"},
        {303, "ok true true false 0 false"},   {304, "ok true true true 1 false"},
        {311, "ok true true true 1 false"},    {312, "ok true true true 1 true"},
    };
    for (const auto& [size, shown] : cases) {
        // Only the size field changes between runs, with every callback left in place, so the
        // answers reflect the size alone.
        host.host.size = size;
        EXPECT_EQ(run({asked}), std::vector<std::string>{shown}) << size;
    }
}

// During the main chunk's first run the moby query is refused, but the two per-address checks
// still answer.
TEST_F(Mobys, DuringTheFirstRun) {
    host.live_mobys = {0x100};
    expect(
        {
            {"return vesk.mobys()", "error: game functions can only be called while the game runs"},
            {"return vesk.moby_valid(0x100)", "ok true"},
            {"return vesk.is_enemy(0x100)", "ok false"},
        },
        RunIn::first_run);
    // The refused query never reaches the host.
    EXPECT_TRUE(host.moby_queries.empty());
}

// The host's list runs off the mod's clock: a slow port does not stop it.
TEST_F(Mobys, TheListIsNotChargedToTheMod) {
    // The host's list takes longer than a call may run. The answer still comes back because this
    // time is not charged to the mod.
    host.list_mobys = [](uint32_t*, uint32_t) {
        outlast_the_call_limit();
        return 0;
    };
    // The limits must stay alive until `run_case` has loaded with them, which holds because the
    // local outlives the call.
    VeskLimits load_proof = load_proof_limits();
    limits = &load_proof;
    EXPECT_EQ(run_case("return #vesk.mobys()"), "ok 0");
}

TEST_F(Mobys, MobyValid) {
    // The top address 2^32 - 1 is live, to show that the full u32 range is accepted.
    host.live_mobys = {5, 4294967295u};
    expect({
        {"return vesk.moby_valid(nil)", "ok false"},
        {"return vesk.moby_valid()", "ok false"},
        {"return vesk.moby_valid(0)", "ok false"},
        {"return vesk.moby_valid(-5)", "ok false"},
        {"return vesk.moby_valid(1.5)", "ok false"},
        {"return vesk.moby_valid(2^32)", "ok false"},
        {"return vesk.moby_valid(0/0)", "ok false"},
        {"return vesk.moby_valid(5)", "ok true"},
        {"return vesk.moby_valid(6)", "ok false"},
        {"return vesk.moby_valid(2^32 - 1)", "ok true"},
        {"return vesk.moby_valid('5')", "error: vesk.moby_valid: the address is a string, not a number"},
        {"return vesk.moby_valid({})", "error: vesk.moby_valid: the address is a table, not a number"},
    });
    // Only whole numbers from 1 to 2^32 - 1 reach the host. nil, 0, negative, fractional, NaN and
    // 2^32 all answer false without a host call.
    EXPECT_EQ(host.validity_asked, (std::vector<uint32_t>{5, 6, 4294967295u}));
}

// A moby at 0x1000 whose class record lies at 0x2000 and whose pvar block
// at 0x3000 points to a float at 0x4000.
class Enemies : public Mobys {
  protected:
    // Every link of an enemy is laid out here, so each test step can break exactly one of them.
    void SetUp() override {
        Mobys::SetUp();
        // 0xFFFFFFF0 is live only so that `ArgumentsAndLayouts` can show that a moby whose flag
        // word would lie past 2^32 is not read.
        host.live_mobys = {0x1000, 0xFFFFFFF0};
        // 0x05 is registered_flag 0x1 together with has_component_flag 0x4, stored at moby + 0x10.
        host.store(0x1010, {0x05, 0x00}); // registered and has-component bits
        host.store_u32(0x1020, 0x2000);
        // The bytes {7, 0} read back as the 16-bit class type 7, which equals enemy_type.
        host.store(0x2006, {7, 0});
        // The pvar block's first word points to the float at 0x4000, and that float must be above
        // 0 for an enemy.
        host.store_u32(0x1030, 0x3000);
        host.store_u32(0x3000, 0x4000);
        host.store_f32(0x4000, 10);
    }
};

TEST_F(Enemies, EveryStepOfTheTest) {
    struct Step {
        const char* what;
        std::function<void(TestHost&)> change;
        const char* outcome;
    };
    const Step steps[] = {
        {"an enemy", [](TestHost&) {}, "ok true"},
        {"registered without component",
         [](TestHost& h) {
             h.store(0x1010, {0x01, 0x00});
         },
         "ok false"},
        {"component without registered",
         [](TestHost& h) {
             h.store(0x1010, {0x04, 0x00});
         },
         "ok false"},
        {"another class type",
         [](TestHost& h) {
             h.store(0x2006, {8, 0});
         },
         "ok false"},
        {"class type 0x8007",
         [](TestHost& h) {
             // {7, 0x80} reads as 0x8007, so the whole 16-bit type is compared, not only its low
             // byte.
             h.store(0x2006, {7, 0x80});
         },
         "ok false"},
        {"no pvar target", [](TestHost& h) { h.store_u32(0x3000, 0); }, "ok false"},
        {"a value of 0", [](TestHost& h) { h.store_f32(0x4000, 0); }, "ok false"},
        {"a value of NaN", [](TestHost& h) { h.store_f32(0x4000, NAN); }, "ok false"},
        {"a value below 0", [](TestHost& h) { h.store_f32(0x4000, -1); }, "ok false"},
        {"no longer valid", [](TestHost& h) { h.live_mobys.clear(); }, "ok false"},
        {"an unreadable flag word", [](TestHost& h) { h.unreadable = {0x1011}; }, "ok false"},
        {"an unreadable value", [](TestHost& h) { h.unreadable = {0x4003}; }, "ok false"},
    };
    // Clearing memory and rerunning `SetUp` rebuilds the enemy before each step, so every step
    // breaks only its own link.
    for (const auto& step : steps) {
        host.memory.clear();
        host.unreadable.clear();
        SetUp();
        step.change(host);
        EXPECT_EQ(run_case("return vesk.is_enemy(0x1000)"), step.outcome) << step.what;
    }
}

TEST_F(Enemies, ArgumentsAndLayouts) {
    // The class record's address wraps around: 0xFFFFFFFE + 6 reads at 4.
    host.store_u32(0x1020, 0xFFFFFFFE);
    // With the class record at 0xFFFFFFFE, its type is read at address 4, so storing 7 there keeps
    // the moby an enemy.
    host.store(4, {7, 0});
    expect({
        {"return vesk.is_enemy(0x1000)", "ok true"},
        {"return vesk.is_enemy(nil)", "ok false"},
        {"return vesk.is_enemy()", "ok false"},
        {"return vesk.is_enemy(0)", "ok false"},
        {"return vesk.is_enemy(0x1000 + 0.5)", "ok false"},
        {"return vesk.is_enemy(2^32 + 0x1000)", "ok false"},
        // Its flag word would lie past 2^32.
        {"return vesk.is_enemy(0xFFFFFFF0)", "ok false"},
        {"return vesk.is_enemy('x')", "error: vesk.is_enemy: the moby is a string, not an address"},
        {"return vesk.is_enemy(true)", "error: vesk.is_enemy: the moby is a boolean, not an address"},
    });
    // The same memory stops counting as an enemy once the binding has no moby layout; `run_case`
    // loads afresh with the new binding.
    binding = kNoLayout;
    EXPECT_EQ(run_case("return vesk.is_enemy(0x1000)"), "ok false");
}

} // namespace
