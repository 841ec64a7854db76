/*
 * Implements pose.follow and pose.unfollow, which ask the host to make one moby follow a joint of
 * another and to stop doing so. Each builds its call record and passes port_follows, which refuses
 * a mod that is not running and, on a port without follows, warns the mod once and answers false.
 * Each then reads its arguments and asks the host with the script's clock paused. Follows the host
 * takes are booked in runtime.pose.follows, keyed by the following moby with the owning mod.
 * unfollow_mod clears every booking of one owner and tells the host to stop each one.
 */
#include "vesk/pose_follow.hpp"

#include "api_hooks.hpp"
#include "modctx.hpp"
#include "script_values.hpp"
#include "text.hpp"
#include "vesk/pose.hpp"
#include "vesk/pose_args.hpp"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

constexpr const char* kFollowWarningKey = "vesk.pose.follow";
constexpr size_t kJointExamples = 12;

bool follow_supported(const Runtime& runtime) {
    return api_capability(runtime, kFollowWarningKey).value_or(false);
}

// The key kept in skipped_optional makes the info line appear once per mod, whether the capability
// check or a not-supported answer from the host triggers it.
void warn_no_follow(const Runtime& runtime, ModContext& context) {
    auto& warned = context.skipped_optional;
    if (std::find(warned.begin(), warned.end(), kFollowWarningKey) != warned.end()) return;
    warned.push_back(kFollowWarningKey);
    runtime.host->log(
        LogLevel::info, context.id,
        "pose.follow: this port has no follow poses (vesk.has(\"vesk.pose.follow\") is false); the "
        "item is drawn where the game puts it");
}

// Joints of a follow are not checked against the mobys' bodies: a name is
// looked up in every skeleton of the binding, and the host answers for
// numbers it does not know.
uint32_t resolve_follow_joint(const PoseCall& call, int index) {
    lua_State* L = call.L;
    int type = lua_type(L, index);
    if (type == LUA_TNONE || type == LUA_TNIL)
        pose_error(call, "a joint is nil; pass a joint name or number");
    if (type == LUA_TSTRING) {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, index, &length);
        std::string_view given(bytes, length);
        const Binding& binding = call.runtime->binding;
        const auto& skeletons = binding.skeletons;
        // When name_to_match yields a name, the skeletons are searched in binding order and the
        // first hit wins; otherwise the search is skipped and the error follows.
        if (auto name = name_to_match(given, binding.longest.joint)) {
            for (const auto& skeleton : skeletons)
                if (auto found = skeleton.names.find(*name); found != skeleton.names.end())
                    return found->second;
        }
        // The error lists up to kJointExamples names, taken from the skeletons in order.
        std::vector<std::string_view> examples;
        for (const auto& skeleton : skeletons)
            for (const auto& entry : skeleton.names)
                if (examples.size() < kJointExamples) examples.push_back(entry.first);
        pose_error(call, "no joint named '" + clipped_text(given) +
                             "' in the binding's skeletons (for example " + join_texts(examples, ", ") + ")");
    }
    double number = pose_number(call, "the joint", index);
    // Numbers must be whole and below kMaxBodyJoints; negative and fractional ones are refused.
    if (!(number >= 0 && number < kMaxBodyJoints && number == std::trunc(number)))
        pose_error(call,
                   "the joint number must be a whole number from 0 to 511, got " + format_number(number));
    return static_cast<uint32_t>(number);
}

// Whether the follow is mirrored: nil, or a table with at most `mirror`.
bool follow_options_arg(const PoseCall& call, int index) {
    lua_State* L = call.L;
    switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL: return false;
    case LUA_TTABLE: break;
    default:
        pose_error(call, std::string("the last argument is a table like { mirror = true }, not a ") +
                             script_type_name(L, index));
    }
    index = lua_absindex(L, index);
    lua_pushnil(L);
    // Every key is checked first, so { mirror = true, speed = 2 } is refused even though mirror
    // itself is fine.
    while (lua_next(L, index)) {
        size_t length = 0;
        const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &length) : nullptr;
        if (!key || std::string_view(key, length) != "mirror")
            pose_error(call, "the options table knows only 'mirror'");
        lua_pop(L, 1);
    }
    // The raw read leaves mirror's value on the stack; nil (false) and a boolean are the only
    // values accepted.
    switch (lua_rawgetfield(L, index, "mirror")) {
    case LUA_TNIL: return false;
    case LUA_TBOOLEAN: return lua_toboolean(L, -1);
    default: pose_error(call, std::string("mirror is true or false, not a ") + script_type_name(L, -1));
    }
}

// Both follow functions refuse a mod that is not running; on a port without
// follows they tell the mod once and answer false.
bool port_follows(const PoseCall& call) {
    // Checked before the capability, so a stopped mod is refused even on a port without follows.
    // The pushed false is the result that the caller returns with 1.
    require_running_mod(call);
    if (follow_supported(*call.runtime)) return true;
    warn_no_follow(*call.runtime, *call.context);
    lua_pushboolean(call.L, false);
    return false;
}

int follow_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    if (!port_follows(call)) return 1;
    Runtime& runtime = *call.runtime;
    ModContext& context = *call.context;
    // All arguments are read and checked before the host is called, so a refused argument never
    // reaches the host.
    uint32_t moby = moby_arg(call, 1);
    uint32_t target = moby_arg(call, 2);
    uint32_t joint = resolve_follow_joint(call, 3);
    uint32_t target_joint = resolve_follow_joint(call, 4);
    bool mirror = follow_options_arg(call, 5);
    // A follow the host takes is booked inside the paused work, keyed by moby. insert_or_assign
    // hands a moby already booked by another mod over to this one.
    int32_t code = ask_host(call, [&](const Host& host) {
        int32_t taken =
            host.pose_follow(moby, target, joint, target_joint, mirror ? kFollowMirrored : kFollowPlain);
        // Booked before the clock's pause ends, as the overrides are.
        if (taken >= 0) runtime.pose.follows.insert_or_assign(moby, context.owner);
        return taken;
    });
    if (code >= 0) {
        // Stopped while the host worked: the follow must not outlive the mod.
        if (context.failure) unfollow_mod(runtime, context.owner);
        lua_pushboolean(L, true);
        return 1;
    }
    // A not-supported code warns once and then answers false, as not taken, not ready and nothing
    // done do. A full follow table, an unknown joint and any other code raise.
    switch (code) {
    case VESK_POSE_NOT_SUPPORTED: warn_no_follow(runtime, context); [[fallthrough]];
    case VESK_POSE_NOT_TAKEN:
    case VESK_POSE_NOT_READY:
    case VESK_POSE_NOTHING_DONE: lua_pushboolean(L, false); return 1;
    case VESK_POSE_FOLLOWS_FULL:
        pose_error(call, "too many follow records (cap 8); pose.unfollow removes one");
    case VESK_POSE_UNKNOWN_JOINT: pose_error(call, kPoseUnknownJoint);
    default: pose_error(call, "the host refused the follow (code " + format_number(code) + ")");
    }
}

int unfollow_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    if (!port_follows(call)) return 1;
    Runtime& runtime = *call.runtime;
    uint32_t moby = moby_arg(call, 1);
    int32_t code =
        ask_host(call, [moby](const Host& host) { return host.pose_follow(moby, 0, 0, 0, kFollowStop); });
    // Another mod's follow of the moby stays its own, whatever the host did.
    auto& follows = runtime.pose.follows;
    // The booking is dropped even when the host's code is negative, so the map keeps no follow
    // that the mod asked to end.
    if (auto it = follows.find(moby); it != follows.end() && it->second == call.context->owner)
        follows.erase(it);
    // The result is true only for a non-negative host code.
    lua_pushboolean(L, code >= 0);
    return 1;
}

} // namespace

void register_pose_follow_functions(lua_State* L) {
    // Registered with the "pose." prefix, which the call record carries into error messages;
    // set_pose_function stores each function under the bare name.
    set_pose_function(L, "pose.follow", follow_function);
    set_pose_function(L, "pose.unfollow", unfollow_function);
}

void unfollow_mod(Runtime& runtime, uint64_t owner) {
    // Bookings are collected and erased before the host is called, so no iterator into the map is
    // held while the host works and may re-enter the runtime.
    std::vector<uint32_t> mobys;
    auto& follows = runtime.pose.follows;
    for (auto it = follows.begin(); it != follows.end();) {
        if (it->second == owner) {
            mobys.push_back(it->first);
            it = follows.erase(it);
        } else {
            ++it;
        }
    }
    // On a host that cannot pose follows the bookings are still dropped, with no host call. The
    // codes the host returns for each stop are not checked.
    if (mobys.empty() || !runtime.host->can_pose_follow()) return;
    for (uint32_t moby : mobys) runtime.host->pose_follow(moby, 0, 0, 0, kFollowStop);
}

} // namespace vesk
