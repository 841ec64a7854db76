// The template behind every thunk and every call by shape, included only by
// the three shapes_gen translation units and by tests of the generated code.
//
// A shape index fixes the C signature at compile time; a thunk is that
// signature's function with the shape's code and its slot as constants. The
// argument records and the result conversions here are the ABI between
// native code and thunk_dispatch: every thunk builds the same records, and a
// change to one conversion changes 5,952 entry points at once.
#pragma once

#include "native/shapes_gen.hpp"
#include "numbers.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

namespace vesk::shapes_gen {

// The canonical code of the shape at an index below kShapeCount: the inverse
// of shape_index.
constexpr ShapeCode shape_code_at(size_t index) {
    constexpr size_t base[] = {0, 3, 9, 21, 45};
    size_t count = index < 3 ? 0 : index < 9 ? 1 : index < 21 ? 2 : index < 45 ? 3 : 4;
    size_t offset = index - base[count];
    constexpr ShapeKind returns[] = {ShapeKind::float_, ShapeKind::int_, ShapeKind::void_};
    ShapeCode code = ShapeCode{count} << 40 | static_cast<ShapeCode>(returns[offset >> count]);
    for (size_t i = 1; i <= 4; ++i) {
        bool is_int = i > count || ((offset >> (count - i)) & 1) != 0;
        code |= ShapeCode{is_int ? 1u : 2u} << (8 * i);
    }
    return code;
}

template <ShapeKind Kind>
using CType = std::conditional_t<Kind == ShapeKind::float_, float,
                                 std::conditional_t<Kind == ShapeKind::int_, int32_t, void>>;

// An argument as a thunk records it: ints sign-extended, floats widened exactly.
inline NativeValue record_argument(int32_t value) {
    return NativeValue::from_int(value);
}
inline NativeValue record_argument(float value) {
    return NativeValue::from_float(value);
}

// A value as a 32-bit int argument or result: the low 32 bits of its integer
// (a float saturated to 64 bits first).
inline int32_t as_int32(const NativeValue& value) {
    int64_t n = value.is_float() ? saturate_to_i64(value.f) : value.i;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n)));
}

// A value as a 32-bit float argument or result. An integer converts in one
// rounding, not by way of a double, which would round twice.
inline float as_float32(const NativeValue& value) {
    return value.is_float() ? round_to_f32(value.f) : static_cast<float>(value.i);
}

template <class T>
T from_native(const NativeValue& value) {
    if constexpr (std::is_same_v<T, float>)
        return as_float32(value);
    else
        return as_int32(value);
}

// A value as an argument of kind T; 0 or +0.0 past the end of the values.
template <class T>
T argument_at(std::span<const NativeValue> values, size_t i) {
    return i < values.size() ? from_native<T>(values[i]) : T{};
}

template <size_t Index, class Arguments = std::make_index_sequence<shape_argument_count(shape_code_at(Index))>>
struct Shape;

template <size_t Index, size_t... Arg>
struct Shape<Index, std::index_sequence<Arg...>> {
    static constexpr ShapeCode code = shape_code_at(Index);
    using Ret = CType<shape_kind(code, 0)>;
    using Function = Ret (*)(CType<shape_kind(code, 1 + Arg)>...);

    // A thunk only adds its slot and jumps to the shape's one body: with the
    // slot after the arguments no argument register moves, so each of the
    // 5,952 entry points is two instructions and compiles in no time.
    template <size_t Slot>
    static Ret thunk(CType<shape_kind(code, 1 + Arg)>... args) noexcept {
        return enter(args..., Slot);
    }

    static NativeValue call(void* function, std::span<const NativeValue> values) {
        auto typed = reinterpret_cast<Function>(function);
        if constexpr (std::is_void_v<Ret>) {
            typed(argument_at<CType<shape_kind(code, 1 + Arg)>>(values, Arg)...);
            return NativeValue();
        } else {
            Ret result = typed(argument_at<CType<shape_kind(code, 1 + Arg)>>(values, Arg)...);
            if constexpr (std::is_same_v<Ret, float>)
                return NativeValue::from_float(result);
            else
                return NativeValue::from_int(result);
        }
    }

    static ThunkTable table() { return table_of(std::make_index_sequence<kThunkSlots>()); }

  private:
    // noexcept is the last guard: an unwind that ever left thunk_dispatch
    // ends the process here instead of entering the plug-in's frames.
    [[gnu::noinline]] static Ret enter(CType<shape_kind(code, 1 + Arg)>... args, size_t slot) noexcept {
        // A thunk without arguments still hands over a valid pointer, which
        // is never read.
        NativeValue records[sizeof...(Arg) == 0 ? 1 : sizeof...(Arg)] = {record_argument(args)...};
        NativeValue out;
        thunk_dispatch(&out, code, slot, records, sizeof...(Arg));
        if constexpr (!std::is_void_v<Ret>) return from_native<Ret>(out);
    }

    template <size_t... Slot>
    static ThunkTable table_of(std::index_sequence<Slot...>) {
        return {reinterpret_cast<ThunkFn>(&thunk<Slot>)...};
    }
};

using TableFn = ThunkTable (*)();
using CallFn = NativeValue (*)(void* function, std::span<const NativeValue> values);

// The shapes first to first + count - 1, whose thunks and calls one
// translation unit instantiates. Tables are built on request (their entries
// are casts, which no constant expression allows); the pointers to the
// functions that build them are constants.
struct ShapeRange {
    size_t first;
    size_t count;
    const TableFn* tables;
    const CallFn* calls;
};

template <size_t First, size_t... I>
constexpr std::array<TableFn, sizeof...(I)> table_functions(std::index_sequence<I...>) {
    return {&Shape<First + I>::table...};
}
template <size_t First, size_t... I>
constexpr std::array<CallFn, sizeof...(I)> call_functions(std::index_sequence<I...>) {
    return {&Shape<First + I>::call...};
}

// Naming Range<First, Count>::value instantiates those shapes' thunks and
// calls in the translation unit that names it, and nowhere else.
template <size_t First, size_t Count>
struct Range {
    static constexpr auto tables = table_functions<First>(std::make_index_sequence<Count>());
    static constexpr auto calls = call_functions<First>(std::make_index_sequence<Count>());
    static constexpr ShapeRange value = {First, Count, tables.data(), calls.data()};
};

extern const ShapeRange kUpToThreeArguments; // shapes 0 to 44
extern const ShapeRange kFourWithResult;     // shapes 45 to 76
extern const ShapeRange kFourWithoutResult;  // shapes 77 to 92

} // namespace vesk::shapes_gen
