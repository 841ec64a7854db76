// Calls nested deeper than the stack they run on allows, and who answers
// for them.
//
// Mod code is entered only above the floor of stack_depth.hpp. Below it the
// entry is refused, and the refusal is put on the mod whose own calls did
// the nesting: a mod's re-entries are the calls its code makes into the
// game from the top (vesk.fn calls, a plug-in's game-function pointers),
// each of which may reach hooked functions and so mod code again. The mod
// with the most re-entries running is stopped, and counts on while its
// calls unwind, so that the refusals until then stop no one else; the
// refused entry of any other mod is passed over for that call only, with a
// warning, and the walk goes on down to the game's own function.
// `original` and next-pointers run the rest of a chain downward and are
// nobody's re-entries; neither is the game's own recursion through its
// hooked functions, so no amount of either stops a mod. A stack that had
// too little room for mod code where the runtime was first entered on it
// is too small, and nothing nested: the refusals there say so.
//
// Contract: every entry into mod code asks first: call_mod_function for
// scripts, whose callers refuse what it passed over through passed_over, and
// may_enter_mod_code for plug-ins' handlers and callbacks. A Reentry lives
// exactly as long as the call it stands for.
#pragma once

#include "modctx.hpp"
#include "shared.hpp"
#include "stack_depth.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// "{what}: calls nested too deeply": every message of a refused nesting.
std::string nested_too_deeply(std::string_view what);

// Why mod code was refused where the caller runs: nested_too_deeply(what),
// or on a stack too small for mod code (stack_too_small_for_mod_code)
// "{what}: the stack is too small for mod code (it needs 656 KiB where the
// port calls in)".
std::string refused_entry_text(Runtime& runtime, std::string_view what);

// Where mod code is entered, as the messages of a refused entry name it:
// "hook Player_Jump", "on_frame", "event mode", "script main.luau".
struct EntrySite {
    const char* kind;                  // "hook", "on_frame", "on_pad", "event" or "script"
    const std::string* name = nullptr; // the hook point's name, the event's, the script's
};

// One of a mod's calls into the game, counted on its context while it runs.
class Reentry {
  public:
    // `kind` is "hook" (name: the hook point's) or "game function" (name: the
    // one the mod called it by, or empty for the address).
    Reentry(ModContext& context, const char* kind, std::string_view name, uint32_t address = 0)
        : context_(context), outer_(context.innermost_reentry), kind_(kind), name_(name), address_(address) {
        ++context_.reentries;
        context_.innermost_reentry = this;
    }
    ~Reentry() {
        --context_.reentries;
        if (context_.innermost_reentry == this) [[likely]] {
            context_.innermost_reentry = outer_;
            return;
        }
        // A game call that the port resumed out of order (a fiber parked
        // inside it, resumed from a later one): taken out from among those
        // inside it, which outlive it.
        for (Reentry* inner = context_.innermost_reentry; inner; inner = inner->outer_)
            if (inner->outer_ == this) {
                inner->outer_ = outer_;
                return;
            }
    }
    Reentry(const Reentry&) = delete;
    Reentry& operator=(const Reentry&) = delete;

    // "hook Player_Hurt", "game function 0x00001000".
    std::string text() const;

  private:
    ModContext& context_;
    Reentry* outer_;
    const char* kind_;
    std::string_view name_;
    uint32_t address_;
};

// The plug-in whose code runs now, innermost: the mod whose calls of a
// game-function pointer are re-entries. Pointers are shared by all
// plug-ins, so the call itself cannot say.
class NativeCodeScope {
  public:
    NativeCodeScope(Runtime& runtime, ModContext& context) : runtime_(runtime), outer_(runtime.native_code) {
        runtime_.native_code = &context;
    }
    ~NativeCodeScope() { runtime_.native_code = outer_; }
    NativeCodeScope(const NativeCodeScope&) = delete;
    NativeCodeScope& operator=(const NativeCodeScope&) = delete;

  private:
    Runtime& runtime_;
    ModContext* outer_;
};

// An entry into `context`'s code where the stack has no room for it: stops
// the mod that nests, and warns (once per mod and site) that `context`'s
// code was passed over unless it is that mod or still loading.
[[gnu::cold]] void refuse_mod_entry(Runtime& runtime, ModContext& context, EntrySite site);

// Whether `context`'s code may be entered here; when not, the entry has been
// refused (refuse_mod_entry) and the caller passes it over.
[[gnu::always_inline]] inline bool may_enter_mod_code(Runtime& runtime, ModContext& context,
                                                      EntrySite site) {
    if (room_for_mod_code(runtime.stack_entry)) [[likely]]
        return true;
    refuse_mod_entry(runtime, context, site);
    return false;
}

// Whether call_mod_function passed the call over for want of stack (its
// failure text is empty) rather than ran or failed it; such an entry is
// refused here. Nothing ran, and the mod is not to be stopped for it. Asked
// after a failure, so that the calls that succeed build no site.
inline bool passed_over(Runtime& runtime, ModContext& context, const Expected<int>& called, EntrySite site) {
    if (called || !called.error().empty()) return false;
    refuse_mod_entry(runtime, context, site);
    return true;
}

// A next-pointer or game-function pointer called where not even the game's
// reserve is left, so that it returns 0 without running anything: stops the
// mod that nests, and logs `message` for `context` (the mod the pointer or
// the running code is of; none when unknown) once per mod and message.
[[gnu::cold]] void refuse_native_call(Runtime& runtime, ModContext* context, std::string message);

} // namespace vesk
