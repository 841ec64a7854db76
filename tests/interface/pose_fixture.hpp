// What the pose tests share: a binding with two skeletons, a port whose
// pose callbacks describe a few mobys and record every call, and a probe mod
// that runs calls in its first frame and logs what each gave.
#pragma once

#include "mod_folder.hpp"
#include "script_probe.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pose_test {

using test::load_proof_limits;
using test::Loader;
using test::ModsFolder;
using test::outlast_the_call_limit;
using test::plugins_json;
using test::TestHost;

// Mobys the port describes: kHero fits the first skeleton (8 joints), kBeast
// (40) and kHuge (700, taken as 512) the second, kPlain (20) neither; kEmpty
// has no joints and so takes the first skeleton; kUnknown is not described.
constexpr uint32_t kHero = 4096, kBeast = 8192, kPlain = 12288, kEmpty = 16384, kHuge = 20480, kUnknown = 999;

inline const char* kPoseBinding = R"json({
  "game": "toy",
  "hooks": [{"id": "game.tick", "signature": "void()"}],
  "skeletons": {
    "a_hero": {
      "joint_count": 8,
      "names": {"hip": 0, "spine": 1, "kopf_ö": 1, "head": 2, "neck": 2, "l_arm": 3, "r_arm": 4,
                "l_hand": 5, "r_hand": 6, "tail": 7},
      "chains": {"left_arm": {"joints": [3, 5]}, "right_arm": {"joints": [4, 6]}, "body": [0, 3], "tail": [7]},
      "mirror_pairs": [[3, 4], [5, 6]],
      "readable": [2, 7]
    },
    "b_beast": {
      "names": {"snout": 10, "jaw": 30},
      "chains": {"legs": [12, 16], "unnamed": [11, 12], "scattered": [4, 2, 9],
                 "ten_eleven": [10, 12], "ten_twelve": {"joints": [10, 12]}, "long": [0, 65]},
      "readable": [10, 11]
    }
  }
})json";

using test::kShowResults;

struct Probe {
    std::string body; // the body of a function whose results are shown
    std::string shown;
};

// "error: main.luau:N: " and the message: how a pose error reaches a script.
inline std::string pose_error(const std::string& message) {
    return "error: main.luau:N: " + message;
}

inline std::vector<std::string> shown(const std::vector<Probe>& probes) {
    std::vector<std::string> out;
    for (const auto& probe : probes) out.push_back(probe.shown);
    return out;
}

// A script that runs the probes once, in its first frame (or, with
// first_run, while it first runs), logging what each gave.
inline std::string probe_script(const std::vector<Probe>& probes, bool first_run = false) {
    std::string script = std::string(kShowResults) + "local probes = {\n";
    for (const auto& probe : probes) script += "function() " + probe.body + " end,\n";
    script += "}\n";
    std::string run = "for _, probe in probes do vesk.log(show(pcall(probe))) end\n";
    if (first_run) return script + run;
    return script + "local done = false\nvesk.on_frame(function()\nif done then return end\ndone = true\n" +
           run + "end)\n";
}

inline std::string float_text(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

inline std::string record_text(const VeskPoseOverride& r) {
    return "{joint " + std::to_string(r.joint) + " op " + std::to_string(r.op) + " arg " +
           std::to_string(r.arg) + " flags " + std::to_string(r.flags) + " q " + float_text(r.qx) + " " +
           float_text(r.qy) + " " + float_text(r.qz) + " " + float_text(r.qw) + " weight " +
           float_text(r.weight) + " blend " + std::to_string(r.blend_ticks) + " duration " +
           std::to_string(r.duration_ticks) + " reserved " + std::to_string(r.reserved) + "}";
}

struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};

// A record as the runtime must fill it, every byte included.
inline VeskPoseOverride record(uint32_t joint, uint32_t op, uint32_t arg, uint32_t flags, Quat q,
                               float weight, uint32_t blend, uint32_t duration) {
    VeskPoseOverride r;
    std::memset(&r, 0, sizeof r);
    r.joint = joint;
    r.op = op;
    r.arg = arg;
    r.flags = flags;
    r.qx = q.x;
    r.qy = q.y;
    r.qz = q.z;
    r.qw = q.w;
    r.weight = weight;
    r.blend_ticks = blend;
    r.duration_ticks = duration;
    return r;
}

// The records of one set_pose_overrides call compared byte for byte.
inline void expect_records(const test::OverrideCall& call, uint32_t moby,
                           const std::vector<VeskPoseOverride>& expected) {
    EXPECT_EQ(call.moby, moby);
    std::vector<std::string> got_text, expected_text;
    for (const auto& r : call.records) got_text.push_back(record_text(r));
    for (const auto& r : expected) expected_text.push_back(record_text(r));
    EXPECT_EQ(got_text, expected_text);
    ASSERT_EQ(call.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::memcmp(&call.records[i], &expected[i], sizeof expected[i]), 0) << "record " << i;
}

// What a mod logged, without the loader's line that it started.
inline std::vector<std::string> said_by(const TestHost& host, const std::string& id) {
    std::vector<std::string> out;
    for (const auto& line : host.messages_of(id))
        if (line.rfind("loaded ", 0) != 0) out.push_back(line);
    return out;
}

// Loads the probes as mod "probe" on a port of their own, runs one frame
// and gives what the probe logged.
inline std::vector<std::string> run_on_port(TestHost& port, const std::vector<Probe>& probes,
                                            const char* binding = kPoseBinding) {
    ModsFolder mods;
    mods.script_mod("probe", {{"main.luau", probe_script(probes)}});
    Loader loader;
    EXPECT_EQ(vesk_create(binding, &port.host, test::patient_limits(), loader.out()), 0) << vesk_last_error();
    EXPECT_EQ(vesk_load(loader.get(), mods.path(), plugins_json({"probe"}).c_str()), 0) << vesk_last_error();
    vesk_tick(loader.get());
    return said_by(port, "probe");
}

class PoseTest : public ::testing::Test {
  protected:
    TestHost host;
    ModsFolder mods;
    Loader loader;

    PoseTest() {
        host.enable_poses();
        host.poses.add_body(kHero, 8);
        host.poses.add_body(kBeast, 40);
        host.poses.add_body(kPlain, 20);
        host.poses.add_body(kEmpty, 0);
        host.poses.add_body(kHuge, 700);
    }

    void load(const std::vector<std::string>& ids, const char* binding = kPoseBinding,
              const VeskLimits* limits = test::patient_limits()) {
        ASSERT_EQ(vesk_create(binding, &host.host, limits, loader.out()), 0) << vesk_last_error();
        ASSERT_EQ(vesk_load(loader.get(), mods.path(), plugins_json(ids).c_str()), 0) << vesk_last_error();
    }

    std::vector<std::string> said(const std::string& id = "probe") const { return said_by(host, id); }

    // Loads the probe mod and runs its one frame; the host's records then
    // hold that frame only.
    std::vector<std::string> run(const std::vector<Probe>& probes, const char* binding = kPoseBinding) {
        mods.script_mod("probe", {{"main.luau", probe_script(probes)}});
        load({"probe"}, binding);
        host.clear_records();
        vesk_tick(loader.get());
        return said();
    }

    // A mod whose frame handler runs `body` every tick, with `tick` counting
    // the ticks from 1.
    void frame_mod(const std::string& id, const std::string& body) {
        mods.script_mod(id, {{"main.luau", std::string(kShowResults) +
                                               "local tick = 0\nvesk.on_frame(function()\n"
                                               "tick += 1\n" +
                                               body + "\nend)\n"}});
    }

    std::string status() { return test::take_string(vesk_status_json(loader.get())); }
};

} // namespace pose_test
