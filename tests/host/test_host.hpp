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
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test {

struct LogLine {
    uint8_t level; // VESK_LOG_INFO, VESK_LOG_WARNING or VESK_LOG_ERROR
    std::string source;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

// "info", "warning" or "error" for the levels vesk.h names, else the number.
std::string log_level_name(uint8_t level);

struct HookCall {
    uint32_t index;
    std::string id;
    bool operator==(const HookCall&) const = default;
};

struct OriginalCall {
    uint32_t hook;
    std::vector<VeskValue> args;
};

// One read or write of game memory: for a read the bytes the host
// delivered, for a write the bytes the runtime handed over.
struct MemoryCall {
    uint32_t address;
    uint32_t length;
    std::vector<uint8_t> bytes;
    bool operator==(const MemoryCall&) const = default;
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
    // Runs inside key_down, after the call is recorded.
    std::function<void()> during_key_query;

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
    // The lent stack grows down from kStackEnd; stack_refuses makes
    // stack_push answer 0. "push {size} -> 0x{address} token {t}", "pop {t}".
    static constexpr uint32_t kStackEnd = 0x40000;
    std::vector<std::string> stack_ops;
    bool stack_refuses = false;
    std::vector<std::pair<uint32_t, uint32_t>> stack_blocks; // lent now, innermost last: token, size
    uint32_t next_stack_token = 1;
    std::vector<RaycastCall> raycasts;
    int32_t raycast_result = 0;
    std::array<float, 6> raycast_hit{};

    // Sets has_field, resolve_base and pvars (read_memory and write_memory
    // are set from the start).
    void enable_memory();
    // Game memory: bytes by address, 0 where nothing was stored. Every
    // access is recorded; a read or write touching an address in
    // `unreadable` fails, and every write while memory_writable is false.
    std::map<uint32_t, uint8_t> memory;
    std::set<uint32_t> unreadable;
    bool memory_writable = true;
    std::vector<MemoryCall> reads;
    std::vector<MemoryCall> writes;
    void store(uint32_t address, const std::vector<uint8_t>& bytes);
    void store_u32(uint32_t address, uint32_t value);
    void store_f32(uint32_t address, float value);
    std::vector<uint8_t> load(uint32_t address, uint32_t length) const;

    // Fields and bases the port offers, and the pvars answer (the mobys asked
    // for are recorded); the default answers 0 (no list).
    std::set<std::string> fields;
    std::map<std::string, uint32_t> bases;
    std::vector<uint32_t> pvars_asked;
    std::function<int32_t(uint32_t moby, VeskPvarsCallback callback, void* list)> pvars;

    // Sets list_mobys and moby_valid.
    void enable_mobys();
    // Moby queries: the 104 bytes of each query and its capacity are
    // recorded; the answer writes `moby_list` (as much as fits) and returns
    // its full length, unless `list_mobys` answers instead.
    std::vector<std::vector<uint8_t>> moby_queries;
    std::vector<uint32_t> moby_capacities;
    std::vector<uint32_t> moby_list;
    std::function<int32_t(uint32_t* out, uint32_t capacity)> list_mobys;
    std::set<uint32_t> live_mobys;
    std::vector<uint32_t> validity_asked;

    // ---- what plug-ins ask of the port ----
    // Sets game_memory (direct_memory's bytes), relocate_data,
    // relocate_level_data and loaded_level.
    void enable_plugin_services();
    std::vector<uint8_t> direct_memory = std::vector<uint8_t>(0x1000); // what plug-ins reach directly
    // "relocate_data 0x00001000", "relocate_level_data 0x00000001 0x00000002", "loaded_level".
    std::vector<std::string> service_calls;
    std::optional<uint32_t> relocation; // what both relocations answer; none: they fail
    uint32_t level = 0x80000000;        // loaded_level's answer (0x80000000: none)

    // ---- poses ----
    // Sets set_pose_overrides, describe_moby, pose_read, pose_snapshot,
    // pose_debug and pose_follow (pose_host.cpp).
    void enable_poses();
    PoseHost poses;

    // Log lines as "level|source|message" for compact expectations, the
    // level by its name (log_level_name).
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
    // Under `base` instead of the system's temporary folder.
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes a file (creating folders) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;
    // Makes a folder (and those above it) and returns its path.
    std::filesystem::path folder(const std::string& relative) const;

  private:
    std::filesystem::path path_;
};

// A call limit that no test's work reaches, for tests that are not about the
// time limit: heavy first runs (hundreds of thousands of handlers registered,
// megabytes converted) take seconds under the sanitizers, and several times
// that on a loaded two-core machine. Ten minutes; a test that loops for ever
// by mistake still ends, at the test runner's timeout at the latest.
inline constexpr uint32_t kOutOfTheWayCallLimitUs = 600'000'000;
// Limits with kOutOfTheWayCallLimitUs.
const VeskLimits* patient_limits();

// A call limit that a mod's own few calls stay far inside however loaded the
// machine (a stall of a quarter second within a handful of script calls is
// not load but a broken machine), for tests whose well-behaved mods share a
// limit with mods that loop until it; one loop costs a quarter second.
inline constexpr uint32_t kLoadProofCallLimitUs = 250000;
// Limits with kLoadProofCallLimitUs and a tick budget far above it.
VeskLimits load_proof_limits();
// Sleeps past kLoadProofCallLimitUs (a sleep never ends early): host work
// that would stop the mod if it counted against its limit.
void outlast_the_call_limit();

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

// Runs the work while no file of this process may grow past `bytes`, so
// that writes fail as on a full disk ("File too large"); the limit is
// restored after.
void with_file_size_limit(uint64_t bytes, const std::function<void()>& work);

// A whole file's text (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Owns a text from vesk_status_json or vesk_settings_json. Inline, as
// Loader is, so that only the programs that call it need the runtime's
// exports: the unit tests link the test host against the core, which has
// none.
inline std::string take_string(char* text) {
    if (!text) throw std::runtime_error("expected a text, got NULL");
    std::string out(text);
    vesk_free_string(text);
    return out;
}

} // namespace test
