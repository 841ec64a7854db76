/*
 * Converts between script numbers and the bytes of typed game memory, checks the arguments of raw
 * memory access and of struct writes, and reads or writes the binding's named fields. A named
 * field gets its address from the binding, the disc and the host's base resolver. Its bytes then
 * go through the host's read and write callbacks. A field the host lacks, or whose address does
 * not resolve, reads as no value but fails on write. The field tree is built once from the
 * binding's field list, in order, and field_view_prefix rebuilds a node's dotted prefix by
 * following parent links back to the root.
 */
#include "fields.hpp"

#include "f32_fit.hpp"
#include "modctx.hpp"
#include "numbers.hpp"
#include "shared.hpp"
#include "text.hpp"

#include <bit>
#include <cmath>
#include <utility>

namespace vesk {

// Signed kinds reinterpret the unsigned pattern: the i16 bytes FF FF give half() 65535, and the
// int16_t cast turns that into -1. f32 reads the same 32 bits as a float, and every result fits a
// double exactly.
double decode_field_value(MemoryKind kind, const uint8_t* bytes) {
    auto half = [bytes] { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); };
    auto word = [bytes] {
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
               uint32_t(bytes[3]) << 24;
    };
    switch (kind) {
    case MemoryKind::u8: return bytes[0];
    case MemoryKind::i8: return static_cast<int8_t>(bytes[0]);
    case MemoryKind::u16: return half();
    case MemoryKind::i16: return static_cast<int16_t>(half());
    case MemoryKind::u32: return word();
    case MemoryKind::i32: return static_cast<int32_t>(word());
    case MemoryKind::f32: return std::bit_cast<float>(word());
    }
    return 0;
}

Expected<MemoryAccess> memory_access_args(std::string_view function, std::string_view type, double address,
                                          uint32_t memory_size) {
    uint8_t kind = parse_memory_kind(type);
    if (kind == kNotAKind)
        return fail(std::string(function) + ": unknown type " + quote_text(type) +
                    "; use u8 i8 u16 i16 u32 i32 f32");
    if (!is_whole_non_negative(address))
        return fail(std::string(function) + ": the address must be a whole number");
    // In doubles: an address near 2^32 must not wrap around to a small one.
    if (address + memory_kind_width(kind) > static_cast<double>(memory_size))
        return fail(std::string(function) + ": address " + format_number(address) +
                    " is outside game memory (below " + format_number(memory_size) + ")");
    // Reaching here means address plus width is at most memory_size, so the cast is exact. With
    // memory_size 1024, a u32 at 1020 passes, since 1024 is not over 1024, while one at 1021
    // fails.
    return MemoryAccess{static_cast<MemoryKind>(kind), static_cast<uint32_t>(address)};
}

// Searches in binding order, so of two structs with the same name the first one is returned.
Expected<const StructDef*> find_struct_arg(const Binding& binding, std::string_view function,
                                           std::string_view name) {
    for (const auto& def : binding.structs)
        if (def.name == name) return &def;
    std::string known = "this binding has none";
    if (!binding.structs.empty()) {
        std::vector<std::string_view> names;
        for (const auto& def : binding.structs) names.push_back(def.name);
        known = "the structs are " + join_texts(names, ", ");
    }
    return fail("vesk." + std::string(function) + ": unknown struct " + quote_text(name) + "; " + known);
}

namespace {

struct KindRange {
    double low;
    double high;
};

KindRange integer_range(MemoryKind kind) {
    switch (kind) {
    case MemoryKind::u8: return {0, 255};
    case MemoryKind::i8: return {-128, 127};
    case MemoryKind::u16: return {0, 65535};
    case MemoryKind::i16: return {-32768, 32767};
    case MemoryKind::u32: return {0, 4294967295.0};
    default: return {-2147483648.0, 2147483647.0};
    }
}

} // namespace

Expected<std::vector<uint8_t>> struct_set_encode(const std::string& label, MemoryKind kind, double number) {
    if (!std::isfinite(number))
        return fail("vesk.struct_set: " + label + " must be a finite number, got " + format_number(number));
    if (kind == MemoryKind::f32) {
        if (!fit_f32(number)) return fail(f32_misfit("vesk.struct_set", number, label));
        return encode_memory_value(static_cast<uint8_t>(kind), number);
    }
    // Integers truncate toward zero before the range check: 255.9 writes 255 into a u8, and -0.7
    // becomes -0, which is not below 0, so it writes 0. 256 fails, and the message quotes the
    // number as given.
    double whole = std::trunc(number);
    KindRange range = integer_range(kind);
    if (whole < range.low || whole > range.high)
        return fail("vesk.struct_set: " + format_number(number) + " does not fit " + label + " (" +
                    std::string(memory_kind_name(kind)) + ", " + format_number(range.low) + " to " +
                    format_number(range.high) + ")");
    return encode_memory_value(static_cast<uint8_t>(kind), whole);
}

namespace {

// Named bases are looked up through host_base_resolver. An empty result passes straight to the
// callers, which treat it as an unavailable field.
std::optional<uint32_t> field_address(const Runtime& runtime, const GameField& field) {
    auto resolve = [&runtime](const std::string& base) { return host_base_resolver(runtime, base); };
    return resolve_field_address(runtime.binding, field, runtime.identity.disc, resolve);
}

} // namespace

// `index` must be a valid position in binding.fields and is not checked. A missing field or an
// unresolved address is a normal empty result; only a failed host read is a failure.
Expected<std::optional<double>> field_get(const Runtime& runtime, size_t index) {
    const GameField& field = runtime.binding.fields[index];
    const Host& host = *runtime.host;
    if (!host.has_field(field.name)) return std::optional<double>();
    auto address = field_address(runtime, field);
    if (!address) return std::optional<double>();
    uint8_t bytes[4] = {};
    if (!host.read_memory(*address, bytes, memory_kind_width(static_cast<uint8_t>(field.kind))))
        return fail("cannot read field " + field.name);
    return std::optional<double>(decode_field_value(field.kind, bytes));
}

// The checks run in a fixed order: read-only, then availability, then the value's type. So a
// read-only field reports that even when it is given a non-number.
Status field_set(const Runtime& runtime, size_t index, std::optional<double> number,
                 std::string_view type_name) {
    const GameField& field = runtime.binding.fields[index];
    const Host& host = *runtime.host;
    if (field.readonly) return fail("field " + field.name + " is read-only");
    std::optional<uint32_t> address;
    if (host.has_field(field.name)) address = field_address(runtime, field);
    if (!address) return fail("field " + field.name + " is not available on this port or disc");
    if (!number) return fail("field " + field.name + " takes a number, not a " + std::string(type_name));
    std::vector<uint8_t> bytes = encode_memory_value(static_cast<uint8_t>(field.kind), *number);
    if (!host.write_memory(*address, bytes.data(), static_cast<uint32_t>(bytes.size())))
        return fail("cannot write field " + field.name);
    return ok_status();
}

namespace {

// Walks the name's segments in a loop: a binding may hold names of any
// depth, and the game's thread has only the stack the game gave it.
void insert_field_path(FieldTree& tree, std::string_view name, size_t field) {
    size_t node = 0;
    while (true) {
        size_t dot = name.find('.');
        std::string_view segment = name.substr(0, dot);
        auto& members = tree.nodes[node].members;
        auto found = members.find(segment);
        // The last segment becomes a leaf only while its name is free in this node. For fields
        // "pos.x", "pos.y" and then "pos", the third finds the group "pos" and adds nothing.
        if (dot == std::string_view::npos) {
            if (found == members.end())
                members.emplace(std::string(segment), FieldTree::Member{false, field});
            return;
        }
        if (found != members.end()) {
            // An earlier field owns this segment, so the rest of the path has no node to go into
            // and the field is dropped.
            if (!found->second.group) return;
            node = found->second.index;
        } else {
            // The child's index is the list's size before the push, so it equals the new node's
            // position and every node lands after its parent.
            size_t child = tree.nodes.size();
            members.emplace(std::string(segment), FieldTree::Member{true, child});
            // `members` dangles from here on: the node list may move.
            tree.nodes.push_back(FieldTree::Node{node, std::string(segment), {}});
            node = child;
        }
        name.remove_prefix(dot + 1);
    }
}

} // namespace

// The root goes in first so that node 0 exists before any insert. Fields go in binding order, so
// earlier ones win conflicts.
FieldTree build_field_tree(const std::vector<GameField>& fields) {
    FieldTree tree;
    tree.nodes.emplace_back();
    for (size_t i = 0; i < fields.size(); ++i) insert_field_path(tree, fields[i].name, i);
    return tree;
}

// Collects segments from the node up to the root, then appends them in reverse, so a node reached
// as player then pos yields "player.pos.". The loop ends because every parent's index is smaller
// than its child's.
std::string field_view_prefix(const FieldTree& tree, size_t node) {
    std::vector<const std::string*> segments;
    size_t length = 0;
    for (size_t at = node; at != 0; at = tree.nodes[at].parent) {
        segments.push_back(&tree.nodes[at].segment);
        length += tree.nodes[at].segment.size() + 1;
    }
    std::string prefix;
    prefix.reserve(length);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        prefix += **it;
        prefix += '.';
    }
    return prefix;
}

} // namespace vesk
