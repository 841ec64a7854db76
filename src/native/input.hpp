// The input snapshot: one fixed C record of the player's keyboard, mouse,
// window and pointer state, rebuilt from the host at most once per frame and
// handed to plug-ins by pointer.
//
// Contract: the record is made at the first request and keeps its address for
// as long as the Runtime lives, so a plug-in may keep the pointer. It is
// rebuilt at the first request after `input_stale` was set (every tick sets
// it), so all requests within one frame see the same values.
#pragma once

#include <cstdint>

namespace vesk {

struct Runtime;

// Mouse button bits of buttons_down and buttons_pressed.
inline constexpr uint32_t kMouseLeftBit = 1, kMouseMiddleBit = 2, kMouseRightBit = 4, kMouseBackBit = 8,
                          kMouseForwardBit = 16;

// 560 bytes, little-endian; every byte not named is 0.
struct InputSnapshot {
    uint32_t size;     // 560
    uint32_t frame;    // rebuilds so far: 1 after the first
    uint8_t keys[512]; // by USB HID usage: bit 0 held, bit 1 went down this frame
    uint32_t buttons_down;
    uint32_t buttons_pressed;
    float mouse[4];    // the host's four mouse values, in its order
    uint8_t window[3]; // the host's three window flags, each 0 or 1
    uint8_t reserved0;
    float pointer_x;
    float pointer_y;
    uint8_t pointer_valid;
    uint8_t reserved1[3];
};

// The Runtime's snapshot, rebuilt first when it is stale. NULL when asked
// again while a rebuild is asking the host (a host callback that reaches a
// plug-in): the half-built record must not be handed out.
const InputSnapshot* fill_input_snapshot(Runtime& runtime);

// What a caller without a Runtime hands out: size 560, every other byte 0.
const InputSnapshot& empty_input_snapshot();

} // namespace vesk
