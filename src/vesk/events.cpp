#include "vesk/events.hpp"

#include <array>

namespace vesk {

namespace {

constexpr std::array<const char*, 7> kHostEventNames = {
    "level_loaded", "level_unloading", "mode", "pause_page", "new_game", "save_loaded", "saving"};

} // namespace

std::optional<HostEvent> host_event_from_name(std::string_view name) {
    for (size_t i = 0; i < kHostEventNames.size(); ++i)
        if (name == kHostEventNames[i]) return static_cast<HostEvent>(i);
    return std::nullopt;
}

const char* host_event_name(HostEvent event) {
    return kHostEventNames[static_cast<size_t>(event)];
}

std::string host_event_names_text() {
    std::string text;
    for (const char* name : kHostEventNames) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

Status deliver_event(Runtime& runtime, HostEvent event, int64_t value, const std::string& text) {
    switch (event) {
    case HostEvent::mode: runtime.mode = text.empty() ? "unknown" : text; break;
    case HostEvent::pause_page:
        runtime.pause_page = text.empty() ? std::nullopt : std::optional<std::string>(text);
        break;
    case HostEvent::level_loaded:
        runtime.level_known = true;
        runtime.level = static_cast<uint32_t>(value);
        break;
    case HostEvent::level_unloading: runtime.level_known = false; break;
    default: break;
    }
    return ok_status();
}

} // namespace vesk
