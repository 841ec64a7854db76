// The script table every script mod sees: the interface table (global
// `tarnwik`), the loader part under its key `vesk`, and the flat merge of the
// two (global `vesk`), all read-only once built; and the small functions that
// belong to no other module.
#pragma once

#include "expected.hpp"
#include "sandbox.hpp"

#include <array>
#include <cstdint>
#include <string>

struct lua_State;

namespace vesk {

// Builds the three tables in the state and sets the globals `vesk` and
// `tarnwik`; the failure ends the mod's start.
Status build_api_table(ScriptState& state);

// Room for the entries of the interface table and of the loader part, made
// when each table is: a table grown one entry at a time leaves the smaller
// node arrays it outgrew behind in the state's memory. Only hints: a table
// that needs more grows.
inline constexpr int kInterfaceTableRoom = 32;
inline constexpr int kLoaderTableRoom = 32;

// Every event a script can subscribe to with vesk.on, in the order messages
// list them; the host raises all but the last, "setting", which setting
// changes raise.
inline constexpr std::array<const char*, 8> kEventNames = {
    "level_loaded", "level_unloading", "mode", "pause_page", "new_game", "save_loaded", "saving", "setting"};

// The registrars of this module, storing into the table on top of the stack.
void register_log(lua_State* L);             // log, warn
void register_has(lua_State* L);             // has
void register_port_values(lua_State* L);     // ticks_per_second, unwound, out_f32 (loader part)
void register_state_functions(lua_State* L); // level, mode, pause_page (loader part)
void register_on_function(lua_State* L);     // on (loader part)

// The global print: vesk.log's behaviour.
void register_print(lua_State* L);

// The calling script's position "{}:{}: ", or empty outside a script line.
std::string caller_location_prefix(lua_State* L);
// Raises the message preceded by the calling script's position.
[[noreturn]] void api_error(lua_State* L, const std::string& message);
// A game pointer argument of vesk.<function>: nil is 0.
uint32_t pointer_arg(lua_State* L, int index, const char* function);

// Empties the per-loader script-API state at unload.
void reset_mod_api_state(Runtime& runtime);

} // namespace vesk
