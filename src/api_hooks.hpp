// The script functions that take hook points and register frame and pad
// handlers, the `original` callable of replacing handlers, and the
// capability names of vesk.has.
//
// Contract: registration works only while the mod's scripts first run; every
// refusal is a script error that leaves nothing registered.
#pragma once

#include "sandbox.hpp"

#include <optional>
#include <string_view>

struct lua_State;

namespace vesk {

// Sets hook, before, after, on_frame and on_pad in the table on top of the stack.
void add_hook_functions(lua_State* L);

// True or false for a capability name; none for a name that is no capability.
std::optional<bool> api_capability(const Runtime& runtime, std::string_view name);

// Raises "vesk.{} can only be called while the script first runs" unless the
// mod's scripts are running for the first time.
void require_first_run(lua_State* L, const ModContext& context, const char* function);

inline constexpr std::string_view kGameNotRunning = "game functions can only be called while the game runs";

// Raises kGameNotRunning while the mod's scripts run for the first time.
void require_game_running(lua_State* L, const ModContext& context);

} // namespace vesk
