/*
 * Tests for read_binding, which turns JSON text into a Binding (game, discs, hook points, fields
 * and bases, structs, skeletons, an optional moby layout) or refuses it with one message. The
 * tests cover exact refusal messages, the lenient dropping of wrong-typed entries, and the warning
 * lists that skip bad structs and skeletons without refusing the binding. They also cover the
 * helpers that work on a binding that was read: signature and type parsing, address parsing, field
 * addresses through a BaseResolver, per-disc struct layouts and memory value encoding. must_read
 * and refusal wrap read_binding for the two expected outcomes.
 */
#include "binding.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk {
namespace {

// Reads a document the test expects to be accepted; on refusal it records a non-fatal failure
// carrying the message and returns a default Binding, so the test goes on and fails on its own
// checks instead of dereferencing an error.
Binding must_read(const std::string& text) {
    auto binding = read_binding(text);
    if (!binding) ADD_FAILURE() << binding.error();
    return binding ? std::move(*binding) : Binding{};
}

// Gives the refusal message, or the marker "(accepted)" when the document reads, so one EXPECT_EQ
// against an expected message covers both outcomes.
std::string refusal(const std::string& text) {
    auto binding = read_binding(text);
    return binding ? std::string("(accepted)") : binding.error();
}

// Each document must be refused with exactly its message. A whole document that is not an object,
// or whose "game" is not a text, gets "no game". A hook that is not an object counts as having no
// id, and messages name a hook by its list index until it has an id. An address map whose only
// entry is negative counts as having no address.
TEST(Binding, Refusals) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"json([1, 2])json", "binding: no game"},
        {R"json(42)json", "binding: no game"},
        {R"json({"game": 1})json", "binding: no game"},
        {R"json({"game": "g", "hooks": [3]})json", "binding: hook 0 has no id"},
        {R"json({"game": "g", "hooks": [{"id": "a", "signature": "void()"}, {"name": "b"}]})json",
         "binding: hook 1 has no id"},
        {R"json({"game": "g", "hooks": [{"id": "a"}]})json", "binding: hook a has no signature"},
        {R"json({"game": "g", "hooks": [{"id": "a", "signature": "I32(u8)"}]})json",
         R"json(binding: hook a: bad signature "I32(u8)")json"},
        {R"json({"game": "g", "hooks": [{"id": "a", "signature": "i32(\"x\")"}]})json",
         R"json(binding: hook a: bad signature "i32(\"x\")")json"},
        {R"json({"game": "g", "hooks": [{"id": "a", "signature": "void(u8,u8)", "params": ["x"]}]})json",
         "binding: hook a: 1 params for 2 arguments"},
        {R"json({"game": "g", "fields": [{"type": "u8"}]})json", "binding: a field has no name"},
        {R"json({"game": "g", "fields": [7]})json", "binding: a field has no name"},
        {R"json({"game": "g", "fields": [{"name": "hp", "type": "u64"}]})json",
         "binding: field hp: bad type"},
        {R"json({"game": "g", "fields": [{"name": "hp", "type": "u8", "base": "b"}]})json",
         "binding: field hp: no offset"},
        {R"json({"game": "g", "fields": [{"name": "hp", "type": "u8"}]})json",
         "binding: field hp: no address"},
        {R"json({"game": "g", "fields": [{"name": "hp", "type": "u8", "address": {"ntsc": -1}}]})json",
         "binding: field hp: no address"},
        {R"json({"game": "g", "functions": [{"signature": "void()"}]})json",
         "binding: a function has no name"},
        {R"json({"game": "g", "functions": [{"name": "f"}]})json", "binding: function f has no signature"},
        {R"json({"game": "g", "functions": [{"name": "f", "signature": "void(void)"}]})json",
         R"json(binding: function f: bad signature "void(void)")json"},
    };
    // Streaming the text names the failing document in the report.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

TEST(Binding, ByteOrderMarksAndDefaults) {
    // All three UTF-8 byte order marks in a row are passed over. An empty game text is accepted,
    // and a "hooks" value that is not a list yields no hooks rather than a refusal.
    Binding b = must_read("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"
                          R"json({"game": "", "hooks": {"not": "a list"}})json");
    EXPECT_EQ(b.game, "");
    EXPECT_TRUE(b.hooks.empty());
    // With no moby layout section, the optional stays empty.
    EXPECT_FALSE(b.moby_layout);
}

TEST(Binding, HookPoints) {
    // Wrong-typed entries inside lists and maps are dropped silently: the 3 in discs, the 5 in
    // params, the 1 in aliases and the 2 under the pal symbol. Hook b has an empty params list for
    // two arguments and is still accepted, unlike the one-for-two case among the refusals.
    Binding b = must_read(R"json({"game": "g", "discs": ["ntsc", 3, "pal"], "hooks": [
        {"id": "a", "signature": " i32 ( u8 , f32 ) ", "params": ["x", 5, "y"], "aliases": ["A", 1],
         "symbols": {"ntsc": "FUN_1", "pal": 2}, "about": "first"},
        {"id": "b", "name": "B", "signature": "void(u8,u8)", "params": []},
        {"id": "A", "name": "a", "signature": "void()"}
    ]})json");
    EXPECT_EQ(b.discs, (std::vector<std::string>{"ntsc", "pal"}));
    ASSERT_EQ(b.hooks.size(), 3u);
    const HookPoint& a = b.hooks[0];
    EXPECT_EQ(a.name, "a");
    // The spaces in the text do not reach the parsed Signature: " i32 ( u8 , f32 ) " gives
    // arguments {u8, f32} and return type i32.
    EXPECT_EQ(a.signature, (Signature{{NativeType::u8, NativeType::f32}, NativeType::i32}));
    // The original text, spaces and all, is kept for display.
    EXPECT_EQ(a.signature_text, " i32 ( u8 , f32 ) ");
    EXPECT_EQ(a.params, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(a.aliases, (std::vector<std::string>{"A"}));
    EXPECT_EQ(a.symbols, (std::map<std::string, std::string>{{"ntsc", "FUN_1"}}));
    // index is the hook's place in the list.
    EXPECT_EQ(b.hooks[2].index, 2u);
    // The first claim on a text wins: hook 0's alias shadows hook 2's id.
    EXPECT_EQ(find_hook_point(b, "A"), &b.hooks[0]);
    // Lookup also matches a hook's name: "B" is hook 1's name and "b" is its id.
    EXPECT_EQ(find_hook_point(b, "B"), &b.hooks[1]);
    EXPECT_EQ(find_hook_point(b, "b"), &b.hooks[1]);
    // A text that no hook claims gives nullptr.
    EXPECT_EQ(find_hook_point(b, "c"), nullptr);
}

// The grammar is one lower-case return type, then a parenthesised, comma-separated argument list
// that may be empty or blank, with spaces allowed around tokens. Refused: a trailing comma, void
// as an argument, missing or extra parentheses, nested parentheses, upper-case types, two return
// types, no return type, empty text and no list.
TEST(Binding, Signatures) {
    struct Case {
        const char* text;
        bool ok;
        size_t args;
    };
    const Case cases[] = {
        {"void()", true, 0},
        {"void( )", true, 0},
        {"i32 ( u8 , f32 )", true, 2},
        {"u8(u8,u8,u8,u8,u8,u8)", true, 6},
        {"i32(i32,)", false, 0},
        {"void(void)", false, 0},
        {"i32(i32", false, 0},
        {"I32(u8)", false, 0},
        {"i32 i32(u8)", false, 0},
        {"void(", false, 0},
        {"void(u8))", false, 0},
        {"void((u8))", false, 0},
        {"(u8)", false, 0},
        {"", false, 0},
        {"void", false, 0},
    };
    // The argument count is checked only for accepted signatures, so the 0 in refused cases is
    // never read.
    for (const auto& c : cases) {
        auto signature = parse_signature(c.text);
        EXPECT_EQ(signature.has_value(), c.ok) << c.text;
        if (signature) {
            EXPECT_EQ(signature->args.size(), c.args) << c.text;
        }
    }
    // parse_value_type trims whitespace, even U+3000, and returns the type as a byte.
    // parse_memory_kind does not trim, so " u8" gives kNotAKind.
    EXPECT_EQ(parse_value_type("\u3000f64 "), static_cast<uint8_t>(NativeType::f64));
    EXPECT_EQ(parse_memory_kind(" u8"), kNotAKind);
    EXPECT_EQ(parse_memory_kind("f32"), static_cast<uint8_t>(MemoryKind::f32));
}

// parse_u32_address accepts a JSON integer from 0 to 2^32 - 1, or a text holding a decimal or
// 0x/0X hex number with at most one plus sign and surrounding whitespace. In " 0x+1F\t" the sign
// follows the prefix and the value is 0x1F = 31. Refused: negatives, fractions, anything from
// 4294967296 up, a prefix or sign with no digits, a doubled sign, non-hex digits, booleans and
// null.
TEST(Binding, AddressValues) {
    struct Case {
        const char* json;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {"0", 0u},
        {"4294967295", 4294967295u},
        {R"json("0X1f")json", 0x1Fu},
        {R"json(" 0x+1F\t")json", 0x1Fu},
        {R"json("+12")json", 12u},
        {R"json("4096")json", 4096u},
        {R"json("0xFFFFFFFF")json", 0xFFFFFFFFu},
        {"-1", std::nullopt},
        {"1.0", std::nullopt},
        {"4294967296", std::nullopt},
        {R"json("0x100000000")json", std::nullopt},
        {R"json("-5")json", std::nullopt},
        {R"json("0x")json", std::nullopt},
        {R"json("")json", std::nullopt},
        {R"json("+")json", std::nullopt},
        {R"json("++1")json", std::nullopt},
        {R"json("0x1g")json", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_u32_address(Json::parse(c.json)), c.value) << c.json;
}

TEST(Binding, FieldsAndBases) {
    // Bad entries in a base's disc map are dropped: "oops" is no address, so heap has no pal
    // entry, and "odd" is not an object, so its map is empty. A text "base" plus an offset gives a
    // BasedLocation. A non-text "base" falls back to the address map. A "readonly" that is not
    // true counts as false.
    Binding b = must_read(R"json({"game": "g",
        "bases": {"heap": {"ntsc": "0x1000", "pal": "oops"}, "odd": 5},
        "fields": [
            {"name": "hp", "type": "u16", "base": "heap", "offset": 16, "address": {"ntsc": 1}, "readonly": true},
            {"name": "lives", "type": "i8", "base": 3, "address": {"ntsc": "0x20"}, "readonly": "yes"},
            {"name": "top", "type": "u32", "base": "heap", "offset": "0xFFFFFFFF"},
            {"name": "none", "type": "f32", "address": {}}
        ]})json");
    ASSERT_EQ(b.fields.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<BasedLocation>(b.fields[0].location));
    EXPECT_TRUE(b.fields[0].readonly);
    EXPECT_TRUE(std::holds_alternative<DiscMap>(b.fields[1].location)); // "base" not a text
    EXPECT_FALSE(b.fields[1].readonly);
    EXPECT_TRUE(b.bases.at("odd").empty());
    EXPECT_FALSE(b.bases.at("heap").count("pal"));

    // A BaseResolver is the port's own answer for a base name; nullopt means it has none.
    BaseResolver port_knows_none = [](const std::string&) { return std::nullopt; };
    BaseResolver port_knows_heap = [](const std::string& name) -> std::optional<uint32_t> {
        if (name == "heap") return 0x9000;
        return std::nullopt;
    };
    // The binding's ntsc heap base 0x1000 plus offset 16 gives 0x1010.
    EXPECT_EQ(resolve_field_address(b, b.fields[0], "ntsc", port_knows_none), 0x1010u);
    // Neither the binding nor the port has a pal heap base, so there is no address.
    EXPECT_EQ(resolve_field_address(b, b.fields[0], "pal", port_knows_none), std::nullopt);
    // 0x9000 from the resolver plus offset 16 gives 0x9010.
    EXPECT_EQ(resolve_field_address(b, b.fields[0], "pal", port_knows_heap), 0x9010u); // the port wins
    // A DiscMap field gives its address as written: "0x20" is 0x20.
    EXPECT_EQ(resolve_field_address(b, b.fields[1], "ntsc", port_knows_none), 0x20u);
    // 0x1000 + 0xFFFFFFFF does not fit in 32 bits, so the result is nullopt rather than a wrapped
    // 0xFFF.
    EXPECT_EQ(resolve_field_address(b, b.fields[2], "ntsc", port_knows_none), std::nullopt); // past 32 bits
    // An empty address map has no ntsc entry.
    EXPECT_EQ(resolve_field_address(b, b.fields[3], "ntsc", port_knows_none), std::nullopt);
}

TEST(Binding, StructsWarnAndSkip) {
    // A struct with a bad field is skipped whole, with one warning naming the struct and its first
    // fault. Warnings and kept structs come in name order, not document order. A field's offset
    // plus its type size must stay within 0x10000 bytes: "past" puts a u16 at 65535, ending at
    // 65537, while z_ok's u16 at 0xFFFE ends exactly at 0x10000 and passes. Offsets may be a
    // number, a hex text or a per-disc map.
    Binding b = must_read(R"json({"game": "g", "structs": {
        "z_ok": {"about": "last", "fields": [
            {"name": "a", "type": "u16", "offset": "0xFFFE"},
            {"name": "b", "type": "u8", "offset": {"ntsc": 4, "pal": 8}, "readonly": true}]},
        "past": {"fields": [{"name": "a", "type": "u16", "offset": 65535}]},
        "bad_disc": {"fields": [{"name": "a", "type": "u8", "offset": {"ntsc": 1, "pal": "x", "zz": "y"}}]},
        "no_list": {"fields": {}},
        "unnamed": {"fields": [{"name": "", "type": "u8", "offset": 0}]},
        "typo": {"fields": [{"name": "t", "type": "U8", "offset": 0}, {"name": "", "type": "u8"}]},
        "no_offset": {"fields": [{"name": "n", "type": "u8"}]},
        "bad_offset": {"fields": [{"name": "n", "type": "u8", "offset": true}]},
        "empty": {"fields": []}
    }})json");
    EXPECT_EQ(b.struct_warnings, (std::vector<std::string>{
                                     "binding: struct bad_disc skipped: field a: bad pal offset",
                                     "binding: struct bad_offset skipped: field n: bad offset",
                                     "binding: struct no_list skipped: no fields list",
                                     "binding: struct no_offset skipped: field n: no offset",
                                     "binding: struct past skipped: field a: offset past 0x10000 bytes",
                                     "binding: struct typo skipped: field t: bad type",
                                     "binding: struct unnamed skipped: a field has no name",
                                 }));
    // "empty" has no fields yet is kept, ahead of z_ok by name.
    ASSERT_EQ(b.structs.size(), 2u);
    EXPECT_EQ(b.structs[0].name, "empty");
    const StructDef& ok = b.structs[1];
    EXPECT_EQ(ok.about, "last");
    // A per-disc layout keeps the fields that have an offset on that disc, and its size is the end
    // of the farthest one. On ntsc, a (u16 at 0xFFFE) ends at 0x10000 and b sits at 4, so the size
    // is 0x10000.
    auto ntsc = struct_layout_for_disc(ok, "ntsc");
    EXPECT_EQ(ntsc.fields.size(), 2u);
    EXPECT_EQ(ntsc.size, 0x10000u);
    // jp is not in b's offset map, so only a, with its plain offset, remains.
    auto jp = struct_layout_for_disc(ok, "jp");
    EXPECT_EQ(jp.fields.size(), 1u);
    EXPECT_EQ(field_offset_for_disc(ok.fields[1], "pal"), 8u);
    EXPECT_EQ(field_offset_for_disc(ok.fields[1], "jp"), std::nullopt);
    // With no fields the size is 0.
    EXPECT_EQ(struct_layout_for_disc(b.structs[0], "ntsc").size, 0u);

    // A "structs" value that is not an object gives a warning, not a refusal.
    Binding not_object = must_read(R"json({"game": "g", "structs": []})json");
    EXPECT_EQ(not_object.struct_warnings,
              (std::vector<std::string>{"binding: \"structs\" is not an object; the section is ignored"}));
}

TEST(Binding, Skeletons) {
    // joint_count must be 1..=512 and joint numbers run below the limit, so joint 512 is past it.
    // "joints" is either a count or a name object. A chain is a two-number half-open range, a
    // longer list, or {"joints": [..]}, and may not be empty. Bad skeletons are skipped with a
    // warning in name order. e_silent, r_float and s_huge have unusable counts but are kept.
    Binding b = must_read(R"json({"game": "g", "skeletons": {
        "a_plain": {},
        "b_counted": {"joints": 64, "names": {"hip": 3}},
        "c_joint_object": {"joints": {"head": 7}},
        "d_both": {"joint_count": 20, "joints": 64},
        "e_silent": {"joint_count": -3},
        "f_chains": {"chains": {"range": [3, 7], "list": [3, 7, 9], "object": {"joints": [3, 7]}},
                     "mirror_pairs": [[1, 2]], "readable": [5, 6]},
        "g_zero": {"joint_count": 0},
        "h_big": {"joint_count": 513},
        "i_past": {"names": {"tail": 512}},
        "j_text": {"names": {"four": "4"}},
        "k_range": {"chains": {"back": [7, 3]}},
        "l_range_end": {"chains": {"far": [3, 600]}},
        "m_pair": {"mirror_pairs": [[1, 2, 3]]},
        "n_chain_obj": {"chains": {"c": {"list": [1]}}},
        "o_chain_num": {"chains": {"c": 4}},
        "p_empty_chain": {"chains": {"c": []}},
        "q_not_object": 5,
        "r_float": {"joint_count": 1.5},
        "s_huge": {"joint_count": 4294967296},
        "t_end_text": {"chains": {"c": [1, "x"]}}
    }})json");
    // The kept skeletons, in the order they are stored.
    std::vector<std::string> names;
    for (const auto& s : b.skeletons) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a_plain", "b_counted", "c_joint_object", "d_both", "e_silent",
                                               "f_chains", "r_float", "s_huge"}));
    EXPECT_EQ(
        b.skeleton_warnings,
        (std::vector<std::string>{
            "binding: skeleton g_zero skipped: joint_count must be 1..=512",
            "binding: skeleton h_big skipped: joint_count must be 1..=512",
            "binding: skeleton i_past skipped: joint tail: joint 512 is past the 512 joints of the skeleton",
            "binding: skeleton j_text skipped: joint four: \"4\" is not a joint number",
            "binding: skeleton k_range skipped: chain back: the range [7, 3) is empty or past the skeleton",
            "binding: skeleton l_range_end skipped: chain far: the range [3, 600) is empty or past the "
            "skeleton",
            "binding: skeleton m_pair skipped: a mirror pair is [a, b]",
            "binding: skeleton n_chain_obj skipped: chain c: a chain object needs \"joints\": [..]",
            "binding: skeleton o_chain_num skipped: chain c: a chain is a list",
            "binding: skeleton p_empty_chain skipped: chain c: a chain has no joints",
            "binding: skeleton q_not_object skipped: not an object",
            "binding: skeleton t_end_text skipped: chain c: the range end is not a number",
        }));
    // Returns a copy, or a default SkeletonDef when no skeleton has the name.
    auto find = [&](const char* name) {
        for (const auto& s : b.skeletons)
            if (s.name == name) return s;
        return SkeletonDef{};
    };
    EXPECT_EQ(find("a_plain").joint_count, std::nullopt);
    // With no joint_count, the limit falls back to 512.
    EXPECT_EQ(find("a_plain").joint_limit(), 512u);
    EXPECT_EQ(find("b_counted").joint_count, 64u);
    EXPECT_EQ(find("c_joint_object").names.at("head"), 7u);
    // joint_count takes precedence over the 64 in "joints".
    EXPECT_EQ(find("d_both").joint_count, 20u);
    EXPECT_EQ(find("e_silent").joint_count, std::nullopt);
    auto chains = find("f_chains").chains;
    // The two-number chain [3, 7] is the half-open range 3..6.
    EXPECT_EQ(chains.at("range"), (std::vector<uint32_t>{3, 4, 5, 6}));
    EXPECT_EQ(chains.at("list"), (std::vector<uint32_t>{3, 7, 9}));
    // The object form is a list, not a range, so [3, 7] stays as two joints.
    EXPECT_EQ(chains.at("object"), (std::vector<uint32_t>{3, 7}));
    EXPECT_EQ(find("f_chains").readable, (std::vector<uint32_t>{5, 6}));
}

TEST(Binding, MobyLayoutIsAllOrNothing) {
    // A layout is returned only when every key is present and fits. class_ptr "0x10" gives 16.
    // enemy_type 2147483647 (2^31 - 1) is accepted while 2147483648 is refused.
    const char* full = R"json({"flags": 1, "registered_flag": 2, "has_component_flag": 4, "class_ptr": "0x10",
                           "class_type": 8, "enemy_type": 2147483647, "pvar": 12})json";
    auto parsed = Json::parse(full);
    auto layout = read_moby_layout(&parsed);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->class_ptr, 16u);
    parsed["enemy_type"] = 2147483648u;
    EXPECT_FALSE(read_moby_layout(&parsed));
    // Restoring a valid enemy_type leaves the missing pvar as the only cause of the next refusal.
    parsed["enemy_type"] = 5;
    parsed.erase("pvar");
    EXPECT_FALSE(read_moby_layout(&parsed));
    // A null pointer gives no layout.
    EXPECT_FALSE(read_moby_layout(nullptr));
}

TEST(Binding, EncodeMemoryValues) {
    struct Case {
        MemoryKind kind;
        double number;
        std::vector<uint8_t> bytes;
    };
    // Bytes come out little-endian. For integer kinds, 300 in u8 becomes 300 - 256 = 44 = 0x2C, -2
    // in i16 is FE FF, and 258.9 truncates to 258 = 0x0102, stored as 02 01. Far-out numbers and
    // NaN give the fixed bytes shown. For f32, 1.0 is 0x3F800000 and 1e300 overflows to infinity,
    // 0x7F800000.
    const Case cases[] = {
        {MemoryKind::u8, -1, {0xFF}},
        {MemoryKind::u8, 300, {0x2C}},
        {MemoryKind::i16, -2, {0xFE, 0xFF}},
        {MemoryKind::u32, 1e20, {0xFF, 0xFF, 0xFF, 0xFF}},
        {MemoryKind::i32, -1e20, {0x00, 0x00, 0x00, 0x00}},
        {MemoryKind::u32, std::nan(""), {0, 0, 0, 0}},
        {MemoryKind::u16, 258.9, {0x02, 0x01}},
        {MemoryKind::f32, 1.0, {0x00, 0x00, 0x80, 0x3F}},
        {MemoryKind::f32, 1e300, {0x00, 0x00, 0x80, 0x7F}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_memory_value(static_cast<uint8_t>(c.kind), c.number), c.bytes)
            << static_cast<int>(c.kind) << " " << c.number;
    // The unknown kind 99 gives one byte, the low byte of 258, which is 0x02.
    EXPECT_EQ(encode_memory_value(99, 258), (std::vector<uint8_t>{0x02}));
}

TEST(Binding, DeepDocumentsAreRefusedNotRecursedInto) {
    // Nesting 100000 arrays deep is refused with the depth message. The 200 arrays inside the
    // outer object stay under the 256-level limit and read normally.
    std::string deep =
        R"json({"game": "g", "x": )json" + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::string message = refusal(deep);
    EXPECT_EQ(message, "binding: the document is nested deeper than 256 levels");
    std::string fine = R"json({"game": "g", "x": )json" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(refusal(fine), "(accepted)");
}

} // namespace
} // namespace vesk
