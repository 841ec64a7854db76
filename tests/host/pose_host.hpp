// The pose side of the test host: moby bodies for describe_moby, scripted
// answers of the other pose callbacks, and a record of every pose call with
// the override records kept byte for byte.
#pragma once

#include "vesk/vesk.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace test {

struct OverrideCall {
    uint32_t moby;
    std::vector<VeskPoseOverride> records; // as the runtime handed them over
    bool null_ops;                         // ops was NULL
};

// What describe_moby answers for one moby.
struct DescribedMoby {
    int32_t result = 0;
    std::vector<uint16_t> first, second; // written over the tables, up to their capacity
};

using PoseMatrix = std::array<float, 12>;

struct PoseHost {
    // ---- answers; change them before the runtime asks ----
    std::map<uint32_t, DescribedMoby> bodies; // an unknown moby answers -1
    int32_t override_result = 0;
    int32_t read_result = 0;
    std::function<PoseMatrix(uint32_t moby, uint32_t joint, uint32_t mode)> matrix; // default all zeros
    int32_t snapshot_result = 1;
    int32_t debug_result = 0;
    int32_t follow_result = 0;
    // Runs inside every pose callback, after the call is recorded and its
    // answer taken.
    std::function<void(const std::string& call)> during;

    // ---- records ----
    // Every pose callback in order: "describe 4096", "overrides 4096 x3",
    // "read 4096 2 0", "snapshot 4096 2 10", "debug 4096 1",
    // "follow 4096 8192 1 2 0".
    std::vector<std::string> calls;
    std::vector<OverrideCall> overrides;

    // A body of `joints` joints whose mirror table pairs each (a, b) both ways.
    void add_body(uint32_t moby, int32_t joints,
                  const std::vector<std::pair<uint16_t, uint16_t>>& mirror = {});
    void clear_records();
};

} // namespace test
