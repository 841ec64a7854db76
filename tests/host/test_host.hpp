// A host for the tests: a VeskHost whose callbacks record what the runtime
// asks of the port, driving the built libvesk_runtime.so through its C
// interface only. Tests set the answers they need and read the records.
#pragma once

#include "pose_host.hpp"
#include "vesk/vesk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace test {

struct LogLine {
    uint8_t level;
    std::string source;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

struct HookCall {
    uint32_t index;
    std::string id;
    bool operator==(const HookCall&) const = default;
};

struct OriginalCall {
    uint32_t hook;
    std::vector<VeskValue> args;
};

// One submit_draw_list call: the items and the text pool as received.
struct DrawListCall {
    std::vector<VeskDrawItem> items;
    std::string pool;
};

struct GameCall {
    uint32_t address;
    std::vector<VeskValue> args;
    uint32_t result_kind; // as the runtime preset it in the result record
};

struct RaycastCall {
    std::array<float, 3> from, to;
};

class TestHost {
  public:
    TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    VeskHost host{};

    std::vector<LogLine> logs;
    std::vector<HookCall> installs;
    std::vector<HookCall> uninstalls;
    std::vector<OriginalCall> original_calls;

    // Answers; change them before the runtime asks.
    std::set<std::string> supported;                              // supports(): names answered true
    bool support_everything = true;                               // ...or every name
    std::function<int32_t(uint32_t, const char*)> install_result; // default 0
    // Runs as the game's own function; default returns integer 0.
    std::function<VeskValue(uint32_t, const VeskValue*, uint32_t)> game_function;

    // ---- input ----
    // Sets key_down, key_pressed, mouse_state, window_state,
    // pointer_position, take_input and capture_mouse.
    void enable_input();
    std::set<std::string> keys_down, keys_pressed;
    std::array<double, 4> mouse{};
    std::array<uint32_t, 3> window{1, 0, 0};
    std::array<double, 2> pointer{};
    uint32_t pointer_valid = 0;
    // Every input callback in order: "down KeyA", "pressed KeyA", "mouse",
    // "window", "pointer", "take_input 3 2", "capture_mouse 1".
    std::vector<std::string> input_calls;

    // ---- drawing ----
    // Sets submit_draw_list, world_to_screen, icon_count and icon_name.
    void enable_drawing();
    std::vector<DrawListCall> draw_lists;
    // Runs inside submit_draw_list, after the list is recorded.
    std::function<void()> during_submit;
    std::vector<std::optional<std::string>> icons; // icon_name answers by index; none is NULL
    int icon_name_calls = 0;
    int32_t screen_result = 1; // world_to_screen's result
    std::array<float, 2> screen{};
    uint32_t screen_flag = 0;
    std::vector<std::array<float, 3>> screen_positions; // what world_to_screen received

    // ---- game calls, memory, the lent stack and ray tests ----
    std::vector<GameCall> game_calls;
    // Runs as a game function reached through call_game and gives the
    // callback's result (0: the call was not made); default: made, result
    // record left as the runtime preset it.
    std::function<int32_t(uint32_t, const VeskValue*, uint32_t, VeskValue*)> game_call;
    // Game memory from address 0, read and written by read_memory and
    // write_memory; writes are refused while memory_writable is false.
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x40000);
    bool memory_writable = true;
    std::vector<std::string> memory_writes; // "0x{address} {length}"
    // The lent stack grows down from the end of memory; stack_refuses makes
    // stack_push answer 0. "push {size} -> 0x{address} token {t}", "pop {t}".
    std::vector<std::string> stack_ops;
    bool stack_refuses = false;
    std::vector<std::pair<uint32_t, uint32_t>> stack_blocks; // lent now, innermost last: token, size
    uint32_t next_stack_token = 1;
    std::vector<RaycastCall> raycasts;
    int32_t raycast_result = 0;
    std::array<float, 6> raycast_hit{};

    // ---- poses ----
    // Sets set_pose_overrides, describe_moby, pose_read, pose_snapshot,
    // pose_debug and pose_follow (pose_host.cpp).
    void enable_poses();
    PoseHost poses;

    // Log lines as "level|source|message" for compact expectations.
    std::vector<std::string> log_texts() const;
    // The messages logged under one source, in order.
    std::vector<std::string> messages_of(const std::string& source) const;
    void clear_records();
};

// A loader owned by a test; destroyed at the end of the scope.
class Loader {
  public:
    Loader() = default;
    explicit Loader(VeskLoader* loader) : loader_(loader) {}
    ~Loader() { vesk_destroy(loader_); }
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
    VeskLoader* get() const { return loader_; }
    VeskLoader** out() { return &loader_; }
    void reset() {
        vesk_destroy(loader_);
        loader_ = nullptr;
    }

  private:
    VeskLoader* loader_ = nullptr;
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes a file (creating folders) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

  private:
    std::filesystem::path path_;
};

// Limits whose call limit a busy test machine never reaches, for tests
// that are not about the time limit (a thread can stall for tens of
// milliseconds under load, more under the sanitizers).
const VeskLimits* patient_limits();

VeskValue int_value(int64_t value);
// "0x" and eight lower-case hexadecimal digits, as the runtime names addresses.
std::string hex_address(uint32_t address);
VeskValue float_value(double value);

// A game thread's stack for tests of deep nesting: 1 MiB, scaled up in
// sanitizer builds, whose frames are several times larger.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kStackScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr size_t kStackScale = 4;
#else
inline constexpr size_t kStackScale = 1;
#endif
#else
inline constexpr size_t kStackScale = 1;
#endif

// Runs the work on a thread of its own with a stack of the given size, as a
// game runs hooked functions on threads whose stacks the runtime does not
// choose; returns when the work is done.
void run_on_stack(size_t bytes, const std::function<void()>& work);

// A whole file's text (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Owns a text from vesk_status_json or vesk_settings_json.
std::string take_string(char* text);

} // namespace test
