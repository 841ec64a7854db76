// Names, keys and texts that scripts pass to the script table, through the
// shared library, at twenty megabytes each: a name longer than every name it
// could match is refused without a copy of it, and a message quotes its first
// 200 bytes followed by "…". Each call is measured by the process's peak
// memory between two marks the mod logs around it (not by a clock): a single
// copy of the argument would show as twenty megabytes.
#include "peak_memory.hpp"
#include "pose_fixture.hpp"
#include "script_probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

using test::TestHost;

// Far less than one copy of a twenty-megabyte argument.
constexpr size_t kMostGrowth = 4 * 1024 * 1024 * test::kMemoryScale;

const std::string kCut = std::string(200, 'n') + "\u2026"; // `big` as a message quotes it

// A port with hook points, fields, a structure, skeletons and everything
// the script table asks the host for.
std::string binding() {
    nlohmann::json binding = nlohmann::json::parse(pose_test::kPoseBinding);
    binding["hooks"] = nlohmann::json::parse(R"json([{"id": "player.jump", "signature": "i32(i32)"}])json");
    binding["fields"] = nlohmann::json::parse(
        R"json([{"name": "player.health", "type": "i32", "address": {"ntsc": "0x100"}}])json");
    binding["functions"] = nlohmann::json::parse(
        R"json([{"name": "Give_Coins", "signature": "void(i32)", "symbols": {"ntsc": "FUN_00402000"}}])json");
    binding["structs"] = nlohmann::json::parse(
        R"json({"Moby": {"fields": [{"name": "hp", "type": "i16", "offset": 48}]}})json");
    return binding.dump();
}

// The peak memory growth between the marks "measure: start" and "measure:
// stop" that a mod logs, one figure per pair; every line also reaches the
// test host as usual. One test at a time uses it.
class MeasuringLog {
  public:
    explicit MeasuringLog(TestHost& host) : original_(host.host.log) {
        active_ = this;
        host.host.log = [](void* user, uint8_t level, const char* source, const char* message) {
            active_->mark(message);
            active_->original_(user, level, source, message);
        };
    }
    ~MeasuringLog() { active_ = nullptr; }
    MeasuringLog(const MeasuringLog&) = delete;
    MeasuringLog& operator=(const MeasuringLog&) = delete;

    std::vector<size_t> growths;

  private:
    void mark(const std::string& message) {
        if (message == "measure: start") {
            peak_.emplace();
            EXPECT_TRUE(peak_->available()) << "the peak memory of the process cannot be measured";
        } else if (message == "measure: stop" && peak_) {
            growths.push_back(peak_->bytes());
            peak_.reset();
        }
    }

    static inline MeasuringLog* active_ = nullptr;
    decltype(VeskHost::log) original_;
    std::optional<test::PeakMemoryGrowth> peak_;
};

struct Case {
    std::string call; // the body of a function, with the globals `big` and `symbol`
    std::string shown; // what it gave, as the probe's try shows it
};

// Registration functions work only in the first run; the others run as the
// game runs, one per "mode" event.
struct Cases {
    std::vector<Case> first_run;
    std::vector<Case> running;
};

std::string measuring_script(const Cases& cases) {
    auto functions = [](const std::vector<Case>& list) {
        std::string text = "{\n";
        for (const auto& c : list) text += "function() " + c.call + " end,\n";
        return text + "}\n";
    };
    return std::string(test::kProbePrelude) + R"lua(
big = string.rep("n", 20 * 2^20)
symbol = "FUN_L" .. big .. "_1000"
local function measured(f)
    vesk.log("measure: start")
    local result = table.pack(pcall(f))
    vesk.log("measure: stop")
    vesk.log("result: " .. show(table.unpack(result, 1, result.n)))
end
for _, f in )lua" + functions(cases.first_run) +
           R"lua( do measured(f) end
local running = )lua" + functions(cases.running) +
           R"lua(
vesk.on("mode", function(which) measured(running[tonumber(which)]) end)
)lua";
}

TEST(NameArguments, TwentyMegabytesCostNoCopyOfThem) {
    const std::string pose_hint = "' (pose.names(moby) lists the joints, pose.chain(moby, name) a chain)";
    const std::string pose = "error: main.luau:N: pose.";
    const Cases cases = {
        {
            {"return vesk.hook(big, function() end)", "error: no hook point " + kCut},
            {"return vesk.before(big, function() end)", "error: no hook point " + kCut},
            {"return vesk.after(big, function() end)", "error: no hook point " + kCut},
            {"return vesk.on(big, function() end)",
             "error: vesk.on: unknown event " + kCut +
                 "; the events are level_loaded, level_unloading, mode, pause_page, new_game, save_loaded, "
                 "saving, setting"},
            {"return vesk.take_input(big)", R"(error: vesk.take_input: use "keyboard" or "mouse")"},
        },
        {
            {"return require(big)", "error: module \"" + kCut + "\" not found in the mod's folder"},
            {"return vesk.has(big)", "ok false"},
            {"return vesk.setting(big)", "ok nil"},
            {"return vesk.read(big, 0)",
             "error: vesk.read: unknown type \"" + kCut + "\"; use u8 i8 u16 i16 u32 i32 f32"},
            {"return vesk.write(big, 0, 0)",
             "error: vesk.write: unknown type \"" + kCut + "\"; use u8 i8 u16 i16 u32 i32 f32"},
            {"return vesk.key(big)",
             "error: vesk.key: " + kCut + " names no key, mouse button or wheel direction"},
            {"return vesk.pressed(big)",
             "error: vesk.pressed: " + kCut + " names no key, mouse button or wheel direction"},
            {"return vesk.fn(big)",
             "error: vesk.fn: no hook point, function or address named \"" + kCut + "\""},
            {"return vesk.fn('FUN_1000', big)",
             "error: vesk.fn: bad signature \"" + kCut + "\"; use a form like \"u32(u32,f32)\""},
            // A symbol's label may be as long as it likes: the callable is
            // made, and named by the script's own text.
            {"return vesk.fn(symbol)",
             "error: vesk.fn: FUN_L" + kCut.substr(5) + " needs a signature, such as \"u32(u32)\""},
            {"return type(vesk.fn(symbol, 'void(i32)'))", "ok function"},
            {"return vesk.fn(symbol, 'void(i32)')('x')",
             "error: FUN_L" + kCut.substr(5) + ": argument 1 is a string, not a number"},
            {"return vesk.struct(big, 1)",
             "error: vesk.struct: unknown struct \"" + kCut + "\"; the structs are Moby"},
            {"return vesk.struct_set('Moby', 1, big, 1)",
             "error: vesk.struct_set: struct Moby has no field " + kCut + "; its fields are hp"},
            {"return vesk.fields[big]", "ok nil"},
            {"vesk.fields.player[big] = 1", "error: no field named player." + kCut},
            {"return vesk.mobys({[big] = 1})",
             "error: vesk.mobys: unknown key " + kCut +
                 "; the keys are class, near, radius, max, enemy, registry"},
            {"return vesk.draw.icon(0, 0, 8, 8, big)",
             "error: vesk.draw.icon: unknown icon " + kCut + "; see draw.icons()"},
            {"return vesk.save.get(big)", "ok nil"},
            {"return vesk.save.set(big, 1)",
             "error: vesk.save.set(" + kCut + "): the mod's saved data would be over 64 KB"},
            {"return vesk.save.set(big, nil)", "ok"},
            {"return vesk.pose.partner(4096, big)", pose + "partner: unknown joint '" + kCut + pose_hint},
            {"return vesk.pose.chain(4096, big)", pose + "chain: unknown chain '" + kCut + pose_hint},
            {"return vesk.pose.hold(4096, big)", pose + "hold: unknown joint or chain '" + kCut + pose_hint},
            {"return vesk.pose.rotate(4096, 'head', {[big] = 1})",
             pose + "rotate: unknown angle \"" + kCut + "\"; the angles are yaw, pitch, roll (degrees)"},
            {"return vesk.pose.rotate(4096, 'head', {yaw = 1}, {[big] = 1})",
             pose + "rotate: unknown option \"" + kCut + "\"; the options are blend, duration, weight"},
            {"return vesk.pose.apply(4096, {{joint = 'head', op = big}})",
             pose + "apply: unknown op \"" + kCut +
                 "\"; the ops are mirror_from, set_rotation, offset_rotation, hold"},
            {"return vesk.pose.apply(4096, {{joint = 'head', [big] = 1}})",
             pose + "apply: unknown key \"" + kCut +
                 "\" in an op; the keys are joint, op, from, snapshot, quat, weight, blend, duration, "
                 "remove"},
            {"return vesk.pose.follow(4096, 8192, big, 'head')",
             pose + "follow: no joint named '" + kCut +
                 "' in the binding's skeletons (for example head, hip, kopf_\u00f6, l_arm, l_hand, neck, "
                 "r_arm, r_hand, spine, tail, jaw, snout)"},
        },
    };

    TestHost host;
    host.enable_memory();
    host.fields = {"player.health"};
    host.enable_mobys();
    host.enable_drawing();
    host.icons = {"coin"};
    host.enable_input();
    host.enable_poses();
    host.poses.add_body(pose_test::kHero, 8);
    MeasuringLog measuring(host);
    test::ModsFolder mods;
    mods.script_mod("m", {{"main.luau", measuring_script(cases)}});
    VeskLimits limits = *test::patient_limits();
    limits.memory_limit = 256 * 1024 * 1024;
    test::Loader loader;
    const std::string text = binding();
    ASSERT_EQ(vesk_create(text.c_str(), &host.host, &limits, loader.out()), VESK_OK) << vesk_last_error();
    ASSERT_EQ(vesk_load(loader.get(), mods.path(), test::plugins_json({"m"}).c_str()), VESK_OK)
        << vesk_last_error();
    for (size_t i = 1; i <= cases.running.size(); ++i)
        ASSERT_EQ(vesk_event(loader.get(), "mode", 0, std::to_string(i).c_str()), VESK_OK)
            << vesk_last_error();

    std::vector<std::string> shown;
    for (const auto& message : host.messages_of("m"))
        if (message.rfind("result: ", 0) == 0) shown.push_back(message.substr(8));
    std::vector<Case> all = cases.first_run;
    all.insert(all.end(), cases.running.begin(), cases.running.end());
    ASSERT_EQ(shown.size(), all.size());
    ASSERT_EQ(measuring.growths.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].call);
        EXPECT_EQ(shown[i], all[i].shown);
        EXPECT_LT(measuring.growths[i], kMostGrowth);
    }
}

} // namespace
