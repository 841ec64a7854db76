// The frame's draw list: the script table `vesk.draw`, whose calls append
// 64-byte items (and the bytes of texts) to a list in the Runtime, and the
// hand-over of that list to the host once per tick.
//
// Contract: a drawing call appends at most one item and never fails for a
// full list (the item is dropped and the mod warned once). The list and its
// text pool keep their storage across frames, so a steady frame allocates
// nothing. The host hears of every frame that has items and of the first
// empty frame after one; `sent` remembers which it heard last.
#pragma once

#include "vesk/vesk.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vesk {

struct Runtime;

inline constexpr size_t kDrawItemLimit = 4096;    // items per frame
inline constexpr size_t kDrawTextLimit = 0x40000; // text pool bytes per frame

struct DrawList {
    std::vector<VeskDrawItem> items;
    std::string pool; // the texts of the text items, back to back, no separators
    // The host's icon names, each at its first position among the names the
    // host gave; fetched at the first icon drawn after a load.
    std::optional<std::map<std::string, uint32_t, std::less<>>> icons;
    bool sent = false; // the last list handed to the host had items
};

// Stores the read-only draw table under "draw" of the table on top of the stack.
void register_draw_table(lua_State* L);

// The end of a tick: hands the frame's list to the host when it has items or
// the last one had, and starts the next frame empty.
void draw_submit(Runtime& runtime);

// At unload: an empty list to the host when the last one had items.
void draw_unload(Runtime& runtime);

// Drops the items not yet handed over and the icon names; keeps `sent` and
// the storage.
void reset_draw_list(DrawList& draw);

} // namespace vesk
