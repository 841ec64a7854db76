/*
 * Serves the pose-reading script functions: each checks pose support and the host capability,
 * reads the moby and joint arguments, asks the host through ask_host, and maps the host's negative
 * codes either to nil (nothing done, not ready) or to a pose error. Joint reads go through
 * read_joint_pose, which consults and fills runtime.pose.read_cache keyed by moby, joint and mode.
 * Snapshot ranges the host accepted are stored with record_snapshot. A matrix is pushed as a table
 * of x, y, z rows.
 */
#include "vesk/pose_read.hpp"

#include "modctx.hpp"
#include "script_values.hpp"
#include "shared.hpp"
#include "text.hpp"
#include "vesk/pose_args.hpp"
#include "vesk/pose_names.hpp"

#include <lua.h>

#include <algorithm>
#include <optional>
#include <variant>

namespace vesk {

namespace {

// The mode is passed to the host and is part of the cache key, so plain and mirrored reads are
// cached apart.
enum ReadMode : uint32_t { kOwnMatrix = 0, kMirroredMatrix = 1 };

std::optional<JointMatrix> read_joint_pose(const PoseCall& call, ReadMode mode) {
    check_pose_support(call);
    Runtime& runtime = *call.runtime;
    if (!runtime.host->can_pose_read())
        pose_error(call, "not supported on this port (test vesk.has(\"vesk.pose.read\") first)");
    uint32_t moby = moby_arg(call, 1);
    DescribedBody body = describe_moby(call, moby);
    // The joint is resolved before the zero-joint test, so a bad argument raises even for a body
    // without joints.
    uint32_t joint = resolve_joint(call, body, 2);
    if (body.joint_count() == 0) return std::nullopt;
    PoseReadKey key{moby, joint, mode};
    // A hit skips the host entirely.
    if (auto cached = runtime.pose.read_cache.find(key); cached != runtime.pose.read_cache.end())
        return cached->second;
    std::variant<JointMatrix, int32_t> read =
        ask_host(call, [&](const Host& host) { return host.pose_read(moby, joint, mode); });
    if (const JointMatrix* matrix = std::get_if<JointMatrix>(&read)) {
        runtime.pose.read_cache.insert_or_assign(key, *matrix);
        return *matrix;
    }
    int32_t code = std::get<int32_t>(read);
    // These codes give nil and nothing is cached, so the next call asks the host again.
    if (code == VESK_POSE_NOTHING_DONE || code == VESK_POSE_NOT_READY) return std::nullopt;
    if (code == VESK_POSE_NOT_SUPPORTED) pose_error(call, kPoseNotSupported);
    std::string readable;
    // When the skeleton lists readable joints, the message names them to guide the script.
    if (body.skeleton && !body.skeleton->readable.empty()) {
        std::vector<std::string> names;
        for (uint32_t number : body.skeleton->readable) names.push_back(joint_display_name(body, number));
        readable = " (readable: " + join_texts(names, ", ") + ")";
    }
    pose_error(call, "no game-side matrix for joint '" + joint_display_name(body, joint) + "' (" +
                         format_number(joint) + ")" + readable);
}

void push_xyz(lua_State* L, float x, float y, float z) {
    lua_createtable(L, 0, 3);
    lua_pushnumber(L, x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, y);
    lua_setfield(L, -2, "y");
    lua_pushnumber(L, z);
    lua_setfield(L, -2, "z");
}

// forward, left and up are the rows themselves, not copies; right is
// minus left, worked out in single precision so that a zero gives +0.
void push_matrix_table(lua_State* L, const JointMatrix& m, bool with_position) {
    // Room for the eight fields set below: forward, left, up, rows, right, x, y, z.
    lua_createtable(L, 0, 8);
    int table = lua_gettop(L);
    lua_createtable(L, 3, 0);
    int rows = lua_gettop(L);
    static const char* const names[3] = {"forward", "left", "up"};
    for (int r = 0; r < 3; ++r) {
        push_xyz(L, m[3 * r], m[3 * r + 1], m[3 * r + 2]);
        // The copy lets one row table be both a named field and an entry of rows.
        lua_pushvalue(L, -1);
        lua_setfield(L, table, names[r]);
        lua_rawseti(L, rows, r + 1);
    }
    lua_setfield(L, table, "rows");
    // right negates the left row, elements 3 to 5.
    push_xyz(L, 0.0f - m[3], 0.0f - m[4], 0.0f - m[5]);
    lua_setfield(L, table, "right");
    // Elements 9 to 11 of the matrix are the position.
    if (!with_position) return;
    static const char* const axes[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        lua_pushnumber(L, m[9 + i]);
        lua_setfield(L, table, axes[i]);
    }
}

int joint_position_function(lua_State* L) {
    std::optional<JointMatrix> matrix = read_joint_pose(make_pose_call(L), kOwnMatrix);
    if (!matrix) {
        lua_pushnil(L);
        return 1;
    }
    // Three results, x, y and z; a failed read gives a single nil.
    for (int i = 9; i < 12; ++i) lua_pushnumber(L, (*matrix)[i]);
    return 3;
}

// The rotation table of a joint; the mirrored one carries its position.
int rotation_function(lua_State* L, ReadMode mode) {
    std::optional<JointMatrix> matrix = read_joint_pose(make_pose_call(L), mode);
    if (matrix)
        push_matrix_table(L, *matrix, mode == kMirroredMatrix);
    else
        lua_pushnil(L);
    return 1;
}

int joint_rotation_function(lua_State* L) {
    return rotation_function(L, kOwnMatrix);
}

int mirrored_function(lua_State* L) {
    return rotation_function(L, kMirroredMatrix);
}

int snapshot_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    check_pose_support(call);
    Runtime& runtime = *call.runtime;
    if (!runtime.host->can_pose_snapshot()) pose_error(call, kPoseNotSupported);
    uint32_t moby = moby_arg(call, 1);
    DescribedBody body = describe_moby(call, moby);
    // Arguments are resolved before the zero-joint test, so bad ones still raise.
    JointSet set = resolve_joint_or_chain(call, body, 2);
    if (body.joint_count() == 0) {
        lua_pushnil(L);
        return 1;
    }
    std::span<const uint32_t> joints = set.joints();
    // The range spans the lowest to the highest joint: a chain of joints 4, 9 and 6 snapshots [4,
    // 10), joints 5, 7 and 8 included.
    auto [lowest, highest] = std::minmax_element(joints.begin(), joints.end());
    // Joints of a described body are below 512, so end cannot wrap.
    SnapshotRange range{moby, *lowest, *highest + 1};
    int32_t code =
        ask_host(call, [&](const Host& host) { return host.pose_snapshot(moby, range.first, range.end); });
    // Positive codes are snapshot ids, recorded for later holds and returned to the script.
    if (code >= 1) {
        record_snapshot(runtime.pose, code, range);
        lua_pushnumber(L, code);
        return 1;
    }
    switch (code) {
    case VESK_POSE_NOTHING_DONE:
    case VESK_POSE_NOT_READY: lua_pushnil(L); return 1;
    case VESK_POSE_NOT_SUPPORTED: pose_error(call, kPoseNotSupported);
    case VESK_POSE_UNKNOWN_JOINT: pose_error(call, kPoseUnknownJoint);
    default: pose_error(call, "the host refused the snapshot (code " + format_number(code) + ")");
    }
}

int debug_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    check_pose_support(call);
    Runtime& runtime = *call.runtime;
    if (!runtime.host->can_pose_debug())
        pose_error(call, "not supported on this port (test vesk.has(\"vesk.pose.debug\") first)");
    uint32_t moby = moby_arg(call, 1);
    // Only a boolean is accepted; nil is not read as false.
    if (lua_type(L, 2) != LUA_TBOOLEAN)
        pose_error(call,
                   std::string("the second argument is true or false, not a ") + script_type_name(L, 2));
    bool on = lua_toboolean(L, 2);
    int32_t code = ask_host(call, [&](const Host& host) { return host.pose_debug(moby, on); });
    // True for any non-negative code, false for nothing done or not ready; other codes raise.
    if (code >= 0 || code == VESK_POSE_NOTHING_DONE || code == VESK_POSE_NOT_READY) {
        lua_pushboolean(L, code >= 0);
        return 1;
    }
    if (code == VESK_POSE_NOT_SUPPORTED) pose_error(call, kPoseNotSupported);
    pose_error(call, "the host refused (code " + format_number(code) + ")");
}

} // namespace

void register_pose_read_functions(lua_State* L) {
    set_pose_function(L, "pose.joint_position", joint_position_function);
    set_pose_function(L, "pose.joint_rotation", joint_rotation_function);
    set_pose_function(L, "pose.mirrored", mirrored_function);
    set_pose_function(L, "pose.snapshot", snapshot_function);
    set_pose_function(L, "pose.debug", debug_function);
}

} // namespace vesk
