/*
 * Reads the port's binding JSON text into a Binding and provides the parsers and lookups the rest
 * of the runtime uses on it. read_binding parses the document, requires a "game" text, then reads
 * hooks, bases, fields and functions. A bad hook, field or function refuses the whole binding with
 * one message, while structs and skeletons only add warnings for skipped entries and the moby
 * layout is silently absent when incomplete. After reading, it indexes hook ids, names and aliases
 * to array positions and measures the longest names. Addresses accept JSON integers or decimal or
 * 0x-prefixed hex text within 32 bits, and field locations resolve per disc, either directly or
 * from a named base plus an offset.
 */
#include "binding.hpp"

#include "numbers.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>

namespace vesk {

namespace {

// Each position equals the NativeType value of its name, so parse_value_type returns the index as
// the enum; the order must stay in step with the enum.
constexpr std::array<std::string_view, 11> kNativeTypeNames = {"void", "i8",  "u8",  "i16", "u16", "i32",
                                                               "u32",  "i64", "u64", "f32", "f64"};
// Index i names MemoryKind i, and memory_kind_width relies on the first four kinds being 1, 1, 2
// and 2 bytes wide.
constexpr std::array<std::string_view, 7> kMemoryKindNames = {"u8", "i8", "u16", "i16", "u32", "i32", "f32"};

// A null or non-array value gives an empty list, and non-string elements are skipped without
// complaint.
std::vector<std::string> texts_of_array(const Json* value) {
    std::vector<std::string> out;
    if (value && value->is_array())
        for (const auto& element : *value)
            if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

// Maps disc text to symbol from the "symbols" object; non-string symbols are dropped and a missing
// or non-object member gives an empty map.
std::map<std::string, std::string> symbols_of(const Json& object) {
    std::map<std::string, std::string> out;
    const Json* symbols = json_member(object, "symbols");
    if (symbols && symbols->is_object())
        for (const auto& [disc, symbol] : symbols->items())
            if (symbol.is_string()) out.emplace(disc, symbol.get<std::string>());
    return out;
}

std::string about_of(const Json& object) {
    const std::string* about = json_text(object, "about");
    return about ? *about : std::string();
}

// Only a JSON true counts: a missing member, false, or a non-boolean value such as 1 all give
// false.
bool readonly_of(const Json& object) {
    const Json* readonly = json_member(object, "readonly");
    return readonly && readonly->is_boolean() && readonly->get<bool>();
}

// Accepts one optional leading plus, then digits of the base only; a sign alone, an empty text, a
// minus or any other character gives none.
std::optional<uint32_t> parse_u32_digits(std::string_view digits, int base) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Accumulating in 64 bits and checking after each digit catches overflow before it can
        // wrap: "4294967296" reaches 0x100000000 on its last digit and is refused.
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// `position` becomes the hook's index, so hooks[index] is always the hook itself and the name
// index can point back into the vector.
Expected<HookPoint> read_hook(const Json& element, size_t position) {
    const std::string* id = json_text(element, "id");
    if (!id) return fail("binding: hook " + std::to_string(position) + " has no id");
    HookPoint hook;
    hook.id = *id;
    const std::string* name = json_text(element, "name");
    // A hook with no name is found by its id under both keys of the name index.
    hook.name = name ? *name : hook.id;
    const std::string* signature_text = json_text(element, "signature");
    if (!signature_text) return fail("binding: hook " + hook.id + " has no signature");
    auto signature = parse_signature(*signature_text);
    if (!signature)
        return fail("binding: hook " + hook.id + ": bad signature " + quote_text(*signature_text));
    hook.signature_text = *signature_text;
    hook.signature = std::move(*signature);
    hook.params = texts_of_array(json_member(element, "params"));
    // Params are optional, but when given must name each argument: a "void(i32,u32)" hook listing
    // three params is refused, while an empty list is accepted for any count.
    if (!hook.params.empty() && hook.params.size() != hook.signature.args.size())
        return fail("binding: hook " + hook.id + ": " + std::to_string(hook.params.size()) + " params for " +
                    std::to_string(hook.signature.args.size()) + " arguments");
    hook.symbols = symbols_of(element);
    hook.aliases = texts_of_array(json_member(element, "aliases"));
    hook.about = about_of(element);
    hook.index = position;
    return hook;
}

// The type must be one of the memory kind names. A field with "base" needs an "offset" and becomes
// a BasedLocation; without one, "address" must be an object of disc to address, and a single bad
// address refuses the field.
Expected<GameField> read_game_field(const Json& element) {
    const std::string* name = json_text(element, "name");
    if (!name) return fail("binding: a field has no name");
    GameField field;
    field.name = *name;
    const std::string* type = json_text(element, "type");
    uint8_t kind = type ? parse_memory_kind(*type) : kNotAKind;
    if (kind == kNotAKind) return fail("binding: field " + field.name + ": bad type");
    field.kind = static_cast<MemoryKind>(kind);
    if (const std::string* base = json_text(element, "base")) {
        const Json* offset_value = json_member(element, "offset");
        auto offset = offset_value ? parse_u32_address(*offset_value) : std::nullopt;
        if (!offset) return fail("binding: field " + field.name + ": no offset");
        field.location = BasedLocation{*base, *offset};
    } else {
        const Json* address = json_member(element, "address");
        if (!address || !address->is_object()) return fail("binding: field " + field.name + ": no address");
        DiscMap per_disc;
        for (const auto& [disc, value] : address->items()) {
            auto parsed = parse_u32_address(value);
            if (!parsed) return fail("binding: field " + field.name + ": no address");
            per_disc.emplace(disc, *parsed);
        }
        field.location = std::move(per_disc);
    }
    field.readonly = readonly_of(element);
    field.about = about_of(element);
    return field;
}

// Needs a name and a parseable signature; unlike a hook it gets no params, aliases or index.
Expected<FunctionDef> read_function(const Json& element) {
    const std::string* name = json_text(element, "name");
    if (!name) return fail("binding: a function has no name");
    FunctionDef function;
    function.name = *name;
    const std::string* signature_text = json_text(element, "signature");
    if (!signature_text) return fail("binding: function " + function.name + " has no signature");
    auto signature = parse_signature(*signature_text);
    if (!signature)
        return fail("binding: function " + function.name + ": bad signature " + quote_text(*signature_text));
    function.signature_text = *signature_text;
    function.signature = std::move(*signature);
    function.symbols = symbols_of(element);
    function.about = about_of(element);
    return function;
}

// Lenient by design of the code: a non-object section gives no bases, a non-object base gets an
// empty disc map, and unparseable addresses are dropped rather than refused. A base with an empty
// map still exists by name, so lookups find it but no disc in it.
std::map<std::string, DiscMap> read_bases(const Json* value) {
    std::map<std::string, DiscMap> bases;
    if (!value || !value->is_object()) return bases;
    for (const auto& [name, per_disc] : value->items()) {
        DiscMap addresses;
        if (per_disc.is_object())
            for (const auto& [disc, address] : per_disc.items())
                if (auto parsed = parse_u32_address(address)) addresses.emplace(disc, *parsed);
        bases.emplace(name, std::move(addresses));
    }
    return bases;
}

void build_hook_name_index(Binding& binding) {
    // The first hook point to claim a text keeps it; later claims are ignored.
    for (const auto& hook : binding.hooks) {
        // When a hook's name equals its id the second emplace finds the key already present and
        // changes nothing.
        binding.hook_name_index.emplace(hook.id, hook.index);
        binding.hook_name_index.emplace(hook.name, hook.index);
        for (const auto& alias : hook.aliases) binding.hook_name_index.emplace(alias, hook.index);
    }
}

// The longest of the names, in bytes; `name` gives an entry's name.
template <class Entries, class Name>
size_t longest_name(const Entries& entries, Name name) {
    size_t longest = 0;
    for (const auto& entry : entries) longest = std::max(longest, std::string_view(name(entry)).size());
    return longest;
}

// The hook length is taken over the index keys rather than the hooks, so every id, name and alias
// counts, each text once.
NameLengths measure_names(const Binding& binding) {
    auto key = [](const auto& entry) -> const std::string& { return entry.first; };
    auto named = [](const auto& entry) -> const std::string& { return entry.name; };
    NameLengths longest;
    longest.hook = longest_name(binding.hook_name_index, key);
    longest.field = longest_name(binding.fields, named);
    longest.function = longest_name(binding.functions, named);
    longest.structure = longest_name(binding.structs, named);
    for (const auto& skeleton : binding.skeletons)
        longest.joint = std::max(longest.joint, longest_name(skeleton.names, key));
    return longest;
}

// The largest offset at which a field of the kind still ends within 0x10000 bytes: a u16 at 0xFFFE
// covers its last two bytes, 0xFFFE and 0xFFFF.
uint32_t struct_offset_limit(MemoryKind kind) {
    switch (kind) {
    case MemoryKind::u8:
    case MemoryKind::i8: return 0xFFFF;
    case MemoryKind::u16:
    case MemoryKind::i16: return 0xFFFE;
    // u32, i32 and f32 are each four bytes wide.
    default: return 0xFFFC;
    }
}

// A per-disc offset passes only if every disc's offset is in range; an empty per-disc map passes.
bool offsets_within(const FieldDef& field) {
    uint32_t limit = struct_offset_limit(field.kind);
    if (auto fixed = std::get_if<uint32_t>(&field.offset)) return *fixed <= limit;
    for (const auto& [disc, offset] : std::get<DiscMap>(field.offset))
        if (offset > limit) return false;
    return true;
}

} // namespace

// The order matters: hooks must be read before build_hook_name_index fills the index, and the name
// lengths are measured last, once hooks, fields, functions, structs and skeletons are all in
// place.
Expected<Binding> read_binding(std::string_view text) {
    auto document = parse_json_document(text);
    if (!document) return fail("binding: " + document.error());
    const Json& root = *document;
    const std::string* game = json_text(root, "game");
    if (!game) return fail("binding: no game");

    Binding binding;
    binding.game = *game;
    binding.discs = texts_of_array(json_member(root, "discs"));

    // A missing or non-array section leaves its list empty rather than refusing the binding; the
    // same holds for fields and functions.
    if (const Json* hooks = json_member(root, "hooks"); hooks && hooks->is_array()) {
        for (size_t i = 0; i < hooks->size(); ++i) {
            auto hook = read_hook((*hooks)[i], i);
            if (!hook) return fail(hook.error());
            binding.hooks.push_back(std::move(*hook));
        }
    }
    binding.bases = read_bases(json_member(root, "bases"));
    if (const Json* fields = json_member(root, "fields"); fields && fields->is_array()) {
        for (const auto& element : *fields) {
            auto field = read_game_field(element);
            if (!field) return fail(field.error());
            binding.fields.push_back(std::move(*field));
        }
    }
    if (const Json* functions = json_member(root, "functions"); functions && functions->is_array()) {
        for (const auto& element : *functions) {
            auto function = read_function(element);
            if (!function) return fail(function.error());
            binding.functions.push_back(std::move(*function));
        }
    }
    // Structs and skeletons report faults only through their warning lists, so they never refuse
    // the binding.
    parse_binding_structs(json_member(root, "structs"), binding.structs, binding.struct_warnings);
    read_skeletons(json_member(root, "skeletons"), binding.skeletons, binding.skeleton_warnings);
    build_hook_name_index(binding);
    binding.moby_layout = read_moby_layout(json_member(root, "mobys"));
    binding.longest = measure_names(binding);
    return binding;
}

// Surrounding white space is ignored, so " i32 " matches; otherwise the match is exact and
// case-sensitive.
uint8_t parse_value_type(std::string_view text) {
    text = trim_white_space(text);
    for (size_t i = 0; i < kNativeTypeNames.size(); ++i)
        if (kNativeTypeNames[i] == text) return static_cast<uint8_t>(i);
    return kNotAType;
}

namespace {

// A name of at most three bytes and its length in one word: vesk.read
// parses its type on every call, and word compares beat string compares.
constexpr uint32_t short_name_word(std::string_view text) {
    // The length sits in the top byte so texts that differ only by trailing zero bytes still
    // differ: "u8" becomes 0x02003875, its bytes in the low positions and 2 on top.
    uint32_t word = static_cast<uint32_t>(text.size()) << 24;
    for (size_t i = 0; i < text.size(); ++i)
        word |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
    return word;
}

// Built at compile time from kMemoryKindNames, so word i stands for MemoryKind i.
constexpr std::array<uint32_t, 7> kMemoryKindWords = [] {
    std::array<uint32_t, 7> words{};
    for (size_t i = 0; i < words.size(); ++i) words[i] = short_name_word(kMemoryKindNames[i]);
    return words;
}();

} // namespace

uint8_t parse_memory_kind(std::string_view text) {
    // The word holds at most three bytes, so longer texts are refused before building it; nothing
    // is trimmed here, so " u8" is refused.
    if (text.size() > 3) return kNotAKind;
    uint32_t word = short_name_word(text);
    for (size_t i = 0; i < kMemoryKindWords.size(); ++i)
        if (kMemoryKindWords[i] == word) return static_cast<uint8_t>(i);
    return kNotAKind;
}

// at throws std::out_of_range for a value outside the seven kinds rather than reading past the
// array.
std::string_view memory_kind_name(MemoryKind kind) {
    return kMemoryKindNames.at(static_cast<size_t>(kind));
}

// Accepts "ret(arg, ...)" with the types trimmed one by one, so "u32(i8, f32)" gives ret u32 and
// args i8 and f32. "i32( )" has no arguments; void may be the return but never an argument, and an
// empty part as in "void(i32,)" fails.
std::optional<Signature> parse_signature(std::string_view text) {
    text = trim_white_space(text);
    auto open = text.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    if (text.empty() || text.back() != ')' || text.size() - 1 <= open) return std::nullopt;
    uint8_t ret = parse_value_type(text.substr(0, open));
    if (ret == kNotAType) return std::nullopt;
    Signature signature;
    signature.ret = static_cast<NativeType>(ret);
    // The list runs from just after the first '(' to just before the final ')', so any further
    // parenthesis lands in argument text and fails to parse.
    std::string_view list = text.substr(open + 1, text.size() - open - 2);
    if (trim_white_space(list).empty()) return signature;
    while (true) {
        auto comma = list.find(',');
        uint8_t arg = parse_value_type(list.substr(0, comma));
        if (arg == kNotAType || arg == static_cast<uint8_t>(NativeType::void_)) return std::nullopt;
        signature.args.push_back(static_cast<NativeType>(arg));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return signature;
}

// JSON integers from 0 to 0xFFFFFFFF and strings are accepted; floats, negatives, booleans and
// other values give none. Trimmed text with a "0x" or "0X" prefix is hex, so "0x8010" gives 0x8010
// and "0x" alone gives none for lack of digits; other text is decimal.
std::optional<uint32_t> parse_u32_address(const Json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<uint64_t>();
        return n <= 0xFFFFFFFFu ? std::optional<uint32_t>(static_cast<uint32_t>(n)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        auto n = value.get<int64_t>();
        return n >= 0 && n <= 0xFFFFFFFF ? std::optional<uint32_t>(static_cast<uint32_t>(n)) : std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    std::string_view text = trim_white_space(value.get_ref<const std::string&>());
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parse_u32_digits(text.substr(2), 16);
    return parse_u32_digits(text, 10);
}

const HookPoint* find_hook_point(const Binding& binding, std::string_view name) {
    // The index is keyed by std::string with the default hash, so the view is copied into a string
    // for the lookup; the pointer returned points into binding.hooks.
    auto it = binding.hook_name_index.find(std::string(name));
    return it == binding.hook_name_index.end() ? nullptr : &binding.hooks[it->second];
}

// A per-disc field gives its address for the disc or none. A based field asks resolve_base first,
// when one is given, and falls back to the binding's bases only when it answers none.
std::optional<uint32_t> resolve_field_address(const Binding& binding, const GameField& field,
                                              const std::string& disc, const BaseResolver& resolve_base) {
    if (auto per_disc = std::get_if<DiscMap>(&field.location)) {
        auto it = per_disc->find(disc);
        if (it == per_disc->end()) return std::nullopt;
        return it->second;
    }
    const auto& based = std::get<BasedLocation>(field.location);
    std::optional<uint32_t> base = resolve_base ? resolve_base(based.base) : std::nullopt;
    if (!base) {
        auto bases = binding.bases.find(based.base);
        if (bases == binding.bases.end()) return std::nullopt;
        auto address = bases->second.find(disc);
        if (address == bases->second.end()) return std::nullopt;
        base = address->second;
    }
    // Summed in 64 bits so base 0xFFFFFFF0 with offset 0x20 gives none instead of wrapping to
    // 0x10.
    uint64_t sum = static_cast<uint64_t>(*base) + based.offset;
    if (sum > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uint32_t>(sum);
}

std::optional<uint32_t> field_offset_for_disc(const FieldDef& field, const std::string& disc) {
    // A fixed offset applies to any disc, listed or not.
    if (auto fixed = std::get_if<uint32_t>(&field.offset)) return *fixed;
    const auto& per_disc = std::get<DiscMap>(field.offset);
    auto it = per_disc.find(disc);
    if (it == per_disc.end()) return std::nullopt;
    return it->second;
}

// Fields with no offset for the disc are left out. The size is the furthest end among the included
// fields with no alignment added: a u8 at 2 and a u16 at 8 give size 10. The field pointers refer
// into def.fields.
StructLayout struct_layout_for_disc(const StructDef& def, const std::string& disc) {
    StructLayout layout;
    for (const auto& field : def.fields) {
        auto offset = field_offset_for_disc(field, disc);
        if (!offset) continue;
        layout.fields.emplace_back(&field, *offset);
        uint32_t end = *offset + memory_kind_width(static_cast<uint8_t>(field.kind));
        if (end > layout.size) layout.size = end;
    }
    return layout;
}

// Builds little-endian bytes for a memory kind. f32 rounds to float and splits its bits lowest
// byte first.
std::vector<uint8_t> encode_memory_value(uint8_t kind, double number) {
    if (kind == static_cast<uint8_t>(MemoryKind::f32)) {
        float f = round_to_f32(number);
        uint32_t bits;
        static_assert(sizeof bits == sizeof f);
        __builtin_memcpy(&bits, &f, sizeof bits);
        return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                static_cast<uint8_t>(bits >> 24)};
    }
    // Integer kinds saturate to i64 and keep the low bytes of their width, so 300 as u8 gives 0x2C
    // and -1 as u16 gives FF FF; a kind past i32 that is not f32 gets one byte.
    uint32_t width = kind <= static_cast<uint8_t>(MemoryKind::i32) ? memory_kind_width(kind) : 1;
    auto value = static_cast<uint64_t>(saturate_to_i64(number));
    std::vector<uint8_t> bytes(width);
    for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// A fault inside one struct skips only that struct, with a warning naming it; a missing section is
// silent and a non-object section gives one warning.
void parse_binding_structs(const Json* value, std::vector<StructDef>& structs,
                           std::vector<std::string>& warnings) {
    if (!value) return;
    if (!value->is_object()) {
        warnings.push_back("binding: \"structs\" is not an object; the section is ignored");
        return;
    }
    for (const auto& [name, object] : value->items()) {
        StructDef def;
        def.name = name;
        std::optional<std::string> reason;
        const Json* fields = json_member(object, "fields");
        if (!fields || !fields->is_array()) {
            reason = "no fields list";
        } else {
            for (const auto& element : *fields) {
                auto field = parse_binding_field(element);
                if (!field) {
                    reason = field.error();
                    break;
                }
                def.fields.push_back(std::move(*field));
            }
        }
        // Ranges are checked only after every field parsed, so the warning reports the first parse
        // fault if there is one, otherwise the first field out of range.
        if (!reason) {
            for (const auto& field : def.fields) {
                if (!offsets_within(field)) {
                    reason = "field " + field.name + ": offset past 0x10000 bytes";
                    break;
                }
            }
        }
        if (reason) {
            warnings.push_back("binding: struct " + name + " skipped: " + *reason);
            continue;
        }
        def.about = about_of(object);
        structs.push_back(std::move(def));
    }
}

// The name must be present and non-empty. The offset is either one value for every disc or an
// object per disc, where one bad entry fails the field with that disc in the message.
Expected<FieldDef> parse_binding_field(const Json& value) {
    const std::string* name = json_text(value, "name");
    if (!name || name->empty()) return fail("a field has no name");
    FieldDef field;
    field.name = *name;
    const std::string* type = json_text(value, "type");
    uint8_t kind = type ? parse_memory_kind(*type) : kNotAKind;
    if (kind == kNotAKind) return fail("field " + field.name + ": bad type");
    field.kind = static_cast<MemoryKind>(kind);
    const Json* offset = json_member(value, "offset");
    if (!offset) return fail("field " + field.name + ": no offset");
    if (offset->is_object()) {
        DiscMap per_disc;
        for (const auto& [disc, member] : offset->items()) {
            auto parsed = parse_u32_address(member);
            if (!parsed) return fail("field " + field.name + ": bad " + disc + " offset");
            per_disc.emplace(disc, *parsed);
        }
        field.offset = std::move(per_disc);
    } else {
        auto parsed = parse_u32_address(*offset);
        if (!parsed) return fail("field " + field.name + ": bad offset");
        field.offset = *parsed;
    }
    field.about = about_of(value);
    field.readonly = readonly_of(value);
    return field;
}

// Each of the seven keys must be present and parse as an address, or the whole layout is none,
// with no warning.
std::optional<MobyLayout> read_moby_layout(const Json* value) {
    if (!value || !value->is_object()) return std::nullopt;
    auto read = [&](const char* key) -> std::optional<uint32_t> {
        const Json* member = json_member(*value, key);
        return member ? parse_u32_address(*member) : std::nullopt;
    };
    MobyLayout layout;
    // Each key is paired with the member it fills, so the loop writes straight into layout and
    // stops at the first missing key.
    std::pair<const char*, uint32_t*> keys[] = {
        {"flags", &layout.flags},
        {"registered_flag", &layout.registered_flag},
        {"has_component_flag", &layout.has_component_flag},
        {"class_ptr", &layout.class_ptr},
        {"class_type", &layout.class_type},
        {"enemy_type", &layout.enemy_type},
        {"pvar", &layout.pvar},
    };
    for (auto [key, slot] : keys) {
        auto parsed = read(key);
        if (!parsed) return std::nullopt;
        *slot = *parsed;
    }
    // An enemy_type above 0x7FFFFFFF also makes the layout none.
    if (layout.enemy_type > 0x7FFFFFFF) return std::nullopt;
    return layout;
}

} // namespace vesk
