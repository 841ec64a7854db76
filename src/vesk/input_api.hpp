// The input functions of the script table: keys, mouse buttons and wheel
// directions by name, the mouse, window and pointer state, mouse capture and
// input claims. Each asks the host at the moment of the call; nothing is
// cached, so two calls in one frame ask twice.
#pragma once

struct lua_State;

namespace vesk {

// Stores key, pressed, mouse, window, pointer, capture_mouse and take_input
// in the table on top of the stack.
void register_input_functions(lua_State* L);

} // namespace vesk
