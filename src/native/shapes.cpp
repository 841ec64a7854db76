#include "native/shapes.hpp"

#include "chain.hpp"
#include "fault.hpp"
#include "native/shapes_gen.hpp"
#include "nesting.hpp"
#include "numbers.hpp"
#include "text.hpp"
#include "thread_state.hpp"

#include <array>

namespace vesk {

namespace {

int64_t integer_of(NativeValue value) {
    return value.is_float() ? saturate_to_i64(value.f) : value.i;
}

int64_t wrap_to_width(int64_t n, NativeType type) {
    switch (type) {
    case NativeType::i8: return static_cast<int8_t>(n);
    case NativeType::u8: return static_cast<uint8_t>(n);
    case NativeType::i16: return static_cast<int16_t>(n);
    case NativeType::u16: return static_cast<uint16_t>(n);
    case NativeType::i32: return static_cast<int32_t>(n);
    case NativeType::u32: return static_cast<uint32_t>(n);
    default: return n;
    }
}

ShapeKind shape_kind_of(NativeType type) {
    if (type == NativeType::void_) return ShapeKind::void_;
    if (type == NativeType::f32) return ShapeKind::float_;
    return ShapeKind::int_;
}

bool is_64_bit(NativeType type) {
    return type == NativeType::i64 || type == NativeType::u64 || type == NativeType::f64;
}

} // namespace

NativeValue coerce_value(NativeValue value, NativeType type) {
    switch (type) {
    case NativeType::void_: return NativeValue();
    case NativeType::i8:
    case NativeType::u8:
    case NativeType::i16:
    case NativeType::u16:
    case NativeType::i32:
    case NativeType::u32: {
        // Through a double on purpose: integers beyond 2^53 round the same way
        // whether they arrived as integers or as floats.
        int64_t m = saturate_to_i64(static_cast<double>(integer_of(value)));
        return NativeValue::from_int(wrap_to_width(m, type));
    }
    case NativeType::i64:
    case NativeType::u64: return NativeValue::from_int(integer_of(value));
    case NativeType::f32:
    case NativeType::f64: {
        float rounded = value.is_float() ? round_to_f32(value.f) : static_cast<float>(value.i);
        return NativeValue::from_float(rounded);
    }
    }
    return NativeValue();
}

Expected<ShapeCode> shape_of_signature(const Signature& signature) {
    if (signature.args.size() > 4)
        return fail("it has " + std::to_string(signature.args.size()) + " arguments (at most 4)");
    if (is_64_bit(signature.ret)) return fail("it has a 64-bit type");
    for (NativeType arg : signature.args)
        if (is_64_bit(arg)) return fail("it has a 64-bit type");
    uint8_t bytes[6] = {static_cast<uint8_t>(shape_kind_of(signature.ret)), 1, 1, 1, 1,
                        static_cast<uint8_t>(signature.args.size())};
    for (size_t i = 0; i < signature.args.size(); ++i)
        bytes[1 + i] = static_cast<uint8_t>(shape_kind_of(signature.args[i]));
    ShapeCode code = 0;
    for (int i = 5; i >= 0; --i) code = (code << 8) | bytes[i];
    return code;
}

namespace {

// The mod a chain entry belongs to; none when it is gone.
ModContext* owner_context(const Runtime& runtime, const ChainEntry& entry) {
    if (entry.context) return entry.context;
    return entry.owner < runtime.mods.size() ? runtime.mods[entry.owner].get() : nullptr;
}

using ThunkSlot = std::optional<ThunkRegistration>;
using ShapeSlots = std::array<ThunkSlot, kThunkSlots>;

// Keyed by shape index, which is the six shape bytes read canonically: the
// thunks of a shape pass its canonical code, so a registration stored under
// any other spelling of the same shape would never be found.
struct ThunkRegistry {
    std::array<std::unique_ptr<ShapeSlots>, kShapeCount> shapes;
    // Kept while the thread ends as long as a thunk is handed out: the
    // chains of a loader still alive lead through them.
    bool idle() const noexcept {
        for (const auto& slots : shapes)
            if (slots)
                for (const ThunkSlot& slot : *slots)
                    if (slot) return false;
        return true;
    }
};

ThunkSlot* find_slot(ShapeCode shape, size_t slot) {
    auto index = shape_index(shape);
    ThunkRegistry* registry = ThreadState<ThunkRegistry>::find();
    if (!registry || !index || slot >= kThunkSlots) return nullptr;
    ShapeSlots* slots = registry->shapes[*index].get();
    return slots ? &(*slots)[slot] : nullptr;
}

[[noreturn, gnu::cold, gnu::noinline]] void no_chain_for(size_t hook_index) {
    internal_fault("a next-pointer of hook point " + std::to_string(hook_index) + ", which has no chain");
}

NativeValue resume_chain(const std::shared_ptr<Runtime>& runtime, size_t hook_index, uint64_t handler_id,
                         std::span<const NativeValue> args) {
    if (!runtime) return NativeValue();
    if (hook_index >= runtime->binding.hooks.size() || hook_index >= runtime->chains.size())
        no_chain_for(hook_index);
    const HookPoint& hook = runtime->binding.hooks[hook_index];
    NativeArgs given;
    for (size_t i = 0; i < args.size() && i < hook.signature.args.size(); ++i) given.push_back(args[i]);
    NativeArgs converted = coerce_hook_arguments(hook, given);

    // The handler's own entry, counted from the innermost; the walk resumes
    // just inside it. A handler no longer in the chain leaves only the
    // game's own function.
    const auto& chain = runtime->chains[hook_index];
    size_t position = 0;
    const ChainEntry* handler = nullptr;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i]->handler_id == handler_id) {
            position = i;
            handler = chain[i].get();
            break;
        }
    }
    // Plug-in code may call a pointer on a stack of its own: each call is an
    // entry into the loader on the stack it is made on.
    PointerEntry entry(runtime->stack_entry);
    // A walk downward from a handler that was entered with room for mod
    // code: only a pointer called where the game's own reserve is reached
    // (the game calling it inside itself, without end) is refused.
    if (!room_for_game(runtime->stack_entry)) [[unlikely]] {
        refuse_native_call(*runtime, handler ? owner_context(*runtime, *handler) : nullptr,
                           "hook " + hook.name + ": a next-pointer call nested too deeply; it returned 0");
        return zero_of(hook.signature.ret);
    }
    return run_hook_chain(*runtime, hook_index, position, converted).value;
}

NativeValue call_game_function(const std::shared_ptr<Runtime>& runtime, const std::string& mod_name,
                               uint32_t address, NativeType ret, std::span<const NativeValue> args) {
    if (!runtime) return NativeValue();
    PointerEntry entry(runtime->stack_entry);
    // The game function may reach hooked functions and so mod code again:
    // one of the calling plug-in's re-entries while it runs.
    ModContext* caller = runtime->native_code;
    if (!room_for_game(runtime->stack_entry)) [[unlikely]] {
        refuse_native_call(*runtime, caller,
                           "a call of the game function at " + format_address(address) +
                               " nested too deeply; it returned 0");
        return zero_of(ret);
    }
    std::optional<Reentry> reentry;
    if (caller) reentry.emplace(*caller, "game function", std::string_view(), address);
    auto value = runtime->host->call_game(address, args, ret);
    if (!value) {
        runtime->host->log(LogLevel::warning, mod_name,
                           "the game function at " + format_address(address) +
                               " cannot be called on this port; it returned 0");
        return zero_of(ret);
    }
    return coerce_value(*value, ret);
}

NativeValue dispatch(ShapeCode code, size_t slot, std::span<const NativeValue> args) {
    const ThunkSlot* found = find_slot(code, slot);
    if (!found || !*found) return NativeValue();
    // Only copies leave the slot: what runs below may release or reuse it.
    if (const auto* next = std::get_if<ChainNext>(&**found))
        return resume_chain(next->runtime.lock(), next->hook, next->handler_id, args);
    const auto& game = std::get<GameFunction>(**found);
    return call_game_function(game.runtime.lock(), std::string(game.mod_name), game.address, game.ret, args);
}

} // namespace

AllocatedThunk& AllocatedThunk::operator=(AllocatedThunk&& other) noexcept {
    if (this != &other) {
        release();
        take(other);
    }
    return *this;
}

void AllocatedThunk::take(AllocatedThunk& other) noexcept {
    thunk_ = std::exchange(other.thunk_, nullptr);
    slot_ = other.slot_;
    shape_ = other.shape_;
}

void AllocatedThunk::release() noexcept {
    if (std::exchange(thunk_, nullptr)) release_thunk(slot_, shape_);
}

Expected<AllocatedThunk> allocate_thunk(ShapeCode shape, ThunkRegistration registration) {
    auto table = thunks_for_shape(shape);
    if (!table) return fail("no thunks for this shape");
    auto& slots = ThreadState<ThunkRegistry>::get().shapes[*shape_index(shape)];
    if (!slots) slots = std::make_unique<ShapeSlots>();
    for (size_t k = 0; k < kThunkSlots; ++k) {
        if ((*slots)[k]) continue;
        (*slots)[k] = std::move(registration);
        return AllocatedThunk((*table)[k], k, shape);
    }
    return fail("all " + std::to_string(kThunkSlots) +
                " native thunks of this signature are in use (too many native hooks of one kind)");
}

void release_thunk(size_t slot, ShapeCode shape) noexcept {
    if (ThunkSlot* found = find_slot(shape, slot)) found->reset();
}

std::optional<ThunkRegistration> lookup_thunk_slot(ShapeCode shape, size_t slot) {
    ThunkSlot* found = find_slot(shape, slot);
    return found ? *found : std::nullopt;
}

extern "C" void thunk_dispatch(NativeValue* out, ShapeCode code, size_t slot, const NativeValue* args,
                               size_t nargs) noexcept {
    // A fault of the runtime's own ends this call only: the game goes on with 0.
    *out = trap_native_entry("a native thunk call", "", NativeValue(),
                             [&] { return dispatch(code, slot, std::span(args, nargs)); });
}

NativeValue call_native_handler(const NativeHandler& handler, std::span<const NativeValue> args,
                                const std::string& mod) {
    // The handler's entry may be gone by the time it returns (its mod's
    // entries removed while it ran): nothing of it is read after the call.
    NativeType ret = handler.ret;
    auto result = call_out("the hook handler of mod ", mod,
                           [&] { return call_by_shape(handler.function, handler.shape, args); });
    return coerce_value(result.value_or(NativeValue()), ret);
}

} // namespace vesk
