// Native code meets the runtime here: signature shapes, conversions of the
// native values (values.hpp) to the binding's types, and the per-thread
// registry that says what each thunk (a C entry point of one shape and slot,
// see shapes_gen.hpp) stands for right now.
//
// Contract: the registry belongs to the calling thread. A thunk resolves its
// slot in the registry of the thread that calls it, so a thunk handed out on
// the loader's thread does nothing on any other. thunk_dispatch never lets a
// fault unwind into its native caller. Slots are released by their owner's
// AllocatedThunk, on the thread that allocated them.
#pragma once

#include "binding.hpp"
#include "expected.hpp"
#include "native/values.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace vesk {

struct Runtime;

// Converts a value to a type; never fails (see the saturating rules in numbers.hpp).
NativeValue coerce_value(NativeValue value, NativeType type);

// Refusals: "it has N arguments (at most 4)", "it has a 64-bit type".
Expected<ShapeCode> shape_of_signature(const Signature& signature);

// What a thunk slot stands for: the rest of a hook chain below one native
// handler, or a game function that the port calls.
struct ChainNext {
    std::weak_ptr<Runtime> runtime;
    size_t hook = 0;
    uint64_t handler_id = 0;
};
struct GameFunction {
    std::string mod_name; // the source of the "cannot be called" warning
    std::weak_ptr<Runtime> runtime;
    uint32_t address = 0;
    NativeType ret = NativeType::void_;
};
using ThunkRegistration = std::variant<ChainNext, GameFunction>;

// A slot handed out by allocate_thunk. Its owner holds it for as long as the
// pointer may be called; destroying it frees the slot on the calling thread.
class AllocatedThunk {
  public:
    AllocatedThunk() = default;
    AllocatedThunk(ThunkFn thunk, size_t slot, ShapeCode shape) : thunk_(thunk), slot_(slot), shape_(shape) {}
    AllocatedThunk(AllocatedThunk&& other) noexcept { take(other); }
    AllocatedThunk& operator=(AllocatedThunk&& other) noexcept;
    ~AllocatedThunk() { release(); }

    void* pointer() const { return reinterpret_cast<void*>(thunk_); }
    size_t slot() const { return slot_; }
    ShapeCode shape() const { return shape_; }

  private:
    void take(AllocatedThunk& other) noexcept;
    void release() noexcept;

    ThunkFn thunk_ = nullptr;
    size_t slot_ = 0;
    ShapeCode shape_ = 0;
};

// Stores the registration in the lowest free slot of the shape on this
// thread. Refusals: "no thunks for this shape", "all 64 native thunks of this
// signature are in use (too many native hooks of one kind)".
Expected<AllocatedThunk> allocate_thunk(ShapeCode shape, ThunkRegistration registration);
void release_thunk(size_t slot, ShapeCode shape) noexcept;
// A copy of what the slot holds on this thread; none for a free slot.
std::optional<ThunkRegistration> lookup_thunk_slot(ShapeCode shape, size_t slot);

// A plug-in's replacing hook handler as its chain entry keeps it.
struct NativeHandler {
    void* function = nullptr; // a C function of `shape`
    AllocatedThunk next;      // the next-pointer `function` received
    NativeType ret = NativeType::void_;
    ShapeCode shape = 0;
};

// Calls the handler of mod `mod` by its shape; the result converted to its
// return type (the zero of that type when the shape cannot be called).
NativeValue call_native_handler(const NativeHandler& handler, std::span<const NativeValue> args,
                                const std::string& mod);

} // namespace vesk
