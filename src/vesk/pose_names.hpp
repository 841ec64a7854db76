// Joints and chains by name: which skeleton of the binding fits a described
// body, joint numbers from the names and numbers scripts give, mirror
// partners, and the message (with "did you mean" suggestions) for a name
// that matches nothing. Also vesk.pose.names, .chain and .partner.
//
// Contract: names are matched byte for byte after invalid UTF-8 is
// replaced. The suggestions for an unknown name cost time linear in the
// name's length for a given binding, however long the name a script gives.
#pragma once

#include "vesk/pose.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The joints one argument names: one joint, or a chain of the body's
// skeleton, viewed where the binding keeps it. Keep the set in a variable:
// its view of a single joint points into itself.
struct JointSet {
    const std::vector<uint32_t>* chain = nullptr;
    uint32_t joint = 0;
    std::span<const uint32_t> joints() const {
        return chain ? std::span<const uint32_t>(*chain) : std::span<const uint32_t>(&joint, 1);
    }
};

// A skeleton with a joint count fits bodies of exactly that count; one
// without fits when all its named joints are below n.
bool skeleton_admits(const SkeletonDef& skeleton, uint32_t n);

// The first name, in byte order, of the joint; none when unnamed.
const std::string* joint_name_of(const SkeletonDef* skeleton, uint32_t joint);
// That name, else the joint number in decimal.
std::string joint_display_name(const DescribedBody& body, uint32_t joint);

// The host's mirror table first, then the skeleton's mirror pairs; a joint
// that is its own image has none.
std::optional<uint32_t> mirror_partner(const DescribedBody& body, uint32_t joint);

uint32_t resolve_joint(const PoseCall& call, const DescribedBody& body, int index);
// A chain name first, then a joint name; any other value as one joint.
JointSet resolve_joint_or_chain(const PoseCall& call, const DescribedBody& body, int index);

// Sets names, chain and partner in the pose table on top of the stack.
void register_pose_name_functions(lua_State* L);

} // namespace vesk
