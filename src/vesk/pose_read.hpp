// Reading poses back from the host: a joint's position and rotation in the
// current frame (plain or mirrored), snapshots of joint ranges for later
// holds, and the host's debug view of a moby. vesk.pose.joint_position,
// .joint_rotation, .mirrored, .snapshot and .debug.
//
// Contract: a joint read that succeeded is served from the PoseState's
// read cache for the rest of the tick, to every mod; failed reads are asked
// again. Snapshots the host took are recorded for hold records to check.
#pragma once

struct lua_State;

namespace vesk {

// Sets joint_position, joint_rotation, mirrored, snapshot and debug in the
// pose table on top of the stack.
void register_pose_read_functions(lua_State* L);

} // namespace vesk
