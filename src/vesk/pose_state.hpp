// The pose bookkeeping of one Runtime: which mod holds which joint of which
// moby, the snapshots the host took, the follow records, and two caches that
// live for one tick (described moby bodies, joint reads).
//
// Contract: nothing here raises or calls into a script. The release
// functions tell the host and ignore its answers; they take what they need
// out of the maps before the first host call, so a host callback that
// re-enters the runtime finds the state consistent. Level changes reset
// everything without telling the host: the level's mobys are gone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk {

struct Runtime;

inline constexpr uint32_t kMaxBodyJoints = 512;
inline constexpr size_t kMaxSnapshots = 256;
inline constexpr uint16_t kNoMirror = 0xFFFF;

// One moby as the host described it; read-only once built.
struct MobyBody {
    uint32_t joint_count = 0;     // at most kMaxBodyJoints
    std::vector<uint16_t> mirror; // joint_count entries; kNoMirror where the host names none
};

// The twelve floats of a joint read: three rotation rows, then the position.
using JointMatrix = std::array<float, 12>;

struct SnapshotRange {
    uint32_t moby = 0;
    uint32_t first = 0; // joints [first, end)
    uint32_t end = 0;
};

struct PoseReadKey {
    uint32_t moby, joint, mode;
    bool operator==(const PoseReadKey&) const = default;
};
struct PoseReadKeyHash {
    size_t operator()(const PoseReadKey& key) const {
        uint64_t mixed = (uint64_t{key.moby} << 32 | key.joint) * 0x9E3779B97F4A7C15ull ^ key.mode;
        return static_cast<size_t>(mixed ^ (mixed >> 29));
    }
};

struct PoseState {
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> held; // (moby, joint) -> owner
    std::map<int32_t, SnapshotRange> snapshots;             // id -> range; the oldest ids go first
    std::map<uint32_t, uint64_t> follows;                   // moby -> owner
    std::unordered_map<uint32_t, std::shared_ptr<const MobyBody>> bodies;     // this tick
    std::unordered_map<PoseReadKey, JointMatrix, PoseReadKeyHash> read_cache; // this tick
};

// Keeps at most kMaxSnapshots, dropping the smallest ids.
void record_snapshot(PoseState& state, int32_t id, SnapshotRange range);

// The end of a tick: forgets the bodies and joint reads of this tick.
void clear_pose_tick_caches(PoseState& state);

// Empties everything; the host is not told.
void reset_pose_state(PoseState& state);

// At unload: resets, then has the host drop every moby's overrides that a
// mod held and stop every recorded follow.
void release_all_poses(Runtime& runtime);

// When a mod fails: takes its holds off the host, one call per moby, and
// stops its follows.
void release_mod_poses(Runtime& runtime, uint64_t owner);

} // namespace vesk
