/*
 * Implements the pose functions mirror, rotate, set, hold, clear and apply, and the helpers shared
 * with the other pose modules. Each function builds a PoseCall from its closure's name and the
 * script state, then checks pose support and that the mod is running. It reads the moby and
 * describes its body, whose joint count and mirror table are cached per moby in
 * runtime.pose.bodies. The arguments become VeskPoseOverride records that send_pose_overrides
 * hands to the host in one call. Records the host accepts are booked in runtime.pose.held by
 * (moby, joint) with their owner, which clear reads back. Host codes become a number for the
 * script or a raised error.
 */
#include "vesk/pose.hpp"

#include "api_hooks.hpp"
#include "modctx.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"
#include "text.hpp"
#include "vesk/lua_api.hpp"
#include "vesk/pose_args.hpp"
#include "vesk/pose_follow.hpp"
#include "vesk/pose_names.hpp"
#include "vesk/pose_read.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vesk {

namespace {

// OR-ing 0x20 lower-cases ASCII letters, so "PAL", "Pal" and "pal" all match.
bool is_pal(const std::string& disc) {
    return disc.size() == 3 && (disc[0] | 0x20) == 'p' && (disc[1] | 0x20) == 'a' && (disc[2] | 0x20) == 'l';
}

std::string too_many_overrides(size_t count) {
    return "too many overrides in one call (" + format_number(static_cast<double>(count)) + "); the cap is " +
           format_number(static_cast<double>(kMaxOverridesPerCall)) + " per moby";
}

// The first skeleton of the binding that fits a body of n joints; a body of
// no joints takes the first skeleton there is.
const SkeletonDef* fitting_skeleton(const Binding& binding, uint32_t n) {
    // When several skeletons admit n, the order of binding.skeletons decides. nullptr means none
    // fits.
    for (const auto& skeleton : binding.skeletons)
        if (n == 0 || skeleton_admits(skeleton, n)) return &skeleton;
    return nullptr;
}

bool contains(std::span<const uint32_t> joints, uint32_t joint) {
    return std::find(joints.begin(), joints.end(), joint) != joints.end();
}

// Returns 1 so a script function can end with return push_code(...) and hand back exactly the
// code.
int push_code(lua_State* L, int32_t code) {
    lua_pushnumber(L, code);
    return 1;
}

// ---- rotate, set ----

int32_t pose_rotate_or_set(const PoseCall& call, PoseOp op) {
    check_pose_support(call);
    uint32_t moby = moby_arg(call, 1);
    DescribedBody body = describe_moby(call, moby);
    uint32_t joint = resolve_joint(call, body, 2);
    Quat rotation = parse_angles(call, 3);
    PoseOptions options = pose_options_arg(call, 4);
    if (body.joint_count() == 0) return 0;
    PoseRecords records;
    records.push(pose_record(joint, op, 0, 0, rotation, options));
    return send_pose_overrides(call, moby, records);
}

int rotate_function(lua_State* L) {
    return push_code(L, pose_rotate_or_set(make_pose_call(L), kPoseOffsetRotation));
}

int set_function(lua_State* L) {
    return push_code(L, pose_rotate_or_set(make_pose_call(L), kPoseSetRotation));
}

// ---- hold ----

int hold_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    check_pose_support(call);
    uint32_t moby = moby_arg(call, 1);
    DescribedBody body = describe_moby(call, moby);
    JointSet joints = resolve_joint_or_chain(call, body, 2);
    // The third argument is a snapshot, or the options when it is a table.
    uint32_t snapshot = 0;
    // With no table in the third place, the options come fourth, and a missing snapshot stays 0.
    int options_index = 4;
    if (lua_type(L, 3) == LUA_TTABLE)
        options_index = 3;
    else if (!lua_isnoneornil(L, 3))
        snapshot = check_snapshot(call, 3, moby, joints.joints());
    PoseOptions options = pose_options_arg(call, options_index);
    if (body.joint_count() == 0) return push_code(L, 0);
    PoseRecords records;
    // Each joint of the set gets its own hold record with the same snapshot and options.
    for (uint32_t joint : joints.joints()) records.push(hold_record(joint, snapshot, options));
    return push_code(L, send_pose_overrides(call, moby, records));
}

// ---- clear ----

int clear_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    check_pose_support(call);
    uint32_t moby = moby_arg(call, 1);
    // A table second means options and clears every hold of this mod on the moby. Otherwise a
    // non-nil second argument names the joint or chain to clear, and only then is the body
    // described.
    bool options_second = lua_type(L, 2) == LUA_TTABLE;
    PoseOptions options = pose_options_arg(call, options_second ? 2 : 3);
    std::optional<JointSet> named;
    DescribedBody body;
    if (!options_second && !lua_isnoneornil(L, 2)) {
        body = describe_moby(call, moby);
        named = resolve_joint_or_chain(call, body, 2);
    }
    // Only this mod's own holds on the moby, in joint order. Holds taken in
    // several calls may be more than one call carries, so they go in groups
    // of at most that many, each booked as the host takes it; the script
    // gets the host's answer to the last group. Each group is looked up anew
    // past the joints already sent: the host may re-enter the runtime and
    // change the holds while it works.
    const auto& held = call.runtime->pose.held;
    int32_t code = 0;
    uint64_t from_joint = 0;
    // from_joint is 64-bit, so after joint UINT32_MAX it becomes 2^32 and ends the loop instead of
    // wrapping to 0.
    while (from_joint <= UINT32_MAX) {
        PoseRecords records;
        uint32_t last_joint = 0;
        // lower_bound on (moby, from_joint) starts at this moby's first joint at or past
        // from_joint. The scan stops at the next moby or when a group is full.
        for (auto it = held.lower_bound({moby, static_cast<uint32_t>(from_joint)});
             it != held.end() && it->first.first == moby && records.count() < kMaxOverridesPerCall; ++it) {
            if (it->second != call.context->owner) continue;
            if (named && !contains(named->joints(), it->first.second)) continue;
            records.push(clear_record(it->first.second, options));
            last_joint = it->first.second;
        }
        // With nothing left to send, the loop ends. If nothing was held at all, the script gets 0
        // without the host being asked.
        if (records.count() == 0) break;
        code = send_pose_overrides(call, moby, records);
        from_joint = uint64_t{last_joint} + 1;
    }
    return push_code(L, code);
}

// ---- apply ----

VeskPoseOverride parse_pose_op(const PoseCall& call, const DescribedBody& body, int op_table,
                               const PoseOptions& list_options, uint32_t moby) {
    // The first pass refuses any non-string or unknown key before any value is read. The op's own
    // options start from the list's options, and parse_pose_options reads the op table over them.
    lua_State* L = call.L;
    static constexpr std::string_view keys[] = {"joint",  "op",    "from",     "snapshot", "quat",
                                                "weight", "blend", "duration", "remove"};
    lua_pushnil(L);
    while (lua_next(L, op_table)) {
        if (lua_type(L, -2) != LUA_TSTRING) pose_error(call, "an op has only named keys");
        size_t length = 0;
        const char* key = lua_tolstring(L, -2, &length);
        if (std::find(std::begin(keys), std::end(keys), std::string_view(key, length)) == std::end(keys))
            pose_error(call, "unknown key " + quoted_key(L, -2) + " in an op; the keys are " +
                                 join_texts(keys, ", "));
        // Only the value is popped, so the key stays on the stack for lua_next.
        lua_pop(L, 1);
    }
    PoseOptions options = list_options;
    parse_pose_options(call, op_table, options, {"joint", "op", "from", "snapshot", "quat", "remove"});

    // The field's value stays pushed, and its stack index names the joint. Values this function
    // pushes are left behind, and apply_function's settop removes them.
    if (lua_rawgetfield(L, op_table, "joint") == LUA_TNIL) pose_error(call, "an op needs a joint");
    uint32_t joint = resolve_joint(call, body, lua_gettop(L));
    lua_rawgetfield(L, op_table, "remove");
    // Only a true boolean removes. remove = 1 or "yes" counts as false and is not refused. A
    // remove record ignores op entirely.
    bool remove = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    if (remove) return pose_record(joint, kPoseSetRotation, 0, kPoseRemove, Quat{}, options);

    int op_type = lua_rawgetfield(L, op_table, "op");
    if (op_type == LUA_TNIL)
        pose_error(call,
                   "an op needs op = \"mirror_from\", \"set_rotation\", \"offset_rotation\" or \"hold\"");
    if (op_type != LUA_TSTRING)
        pose_error(call, std::string("op is a ") + script_type_name(L, -1) + ", not a string");
    // The ops are ASCII: the bytes as given name one exactly when their text
    // does.
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    std::string_view op(bytes, length);
    if (op == "hold") {
        uint32_t snapshot = 0;
        if (lua_rawgetfield(L, op_table, "snapshot") != LUA_TNIL)
            snapshot = check_snapshot(call, lua_gettop(L), moby, std::span(&joint, 1));
        return hold_record(joint, snapshot, options);
    }
    if (op == "mirror_from") {
        if (lua_rawgetfield(L, op_table, "from") == LUA_TNIL)
            pose_error(call, "op \"mirror_from\" needs from = <joint>");
        uint32_t from = resolve_joint(call, body, lua_gettop(L));
        return pose_record(joint, kPoseMirrorFrom, from, 0, Quat{}, options);
    }
    if (op == "set_rotation" || op == "offset_rotation") {
        lua_rawgetfield(L, op_table, "quat");
        Quat rotation = parse_quat(call, lua_gettop(L));
        return pose_record(joint, op == "set_rotation" ? kPoseSetRotation : kPoseOffsetRotation, 0, 0,
                           rotation, options);
    }
    pose_error(call, "unknown op " + quote_text(op) +
                         "; the ops are mirror_from, set_rotation, offset_rotation, hold");
}

// The moby and the list's type are checked first. The list-level options are then read from the
// list table itself. The empty-list and count checks happen before any op is parsed.
int apply_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    check_pose_support(call);
    uint32_t moby = moby_arg(call, 1);
    if (lua_type(L, 2) != LUA_TTABLE)
        pose_error(call,
                   std::string("the ops are a ") + script_type_name(L, 2) + ", not a list of op tables");
    // The list's own blend, duration and weight apply to all its ops.
    PoseOptions options = default_pose_options(call.ticks_per_second);
    parse_pose_options(call, 2, options, {"#"});
    DescribedBody body = describe_moby(call, moby);
    int count = lua_objlen(L, 2);
    if (count == 0) pose_error(call, "the list has no ops");
    // This rejects a list longer than one call may carry before any of its ops is read.
    if (static_cast<size_t>(count) > kMaxOverridesPerCall) pose_error(call, too_many_overrides(count));
    PoseRecords records;
    for (int i = 1; i <= count; ++i) {
        int top = lua_gettop(L);
        if (lua_rawgeti(L, 2, i) != LUA_TTABLE)
            pose_error(call, "op " + format_number(i) + " is a " + script_type_name(L, -1) + ", not a table");
        // Every op is parsed and validated before the empty-body test below. A bad op in the list
        // raises even when the body has no joints.
        records.push(parse_pose_op(call, body, lua_gettop(L), options, moby));
        lua_settop(L, top);
    }
    if (body.joint_count() == 0) return push_code(L, 0);
    return push_code(L, send_pose_overrides(call, moby, records));
}

// ---- mirror ----

// A side as the mirror message names it: 'left_arm', Number(4).
std::string describe_pose_arg(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return "'" + clipped_text(std::string_view(text, length)) + "'";
    }
    // An integer-typed value is printed through a 64-bit read, so large values keep every digit.
    case LUA_TINTEGER: return "Integer(" + std::to_string(lua_tointeger64(L, index, nullptr)) + ")";
    case LUA_TNUMBER: return "Number(" + format_number(lua_tonumber(L, index)) + ")";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "Boolean(true)" : "Boolean(false)";
    default: return script_type_name(L, index);
    }
}

// Arguments come in the order moby, from, onto, options. For each joint of onto whose mirror
// partner lies in from, a record copies that partner. For example, with onto "left_arm" and from
// "right_arm", each left joint mirrors its right-side partner.
int mirror_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    check_pose_support(call);
    uint32_t moby = moby_arg(call, 1);
    PoseOptions options = pose_options_arg(call, 4);
    DescribedBody body = describe_moby(call, moby);
    JointSet from = resolve_joint_or_chain(call, body, 2);
    JointSet onto = resolve_joint_or_chain(call, body, 3);
    if (body.joint_count() == 0) return push_code(L, 0);
    PoseRecords records;
    for (uint32_t joint : onto.joints()) {
        std::optional<uint32_t> partner = mirror_partner(body, joint);
        if (partner && contains(from.joints(), *partner))
            records.push(pose_record(joint, kPoseMirrorFrom, *partner, 0, Quat{}, options));
    }
    // If no joint of onto pairs with any joint of from, nothing is sent and the error names both
    // arguments as the script gave them.
    if (records.count() == 0)
        pose_error(call, "no joint of " + describe_pose_arg(L, 3) + " is the mirror image of a joint of " +
                             describe_pose_arg(L, 2) +
                             "; mirror a side onto the other side (\"right_arm\" onto \"left_arm\")");
    return push_code(L, send_pose_overrides(call, moby, records));
}

// The holds a mod's records make or remove once the host took them.
void book_overrides(PoseState& state, uint32_t moby, std::span<const VeskPoseOverride> list, uint64_t owner) {
    auto& held = state.held;
    for (const VeskPoseOverride& record : list) {
        std::pair<uint32_t, uint32_t> key{moby, record.joint};
        if (record.flags & kPoseRemove) {
            auto it = held.find(key);
            if (it != held.end() && it->second == owner) held.erase(it);
        } else {
            held.insert_or_assign(key, owner);
        }
    }
}

} // namespace

// Upvalue 1 is the full name that set_pose_function stored, such as "pose.mirror", and every error
// is prefixed with it. A PAL disc gives 50 ticks per second, and any other disc gives 60.
PoseCall make_pose_call(lua_State* L) {
    ScriptState& state = script_state_of(L);
    PoseCall call;
    call.L = L;
    call.runtime = state.runtime;
    call.context = state.context;
    call.name = lua_tostring(L, lua_upvalueindex(1));
    call.ticks_per_second = is_pal(state.runtime->identity.disc) ? 50 : 60;
    return call;
}

// The text becomes "pose.rotate: <message>". api_error then puts the script's position in front of
// it.
void pose_error(const PoseCall& call, std::string_view message) {
    std::string text = call.name;
    text += ": ";
    text += message;
    api_error(call.L, text);
}

// Support is checked before the running state, so a port without pose reports that even while
// loading. A capability the runtime does not know counts as unsupported.
void check_pose_support(const PoseCall& call) {
    if (!api_capability(*call.runtime, "vesk.pose").value_or(false))
        pose_error(call, "not supported on this port (test vesk.has(\"vesk.pose\") first)");
    require_running_mod(call);
}

void require_running_mod(const PoseCall& call) {
    if (call.context->loading) pose_error(call, kGameNotRunning);
    // A mod stopped during its own running call (a handler of it failed
    // while the host worked) poses nothing more: its holds were released.
    if (call.context->failure) pose_error(call, "the mod has failed");
}

// A cached body is reused as is and never asked for again here. Otherwise the host's tables are
// stored before use, and the joint count is the size of the mirror table. The skeleton is chosen
// anew on each call and may be null when none fits.
DescribedBody describe_moby(const PoseCall& call, uint32_t moby) {
    Runtime& runtime = *call.runtime;
    DescribedBody described;
    if (auto cached = runtime.pose.bodies.find(moby); cached != runtime.pose.bodies.end()) {
        described.body = cached->second;
    } else {
        std::optional<Host::MobyTables> tables =
            ask_host(call, [moby](const Host& host) { return host.describe_moby(moby); });
        if (!tables) pose_error(call, "the host could not describe that moby");
        auto body = std::make_shared<MobyBody>();
        body->joint_count = static_cast<uint32_t>(tables->second.size());
        body->mirror = std::move(tables->second);
        runtime.pose.bodies.insert_or_assign(moby, body);
        described.body = std::move(body);
    }
    described.skeleton = fitting_skeleton(runtime.binding, described.joint_count());
    return described;
}

int32_t send_pose_overrides(const PoseCall& call, uint32_t moby, const PoseRecords& records) {
    // The cap is checked again because hold and clear build their record lists from joint sets.
    if (records.over_cap()) pose_error(call, too_many_overrides(records.count()));
    // Checked again right before sending: an earlier host call in this function, such as
    // describing the body, may have failed the mod.
    require_running_mod(call);
    std::span<const VeskPoseOverride> list = records.records();
    Runtime& runtime = *call.runtime;
    uint64_t owner = call.context->owner;
    int32_t code = ask_host(call, [&](const Host& host) {
        int32_t taken = host.set_pose_overrides(moby, list.data(), static_cast<uint32_t>(list.size()));
        // Booked before the clock's pause ends: a call the port resumes out
        // of order ends there, and what the host took must still go back
        // when its mod is stopped.
        if (taken >= 0) book_overrides(runtime.pose, moby, list, owner);
        return taken;
    });
    // Codes for nothing done and not ready become 0 for the script. Every other negative code
    // raises, and a code of 0 or more is returned as the host gave it.
    switch (code) {
    case VESK_POSE_NOTHING_DONE:
    case VESK_POSE_NOT_READY: return 0;
    case VESK_POSE_UNKNOWN_JOINT: pose_error(call, kPoseUnknownJoint);
    case VESK_POSE_OUT_OF_RANGE: pose_error(call, "a number is NaN or out of range");
    case VESK_POSE_TOO_MANY: pose_error(call, "too many overrides on moby (cap 64); pose.clear removes some");
    case VESK_POSE_BUDGET_USED: pose_error(call, "this mod used up its pose budget");
    case VESK_POSE_NOT_SUPPORTED: pose_error(call, kPoseNotSupported);
    default:
        if (code < 0) pose_error(call, "the host refused the overrides (code " + format_number(code) + ")");
    }
    // The host may have run a handler that failed this mod while it took
    // the records: what was just booked must not outlive the mod.
    if (call.context->failure) release_mod_poses(runtime, owner);
    return code;
}

// The snapshot travels in the same slot that mirror_from uses for its source joint.
VeskPoseOverride hold_record(uint32_t joint, uint32_t snapshot, const PoseOptions& options) {
    return pose_record(joint, kPoseHold, snapshot, 0, Quat{}, options);
}

// A remove flag on a set record, the same record apply builds for remove = true. Its rotation is
// unused.
VeskPoseOverride clear_record(uint32_t joint, const PoseOptions& options) {
    return pose_record(joint, kPoseSetRotation, 0, kPoseRemove, Quat{}, options);
}

uint32_t check_snapshot(const PoseCall& call, int index, uint32_t moby, std::span<const uint32_t> joints) {
    // The number must be whole and from 1 to 2^31 - 1, so 0, -3 and 2.5 are all refused before the
    // lookup.
    double number = pose_number(call, "the snapshot", index);
    if (!(number >= 1 && number <= 2147483647.0 && number == std::trunc(number)))
        pose_error(call, "the snapshot must be the number pose.snapshot gave, got " + format_number(number));
    auto id = static_cast<int32_t>(number);
    std::string id_text = format_number(id);
    const auto& snapshots = call.runtime->pose.snapshots;
    auto found = snapshots.find(id);
    if (found == snapshots.end())
        pose_error(call, "unknown snapshot " + id_text +
                             " (make one with pose.snapshot(moby, chain); the loader forgets the oldest of " +
                             format_number(static_cast<double>(kMaxSnapshots)) +
                             " and all on a level change)");
    SnapshotRange range = found->second;
    if (range.moby != moby) pose_error(call, "snapshot " + id_text + " belongs to another moby");
    // The range is half-open. For example, first 4 and end 9 admit joints 4 to 8, joint 9 is
    // refused, and the message says "holds joints 4 to 8".
    for (uint32_t joint : joints)
        if (joint < range.first || joint >= range.end)
            pose_error(call, "snapshot " + id_text + " holds joints " + format_number(range.first) + " to " +
                                 format_number(static_cast<double>(range.end) - 1) + "; joint " +
                                 format_number(joint) + " is outside it");
    return static_cast<uint32_t>(id);
}

// Only the field key loses the "pose." prefix. The upvalue and the closure's debug name keep the
// full name, so "pose.hold" becomes field "hold" with upvalue "pose.hold".
void set_pose_function(lua_State* L, const char* name, lua_CFunction function) {
    std::string_view key(name);
    if (key.size() >= 5 && key.substr(0, 5) == "pose.") key.remove_prefix(5);
    lua_pushstring(L, name);
    lua_pushcclosure(L, function, name, 1);
    lua_setfield(L, -2, std::string(key).c_str());
}

// The functions register_pose_table sets, for a table made at its size.
constexpr int kPoseFunctions = 16;

void register_pose_table(lua_State* L) {
    // The table is made with room for its functions so it does not grow one entry at a time.
    lua_createtable(L, 0, kPoseFunctions);
    set_pose_function(L, "pose.mirror", mirror_function);
    set_pose_function(L, "pose.rotate", rotate_function);
    set_pose_function(L, "pose.set", set_function);
    set_pose_function(L, "pose.hold", hold_function);
    set_pose_function(L, "pose.clear", clear_function);
    set_pose_function(L, "pose.apply", apply_function);
    register_pose_name_functions(L);
    register_pose_read_functions(L);
    register_pose_follow_functions(L);
    // Read-only is set only after every module has added its functions, since writes to the table
    // are refused afterwards. lua_setfield then pops the table into the field "pose" of the table
    // below it.
    lua_setreadonly(L, -1, true);
    lua_setfield(L, -2, "pose");
}

} // namespace vesk
