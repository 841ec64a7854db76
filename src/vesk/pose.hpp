// The pose table `vesk.pose` and the core every pose function shares: the
// call record, the support test that opens each function, moby bodies
// described through the host, and the one place where override records
// reach the host and are booked as holds.
//
// Contract: every pose function raises its errors through pose_error, so
// each begins with the calling script's position and the function's name,
// and a failed call books nothing (a body it described stays cached for the
// tick). No reference into
// the PoseState is held across a host call: the host may re-enter the
// runtime, run other mods, even fail the calling one. The calling mod's
// clock stands still while the host works.
#pragma once

#include "binding.hpp"
#include "modctx.hpp"
#include "shared.hpp"
#include "vesk/pose_records.hpp"
#include "vesk/pose_state.hpp"

#include <lua.h>

#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace vesk {

// Host answers that more than one pose function words alike.
inline constexpr std::string_view kPoseNotSupported = "not supported on this port";
inline constexpr std::string_view kPoseUnknownJoint = "the host does not know one of the joint numbers";

struct PoseCall {
    lua_State* L = nullptr;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<ModContext> context;
    const char* name = "";          // as the pose table registers it: "pose.rotate"
    uint32_t ticks_per_second = 60; // 50 on a "pal" disc
};

// The call record of the running pose function, whose name is its first upvalue.
PoseCall make_pose_call(lua_State* L);

// Runs work(host) for the calling script with its clock paused: what the
// host spends is not the script's time. What the runtime must book of the
// host's answer is booked inside work: a call that the port resumes out of
// order ends where the pause does, and its mod is stopped.
template <class Work>
auto ask_host(const PoseCall& call, Work&& work) {
    ScriptClockPause pause(call.context->budget);
    return work(*call.runtime->host);
}

// Raises "{name}: {message}" behind the calling script's position.
[[noreturn]] void pose_error(const PoseCall& call, std::string_view message);

// Refuses a port without poses, then what require_running_mod refuses.
void check_pose_support(const PoseCall& call);
// Refuses a mod in its first run, and one that failed while the host worked
// for its running call.
void require_running_mod(const PoseCall& call);

// A described moby and the skeleton of the binding that fits it, if any.
struct DescribedBody {
    std::shared_ptr<const MobyBody> body;
    const SkeletonDef* skeleton = nullptr;
    uint32_t joint_count() const { return body->joint_count; }
};
// From this tick's cache, else from the host; a failed describe is not kept.
DescribedBody describe_moby(const PoseCall& call, uint32_t moby);

// Hands the records to the host and books them; the host's code, or 0 when
// it did nothing (-1, -2). More than kMaxOverridesPerCall records are
// refused before the host is called.
int32_t send_pose_overrides(const PoseCall& call, uint32_t moby, const PoseRecords& records);

VeskPoseOverride hold_record(uint32_t joint, uint32_t snapshot, const PoseOptions& options);
VeskPoseOverride clear_record(uint32_t joint, const PoseOptions& options);

// The snapshot id at `index` checked against the moby and every joint.
uint32_t check_snapshot(const PoseCall& call, int index, uint32_t moby, std::span<const uint32_t> joints);

// Stores a pose function under its name without "pose." in the table on
// top of the stack; the name is the function's upvalue.
void set_pose_function(lua_State* L, const char* name, lua_CFunction function);

// Builds the read-only pose table and stores it under "pose" of the table
// on top of the stack.
void register_pose_table(lua_State* L);

} // namespace vesk
