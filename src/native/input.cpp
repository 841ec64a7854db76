/*
 * Builds and caches the input record handed to plug-ins. fill_input_snapshot makes the record on
 * first use and rebuilds it from the host only when the runtime marks it stale. While a rebuild
 * runs, the runtime's rebuilding flag is set and a nested request gets null. The layout asserts
 * pin the record to the interface's byte offsets, so a change to the C struct fails to compile
 * rather than shifting fields plug-ins read.
 */
#include "native/input.hpp"

#include "key_names.hpp"
#include "numbers.hpp"
#include "shared.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace vesk {

static_assert(std::is_standard_layout_v<InputSnapshot> && std::is_trivially_copyable_v<InputSnapshot>);
static_assert(sizeof(InputSnapshot) == 560 && alignof(InputSnapshot) == 4);
static_assert(offsetof(InputSnapshot, frame) == 4);
static_assert(offsetof(InputSnapshot, keys) == 8);
static_assert(offsetof(InputSnapshot, buttons_down) == 520);
static_assert(offsetof(InputSnapshot, buttons_pressed) == 524);
static_assert(offsetof(InputSnapshot, mouse) == 528);
static_assert(offsetof(InputSnapshot, window) == 544);
static_assert(offsetof(InputSnapshot, pointer_x) == 548);
static_assert(offsetof(InputSnapshot, pointer_y) == 552);
static_assert(offsetof(InputSnapshot, pointer_valid) == 556);

namespace {

struct MouseButton {
    std::string_view name;
    uint32_t bit;
};

// The bit order differs from the order of the input names.
constexpr std::array<MouseButton, 5> kMouseButtons = {{
    {"MouseLeft", kMouseLeftBit},
    {"MouseMiddle", kMouseMiddleBit},
    {"MouseRight", kMouseRightBit},
    {"MouseBack", kMouseBackBit},
    {"MouseForward", kMouseForwardBit},
}};

// Every field is zero except size, which gives readers the record's length of 560.
constexpr InputSnapshot make_empty_snapshot() {
    InputSnapshot snapshot{};
    snapshot.size = sizeof(InputSnapshot);
    return snapshot;
}

constexpr InputSnapshot kEmptySnapshot = make_empty_snapshot();

class RebuildGuard {
  public:
    // The flag stays set for the guard's lifetime and is cleared even when a host call throws out
    // of rebuild.
    explicit RebuildGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~RebuildGuard() { flag_ = false; }
    RebuildGuard(const RebuildGuard&) = delete;
    RebuildGuard& operator=(const RebuildGuard&) = delete;

  private:
    bool& flag_;
};

void rebuild(const Host& host, InputSnapshot& snapshot) {
    // The counter advances on each rebuild, so a plug-in can tell a new snapshot from one it has
    // already seen.
    ++snapshot.frame;
    std::memset(snapshot.keys, 0, sizeof snapshot.keys);
    for (const KeyUsage& key : KEY_USAGES) {
        bool held = host.key_down(key.name);
        bool pressed = host.key_pressed(key.name);
        // Bit 0 means held and bit 1 means pressed: a key pressed and held reads 3, and a released
        // key reads 0.
        snapshot.keys[key.usage] = static_cast<uint8_t>((held ? 1 : 0) | (pressed ? 2 : 0));
    }
    snapshot.buttons_down = 0;
    snapshot.buttons_pressed = 0;
    for (const MouseButton& button : kMouseButtons) {
        if (host.key_down(button.name)) snapshot.buttons_down |= button.bit;
        if (host.key_pressed(button.name)) snapshot.buttons_pressed |= button.bit;
    }
    std::array<double, 4> mouse = host.mouse_state();
    for (size_t i = 0; i < mouse.size(); ++i) snapshot.mouse[i] = round_to_f32(mouse[i]);
    std::array<bool, 3> window = host.window_state();
    for (size_t i = 0; i < window.size(); ++i) snapshot.window[i] = window[i] ? 1 : 0;
    Host::Pointer pointer = host.pointer_position();
    snapshot.pointer_x = round_to_f32(pointer.x);
    snapshot.pointer_y = round_to_f32(pointer.y);
    snapshot.pointer_valid = pointer.valid ? 1 : 0;
}

} // namespace

const InputSnapshot* fill_input_snapshot(Runtime& runtime) {
    if (runtime.input_rebuilding) return nullptr;
    if (!runtime.input_snapshot) {
        // The first request always falls through to a rebuild, because the fresh record holds no
        // host state yet.
        runtime.input_snapshot = std::make_unique<InputSnapshot>(kEmptySnapshot);
    } else if (!runtime.input_stale) {
        return runtime.input_snapshot.get();
    }
    // The flag is cleared before the rebuild, so a rebuild that throws is not retried until the
    // next tick marks the record stale again.
    runtime.input_stale = false;
    RebuildGuard guard(runtime.input_rebuilding);
    rebuild(*runtime.host, *runtime.input_snapshot);
    return runtime.input_snapshot.get();
}

const InputSnapshot& empty_input_snapshot() {
    return kEmptySnapshot;
}

} // namespace vesk
