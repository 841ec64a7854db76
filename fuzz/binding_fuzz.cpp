// Binding texts as a port hands them to vesk_create: read whole or refused
// with one message; a binding that is read answers lookups by any name, and
// its field names group into a tree whose every node follows its parent.
#include "binding.hpp"
#include "fields.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vesk::Expected<vesk::Binding> binding = vesk::read_binding(text);
    if (!binding) {
        if (binding.error().empty()) __builtin_trap();
        return 0;
    }
    for (const char* name : {"qel1.player.update", "Hero_Update", "update", ""})
        (void)vesk::find_hook_point(*binding, name);
    vesk::FieldTree tree = vesk::build_field_tree(binding->fields);
    for (size_t node = 1; node < tree.nodes.size(); ++node) {
        if (tree.nodes[node].parent >= node) __builtin_trap();
        (void)vesk::field_view_prefix(tree, node);
    }
    for (const std::string& disc : binding->discs) {
        for (const vesk::StructDef& def : binding->structs) (void)vesk::struct_layout_for_disc(def, disc);
        for (const vesk::GameField& field : binding->fields)
            (void)vesk::resolve_field_address(*binding, field, disc,
                                              [](const std::string& base) -> std::optional<uint32_t> {
                                                  if (base.empty()) return std::nullopt;
                                                  return 0x100000u;
                                              });
    }
    return 0;
}
