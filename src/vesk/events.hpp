// Game events from the host: they update the runtime's game state (mode,
// pause page, level, per-save storage) and reach the handlers that mods
// subscribed with vesk.on.
#pragma once

#include "expected.hpp"
#include "shared.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// In the order the refusal message lists them.
enum class HostEvent { level_loaded, level_unloading, mode, pause_page, new_game, save_loaded, saving };

std::optional<HostEvent> host_event_from_name(std::string_view name);
const char* host_event_name(HostEvent event);
// "level_loaded, level_unloading, mode, pause_page, new_game, save_loaded, saving"
std::string host_event_names_text();

// A storage failure of "saving" is the only error.
Status deliver_event(Runtime& runtime, HostEvent event, int64_t value, const std::string& text);

} // namespace vesk
