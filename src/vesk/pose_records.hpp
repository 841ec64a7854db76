// The 48-byte override record that pose calls hand the host, and the values
// every record is made of. Every record sent is filled completely, padding
// and reserved words included, so the host sees the same bytes every time.
#pragma once

#include "vesk/vesk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace vesk {

static_assert(std::is_trivially_copyable_v<VeskPoseOverride> && sizeof(VeskPoseOverride) == 48);
static_assert(offsetof(VeskPoseOverride, op) == 4 && offsetof(VeskPoseOverride, arg) == 8);
static_assert(offsetof(VeskPoseOverride, flags) == 12 && offsetof(VeskPoseOverride, qx) == 16);
static_assert(offsetof(VeskPoseOverride, qw) == 28 && offsetof(VeskPoseOverride, weight) == 32);
static_assert(offsetof(VeskPoseOverride, blend_ticks) == 36 &&
              offsetof(VeskPoseOverride, duration_ticks) == 40);
static_assert(offsetof(VeskPoseOverride, reserved) == 44);

enum PoseOp : uint32_t { kPoseMirrorFrom = 1, kPoseSetRotation = 2, kPoseOffsetRotation = 3, kPoseHold = 4 };
inline constexpr uint32_t kPoseRemove = 1; // flags bit 0

// Records one script call may hand the host for a moby.
inline constexpr size_t kMaxOverridesPerCall = 64;

struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};

// The timing and strength that a pose call copies into each of its records.
struct PoseOptions {
    uint32_t blend_ticks = 0;
    uint32_t duration_ticks = 0;
    float weight = 1;
};

inline VeskPoseOverride pose_record(uint32_t joint, uint32_t op, uint32_t arg, uint32_t flags, Quat q,
                                    const PoseOptions& options) {
    VeskPoseOverride record;
    std::memset(&record, 0, sizeof record);
    record.joint = joint;
    record.op = op;
    record.arg = arg;
    record.flags = flags;
    record.qx = q.x;
    record.qy = q.y;
    record.qz = q.z;
    record.qw = q.w;
    record.weight = options.weight;
    record.blend_ticks = options.blend_ticks;
    record.duration_ticks = options.duration_ticks;
    return record;
}

// The records of one call, built without allocating. Records past the cap
// are counted but not kept: the call is refused with the count before
// anything reaches the host.
class PoseRecords {
  public:
    void push(const VeskPoseOverride& record) {
        if (count_ < kMaxOverridesPerCall) records_[count_] = record;
        ++count_;
    }
    size_t count() const { return count_; }
    bool over_cap() const { return count_ > kMaxOverridesPerCall; }
    std::span<const VeskPoseOverride> records() const { return {records_.data(), over_cap() ? 0 : count_}; }

  private:
    std::array<VeskPoseOverride, kMaxOverridesPerCall> records_;
    size_t count_ = 0;
};

} // namespace vesk
