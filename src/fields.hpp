// Typed game memory for scripts, through the binding: decoding values,
// the address rule of vesk.read and vesk.write, the struct lookups and the
// range rule of vesk.struct_set, game fields read and written by name, and
// the tree of dotted field names behind vesk.fields.
//
// Contract: every byte goes through the host's memory callbacks; nothing
// here touches game memory itself. A failure is the exact message the script
// function raises. memory_access_args allocates nothing when it succeeds:
// vesk.read runs on the game's hot path.
#pragma once

#include "binding.hpp"
#include "expected.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct Runtime;

// The kind's little-endian bytes (its width of them) as a script number.
double decode_field_value(MemoryKind kind, const uint8_t* bytes);

struct MemoryAccess {
    MemoryKind kind = MemoryKind::u8;
    uint32_t address = 0;
};
// The type name and the address of vesk.read or vesk.write (`function`),
// checked against the port's memory size.
Expected<MemoryAccess> memory_access_args(std::string_view function, std::string_view type, double address,
                                          uint32_t memory_size);

// `function` is "struct" or "struct_set".
Expected<const StructDef*> find_struct_arg(const Binding& binding, std::string_view function,
                                           std::string_view name);
// The bytes vesk.struct_set writes for the number, or why it does not fit;
// `label` is "Struct.field".
Expected<std::vector<uint8_t>> struct_set_encode(const std::string& label, MemoryKind kind, double number);

// A game field's value; none when the port does not offer it on this disc.
Expected<std::optional<double>> field_get(const Runtime& runtime, size_t field);
// Writes a game field: `number` is the script value as a number (booleans
// as 1 or 0), none for any other kind, whose type name is `type_name`.
Status field_set(const Runtime& runtime, size_t field, std::optional<double> number,
                 std::string_view type_name);

// The game fields grouped at every "." of their names. Node 0 is the root,
// and every node comes after its parent, so a walk from the last node to
// the first meets children before parents.
struct FieldTree {
    struct Member {
        bool group = false;
        size_t index = 0; // a node, or the field's position in the binding
    };
    struct Node {
        size_t parent = 0;
        std::string segment; // the name under which the parent holds it
        std::map<std::string, Member, std::less<>> members;
    };
    std::vector<Node> nodes;
};
// The first claim of a name wins: a field named like an earlier group, or a
// group under an earlier field's name, is not reachable.
FieldTree build_field_tree(const std::vector<GameField>& fields);
// The segments above the node, each followed by "."; empty for the root.
std::string field_view_prefix(const FieldTree& tree, size_t node);

} // namespace vesk
