// The input snapshot: one fixed C record of the player's keyboard, mouse,
// window and pointer state, rebuilt from the host at most once per frame and
// handed to plug-ins by pointer.
//
// Contract: the record is made at the first request and keeps its address for
// as long as the Runtime lives, so a plug-in may keep the pointer. It is
// rebuilt at the first request after `input_stale` was set (every tick sets
// it), so all requests within one frame see the same values.
#pragma once

#include "vesk/vesk_plugin.h"

#include <cstdint>

namespace vesk {

struct Runtime;

// The record of the plug-in interface (560 bytes, little-endian; every byte
// not named is 0).
using InputSnapshot = ::InputSnapshot;

// Mouse button bits of buttons_down and buttons_pressed.
inline constexpr uint32_t kMouseLeftBit = VESK_MOUSE_LEFT, kMouseMiddleBit = VESK_MOUSE_MIDDLE,
                          kMouseRightBit = VESK_MOUSE_RIGHT, kMouseBackBit = VESK_MOUSE_BACK,
                          kMouseForwardBit = VESK_MOUSE_FORWARD;

// The Runtime's snapshot, rebuilt first when it is stale. NULL when asked
// again while a rebuild is asking the host (a host callback that reaches a
// plug-in): the half-built record must not be handed out.
const InputSnapshot* fill_input_snapshot(Runtime& runtime);

// What a caller without a Runtime hands out: size 560, every other byte 0.
const InputSnapshot& empty_input_snapshot();

} // namespace vesk
