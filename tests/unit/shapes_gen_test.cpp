// The generated side of native calls: shape numbering, the thunk tables, and
// every shape's thunks and calls against C code of that shape (the probe
// library), so that a value in the wrong register shows as a wrong value.
#include "native/shapes_gen_impl.hpp"

#include "fault.hpp"
#include "native_port.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace vesk::testing {
namespace {

namespace sg = shapes_gen;

// The 5,952 thunks counted below are this count times 64 slots per shape, i.e. 93 shapes.
constexpr size_t kAllShapes = kShapeCount;

// Arguments by position, chosen so that a swap of two positions or of the
// two register classes cannot go unnoticed.
constexpr int32_t kInts[4] = {-7, 2147483647, -2147483647 - 1, 123456};
// Each value is compared after exact widening to double, so any rounding on the way would show.
constexpr float kFloats[4] = {1.5f, -2.25f, 0.1f, 3.0e38f};

// Picks the argument for a position by the C type the shape uses there: kFloats for float, kInts
// for any other type.
template <class T>
T argument_value(size_t position) {
    if constexpr (std::is_same_v<T, float>)
        return kFloats[position];
    else
        return kInts[position];
}

// The same position values as NativeValues for the dispatcher: a float for a float kind, an int
// otherwise.
NativeValue native_argument(ShapeKind kind, size_t position) {
    return kind == ShapeKind::float_ ? NativeValue::from_float(kFloats[position])
                                     : NativeValue::from_int(kInts[position]);
}

// Any kind that is neither float nor int is written as v.
char kind_letter(ShapeKind kind) {
    return kind == ShapeKind::float_ ? 'f' : kind == ShapeKind::int_ ? 'i' : 'v';
}

// The probe's suffix for a shape: float (int, float) is "f_if".
std::string probe_suffix(ShapeCode code) {
    // The return kind comes first, then one letter per argument; a shape with no arguments gives
    // e.g. "i_", as probe_i_ uses.
    std::string out{kind_letter(shape_kind(code, 0)), '_'};
    for (size_t i = 1; i <= shape_argument_count(code); ++i) out += kind_letter(shape_kind(code, i));
    return out;
}

// A binding signature of the shape: "f32(i32, f32)".
std::string signature_of(ShapeCode code) {
    // A shape with a void argument kind has no thunks, so "void" only appears here as a return
    // type.
    auto type = [](ShapeKind kind) {
        return kind == ShapeKind::float_ ? "f32" : kind == ShapeKind::int_ ? "i32" : "void";
    };
    std::string out = std::string(type(shape_kind(code, 0))) + "(";
    for (size_t i = 1; i <= shape_argument_count(code); ++i) out += std::string(i > 1 ? ", " : "") + type(shape_kind(code, i));
    return out + ")";
}

// The NativeType matching the shape's return kind, passed to each GameFunction.
NativeType return_type_of(ShapeCode code) {
    switch (shape_kind(code, 0)) {
    case ShapeKind::float_: return NativeType::f32;
    case ShapeKind::int_: return NativeType::i32;
    default: return NativeType::void_;
    }
}

// The overload is chosen by the called function's return type, so each shape's result becomes a
// NativeValue of its own kind.
NativeValue as_native(float value) {
    return NativeValue::from_float(value);
}
NativeValue as_native(int32_t value) {
    return NativeValue::from_int(value);
}

// Calls a function of shape I with the position arguments, from C++ or
// through the probe's C caller of that shape; the result as a NativeValue.
// Only these are instantiated per shape, so the tests stay cheap to build.
template <size_t I, size_t... A>
NativeValue call_as_shape(ThunkFn function, void* c_caller, std::index_sequence<A...>) {
    using S = sg::Shape<I>;
    using Ret = typename S::Ret;
    using Caller = Ret (*)(ThunkFn, sg::CType<shape_kind(S::code, 1 + A)>...);
    // With a C caller, the probe's call_<suffix> receives the thunk and the arguments and calls
    // the thunk from C, so the values pass through C calling conventions. Without one, C++ calls
    // the pointer directly as the shape's function type.
    auto call = [&] {
        if (c_caller)
            return reinterpret_cast<Caller>(c_caller)(function,
                                                      argument_value<sg::CType<shape_kind(S::code, 1 + A)>>(A)...);
        return reinterpret_cast<typename S::Function>(function)(
            argument_value<sg::CType<shape_kind(S::code, 1 + A)>>(A)...);
    };
    // A void shape gives an empty NativeValue.
    if constexpr (std::is_void_v<Ret>) {
        call();
        return NativeValue();
    } else {
        return as_native(call());
    }
}

using ShapeCall = NativeValue (*)(ThunkFn function, void* c_caller);

// Builds one caller per shape index at compile time. The unary plus turns each captureless lambda
// into a plain function pointer, and each lambda passes an index sequence as long as its shape's
// argument count.
template <size_t... I>
constexpr std::array<ShapeCall, sizeof...(I)> shape_calls(std::index_sequence<I...>) {
    return {+[](ThunkFn function, void* c_caller) {
        return call_as_shape<I>(function, c_caller,
                                std::make_index_sequence<shape_argument_count(sg::Shape<I>::code)>());
    }...};
}
// Indexed by shape index, like shape_code_at and the thunk tables.
constexpr auto kShapeCalls = shape_calls(std::make_index_sequence<kAllShapes>());

// The position arguments as a hook point or game function receives them.
void expect_port_arguments(const PortCall& call, ShapeCode code) {
    // The port's argument kinds are 1 for float and 0 for int, unlike the probe's 2 and 1. Floats
    // arrive widened to double and must equal the float exactly.
    size_t count = shape_argument_count(code);
    ASSERT_EQ(call.args.size(), count);
    for (size_t p = 0; p < count; ++p) {
        SCOPED_TRACE("argument " + std::to_string(p + 1));
        if (shape_kind(code, 1 + p) == ShapeKind::float_) {
            EXPECT_EQ(call.args[p].kind, 1u);
            EXPECT_EQ(call.args[p].float_value, static_cast<double>(kFloats[p]));
        } else {
            EXPECT_EQ(call.args[p].kind, 0u);
            EXPECT_EQ(call.args[p].int_value, kInts[p]);
        }
    }
}

TEST(ShapeNumbering, TheOrderOfTheThunkFamilies) {
    struct Case {
        size_t index;
        ShapeCode code;
    };
    // Index 0 is float () and index 9 is float (float, float).
    const Case cases[] = {
        {0, 0x101010102},    {1, 0x101010101},    {2, 0x101010100},    {3, 0x10101010202},
        {4, 0x10101010102},  {5, 0x10101010201},  {8, 0x10101010100},  {9, 0x20101020202},
        {11, 0x20101020102}, {13, 0x20101020201}, {20, 0x20101010100}, {21, 0x30102020202},
        {24, 0x30101010202}, {29, 0x30102020201}, {37, 0x30102020200}, {44, 0x30101010100},
        {45, 0x40202020202}, {50, 0x40102010202}, {76, 0x40101010101}, {77, 0x40202020200},
        {86, 0x40102020100}, {92, 0x40101010100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(sg::shape_code_at(c.index), c.code);
        EXPECT_EQ(shape_index(c.code), c.index);
    }
    // Every index maps to a code that maps back to the same index.
    for (size_t i = 0; i < kAllShapes; ++i) EXPECT_EQ(shape_index(sg::shape_code_at(i)), i);
}

// shape_index returns empty for all three codes, whereas thunks_for_shape throws for the
// five-argument one.
TEST(ShapeNumbering, ShapesWithoutThunks) {
    const ShapeCode refused[] = {
        0x20101000101, // void kind at argument 2
        0x10101010003, // return kind 3
        0x50101010101, // five arguments
    };
    for (ShapeCode code : refused) EXPECT_FALSE(shape_index(code)) << std::hex << code;
    // Bytes past the count and the two high bytes are never read.
    EXPECT_EQ(shape_index(0x0000000002000101), 1u);
    // The count of 4 sits in the sixth byte, ABCD in the two high bytes is ignored, and the rest
    // matches index 50's code.
    EXPECT_EQ(shape_index(0xABCD040102010202), 50u);
    EXPECT_EQ(shape_index(0x0000010202020201), 5u); // (float) -> int with float kinds past the count
}

// Every code naming one shape gets the same table pointer. A void argument gives empty, while a
// count of five throws InternalFault.
TEST(ThunkTables, EveryShapeHasItsTableAndOnlyThose) {
    for (size_t i = 0; i < kAllShapes; ++i) EXPECT_TRUE(thunks_for_shape(sg::shape_code_at(i))) << i;
    EXPECT_FALSE(thunks_for_shape(0x20101000101));
    // A code that differs only past the count or in the high bytes names the same shape.
    auto canonical = thunks_for_shape(0x101010101); // int ()
    ASSERT_TRUE(canonical);
    EXPECT_EQ(thunks_for_shape(0xFFFF000000000001), canonical);
    EXPECT_EQ(thunks_for_shape(0x0000000002020001), canonical);
    EXPECT_THROW(thunks_for_shape(0x50101010101), InternalFault);
}

// Every slot of every shape, called as its C signature, reaches its own
// registration with the arguments in their places: 5,952 distinct thunks.
TEST(ThunkTables, EveryThunkIsItsOwnEntryPointAndPassesItsShapeAndSlot) {
    // The thunks here stand for game functions, so their calls land in native.port.game_calls.
    NativePort native({});
    std::set<ThunkFn> seen;
    for (size_t i = 0; i < kAllShapes; ++i) {
        ShapeCode code = sg::shape_code_at(i);
        SCOPED_TRACE("shape " + std::to_string(i));
        auto table = thunks_for_shape(code);
        ASSERT_TRUE(table);
        // Keeps all 64 thunks allocated while the 65th allocation is tried.
        std::vector<AllocatedThunk> held;
        // Each allocation takes the next slot in order, and its pointer is that slot's table
        // entry. The target i*64+k is unique across all shapes, so a thunk that reaches the wrong
        // registration shows in the target.
        for (size_t k = 0; k < kThunkSlots; ++k) {
            auto thunk = allocate_thunk(
                code, GameFunction{"", native.runtime, static_cast<uint32_t>(i * 64 + k), return_type_of(code)});
            ASSERT_TRUE(thunk) << thunk.error();
            ASSERT_EQ(thunk->slot(), k);
            ASSERT_EQ(thunk->pointer(), reinterpret_cast<void*>((*table)[k]));
            seen.insert((*table)[k]);
            held.push_back(std::move(*thunk));
        }
        // With every slot held, the 65th allocation of this shape is refused.
        auto refused = allocate_thunk(code, GameFunction{"", native.runtime, 0, NativeType::void_});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "all 64 native thunks of this signature are in use (too many native hooks of one kind)");
        for (size_t k = 0; k < kThunkSlots; ++k) {
            native.port.game_calls.clear();
            // Called from C++ with no C caller; exactly one game call with this slot's own target
            // must follow.
            kShapeCalls[i]((*table)[k], nullptr);
            ASSERT_EQ(native.port.game_calls.size(), 1u) << "slot " << k;
            ASSERT_EQ(native.port.game_calls[0].target, i * 64 + k);
            expect_port_arguments(native.port.game_calls[0], code);
        }
    }
    // No two slots of any shape share an entry point.
    EXPECT_EQ(seen.size(), kAllShapes * kThunkSlots);
}

// A native replacing handler in C (the probe) on a hook point of each shape:
// the chain calls it by shape, it calls its next-pointer from C, and the
// thunk resumes the chain down to the game's own function.
TEST(ShapeRoundTrip, EveryShapeThroughAPluginHandlerAndItsNextPointer) {
    // One hook point per shape in index order, so hook i has shape i's signature.
    std::vector<std::string> signatures;
    for (size_t i = 0; i < kAllShapes; ++i) signatures.push_back(signature_of(sg::shape_code_at(i)));
    NativePort native(signatures);
    ShapeProbe probe;
    for (size_t i = 0; i < kAllShapes; ++i) {
        ShapeCode code = sg::shape_code_at(i);
        size_t count = shape_argument_count(code);
        SCOPED_TRACE("shape " + std::to_string(i) + " " + signatures[i]);
        // The shape's probe handler is installed natively. The pointer hook_natively returns
        // becomes the handler's next pointer, which the C handler calls to continue the chain.
        void* handler = probe.symbol("probe_" + probe_suffix(code));
        *probe.next = reinterpret_cast<ThunkFn>(native.hook_natively(i, handler));
        // The game's original returns a value unique to the shape, 0.75+i or -41-i, so a result
        // from the wrong shape or of the wrong kind shows.
        native.port.original_result = shape_kind(code, 0) == ShapeKind::float_ ? float_result(0.75 + double(i))
                                                                                : int_result(-41 - int64_t(i));
        NativeArgs args;
        for (size_t p = 0; p < count; ++p) args.push_back(native_argument(shape_kind(code, 1 + p), p));
        int32_t calls_before = probe.last->calls;

        // Calls hook i through the dispatcher with the position arguments.
        NativeValue result = native.dispatch(i, args);

        // The handler ran exactly once, saw count arguments, and recorded their kinds in its own
        // numbering.
        ASSERT_EQ(probe.last->calls, calls_before + 1);
        ASSERT_EQ(probe.last->count, static_cast<int32_t>(count));
        for (size_t p = 0; p < count; ++p) {
            SCOPED_TRACE("handler argument " + std::to_string(p + 1));
            if (shape_kind(code, 1 + p) == ShapeKind::float_) {
                EXPECT_EQ(probe.last->kinds[p], 2);
                EXPECT_EQ(probe.last->floats[p], static_cast<double>(kFloats[p]));
            } else {
                EXPECT_EQ(probe.last->kinds[p], 1);
                EXPECT_EQ(probe.last->ints[p], kInts[p]);
            }
        }
        // The next pointer led to the game's original for hook i, with the arguments unchanged.
        ASSERT_FALSE(native.port.originals.empty());
        EXPECT_EQ(native.port.originals.back().target, i);
        expect_port_arguments(native.port.originals.back(), code);
        // The result is the original's value passed back through the handler; a void shape gives a
        // non-float 0.
        switch (shape_kind(code, 0)) {
        case ShapeKind::float_:
            EXPECT_TRUE(result.is_float());
            EXPECT_EQ(result.f, 0.75 + double(i));
            break;
        case ShapeKind::int_:
            EXPECT_FALSE(result.is_float());
            EXPECT_EQ(result.i, -41 - int64_t(i));
            break;
        default:
            EXPECT_FALSE(result.is_float());
            EXPECT_EQ(result.i, 0);
        }
    }
    *probe.next = nullptr;
}

// Each shape's thunk called from C as a game-function pointer: the port
// receives the arguments exactly as the thunk recorded them.
TEST(ShapeRoundTrip, EveryShapeAsAGameFunctionPointerCalledFromC) {
    // One thunk per shape for target 0x1000+i, called through the probe's call_<suffix> C
    // function.
    NativePort native({});
    ShapeProbe probe;
    for (size_t i = 0; i < kAllShapes; ++i) {
        ShapeCode code = sg::shape_code_at(i);
        SCOPED_TRACE("shape " + std::to_string(i));
        auto thunk = allocate_thunk(code, GameFunction{"", native.runtime, 0x1000 + uint32_t(i), return_type_of(code)});
        ASSERT_TRUE(thunk) << thunk.error();
        bool float_result_kind = shape_kind(code, 0) == ShapeKind::float_;
        // The game result varies with i; a void shape's result is not checked.
        native.port.game_result = float_result_kind ? float_result(6.5 + double(i)) : int_result(77 + int64_t(i));
        native.port.game_calls.clear();

        NativeValue result = kShapeCalls[i](reinterpret_cast<ThunkFn>(thunk->pointer()),
                                            probe.symbol("call_" + probe_suffix(code)));

        ASSERT_EQ(native.port.game_calls.size(), 1u);
        EXPECT_EQ(native.port.game_calls[0].target, 0x1000 + i);
        expect_port_arguments(native.port.game_calls[0], code);
        if (float_result_kind) {
            EXPECT_EQ(result.f, 6.5 + double(i));
        } else if (shape_kind(code, 0) == ShapeKind::int_) {
            EXPECT_EQ(result.i, 77 + int64_t(i));
        }
    }
}

// Floats are truncated toward zero and wrap to 32 bits: 3e9 - 2^32 = -1294967296. Ints keep their
// low 32 bits, so 0x123456789 gives 0x23456789. 1e20 gives -1, and -1e20 and NaN give 0.
TEST(CallByShape, ConvertsEachValueToItsArgumentKind) {
    ShapeProbe probe;
    void* takes_int = probe.symbol("probe_v_i");
    void* takes_float = probe.symbol("probe_v_f");
    auto I = NativeValue::from_int;
    auto F = NativeValue::from_float;
    struct IntCase {
        NativeValue in;
        int64_t received;
    };
    const IntCase int_cases[] = {
        {F(3000000000.0), -1294967296}, {F(-3000000000.0), 1294967296}, {F(1e20), -1},
        {F(-1e20), 0},                  {F(std::nan("")), 0},           {F(2.9), 2},
        {F(-2.9), -2},                  {I(0x123456789), 0x23456789},   {I(0x80000000), -2147483648LL},
    };
    for (const auto& c : int_cases) {
        NativeValue args[] = {c.in};
        // 0x10101010100 is void (int), the shape of probe_v_i; 0x10101010200 below is void
        // (float).
        ASSERT_TRUE(call_by_shape(takes_int, 0x10101010100, args));
        EXPECT_EQ(probe.last->ints[0], c.received) << (c.in.is_float() ? c.in.f : double(c.in.i));
    }
    struct FloatCase {
        NativeValue in;
        uint32_t received_bits;
    };
    // 16777217 is 2^24+1, which float cannot hold, so it arrives as 16777216; 1e39 becomes
    // infinity.
    const FloatCase float_cases[] = {
        {I(16777217), std::bit_cast<uint32_t>(16777216.0f)},
        {F(1e39), std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity())},
        {F(0.1), 0x3DCCCCCD},
        {I(-1), std::bit_cast<uint32_t>(-1.0f)},
    };
    for (const auto& c : float_cases) {
        NativeValue args[] = {c.in};
        ASSERT_TRUE(call_by_shape(takes_float, 0x10101010200, args));
        EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(probe.last->floats[0])), c.received_bits);
    }
}

// With no values every argument is zero, and the float is +0.0, not -0.0. With five values for a
// two-argument shape, only the first two are read.
TEST(CallByShape, MissingValuesAreZeroAndExtraValuesAreNotRead) {
    ShapeProbe probe;
    void* int_float = probe.symbol("probe_i_if"); // int (int, float)
    *probe.int_result = 5;
    ASSERT_TRUE(call_by_shape(int_float, 0x20101020101, {}));
    EXPECT_EQ(probe.last->count, 2);
    EXPECT_EQ(probe.last->ints[0], 0);
    EXPECT_EQ(probe.last->floats[1], 0.0);
    EXPECT_FALSE(std::signbit(probe.last->floats[1]));

    NativeValue five[] = {NativeValue::from_int(1), NativeValue::from_float(2.5), NativeValue::from_int(3),
                          NativeValue::from_int(4), NativeValue::from_int(5)};
    ASSERT_TRUE(call_by_shape(int_float, 0x20101020101, five));
    EXPECT_EQ(probe.last->ints[0], 1);
    EXPECT_EQ(probe.last->floats[1], 2.5);
}

// An int32 return is sign-extended, so 0x80000005 reads as -2147483643. A float return widens
// exactly to double, and void gives a non-float 0.
TEST(CallByShape, ResultsAndShapesThatCannotBeCalled) {
    ShapeProbe probe;
    *probe.int_result = static_cast<int32_t>(0x80000005u);
    auto int_result = call_by_shape(probe.symbol("probe_i_"), 0x101010101, {});
    ASSERT_TRUE(int_result);
    EXPECT_EQ(int_result->i, -2147483643);

    *probe.float_result = 0.1f;
    auto float_result = call_by_shape(probe.symbol("probe_f_"), 0x101010102, {});
    ASSERT_TRUE(float_result);
    EXPECT_TRUE(float_result->is_float());
    EXPECT_EQ(float_result->f, static_cast<double>(0.1f));

    auto void_result = call_by_shape(probe.symbol("probe_v_"), 0x101010100, {});
    ASSERT_TRUE(void_result);
    EXPECT_FALSE(void_result->is_float());
    EXPECT_EQ(void_result->i, 0);

    int32_t calls = probe.last->calls;
    // A shape without thunks is refused before any call; five arguments throw instead. Neither
    // calls the probe.
    EXPECT_FALSE(call_by_shape(probe.symbol("probe_i_ii"), 0x20101000101, {}));
    EXPECT_EQ(probe.last->calls, calls);
    EXPECT_THROW(call_by_shape(probe.symbol("probe_i_ii"), 0x50101010101, {}), InternalFault);
    EXPECT_EQ(probe.last->calls, calls);
}

// What a thunk returns for each value the dispatcher may hand it.
TEST(ThunkResults, ConversionToTheReturnKind) {
    auto I = NativeValue::from_int;
    auto F = NativeValue::from_float;
    const double inf = std::numeric_limits<double>::infinity();
    struct FloatCase {
        NativeValue out;
        float expected;
    };
    // 3.4028235677973366e38 lies halfway between the float maximum and 2^128, so it rounds to even
    // and becomes infinity; the double just below gives the maximum. 1e-46 underflows to a zero of
    // its own sign. (1<<60)+(1<<36)+1 lies just above the midpoint of 2^60 and 2^60+2^37, so it
    // rounds up to the latter; rounding through double first would drop the +1, tie, and give
    // 2^60.
    const FloatCase float_cases[] = {
        {F(1.5), 1.5f},
        {F(1e39), std::numeric_limits<float>::infinity()},
        {F(-1e39), -std::numeric_limits<float>::infinity()},
        {F(3.4028235677973366e38), std::numeric_limits<float>::infinity()},
        {F(std::nextafter(3.4028235677973366e38, 0.0)), std::numeric_limits<float>::max()},
        {F(1e-46), 0.0f},
        {F(-1e-46), -0.0f},
        {F(-0.0), -0.0f},
        {I(16777217), 16777216.0f},
        {I((int64_t(1) << 60) + (int64_t(1) << 36) + 1), static_cast<float>((int64_t(1) << 60) + (int64_t(1) << 37))},
        {I(INT64_MAX), 9223372036854775808.0f},
        {I(INT64_MIN), -9223372036854775808.0f},
        {I(7), 7.0f},
    };
    for (const auto& c : float_cases) {
        float got = sg::as_float32(c.out);
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.expected))
            << got << " for " << (c.out.is_float() ? c.out.f : double(c.out.i));
    }
    // Only isnan is checked; the NaN's bits are not compared.
    EXPECT_TRUE(std::isnan(sg::as_float32(F(std::nan("")))));

    struct IntCase {
        NativeValue out;
        int32_t expected;
    };
    // Fractions truncate toward zero. Int64 values keep their low 32 bits: 4294967301 = 2^32+5
    // gives 5. Doubles behave as if clamped to int64 before that cut. 9223372036854774784.0
    // (0x7FFFFFFFFFFFFC00) gives -1024, values at or past 2^63 and +inf give -1, and those below
    // -2^63, -inf and NaN give 0.
    const IntCase int_cases[] = {
        {F(3.9), 3},          {F(-3.9), -3},         {F(0.99), 0},
        {F(-0.0), 0},         {F(2147483647.9), 2147483647},
        {F(2147483648.0), INT32_MIN},                {F(-2147483649.0), 2147483647},
        {F(4294967295.9), -1},                       {F(4294967296.0), 0},
        {F(9223372036854774784.0), -1024},           {F(9223372036854775808.0), -1},
        {F(inf), -1},         {F(-1e19), 0},         {F(-inf), 0},
        {F(std::nan("")), 0}, {F(1e20), -1},         {I(4294967301), 5},
        {I(4294967295), -1},  {I(2147483648), INT32_MIN},
        {I(-2147483649), 2147483647},                {I(-1), -1},
        {I(INT64_MAX), -1},   {I(INT64_MIN), 0},
    };
    for (const auto& c : int_cases)
        EXPECT_EQ(sg::as_int32(c.out), c.expected) << (c.out.is_float() ? c.out.f : double(c.out.i));
}

} // namespace
} // namespace vesk::testing
