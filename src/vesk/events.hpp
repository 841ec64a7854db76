// The recurring entries from the host: the frame tick, controller reports
// and game events. Events update the runtime's game state (mode, pause page,
// level, per-save storage) and reach the handlers mods subscribed with vesk.on.
//
// Contract: a handler's error stops only its own mod; the walk over mods
// works on a copy of the mod list taken when it starts, in load order.
#pragma once

#include "expected.hpp"
#include "loader.hpp"
#include "modctx.hpp"
#include "push_args.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The events the host raises, in the order of kEventNames (vesk/lua_api.hpp).
enum class HostEvent { level_loaded, level_unloading, mode, pause_page, new_game, save_loaded, saving };

std::optional<HostEvent> host_event_from_name(std::string_view name);
const char* host_event_name(HostEvent event);
// "level_loaded, level_unloading, mode, pause_page, new_game, save_loaded, saving"
std::string host_event_names_text();

// A storage failure of "saving" is the only error.
Status deliver_event(Runtime& runtime, HostEvent event, int64_t value, const std::string& text);

// Calls the mod's handlers of the event in registration order until one
// fails; push runs inside each call (see call_mod_function).
void send_event_to_mod(Runtime& runtime, ModContext& context, const std::string& event, const PushArgs& push);
void send_event_to_mods(Runtime& runtime, const std::string& event, const PushArgs& push);

std::vector<ScriptFunction> event_handlers(const ModContext& context, const std::string& event);

} // namespace vesk
