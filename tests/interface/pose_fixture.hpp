// What the pose tests share: a binding with two skeletons, a port whose
// pose callbacks describe a few mobys and record every call, and the probe
// over it.
#pragma once

#include "script_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pose_test {

using test::load_proof_limits;
using test::outlast_the_call_limit;
using test::RunIn;
using test::ScriptCase;
using test::shown;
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

// "error: main.luau:N: " and the message: how a pose error reaches a script.
inline std::string pose_error(const std::string& message) {
    return "error: main.luau:N: " + message;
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

// The probe on a port of the test's own, over the pose binding unless
// another is given.
struct PortProbe : test::Probe {
    explicit PortProbe(TestHost& port, const char* pose_binding = kPoseBinding) : Probe(port) {
        binding = pose_binding;
    }
};

class PoseTest : public ::testing::Test, protected test::Probe {
  protected:
    PoseTest() {
        binding = kPoseBinding;
        host.enable_poses();
        host.poses.add_body(kHero, 8);
        host.poses.add_body(kBeast, 40);
        host.poses.add_body(kPlain, 20);
        host.poses.add_body(kEmpty, 0);
        host.poses.add_body(kHuge, 700);
    }
};

} // namespace pose_test
