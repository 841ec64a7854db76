#include "vesk/pose_names.hpp"

#include "shared.hpp"
#include "text.hpp"
#include "vesk/pose_args.hpp"
#include "vesk/script_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk {

namespace {

// ---- the distance between an unknown name and the known ones ----

// Patterns of up to 64 scalars fit one machine word of Myers' bit-vector
// algorithm, which takes each scalar of the text in a few word operations:
// a name of any length costs time linear in it.
constexpr size_t kWordBits = 64;

class PatternMasks {
  public:
    explicit PatternMasks(std::u32string_view pattern) {
        for (size_t i = 0; i < pattern.size(); ++i) {
            uint64_t bit = uint64_t{1} << i;
            char32_t c = pattern[i];
            if (c < ascii_.size()) {
                ascii_[c] |= bit;
                continue;
            }
            auto it = std::lower_bound(others_.begin(), others_.end(), c,
                                       [](const auto& entry, char32_t key) { return entry.first < key; });
            if (it != others_.end() && it->first == c)
                it->second |= bit;
            else
                others_.insert(it, {c, bit});
        }
    }
    uint64_t operator[](char32_t c) const {
        if (c < ascii_.size()) return ascii_[c];
        auto it = std::lower_bound(others_.begin(), others_.end(), c,
                                   [](const auto& entry, char32_t key) { return entry.first < key; });
        return it != others_.end() && it->first == c ? it->second : 0;
    }

  private:
    std::array<uint64_t, 128> ascii_{};
    std::vector<std::pair<char32_t, uint64_t>> others_; // sorted by scalar
};

// Edit distance of a pattern of 1 to 64 scalars and a text of any length.
size_t word_distance(std::u32string_view pattern, std::u32string_view text) {
    PatternMasks masks(pattern);
    uint64_t vertical_plus = ~uint64_t{0}, vertical_minus = 0;
    uint64_t last = uint64_t{1} << (pattern.size() - 1);
    size_t score = pattern.size();
    for (char32_t c : text) {
        uint64_t eq = masks[c];
        uint64_t xv = eq | vertical_minus;
        uint64_t xh = (((eq & vertical_plus) + vertical_plus) ^ vertical_plus) | eq;
        uint64_t horizontal_plus = vertical_minus | ~(xh | vertical_plus);
        uint64_t horizontal_minus = vertical_plus & xh;
        if (horizontal_plus & last)
            ++score;
        else if (horizontal_minus & last)
            --score;
        // The top row counts insertions: every column adds one there.
        horizontal_plus = (horizontal_plus << 1) | 1;
        horizontal_minus <<= 1;
        vertical_plus = horizontal_minus | ~(xv | horizontal_plus);
        vertical_minus = horizontal_plus & xv;
    }
    return score;
}

// Row by row, for patterns too long for one word; gives up once a whole
// row lies past the limit.
size_t row_distance(std::u32string_view shorter, std::u32string_view longer, size_t limit) {
    std::vector<size_t> row(longer.size() + 1);
    for (size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= shorter.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        size_t best = i;
        for (size_t j = 1; j <= longer.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (shorter[i - 1] != longer[j - 1] ? 1 : 0)});
            diagonal = above;
            best = std::min(best, row[j]);
        }
        if (best > limit) return limit + 1;
    }
    return row.back();
}

// The edit distance when it is at most `limit`, else limit + 1. Two texts
// whose lengths differ by more than the limit are that far apart at least.
size_t bounded_distance(std::u32string_view a, std::u32string_view b, size_t limit) {
    std::u32string_view shorter = a.size() <= b.size() ? a : b;
    std::u32string_view longer = a.size() <= b.size() ? b : a;
    if (longer.size() - shorter.size() > limit) return limit + 1;
    size_t distance = shorter.empty()           ? longer.size()
                      : shorter.size() <= kWordBits ? word_distance(shorter, longer)
                                                    : row_distance(shorter, longer, limit);
    return std::min(distance, limit + 1);
}

struct Suggestion {
    size_t score;
    const std::string* name;
};

// Up to three known names close to the text: by edit distance after
// lowering ASCII capitals and reading spaces and hyphens as underscores,
// or, for three bytes or more, by containing the text.
std::vector<const std::string*> suggest_names(const DescribedBody& body, const std::string& text, bool joints,
                                              bool chains) {
    std::string query = text;
    for (char& c : query) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ' || c == '-') c = '_';
    }
    size_t limit = std::max<size_t>(2, query.size() / 3);
    std::u32string query_scalars = utf8_scalars(query);
    std::vector<Suggestion> found;
    auto consider = [&](const std::string& name) {
        size_t distance = bounded_distance(query_scalars, utf8_scalars(name), limit);
        if (distance <= limit)
            found.push_back({distance, &name});
        else if (query.size() >= 3 && name.size() >= query.size() && name.find(query) != std::string::npos)
            found.push_back({limit, &name});
    };
    if (joints)
        for (const auto& entry : body.skeleton->names) consider(entry.first);
    if (chains)
        for (const auto& entry : body.skeleton->chains) consider(entry.first);
    std::sort(found.begin(), found.end(), [](const Suggestion& a, const Suggestion& b) {
        return a.score != b.score ? a.score < b.score : *a.name < *b.name;
    });
    std::vector<const std::string*> names;
    for (const auto& suggestion : found) {
        if (!names.empty() && *names.back() == *suggestion.name) continue;
        names.push_back(suggestion.name);
        if (names.size() == 3) break;
    }
    return names;
}

// ---- messages ----

std::string body_joints(uint32_t n) {
    return "this body has joints 0 to " + format_number(static_cast<double>(n) - 1);
}

[[noreturn]] void joint_name_hint(const PoseCall& call, const DescribedBody& body, const std::string& text,
                                  const char* kind, bool joints, bool chains) {
    uint32_t n = body.joint_count();
    if (!body.skeleton) {
        std::string advice =
            n != 0 ? "give the joint number (" + body_joints(n) + ")" : "this port's binding has no joint names";
        pose_error(call, "no joint names are known for this body; " + advice);
    }
    if (joints && !chains) {
        auto chain = body.skeleton->chains.find(text);
        if (chain != body.skeleton->chains.end()) {
            const std::string* first = joint_name_of(body.skeleton, chain->second.front());
            std::string example = first ? " (for example '" + *first + "')" : "";
            pose_error(call, "'" + text + "' is a chain of joints, not one joint; name one joint of it" + example +
                                 " or use a helper that takes chains (mirror, hold, clear, snapshot)");
        }
    }
    std::vector<const std::string*> names = suggest_names(body, text, joints, chains);
    std::string suggestion;
    if (names.empty()) {
        suggestion = "pose.names(moby) lists the joints, pose.chain(moby, name) a chain";
    } else {
        std::vector<std::string> wrapped;
        for (const std::string* name : names) wrapped.push_back("'" + *name + "'");
        suggestion = "did you mean " + join_texts(wrapped, " or ") + "?";
    }
    pose_error(call, std::string("unknown ") + kind + " '" + text + "' (" + suggestion + ")");
}

std::string string_arg(lua_State* L, int index) {
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    return lossy_utf8(std::string_view(bytes, length));
}

JointSet resolve_chain(const PoseCall& call, const DescribedBody& body, const std::string& name) {
    if (body.skeleton)
        if (auto chain = body.skeleton->chains.find(name); chain != body.skeleton->chains.end())
            return JointSet{&chain->second, 0};
    joint_name_hint(call, body, name, "chain", false, true);
}

// ---- vesk.pose.names, .chain, .partner ----

// Every pose function of this file opens the same way.
DescribedBody described_first_arg(const PoseCall& call) {
    check_pose_support(call);
    uint32_t moby = moby_arg(call, 1);
    return describe_moby(call, moby);
}

int names_function(lua_State* L) {
    PoseCall call = make_pose_call(L);
    DescribedBody body = described_first_arg(call);
    bool listed = body.joint_count() != 0 && body.skeleton;
    lua_createtable(L, 0, listed ? static_cast<int>(std::min<size_t>(body.skeleton->names.size(), 1 << 20)) : 0);
    if (!listed) return 1;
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
    if (lua_type(L, 2) != LUA_TSTRING)
        pose_error(call, std::string("the chain is a name, not a ") + script_type_name(L, 2));
    JointSet chain = resolve_chain(call, body, string_arg(L, 2));
    std::span<const uint32_t> joints = chain.joints();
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
    if (skeleton.joint_count) return *skeleton.joint_count == n;
    return std::all_of(skeleton.names.begin(), skeleton.names.end(),
                       [n](const auto& entry) { return entry.second < n; });
}

const std::string* joint_name_of(const SkeletonDef* skeleton, uint32_t joint) {
    if (!skeleton) return nullptr;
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
    if (joint < moby.joint_count && moby.mirror[joint] != kNoMirror) {
        uint32_t partner = moby.mirror[joint];
        return partner == joint ? std::nullopt : std::optional<uint32_t>(partner);
    }
    if (!body.skeleton) return std::nullopt;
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
        double value = type == LUA_TINTEGER ? static_cast<double>(lua_tointeger64(L, index, nullptr))
                                            : lua_tonumber(L, index);
        if (!(std::isfinite(value) && value >= 0 && value == std::trunc(value)))
            pose_error(call, "a joint number is a whole number from 0, got " + format_number(value));
        uint32_t n = body.joint_count();
        if (n != 0 && value >= n)
            pose_error(call, "joint " + format_number(value) + " does not exist (" + body_joints(n) + ")");
        return value >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(value);
    }
    if (type == LUA_TSTRING) {
        std::string name = string_arg(L, index);
        if (body.skeleton)
            if (auto found = body.skeleton->names.find(name); found != body.skeleton->names.end())
                return found->second;
        joint_name_hint(call, body, name, "joint", true, false);
    }
    pose_error(call, std::string("a joint is a name or a number, not a ") + script_type_name(L, index));
}

JointSet resolve_joint_or_chain(const PoseCall& call, const DescribedBody& body, int index) {
    if (lua_type(call.L, index) != LUA_TSTRING) return JointSet{nullptr, resolve_joint(call, body, index)};
    std::string name = string_arg(call.L, index);
    if (body.skeleton) {
        if (auto chain = body.skeleton->chains.find(name); chain != body.skeleton->chains.end())
            return JointSet{&chain->second, 0};
        if (auto joint = body.skeleton->names.find(name); joint != body.skeleton->names.end())
            return JointSet{nullptr, joint->second};
    }
    joint_name_hint(call, body, name, "joint or chain", true, true);
}

void register_pose_name_functions(lua_State* L) {
    set_pose_function(L, "pose.names", names_function);
    set_pose_function(L, "pose.chain", chain_function);
    set_pose_function(L, "pose.partner", partner_function);
}

} // namespace vesk
