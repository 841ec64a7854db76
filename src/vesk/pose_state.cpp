#include "vesk/pose_state.hpp"

#include "shared.hpp"
#include "vesk/pose_follow.hpp"
#include "vesk/pose_records.hpp"

namespace vesk {

void record_snapshot(PoseState& state, int32_t id, SnapshotRange range) {
    state.snapshots[id] = range;
    while (state.snapshots.size() > kMaxSnapshots) state.snapshots.erase(state.snapshots.begin());
}

namespace {

// Clearing a hash map touches every bucket it ever grew: a tick in which a
// mod described many mobys must not leave every later tick a large table to
// clear, so a large one is dropped instead.
template <class Map>
void empty_tick_cache(Map& map) {
    if (map.empty()) return;
    if (map.bucket_count() > 1024)
        Map().swap(map);
    else
        map.clear();
}

} // namespace

void clear_pose_tick_caches(PoseState& state) {
    empty_tick_cache(state.bodies);
    empty_tick_cache(state.read_cache);
}

void reset_pose_state(PoseState& state) {
    clear_pose_tick_caches(state);
    state.held.clear();
    state.snapshots.clear();
    state.follows.clear();
}

void release_all_poses(Runtime& runtime) {
    PoseState& state = runtime.pose;
    std::vector<uint32_t> held_mobys;
    for (const auto& entry : state.held)
        if (held_mobys.empty() || held_mobys.back() != entry.first.first)
            held_mobys.push_back(entry.first.first);
    std::vector<uint32_t> followed;
    for (const auto& entry : state.follows) followed.push_back(entry.first);
    reset_pose_state(state);

    const Host& host = *runtime.host;
    for (uint32_t moby : held_mobys) host.set_pose_overrides(moby, nullptr, 0);
    if (!host.can_pose_follow()) return;
    for (uint32_t moby : followed) host.pose_follow(moby, 0, 0, 0, kFollowStop);
}

void release_mod_poses(Runtime& runtime, uint64_t owner) {
    std::map<uint32_t, std::vector<VeskPoseOverride>> removals; // per moby, ascending
    PoseState& state = runtime.pose;
    for (auto it = state.held.begin(); it != state.held.end();) {
        if (it->second != owner) {
            ++it;
            continue;
        }
        PoseOptions none{0, 0, 0};
        removals[it->first.first].push_back(
            pose_record(it->first.second, kPoseSetRotation, 0, kPoseRemove, Quat{}, none));
        it = state.held.erase(it);
    }
    // The cap of one script call does not apply: all of the mod's holds on a
    // moby go in one call, however many they are.
    for (const auto& [moby, records] : removals)
        runtime.host->set_pose_overrides(moby, records.data(), static_cast<uint32_t>(records.size()));
    unfollow_mod(runtime, owner);
}

} // namespace vesk
