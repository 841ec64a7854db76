// The port's binding: its description of the running game, read once when a
// loader is created and never changed afterwards.
//
// Contract: read_binding either returns a whole Binding or the one message
// that refuses it. Faults in structures and skeletons only leave that entry
// out (with a warning that the loader logs); the moby layout is all or
// nothing and silent. Hook point indices are positions in the binding's
// "hooks" array and are what the C interface and the host's hook callbacks use.
#pragma once

#include "expected.hpp"
#include "json_doc.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vesk {

enum class NativeType : uint8_t { void_ = 0, i8, u8, i16, u16, i32, u32, i64, u64, f32, f64 };
inline constexpr uint8_t kNotAType = 255;

enum class MemoryKind : uint8_t { u8 = 0, i8, u16, i16, u32, i32, f32 };
inline constexpr uint8_t kNotAKind = 255;

struct Signature {
    std::vector<NativeType> args;
    NativeType ret = NativeType::void_;
    bool operator==(const Signature&) const = default;
};

using DiscMap = std::map<std::string, uint32_t>; // disc text -> address or offset

struct HookPoint {
    std::string id;
    std::string name;
    std::vector<std::string> aliases;
    std::string signature_text;
    Signature signature;
    std::vector<std::string> params;
    std::string about;
    size_t index = 0;
    std::map<std::string, std::string> symbols; // disc -> symbol
};

struct BasedLocation {
    std::string base;
    uint32_t offset = 0;
};

struct GameField {
    std::string name;
    std::string about;
    std::variant<BasedLocation, DiscMap> location; // from a named base, or per disc
    bool readonly = false;
    MemoryKind kind = MemoryKind::u8;
};

struct FunctionDef {
    std::string name;
    std::string signature_text;
    Signature signature;
    std::string about;
    std::map<std::string, std::string> symbols;
};

struct FieldDef {
    std::string name;
    std::string about;
    std::variant<uint32_t, DiscMap> offset; // fixed on every disc, or per disc
    bool readonly = false;
    MemoryKind kind = MemoryKind::u8;
};

struct StructDef {
    std::string name;
    std::string about;
    std::vector<FieldDef> fields;
};

struct SkeletonDef {
    std::string name;
    std::optional<uint32_t> joint_count;
    std::map<std::string, uint32_t> names;
    std::map<std::string, std::vector<uint32_t>> chains;
    std::vector<std::pair<uint32_t, uint32_t>> mirror_pairs;
    std::vector<uint32_t> readable;
    size_t longest_name = 0; // in bytes, of its joints and chains

    uint32_t joint_limit() const { return joint_count.value_or(512); }
};

struct MobyLayout {
    uint32_t flags = 0;
    uint32_t registered_flag = 0;
    uint32_t has_component_flag = 0;
    uint32_t class_ptr = 0;
    uint32_t class_type = 0;
    uint32_t enemy_type = 0;
    uint32_t pvar = 0;
};

// The longest name of each kind that a binding holds, in bytes: a script's
// name that is longer matches none of them (name_to_match).
struct NameLengths {
    size_t hook = 0; // ids, names and aliases
    size_t field = 0;
    size_t function = 0;
    size_t structure = 0;
    size_t joint = 0; // joint names of every skeleton
};

struct Binding {
    std::string game;
    std::vector<std::string> discs;
    std::vector<HookPoint> hooks;
    std::vector<GameField> fields;
    std::vector<FunctionDef> functions;
    std::vector<StructDef> structs;
    std::vector<std::string> struct_warnings;
    std::vector<SkeletonDef> skeletons;
    std::vector<std::string> skeleton_warnings;
    std::optional<MobyLayout> moby_layout;
    std::unordered_map<std::string, size_t> hook_name_index;
    std::map<std::string, DiscMap> bases;
    NameLengths longest;
};

Expected<Binding> read_binding(std::string_view text);

std::optional<Signature> parse_signature(std::string_view text);
uint8_t parse_value_type(std::string_view text);
uint8_t parse_memory_kind(std::string_view text);
std::string_view memory_kind_name(MemoryKind kind);
inline uint32_t memory_kind_width(uint8_t kind) {
    constexpr uint32_t narrow[4] = {1, 1, 2, 2};
    return kind < 4 ? narrow[kind] : 4;
}
std::optional<uint32_t> parse_u32_address(const Json& value);

const HookPoint* find_hook_point(const Binding& binding, std::string_view name);

using BaseResolver = std::function<std::optional<uint32_t>(const std::string&)>;
std::optional<uint32_t> resolve_field_address(const Binding& binding, const GameField& field,
                                              const std::string& disc, const BaseResolver& resolve_base);
std::optional<uint32_t> field_offset_for_disc(const FieldDef& field, const std::string& disc);

struct StructLayout {
    std::vector<std::pair<const FieldDef*, uint32_t>> fields;
    uint32_t size = 0;
};
StructLayout struct_layout_for_disc(const StructDef& def, const std::string& disc);

std::vector<uint8_t> encode_memory_value(uint8_t kind, double number);

// Internal steps of read_binding, exposed for the skeleton reader and tests.
void parse_binding_structs(const Json* value, std::vector<StructDef>& structs,
                           std::vector<std::string>& warnings);
Expected<FieldDef> parse_binding_field(const Json& value);
std::optional<MobyLayout> read_moby_layout(const Json* value);
void read_skeletons(const Json* value, std::vector<SkeletonDef>& skeletons,
                    std::vector<std::string>& warnings);

} // namespace vesk
