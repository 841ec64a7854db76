// Field views: every view of vesk.fields is an empty read-only table sharing
// one locked metatable. Its __index and __newindex find the view's node in
// the field tree through a table that maps each view to its node number and
// each node number (from 1) back to its view; the tree itself lives in a
// userdata the two closures hold. So a binding with deeply dotted names
// costs one small table per group and no native recursion, and the dotted
// prefix of a message is put together only when a message needs it.
#include "vesk/structs_api.hpp"

#include "fields.hpp"
#include "numbers.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"
#include "text.hpp"

#include <lua.h>
#include <lualib.h>

#include <climits>
#include <cmath>
#include <new>

namespace vesk {

namespace {

const Runtime& runtime_of(lua_State* L) {
    return *script_state_of(L).runtime;
}

// Table size hints from counts the binding or the host chose.
int size_hint(size_t count) {
    return count < 1024 ? static_cast<int>(count) : 1024;
}

// The port answers a one-byte read here when it offers memory access at all.
bool memory_probe(const Host& host) {
    uint8_t byte = 0;
    return host.read_memory(0x1000, &byte, 1);
}

// ---- read, write ----

std::string_view type_argument(lua_State* L) {
    size_t length = 0;
    const char* type = luaL_checklstring(L, 1, &length);
    return std::string_view(type, length);
}

MemoryAccess checked_access(lua_State* L, const char* function, std::string_view type, double address) {
    auto access = memory_access_args(function, type, address, runtime_of(L).identity.memory_size);
    if (!access) raise_script_error(L, access.error());
    return *access;
}

int read_function(lua_State* L) {
    std::string_view type = type_argument(L);
    double address = luaL_checknumber(L, 2);
    MemoryAccess access = checked_access(L, "vesk.read", type, address);
    uint8_t bytes[4] = {};
    if (!runtime_of(L).host->read_memory(access.address, bytes,
                                         memory_kind_width(static_cast<uint8_t>(access.kind))))
        raise_script_error(L, "vesk.read: memory access is not supported on this port");
    lua_pushnumber(L, decode_field_value(access.kind, bytes));
    return 1;
}

int write_function(lua_State* L) {
    std::string_view type = type_argument(L);
    double address = luaL_checknumber(L, 2);
    double value = luaL_checknumber(L, 3);
    MemoryAccess access = checked_access(L, "vesk.write", type, address);
    std::vector<uint8_t> bytes = encode_memory_value(static_cast<uint8_t>(access.kind), value);
    if (!runtime_of(L).host->write_memory(access.address, bytes.data(), static_cast<uint32_t>(bytes.size())))
        raise_script_error(L, "vesk.write: memory access is not supported on this port");
    return 0;
}

// ---- pvars ----

int pvars_function(lua_State* L) {
    double moby = luaL_checknumber(L, 1);
    if (!(moby >= 0) || std::isinf(moby)) raise_script_error(L, "vesk.pvars: the moby is an address");
    auto id = moby >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(moby);
    auto answer = runtime_of(L).host->pvars(id);
    if (!answer) raise_script_error(L, answer.error());
    if (!*answer) {
        lua_pushnil(L);
        return 1;
    }
    const auto& pairs = **answer;
    lua_createtable(L, 0, size_hint(pairs.size()));
    for (const auto& [name, value] : pairs) {
        lua_pushlstring(L, name.data(), name.size());
        lua_pushnumber(L, value);
        lua_rawset(L, -3);
    }
    return 1;
}

// ---- struct, struct_set ----

// nil (or nothing) gives none.
std::optional<double> struct_address_arg(lua_State* L, int index, const char* function) {
    if (lua_isnil(L, index)) return std::nullopt;
    auto number = number_value(L, index);
    if (!number)
        raise_script_error(L, std::string("vesk.") + function + ": the address is a " +
                                  script_type_name(L, index) + ", not a number");
    if (!is_whole_non_negative(*number))
        raise_script_error(L, std::string("vesk.") + function + ": the address must be a whole number");
    return *number;
}

// The bytes are read as text only when they are short enough to name one.
const StructDef& checked_struct(lua_State* L, const char* function, std::string_view bytes) {
    const Binding& binding = runtime_of(L).binding;
    auto name = name_to_match(bytes, binding.longest.structure);
    auto def = find_struct_arg(binding, function, name ? std::string_view(*name) : bytes);
    if (!def) raise_script_error(L, def.error());
    return **def;
}

// The field of the struct named by the bytes, read as text only when they
// are short enough to name one.
const FieldDef& checked_struct_field(lua_State* L, const StructDef& def, std::string_view bytes) {
    size_t longest = 0;
    for (const auto& field : def.fields) longest = std::max(longest, field.name.size());
    auto name = name_to_match(bytes, longest);
    if (name)
        for (const auto& field : def.fields)
            if (field.name == *name) return field;
    std::vector<std::string_view> names;
    for (const auto& field : def.fields) names.push_back(field.name);
    raise_script_error(L, "vesk.struct_set: struct " + clipped_text(def.name) + " has no field " +
                              clipped_text(bytes) + "; its fields are " + join_texts(names, ", "));
}

int struct_function(lua_State* L) {
    lua_settop(L, 2); // a missing address is nil
    std::string_view name = text_argument_bytes(L, 1);
    const Runtime& runtime = runtime_of(L);
    const StructDef& def = checked_struct(L, "struct", name);
    auto address = struct_address_arg(L, 2, "struct");
    if (!address) {
        lua_pushnil(L);
        return 1;
    }
    const Host& host = *runtime.host;
    if (!memory_probe(host))
        raise_script_error(L, "vesk.struct: memory access is not supported on this port");
    StructLayout layout = struct_layout_for_disc(def, runtime.identity.disc);
    if (*address == 0 || *address + layout.size > static_cast<double>(runtime.identity.memory_size)) {
        lua_pushnil(L);
        return 1;
    }
    // One byte more than the size, so that a structure without fields on
    // this disc still hands the port a real buffer for its zero bytes.
    std::vector<uint8_t> bytes(layout.size + 1);
    if (!host.read_memory(static_cast<uint32_t>(*address), bytes.data(), layout.size)) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, size_hint(layout.fields.size()));
    for (const auto& [field, offset] : layout.fields) {
        lua_pushlstring(L, field->name.data(), field->name.size());
        lua_pushnumber(L, decode_field_value(field->kind, bytes.data() + offset));
        lua_rawset(L, -3);
    }
    lua_setreadonly(L, -1, true);
    return 1;
}

int struct_set_function(lua_State* L) {
    lua_settop(L, 4); // a missing address or value is nil
    std::string_view name = text_argument_bytes(L, 1);
    std::string_view field_name = text_argument_bytes(L, 3);
    const Runtime& runtime = runtime_of(L);
    const StructDef& def = checked_struct(L, "struct_set", name);
    const FieldDef* field = &checked_struct_field(L, def, field_name);
    std::string label = def.name + "." + field->name;
    auto offset = field_offset_for_disc(*field, runtime.identity.disc);
    if (!offset)
        raise_script_error(L, "vesk.struct_set: field " + label + " does not exist on this disc (" +
                                  runtime.identity.disc + ")");
    if (field->readonly) raise_script_error(L, "vesk.struct_set: " + label + " is read-only");
    auto number = number_value(L, 4);
    if (!number)
        raise_script_error(L, std::string("vesk.struct_set: the value is a ") + script_type_name(L, 4) +
                                  ", not a number");
    auto bytes = struct_set_encode(label, field->kind, *number);
    if (!bytes) raise_script_error(L, bytes.error());
    auto address = struct_address_arg(L, 2, "struct_set");
    // The 32-bit limit, not the memory size: the port decides what lies above.
    double end = address ? *address + *offset + static_cast<double>(bytes->size()) : 0;
    if (!address || *address == 0 || end > 4294967295.0) {
        lua_pushboolean(L, false);
        return 1;
    }
    const Host& host = *runtime.host;
    if (!memory_probe(host))
        raise_script_error(L, "vesk.struct_set: memory access is not supported on this port");
    auto target = static_cast<uint32_t>(*address) + *offset;
    lua_pushboolean(L, host.write_memory(target, bytes->data(), static_cast<uint32_t>(bytes->size())));
    return 1;
}

// ---- field views ----

constexpr int kViewsUpvalue = 1; // view -> node number; node number + 1 -> view
constexpr int kTreeUpvalue = 2;

void destroy_field_tree(lua_State*, void* tree) {
    static_cast<FieldTree*>(tree)->~FieldTree();
}

// The node behind the view at index 1; none for any other value.
std::optional<size_t> view_node(lua_State* L) {
    lua_pushvalue(L, 1);
    lua_rawget(L, lua_upvalueindex(kViewsUpvalue));
    std::optional<size_t> node;
    if (lua_type(L, -1) == LUA_TNUMBER) node = static_cast<size_t>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return node;
}

const FieldTree& view_tree(lua_State* L) {
    return *static_cast<const FieldTree*>(lua_touserdata(L, lua_upvalueindex(kTreeUpvalue)));
}

// The key as text. A valid UTF-8 string is used in place; `storage` holds
// any other text, invalid sequences replaced. A key longer than every field
// name is no member's: it stays as given, neither copied nor read.
std::string_view view_key(lua_State* L, std::string& storage) {
    size_t length = 0;
    const char* text =
        lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : luaL_tolstring(L, 2, &length);
    std::string_view key(text, length);
    if (key.size() > runtime_of(L).binding.longest.field || is_valid_utf8(key)) return key;
    storage = lossy_utf8(key);
    return storage;
}

void push_view(lua_State* L, size_t node) {
    lua_pushnumber(L, static_cast<double>(node) + 1);
    lua_rawget(L, lua_upvalueindex(kViewsUpvalue));
}

int field_view_index(lua_State* L) {
    auto node = view_node(L);
    if (!node) return 0;
    std::string storage;
    std::string_view key = view_key(L, storage);
    const auto& members = view_tree(L).nodes[*node].members;
    auto found = members.find(key);
    if (found == members.end()) {
        lua_pushnil(L);
        return 1;
    }
    if (found->second.group) {
        push_view(L, found->second.index);
        return 1;
    }
    auto value = field_get(runtime_of(L), found->second.index);
    if (!value) raise_script_error(L, value.error());
    if (*value)
        lua_pushnumber(L, **value);
    else
        lua_pushnil(L);
    return 1;
}

int field_view_newindex(lua_State* L) {
    auto node = view_node(L);
    if (!node) return 0;
    std::string storage;
    std::string_view key = view_key(L, storage);
    const FieldTree& tree = view_tree(L);
    const auto& members = tree.nodes[*node].members;
    auto found = members.find(key);
    if (found == members.end())
        raise_script_error(L, "no field named " + field_view_prefix(tree, *node) + clipped_text(key));
    if (found->second.group)
        raise_script_error(L, field_view_prefix(tree, *node) + std::string(key) + " is a group of fields");
    std::optional<double> number;
    if (lua_type(L, 3) == LUA_TBOOLEAN)
        number = lua_toboolean(L, 3) ? 1.0 : 0.0;
    else
        number = number_value(L, 3);
    Status written = field_set(runtime_of(L), found->second.index, number, script_type_name(L, 3));
    if (!written) raise_script_error(L, written.error());
    return 0;
}

} // namespace

void push_fields_table(lua_State* L) {
    FieldTree tree = build_field_tree(runtime_of(L).binding.fields);
    size_t count = tree.nodes.size();
    int base = lua_gettop(L);
    const int tree_slot = base + 1, views = base + 2, meta = base + 3;
    void* memory = lua_newuserdatadtor(L, sizeof(FieldTree), destroy_field_tree);
    new (memory) FieldTree(std::move(tree));
    lua_createtable(L, size_hint(count), size_hint(count));
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, views);
    lua_pushvalue(L, tree_slot);
    lua_pushcclosure(L, field_view_index, "fields", 2);
    lua_setfield(L, meta, "__index");
    lua_pushvalue(L, views);
    lua_pushvalue(L, tree_slot);
    lua_pushcclosure(L, field_view_newindex, "fields", 2);
    lua_setfield(L, meta, "__newindex");
    lua_pushliteral(L, "locked");
    lua_setfield(L, meta, "__metatable");
    lua_setreadonly(L, meta, true);
    for (size_t node = count; node-- > 0;) {
        lua_createtable(L, 0, 0);
        lua_pushvalue(L, meta);
        lua_setmetatable(L, -2);
        lua_setreadonly(L, -1, true);
        lua_pushnumber(L, static_cast<double>(node) + 1);
        lua_pushvalue(L, -2);
        lua_rawset(L, views);
        lua_pushnumber(L, static_cast<double>(node));
        lua_rawset(L, views);
    }
    lua_pushnumber(L, 1);
    lua_rawget(L, views);
    lua_replace(L, tree_slot);
    lua_settop(L, tree_slot);
}

void register_memory_functions(lua_State* L) {
    set_script_function(L, "read", read_function);
    set_script_function(L, "write", write_function);
}

void register_pvars(lua_State* L) {
    set_script_function(L, "pvars", pvars_function);
}

void register_struct(lua_State* L) {
    set_script_function(L, "struct", struct_function);
}

void register_struct_set(lua_State* L) {
    set_script_function(L, "struct_set", struct_set_function);
}

} // namespace vesk
