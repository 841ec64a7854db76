// Script values as pose arguments: mobys, numbers, seconds as ticks of the
// port, the options table (blend, duration, weight), and rotations given as
// angles in degrees or as a quaternion table.
//
// Contract: each reader takes a stack index of the calling pose function's
// state (a missing argument reads as nil), reads tables raw, and raises
// through pose_error on the first value it refuses. Nothing here keeps state.
#pragma once

#include "vesk/pose.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace vesk {

// A number (Luau's integers included) that is finite.
double pose_number(const PoseCall& call, std::string_view what, int index);

// A moby's address: a whole number from 1 to 4294967295.
uint32_t moby_arg(const PoseCall& call, int index);

// Seconds from 0 to max_seconds as ticks of the port; any time above 0
// lasts at least one tick.
uint32_t seconds_to_ticks(const PoseCall& call, std::string_view what, int index, double max_seconds);

// blend 0.1 seconds, no duration, weight 1.
PoseOptions default_pose_options(uint32_t ticks_per_second);

// Updates the options from the table's blend, duration and weight. Keys
// listed in extra_keys are skipped unread; "#" among them skips every key
// that is not a string.
void parse_pose_options(const PoseCall& call, int table, PoseOptions& options,
                        std::initializer_list<std::string_view> extra_keys);

// The options argument of a pose function: nil or a table.
PoseOptions pose_options_arg(const PoseCall& call, int index);

// {x, y, z, w} or {x = .., y = .., z = .., w = ..}, normalised.
Quat parse_quat(const PoseCall& call, int index);

// { yaw = .., pitch = .., roll = .. } in degrees.
Quat parse_angles(const PoseCall& call, int index);

// A key the script wrote, as messages show it: in double quotes, escaped.
std::string quoted_key(lua_State* L, int index);

} // namespace vesk
