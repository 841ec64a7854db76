/*
 * Turns the joint arguments scripts give, whole numbers or names, into joint numbers or chains of
 * the body's skeleton, and raises a pose error with up to three suggestions when a name matches
 * nothing. given_name reads a string argument, and resolve_joint, resolve_chain and
 * resolve_joint_or_chain look it up in the skeleton's names and chains maps; every unmatched name
 * ends in joint_name_hint, which never returns. The names, chain and partner functions each open
 * with described_first_arg and push one table or value. Mirror partners come from the host's
 * mirror table before the skeleton's pairs.
 */
#include "vesk/pose_names.hpp"

#include "edit_distance.hpp"
#include "script_values.hpp"
#include "shared.hpp"
#include "text.hpp"
#include "vesk/pose_args.hpp"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

// score is the edit distance, or the limit itself for a name that only contains the query, so such
// names rank level with the furthest close ones.
struct Suggestion {
    size_t score;
    std::string_view name; // in the binding's skeleton
};

// Up to three known names close to the text: by edit distance after
// lowering ASCII capitals and reading spaces and hyphens as underscores,
// or, for three bytes or more, by containing the text.
std::vector<std::string_view> suggest_names(const DescribedBody& body, std::string_view text, bool joints,
                                            bool chains) {
    std::string query(text);
    for (char& c : query) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ' || c == '-') c = '_';
    }
    // The allowed distance is a third of the query's length, at least 2: "left_knee" (9 bytes)
    // allows 3, "arm" allows 2.
    size_t limit = std::max<size_t>(2, query.size() / 3);
    std::vector<std::string_view> candidates;
    if (joints)
        for (const auto& entry : body.skeleton->names) candidates.push_back(entry.first);
    if (chains)
        for (const auto& entry : body.skeleton->chains) candidates.push_back(entry.first);
    // Only distances at most limit count as matches in the loop below; larger entries fall through
    // to the containment test.
    std::vector<size_t> distances = bounded_edit_distances(query, candidates, limit);
    std::vector<Suggestion> found;
    for (size_t i = 0; i < candidates.size(); ++i) {
        std::string_view name = candidates[i];
        if (distances[i] <= limit)
            found.push_back({distances[i], name});
        else if (query.size() >= 3 && name.find(query) != std::string_view::npos)
            found.push_back({limit, name});
    }
    // Sorting by score, then by name, puts identical names side by side: a name searched both as a
    // joint and as a chain gets the same distance twice, and the loop below keeps one.
    std::sort(found.begin(), found.end(), [](const Suggestion& a, const Suggestion& b) {
        return a.score != b.score ? a.score < b.score : a.name < b.name;
    });
    std::vector<std::string_view> names;
    for (const auto& suggestion : found) {
        if (!names.empty() && names.back() == suggestion.name) continue;
        names.push_back(suggestion.name);
        if (names.size() == 3) break;
    }
    return names;
}

// ---- messages ----

std::string body_joints(uint32_t n) {
    // Callers pass a nonzero n: 40 joints reads "this body has joints 0 to 39".
    return "this body has joints 0 to " + format_number(static_cast<double>(n) - 1);
}

// A text more than twice as long as every name of the skeleton is close to
// none of them (the edit distance allowed grows by a third of the text), so
// it is not compared with them.
bool may_resemble_names(const SkeletonDef& skeleton, std::string_view text) {
    // With a longest name of 12 bytes, texts of up to 26 bytes are compared and longer ones skip
    // suggestions.
    return text.size() <= 2 * skeleton.longest_name + 2;
}

// `text`: the name as read (GivenName::shown).
[[noreturn]] void joint_name_hint(const PoseCall& call, const DescribedBody& body, std::string_view text,
                                  const char* kind, bool joints, bool chains) {
    uint32_t n = body.joint_count();
    // Without a skeleton no name can match, so the message points to joint numbers when the count
    // is known.
    if (!body.skeleton) {
        std::string advice = n != 0 ? "give the joint number (" + body_joints(n) + ")"
                                    : "this port's binding has no joint names";
        pose_error(call, "no joint names are known for this body; " + advice);
    }
    // Only a joint lookup checks whether the text names a chain, to give a more precise message;
    // the length test skips copying text longer than any name.
    if (joints && !chains && text.size() <= body.skeleton->longest_name) {
        auto chain = body.skeleton->chains.find(std::string(text));
        if (chain != body.skeleton->chains.end()) {
            const std::string* first = joint_name_of(body.skeleton, chain->second.front());
            std::string example = first ? " (for example '" + *first + "')" : "";
            pose_error(call, "'" + std::string(text) +
                                 "' is a chain of joints, not one joint; name one joint of it" + example +
                                 " or use a helper that takes chains (mirror, hold, clear, snapshot)");
        }
    }
    std::vector<std::string_view> names;
    // A text too long to resemble any name falls back to the generic pointer to pose.names and
    // pose.chain.
    if (may_resemble_names(*body.skeleton, text)) names = suggest_names(body, text, joints, chains);
    std::string suggestion;
    if (names.empty()) {
        suggestion = "pose.names(moby) lists the joints, pose.chain(moby, name) a chain";
    } else {
        std::vector<std::string> wrapped;
        for (std::string_view name : names) wrapped.push_back("'" + std::string(name) + "'");
        suggestion = "did you mean " + join_texts(wrapped, " or ") + "?";
    }
    // clipped_text keeps the quoted name short in the message.
    pose_error(call, std::string("unknown ") + kind + " '" + clipped_text(text) + "' (" + suggestion + ")");
}

// A name that a script gave: read as text (invalid UTF-8 replaced) only when
// it is short enough to name a joint or chain of the body's skeleton; a
// longer one names none, and of its bytes only what a message quotes is read.
struct GivenName {
    // A view of the string on the Lua stack, valid while that argument stays there.
    std::string_view bytes;
    // Set only when the bytes were read as text; lookups happen only when it is set.
    std::optional<std::string> text;

    std::string_view shown() const { return text ? std::string_view(*text) : bytes; }
};

GivenName given_name(lua_State* L, int index, const DescribedBody& body) {
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    std::string_view given(bytes, length);
    // Without a skeleton the limit passed is 0.
    return {given, name_to_match(given, body.skeleton ? body.skeleton->longest_name : 0)};
}

// A found chain is returned as a view of the binding's own vector; anything else raises through
// joint_name_hint.
JointSet resolve_chain(const PoseCall& call, const DescribedBody& body, const GivenName& name) {
    if (body.skeleton && name.text)
        if (auto chain = body.skeleton->chains.find(*name.text); chain != body.skeleton->chains.end())
            return JointSet{&chain->second, 0};
    joint_name_hint(call, body, name.shown(), "chain", false, true);
}

// ---- vesk.pose.names, .chain, .partner ----

// Every pose function of this file opens the same way.
DescribedBody described_first_arg(const PoseCall& call) {
    // The support check comes before any argument is read.
    check_pose_support(call);
    uint32_t moby = moby_arg(call, 1);
    return describe_moby(call, moby);
}

int names_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    DescribedBody body = described_first_arg(call);
    // A body without joints or without a skeleton gets an empty table.
    bool listed = body.joint_count() != 0 && body.skeleton;
    lua_createtable(L, 0,
                    listed ? static_cast<int>(std::min<size_t>(body.skeleton->names.size(), 1 << 20)) : 0);
    if (!listed) return 1;
    // Keys are joint names, values their numbers; several names may share a number.
    for (const auto& [name, joint] : body.skeleton->names) {
        lua_pushlstring(L, name.data(), name.size());
        lua_pushnumber(L, joint);
        lua_rawset(L, -3);
    }
    return 1;
}

int chain_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    DescribedBody body = described_first_arg(call);
    // Numbers are refused here, because a chain is known only by name.
    if (lua_type(L, 2) != LUA_TSTRING)
        pose_error(call, std::string("the chain is a name, not a ") + script_type_name(L, 2));
    JointSet chain = resolve_chain(call, body, given_name(L, 2, body));
    std::span<const uint32_t> joints = chain.joints();
    // A 1-based array of the chain's joint numbers, in the chain's order.
    lua_createtable(L, static_cast<int>(std::min<size_t>(joints.size(), 1 << 20)), 0);
    for (size_t i = 0; i < joints.size(); ++i) {
        lua_pushnumber(L, joints[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int partner_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    DescribedBody body = described_first_arg(call);
    // Pushes nil when there is no partner, the partner's name when it has one, else its number.
    std::optional<uint32_t> partner = mirror_partner(body, resolve_joint(call, body, 2));
    if (!partner) {
        lua_pushnil(L);
    } else if (const std::string* name = joint_name_of(body.skeleton, *partner)) {
        lua_pushlstring(L, name->data(), name->size());
    } else {
        lua_pushnumber(L, *partner);
    }
    return 1;
}

} // namespace

bool skeleton_admits(const SkeletonDef& skeleton, uint32_t n) {
    // Example without a count: a highest named joint of 30 admits any n from 31.
    if (skeleton.joint_count) return *skeleton.joint_count == n;
    return std::all_of(skeleton.names.begin(), skeleton.names.end(),
                       [n](const auto& entry) { return entry.second < n; });
}

const std::string* joint_name_of(const SkeletonDef* skeleton, uint32_t joint) {
    if (!skeleton) return nullptr;
    // A linear scan; the pointer returned points into the skeleton.
    for (const auto& [name, number] : skeleton->names)
        if (number == joint) return &name;
    return nullptr;
}

std::string joint_display_name(const DescribedBody& body, uint32_t joint) {
    const std::string* name = joint_name_of(body.skeleton, joint);
    return name ? *name : format_number(joint);
}

std::optional<uint32_t> mirror_partner(const DescribedBody& body, uint32_t joint) {
    const MobyBody& moby = *body.body;
    // The host's entry decides whenever it names a mirror: a joint it maps to itself gets none,
    // and the skeleton's pairs are not consulted.
    if (joint < moby.joint_count && moby.mirror[joint] != kNoMirror) {
        uint32_t partner = moby.mirror[joint];
        return partner == joint ? std::nullopt : std::optional<uint32_t>(partner);
    }
    if (!body.skeleton) return std::nullopt;
    // The first pair that contains the joint decides.
    for (const auto& [a, b] : body.skeleton->mirror_pairs) {
        if (a != joint && b != joint) continue;
        uint32_t partner = a == joint ? b : a;
        return partner == joint ? std::nullopt : std::optional<uint32_t>(partner);
    }
    return std::nullopt;
}

uint32_t resolve_joint(const PoseCall& call, const DescribedBody& body, int index) {
    lua_State* L = call.L;
    int type = lua_type(L, index);
    if (type == LUA_TNUMBER || type == LUA_TINTEGER) {
        double value = type == LUA_TINTEGER ? integer_as_double(L, index) : lua_tonumber(L, index);
        // The negated test also rejects NaN, as well as infinities, negatives and fractions such
        // as 2.5.
        if (!(std::isfinite(value) && value >= 0 && value == std::trunc(value)))
            pose_error(call, "a joint number is a whole number from 0, got " + format_number(value));
        uint32_t n = body.joint_count();
        // The range is checked only when the joint count is known; with a count of 0 any whole
        // number passes.
        if (n != 0 && value >= n)
            pose_error(call, "joint " + format_number(value) + " does not exist (" + body_joints(n) + ")");
        // Values too large for uint32_t clamp: 5e9 becomes 4294967295.
        return value >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(value);
    }
    if (type == LUA_TSTRING) {
        GivenName name = given_name(L, index, body);
        // A name is looked up only when it was read as text; otherwise it goes straight to the
        // hint.
        if (body.skeleton && name.text)
            if (auto found = body.skeleton->names.find(*name.text); found != body.skeleton->names.end())
                return found->second;
        joint_name_hint(call, body, name.shown(), "joint", true, false);
    }
    // Reached for any type other than number or string.
    pose_error(call, std::string("a joint is a name or a number, not a ") + script_type_name(L, index));
}

JointSet resolve_joint_or_chain(const PoseCall& call, const DescribedBody& body, int index) {
    // Any non-string goes through resolve_joint and becomes a set of one joint.
    if (lua_type(call.L, index) != LUA_TSTRING) return JointSet{nullptr, resolve_joint(call, body, index)};
    GivenName name = given_name(call.L, index, body);
    if (body.skeleton && name.text) {
        // Chains are looked up first, so a name that is both a chain and a joint resolves to the
        // chain.
        if (auto chain = body.skeleton->chains.find(*name.text); chain != body.skeleton->chains.end())
            return JointSet{&chain->second, 0};
        if (auto joint = body.skeleton->names.find(*name.text); joint != body.skeleton->names.end())
            return JointSet{nullptr, joint->second};
    }
    joint_name_hint(call, body, name.shown(), "joint or chain", true, true);
}

void register_pose_name_functions(lua_State* L) {
    set_pose_function(L, "pose.names", names_function);
    set_pose_function(L, "pose.chain", chain_function);
    set_pose_function(L, "pose.partner", partner_function);
}

} // namespace vesk
