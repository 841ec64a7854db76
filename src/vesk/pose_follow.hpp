// Follow poses: the host lets one moby follow another by a joint of each,
// plain or mirrored, until stopped. vesk.pose.follow and .unfollow, and the
// record of which mod started which follow, so that a failing mod's follows
// can be stopped.
//
// Contract: the host keeps the follows and caps them; the runtime only
// remembers their owners. A port without follows is not an error: both
// functions answer false after telling the mod once.
#pragma once

#include <cstdint>

struct lua_State;

namespace vesk {

struct Runtime;

inline constexpr uint32_t kFollowPlain = 0;
inline constexpr uint32_t kFollowMirrored = 1;
inline constexpr uint32_t kFollowStop = 2;

// Sets follow and unfollow in the pose table on top of the stack.
void register_pose_follow_functions(lua_State* L);

// Forgets every follow of the mod, then has the host stop them.
void unfollow_mod(Runtime& runtime, uint64_t owner);

} // namespace vesk
