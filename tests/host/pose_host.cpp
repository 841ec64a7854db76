/*
 * Gives the test host its pose callbacks. Each callback finds the PoseHost inside the TestHost
 * passed as `user`, appends a text line for the call, runs the `during` hook and returns a
 * scripted answer. enable_poses installs the callbacks in the host table, add_body scripts
 * describe_moby's answers, and clear_records empties the records between the phases of a test.
 */
#include "test_host.hpp"

#include <algorithm>
#include <cstring>

namespace test {

namespace {

PoseHost& poses(void* user) {
    return static_cast<TestHost*>(user)->poses;
}

void record(PoseHost& host, const std::string& call) {
    host.calls.push_back(call);
    // The hook runs after the line is appended, so it already sees its own call in `calls`.
    if (host.during) host.during(call);
}

int32_t set_pose_overrides_cb(void* user, uint32_t moby, const VeskPoseOverride* ops, uint32_t count) {
    PoseHost& host = poses(user);
    // null_ops keeps NULL apart from an empty list; `ops` is read only when `count` is nonzero.
    OverrideCall call{moby, {}, ops == nullptr};
    if (count) call.records.assign(ops, ops + count);
    host.overrides.push_back(std::move(call));
    // The answer is taken before the hook runs, so a hook that changes override_result affects
    // only the next call.
    int32_t result = host.override_result;
    record(host, "overrides " + std::to_string(moby) + " x" + std::to_string(count));
    return result;
}

int32_t describe_moby_cb(void* user, uint32_t moby, uint16_t first[512], uint16_t second[512],
                         uint32_t capacity) {
    PoseHost& host = poses(user);
    record(host, "describe " + std::to_string(moby));
    auto body = host.bodies.find(moby);
    // An unknown moby gets -1, and both tables are left as the runtime passed them.
    if (body == host.bodies.end()) return -1;
    // At most `capacity` entries are written and the rest keep the runtime's values; e.g. a
    // 3-joint body with capacity 512 writes entries 0 to 2 only.
    std::copy_n(body->second.first.begin(), std::min<size_t>(body->second.first.size(), capacity), first);
    std::copy_n(body->second.second.begin(), std::min<size_t>(body->second.second.size(), capacity), second);
    return body->second.result;
}

int32_t pose_read_cb(void* user, uint32_t moby, uint32_t joint, uint32_t mode, float out[12]) {
    PoseHost& host = poses(user);
    // This is checked before anything is written, and a nonzero buffer is flagged in the recorded
    // line.
    bool zeroed = std::all_of(out, out + 12, [](float v) { return v == 0; });
    int32_t result = host.read_result;
    // On a nonzero answer, or with no matrix function set, `out` is left untouched.
    if (result == 0 && host.matrix) {
        PoseMatrix matrix = host.matrix(moby, joint, mode);
        std::memcpy(out, matrix.data(), sizeof matrix);
    }
    record(host, "read " + std::to_string(moby) + " " + std::to_string(joint) + " " + std::to_string(mode) +
                     (zeroed ? "" : " (out not zeroed)"));
    return result;
}

int32_t pose_snapshot_cb(void* user, uint32_t moby, uint32_t first, uint32_t end) {
    PoseHost& host = poses(user);
    int32_t result = host.snapshot_result;
    record(host,
           "snapshot " + std::to_string(moby) + " " + std::to_string(first) + " " + std::to_string(end));
    return result;
}

int32_t pose_debug_cb(void* user, uint32_t moby, uint8_t on) {
    PoseHost& host = poses(user);
    int32_t result = host.debug_result;
    record(host, "debug " + std::to_string(moby) + " " + std::to_string(on));
    return result;
}

int32_t pose_follow_cb(void* user, uint32_t moby, uint32_t target, uint32_t joint, uint32_t target_joint,
                       uint32_t mode) {
    PoseHost& host = poses(user);
    int32_t result = host.follow_result;
    record(host, "follow " + std::to_string(moby) + " " + std::to_string(target) + " " +
                     std::to_string(joint) + " " + std::to_string(target_joint) + " " + std::to_string(mode));
    return result;
}

} // namespace

void TestHost::enable_poses() {
    host.set_pose_overrides = set_pose_overrides_cb;
    host.describe_moby = describe_moby_cb;
    host.pose_read = pose_read_cb;
    host.pose_snapshot = pose_snapshot_cb;
    host.pose_debug = pose_debug_cb;
    host.pose_follow = pose_follow_cb;
}

void PoseHost::add_body(uint32_t moby, int32_t joints,
                        const std::vector<std::pair<uint16_t, uint16_t>>& mirror) {
    DescribedMoby body;
    body.result = joints;
    // A negative `joints` is still returned as the answer but gives empty tables; e.g. -2 answers
    // -2 and writes nothing, and 600 fills 512 entries.
    size_t size = static_cast<size_t>(std::clamp(joints, 0, 512));
    body.first.assign(size, 0);
    // 0xFFFF marks a joint with no mirror. A pair with one side out of range still sets the other
    // side; e.g. (1, 700) on 10 joints sets second[1] to 700.
    body.second.assign(size, 0xFFFF);
    for (auto [a, b] : mirror) {
        if (a < size) body.second[a] = b;
        if (b < size) body.second[b] = a;
    }
    // A later add_body for the same moby replaces the earlier body.
    bodies[moby] = std::move(body);
}

void PoseHost::clear_records() {
    // Only the records are emptied; the scripted answers stay.
    calls.clear();
    overrides.clear();
}

} // namespace test
