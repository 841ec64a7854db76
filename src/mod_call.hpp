// The one way into a mod's script code, and the one way a mod stops.
//
// Contract: every call of a mod's script code goes through call_mod_function,
// which refuses a failed mod, enters no mod code where the stack it runs on
// has no room for it (nesting.hpp) and accounts the call's time against the
// mod's ScriptBudget: the call's own limit, and the mod's time within the
// host's call, which the Runtime numbers. Code that leaves a script for work
// that can take long or run scripts again (the game's own function, game
// calls, require's file work) pauses the mod's clock around it with
// ScriptClockPause, whose end checks that the call is still the mod's
// innermost (the port may resume a fiber parked inside it from a later
// one). A mod fails once, through fail_mod; its first reason stays.
#pragma once

#include "expected.hpp"
#include "modctx.hpp"
#include "push_args.hpp"
#include "script_budget.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

struct Runtime;

// Runs the function with the arguments that push_args pushes on the mod's
// state. Everything that touches the state, from pushing the arguments to
// turning an error value into text, runs protected under the mod's time
// limit. On success the results are left on the stack of context.lua and
// their count is returned; the caller pops them. With a relay, the call's
// clock starts at the relay's reading when it holds one, and leaves its
// own last reading there. Where the thread's stack has no room for the
// mod's code, the function is not called and the failure text is empty:
// the caller passes the call over (passed_over, nesting.hpp).
//
// A call that the port resumed while a later call of the same mod ran
// (ResumedOutOfOrder), in its own code or in its error value's __tostring,
// fails with kResumedOutOfOrderText and leaves the state as the later call
// has it: the caller stops the mod, which is never called again, and the
// later call runs on.
Expected<int> call_mod_function(Runtime& runtime, ModContext& context, const ScriptFunction& function,
                                const PushArgs& push_args, ClockRelay* relay = nullptr);

inline constexpr const char* kResumedOutOfOrderText =
    "the port resumed this call while a later call of the mod was still running";

// The longest failure reason a mod keeps, in bytes; a longer one is cut
// (clipped_text). The reason is logged, kept in the status and written to
// the status file at every later write, so a mod must not make it as large
// as it likes; every real error fits, with its position, its message and a
// stack traceback of a few hundred lines that a mod added to it.
inline constexpr size_t kFailureReasonLimit = 16 * 1024;

void fail_mod(Runtime& runtime, ModContext& context, const std::string& reason);
// fail_mod with "stopped while the game ran: " and the reason: how every
// failure after a mod's first run is worded.
void stop_running_mod(Runtime& runtime, ModContext& context, std::string_view reason);

} // namespace vesk
