// The "skeletons" section of the binding: joint names, chains, mirror pairs
// and readable joints per skeleton. Like structures, a bad skeleton is left
// out with a warning; the binding itself is never refused for it.
#include "binding.hpp"

#include <algorithm>

namespace vesk {

namespace {

// The largest joint_count accepted; a larger count skips the whole skeleton.
constexpr uint32_t kMaxJoints = 512;

// A JSON integer that is not negative and below 2^32.
std::optional<uint32_t> as_u32(const Json& value) {
    // Both integer kinds are tried: 4294967296 fails the first range check and then the second,
    // giving nullopt, while -1 fails both. A float such as 2.0 is neither kind and gives nullopt.
    if (value.is_number_unsigned()) {
        auto n = value.get<uint64_t>();
        if (n <= 0xFFFFFFFFu) return static_cast<uint32_t>(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<int64_t>();
        if (n >= 0 && n <= 0xFFFFFFFF) return static_cast<uint32_t>(n);
    }
    return std::nullopt;
}

// Joint numbers count from 0, so with a limit of 10 the numbers 0 to 9 pass and 10 is refused.
Expected<uint32_t> parse_joint_number(const Json& value, uint32_t limit) {
    auto joint = as_u32(value);
    if (!joint) return fail(value.dump() + " is not a joint number");
    if (*joint >= limit)
        return fail("joint " + std::to_string(*joint) + " is past the " + std::to_string(limit) +
                    " joints of the skeleton");
    return *joint;
}

// Stops at the first element that fails and passes its message on unchanged, so a list is taken
// whole or not at all.
Expected<std::vector<uint32_t>> parse_joint_list(const Json& list, uint32_t limit) {
    std::vector<uint32_t> joints;
    for (const auto& element : list) {
        auto joint = parse_joint_number(element, limit);
        if (!joint) return fail(joint.error());
        joints.push_back(*joint);
    }
    return joints;
}

// A chain is written in one of three forms: an object with a "joints" list, a two-element
// half-open range, or a plain list of joints.
Expected<std::vector<uint32_t>> parse_chain(const Json& value, uint32_t limit) {
    if (value.is_object()) {
        const Json* joints = json_member(value, "joints");
        if (!joints || !joints->is_array()) return fail("a chain object needs \"joints\": [..]");
        if (joints->empty()) return fail("a chain has no joints");
        return parse_joint_list(*joints, limit);
    }
    if (!value.is_array()) return fail("a chain is a list");
    // Any two-element list is read as a range, never as two joints: [2, 5] gives 2, 3, 4, while
    // [3, 1] is refused because its start is not below its end. The end may equal the limit, since
    // it is excluded.
    if (value.size() == 2) {
        auto start = parse_joint_number(value[0], limit);
        if (!start) return fail(start.error());
        auto end = as_u32(value[1]);
        if (!end) return fail("the range end is not a number");
        if (*start >= *end || *end > limit)
            return fail("the range [" + std::to_string(*start) + ", " + std::to_string(*end) +
                        ") is empty or past the skeleton");
        std::vector<uint32_t> joints;
        for (uint32_t j = *start; j < *end; ++j) joints.push_back(j);
        return joints;
    }
    // Only lists of one element or three or more reach this point.
    if (value.empty()) return fail("a chain has no joints");
    return parse_joint_list(value, limit);
}

// joint_count, or "joints" standing in for it. Outside 1..512 the skeleton
// is skipped; a value that is no u32 at all just gives no count.
Expected<std::optional<uint32_t>> read_joint_count(const Json& object) {
    // "joints" counts only when it is a number, because read_skeleton also accepts "joints" as an
    // object of names.
    const Json* count = json_member(object, "joint_count");
    if (!count) {
        const Json* joints = json_member(object, "joints");
        if (joints && joints->is_number()) count = joints;
    }
    if (!count) return std::optional<uint32_t>();
    auto n = as_u32(*count);
    // A count that is no u32 at all, such as -1 or 2.5, gives no count instead of an error.
    if (!n) return std::optional<uint32_t>();
    if (*n < 1 || *n > kMaxJoints) return fail("joint_count must be 1..=" + std::to_string(kMaxJoints));
    return std::optional<uint32_t>(*n);
}

Expected<SkeletonDef> read_skeleton(const std::string& name, const Json& object) {
    if (!object.is_object()) return fail("not an object");
    SkeletonDef def;
    def.name = name;
    auto count = read_joint_count(object);
    if (!count) return fail(count.error());
    def.joint_count = *count;
    // Every joint number read below is checked against this limit.
    uint32_t limit = def.joint_limit();

    const Json* names = json_member(object, "names");
    // An object under "joints" stands in for "names"; a numeric "joints" was already taken as the
    // count.
    if (!names) {
        const Json* joints = json_member(object, "joints");
        if (joints && joints->is_object()) names = joints;
    }
    if (names && names->is_object()) {
        for (const auto& [joint_name, value] : names->items()) {
            auto joint = parse_joint_number(value, limit);
            if (!joint) return fail("joint " + joint_name + ": " + joint.error());
            def.names.emplace(joint_name, *joint);
        }
    }
    if (const Json* chains = json_member(object, "chains"); chains && chains->is_object()) {
        for (const auto& [chain_name, value] : chains->items()) {
            auto chain = parse_chain(value, limit);
            if (!chain) return fail("chain " + chain_name + ": " + chain.error());
            def.chains.emplace(chain_name, std::move(*chain));
        }
    }
    // Each pair must hold exactly two valid joints; one bad pair refuses the whole skeleton.
    if (const Json* pairs = json_member(object, "mirror_pairs"); pairs && pairs->is_array()) {
        for (const auto& pair : *pairs) {
            if (!pair.is_array() || pair.size() != 2) return fail("a mirror pair is [a, b]");
            auto a = parse_joint_number(pair[0], limit);
            if (!a) return fail(a.error());
            auto b = parse_joint_number(pair[1], limit);
            if (!b) return fail(b.error());
            def.mirror_pairs.emplace_back(*a, *b);
        }
    }
    if (const Json* readable = json_member(object, "readable"); readable && readable->is_array()) {
        auto joints = parse_joint_list(*readable, limit);
        if (!joints) return fail(joints.error());
        def.readable = std::move(*joints);
    }
    // The longest name is taken over both joint names and chain names.
    for (const auto& entry : def.names) def.longest_name = std::max(def.longest_name, entry.first.size());
    for (const auto& entry : def.chains) def.longest_name = std::max(def.longest_name, entry.first.size());
    return def;
}

} // namespace

void read_skeletons(const Json* value, std::vector<SkeletonDef>& skeletons,
                    std::vector<std::string>& warnings) {
    // A missing section is not a fault and raises no warning.
    if (!value) return;
    if (!value->is_object()) {
        warnings.push_back("binding: \"skeletons\" is not an object; the section is ignored");
        return;
    }
    // A fault in one skeleton only skips that skeleton with a warning; the others are still read.
    for (const auto& [name, object] : value->items()) {
        auto skeleton = read_skeleton(name, object);
        if (!skeleton) {
            warnings.push_back("binding: skeleton " + name + " skipped: " + skeleton.error());
            continue;
        }
        skeletons.push_back(std::move(*skeleton));
    }
}

} // namespace vesk
