/*
 * Implements the fuzz port that the header declares: reset fills a VeskHost with callbacks that
 * answer from fixed data or from the byte array `memory`, and every callback goes through self,
 * which stops the run once detach has marked the host dead. The expected order is reset, then
 * creating the loader, then attach, which sizes the per-hook-point tables that install_hook_cb and
 * call_original_cb index into, and detach just before vesk_destroy. call_original_cb runs
 * run_nested, which re-enters the loader with the actions named in `options.nested`. Each action
 * spends from the shared `nested_left` budget. Any broken rule ends in broken_rule, which traps so
 * the fuzzer records a crash.
 */
#include "fake_host.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fuzz {

namespace {

// last_error_is_fault compares against this exact text, so it must match the runtime's fault
// message character for character.
constexpr const char* kFaultText = "internal error (a panic inside VeskLoader)";
// Sizes of the records the host only sees through pointers.
constexpr size_t kDrawItemSize = 64;
constexpr size_t kPoseOverrideSize = 48;
// run_nested stops descending at this depth, which bounds the recursion call_original_cb →
// vesk_dispatch → call_original_cb.
constexpr uint32_t kNestedDepth = 3;

// `user` is the pointer reset stores in host.user. The alive check catches any callback that
// arrives after detach.
FakeHost& self(void* user) {
    FakeHost& host = *static_cast<FakeHost*>(user);
    check(host.alive, "a callback after vesk_destroy returned");
    return host;
}

// Reads every byte of a block the runtime hands over, so that the address
// sanitizer sees a block that is shorter than its count says.
void touch(const void* bytes, size_t length) {
    // A null block or a zero count reads nothing.
    if (!bytes || length == 0) return;
    // volatile keeps the compiler from dropping the loop, so every byte is actually loaded.
    volatile uint8_t sum = 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    (void)sum;
}

void check_text(const char* text, const char* rule) {
    check(text != nullptr, rule);
    touch(text, std::strlen(text));
}

// Counts the commas between the first '(' and the last ')'. For example, "i32(i32)" gives 1, "f(a,
// b, c)" gives 3, "v()" or "v( )" gives 0, and a text with no parentheses gives 0.
uint32_t param_count(const char* signature) {
    std::string_view text = signature ? signature : "";
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return 0;
    std::string_view inside = text.substr(open + 1, close - open - 1);
    if (inside.find_first_not_of(" \t\r\n") == std::string_view::npos) return 0;
    return static_cast<uint32_t>(std::count(inside.begin(), inside.end(), ',') + 1);
}

// The sum is widened to 64 bits so it cannot wrap. With the 0x2000-byte memory, address 0x1FF0
// with length 0x10 fits, but length 0x11 does not.
bool fits(uint32_t address, uint32_t length, size_t size) {
    return uint64_t(address) + length <= size;
}

// ---- callbacks ----

void documents(VeskLoader* loader) {
    // Both documents must parse as JSON, and both are given back through vesk_free_string.
    char* status = vesk_status_json(loader);
    check_json_text(status, "vesk_status_json");
    vesk_free_string(status);
    char* settings = nullptr;
    check(vesk_settings_json(loader, &settings) == VESK_OK, "vesk_settings_json failed");
    check_json_text(settings, "vesk_settings_json");
    vesk_free_string(settings);
}

// VESK_FUZZ_LOG=1 shows the log, to see what an input does.
void log_cb(void* user, uint8_t level, const char* source, const char* message) {
    // The environment is read once per process, on the first log line.
    static const bool show = std::getenv("VESK_FUZZ_LOG") != nullptr;
    check(level <= VESK_LOG_ERROR, "log: a level above VESK_LOG_ERROR");
    check_text(source, "log: a NULL source");
    check_text(message, "log: a NULL message");
    FakeHost& host = self(user);
    ++host.log_lines;
    if (show) std::fprintf(stderr, "log %u [%s] %s\n", level, source, message);
    // Asking for documents may make the runtime log again. The shared nested_left budget bounds
    // how often this branch re-enters.
    if (host.options.documents_in_log && host.loader && host.nested_left > 0) {
        --host.nested_left;
        documents(host.loader);
    }
}

int32_t read_memory_cb(void* user, uint32_t address, void* destination, uint32_t length) {
    FakeHost& host = self(user);
    // An out-of-range request answers 0 and copies nothing.
    if (!fits(address, length, sizeof host.memory)) return 0;
    std::memcpy(destination, host.memory + address, length);
    return 1;
}

int32_t write_memory_cb(void* user, uint32_t address, const void* source, uint32_t length) {
    FakeHost& host = self(user);
    if (!fits(address, length, sizeof host.memory)) return 0;
    std::memcpy(host.memory + address, source, length);
    return 1;
}

int32_t has_field_cb(void* user, const char* name) {
    (void)self(user);
    check_text(name, "has_field: a NULL name");
    // Any name that begins with "player" counts as a field, including "player" itself.
    return std::strncmp(name, "player", 6) == 0;
}

int32_t resolve_base_cb(void* user, const char* name, uint32_t* out) {
    (void)self(user);
    check_text(name, "resolve_base: a NULL name");
    // An empty name fails. Every other base resolves to 0x200.
    if (!*name) return 0;
    *out = 0x200;
    return 1;
}

int32_t pvars_cb(void* user, uint32_t moby, VeskPvarsCallback callback, void* list) {
    (void)self(user);
    // Moby 0 has no pvars. Any other moby reports the same two.
    if (moby == 0) return 0;
    callback(list, "speed", 1.5);
    callback(list, "state", 3);
    return 1;
}

int32_t supports_cb(void* user, const char* name) {
    check_text(name, "supports: a NULL name");
    FakeHost& host = self(user);
    // The options are checked in order: supports_nothing wins over supports_flaky, which wins over
    // supports_even_hooks_only.
    if (host.options.supports_nothing) return 0;
    // The counter grows on each call, and every third call answers 0. Calls 1 and 2 answer 1, and
    // call 3 answers 0.
    if (host.options.supports_flaky) return ++host.supports_calls % 3 != 0;
    // Without a loader the hook ids cannot be looked up, so everything is supported.
    if (!host.options.supports_even_hooks_only || !host.loader) return 1;
    // A name that matches the id of hook point i is supported only for even i. A name that matches
    // no hook point is supported.
    for (uint32_t i = 0; i < host.param_counts.size(); ++i)
        if (std::strcmp(vesk_hook_id(host.loader, i), name) == 0) return i % 2 == 0;
    return 1;
}

int32_t install_hook_cb(void* user, uint32_t index, const char* id) {
    FakeHost& host = self(user);
    check_text(id, "install_hook: a NULL id");
    // Both checks rely on attach having sized `installed` to the loader's hook count.
    check(index < host.installed.size(), "install_hook: no such hook point");
    check(!host.installed[index], "install_hook: a hook point installed twice");
    // The refusal returns before the mark, so a refused point stays uninstalled, and a later
    // uninstall of it would break the rule.
    if (host.options.refuse_odd_installs && index % 2 == 1) return 5;
    host.installed[index] = 1;
    return 0;
}

void uninstall_hook_cb(void* user, uint32_t index, const char* id) {
    FakeHost& host = self(user);
    check_text(id, "uninstall_hook: a NULL id");
    check(index < host.installed.size() && host.installed[index],
          "uninstall_hook: a hook point that is not installed");
    host.installed[index] = 0;
}

// The game's own function: a value made of its arguments, so that changes
// the handlers make reach the result.
void call_original_cb(void* user, uint32_t hook, const VeskValue* args, uint32_t count, VeskValue* result) {
    FakeHost& host = self(user);
    check(hook < host.param_counts.size(), "call_original: no such hook point");
    check(count == host.param_counts[hook], "call_original: not one value per parameter");
    check(result != nullptr, "call_original: no result record");
    check(count == 0 || args != nullptr, "call_original: no arguments");
    // The kind 0 values add their integer, and every other kind adds its float, so the result
    // depends on all the arguments.
    double sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum += args[i].kind == 0 ? static_cast<double>(args[i].int_value) : args[i].float_value;
    // The nested actions run while this call is still in progress, before the result is written,
    // as game code inside the hooked function would.
    host.run_nested(hook);
    result->kind = count > 0 ? args[0].kind : 0;
    // Adding through uint64_t makes the overflow wrap instead of being undefined, so INT64_MAX
    // gives INT64_MIN. A call whose first value is not an integer, or that has no values, gets 7.
    result->int_value =
        count > 0 && args[0].kind == 0 ? static_cast<int64_t>(static_cast<uint64_t>(args[0].int_value) + 1) : 7;
    result->float_value = sum;
    // Negative odd values count too: -3 % 2 is -1, which is nonzero.
    if (host.options.unwind_odd_first_argument && count > 0 && args[0].kind == 0 && args[0].int_value % 2)
        result->flags = 1;
}

int32_t key_down_cb(void* user, const char* name) {
    (void)self(user);
    check_text(name, "key_down: a NULL key name");
    // A name of odd length is down, so "a" is down and "ab" is not.
    return std::strlen(name) % 2;
}

int32_t key_pressed_cb(void* user, const char* name) {
    (void)self(user);
    check_text(name, "key_pressed: a NULL key name");
    // The length must be a multiple of 3, which includes the empty name.
    return std::strlen(name) % 3 == 0;
}

void mouse_state_cb(void* user, double out[4]) {
    (void)self(user);
    out[0] = 320;
    out[1] = 240;
    out[2] = 1;
    out[3] = -1;
}

void window_state_cb(void* user, uint32_t out[3]) {
    (void)self(user);
    out[0] = 1;
    out[1] = 1;
    out[2] = 0;
}

void pointer_position_cb(void* user, double out[2], uint32_t* valid) {
    (void)self(user);
    out[0] = 0.25;
    out[1] = 0.75;
    *valid = 1;
}

void take_input_cb(void* user, uint32_t kinds, size_t) {
    (void)self(user);
    // Only values 0 to 3 are accepted.
    check(kinds <= 3, "take_input: unknown input kinds");
}

void capture_mouse_cb(void* user, uint8_t) {
    (void)self(user);
}

void* game_memory_cb(void* user) {
    (void)self(user);
    return nullptr; // native mods are refused: the mod folders hold no libraries
}

int32_t call_game_cb(void* user, uint32_t, const VeskValue* args, uint32_t count, VeskValue* result) {
    (void)self(user);
    // Reads the whole argument array the runtime claims to pass.
    touch(args, sizeof(VeskValue) * count);
    result->int_value = count;
    result->float_value = count;
    return 1;
}

int32_t relocate_data_cb(void* user, uint32_t address, uint32_t* out) {
    (void)self(user);
    *out = address;
    // Every address maps to itself, except 0, which fails.
    return address != 0;
}

int32_t relocate_level_data_cb(void* user, uint32_t first, uint32_t second, uint32_t* out) {
    (void)self(user);
    *out = first ^ second;
    return 1;
}

uint32_t loaded_level_cb(void* user) {
    (void)self(user);
    return 0x80000000u;
}

uint32_t stack_push_cb(void* user, uint32_t size, uint32_t* token) {
    (void)self(user);
    // A request up to 0x1000 bytes gets the fixed address 0x8000 and the token size + 1. A larger
    // request gets 0.
    if (size > 0x1000) return 0;
    *token = size + 1;
    return 0x8000;
}

void stack_pop_cb(void* user, uint32_t) {
    (void)self(user);
}

void submit_draw_list_cb(void* user, const VeskDrawItem* items, uint32_t count, const char* pool, uint32_t length) {
    (void)self(user);
    // The item and pool blocks are read in full so that a short buffer shows up under the
    // sanitizer.
    if (count) touch(items, kDrawItemSize * count);
    if (length) touch(pool, length);
}

int32_t world_to_screen_cb(void* user, const float position[3], float out[2], uint32_t* flag) {
    (void)self(user);
    out[0] = position[0];
    out[1] = position[1];
    *flag = position[2] > 0;
    return 1;
}

int32_t raycast_cb(void* user, const float[3], const float[3], void*) {
    (void)self(user);
    return 0;
}

uint32_t icon_count_cb(void* user) {
    (void)self(user);
    return 2;
}

const char* icon_name_cb(void* user, uint32_t index) {
    (void)self(user);
    static const char* const names[] = {"icon_cross", "icon_circle"};
    // An index past the two names answers nullptr.
    return index < 2 ? names[index] : nullptr;
}

int32_t list_mobys_cb(void* user, const VeskMobyQuery*, uint32_t* out, uint32_t capacity) {
    (void)self(user);
    // At most min(capacity, 3) slots are written, but the answer is always 3, so a caller with
    // capacity 1 still learns that three exist. The addresses 0x1000, 0x1100 and 0x1200 are the
    // ones moby_valid_cb accepts.
    for (uint32_t i = 0; i < capacity && i < 3; ++i) out[i] = 0x1000 + 0x100 * i;
    return 3;
}

int32_t moby_valid_cb(void* user, uint32_t address) {
    (void)self(user);
    return address == 0x1000 || address == 0x1100 || address == 0x1200;
}

int32_t set_pose_overrides_cb(void* user, uint32_t, const VeskPoseOverride* ops, uint32_t count) {
    (void)self(user);
    if (count) touch(ops, kPoseOverrideSize * count);
    return 0;
}

int32_t describe_moby_cb(void* user, uint32_t, uint16_t first[512], uint16_t second[512], uint32_t) {
    (void)self(user);
    // Only the first four entries of each array are filled, matching the returned count of 4.
    for (uint16_t i = 0; i < 4; ++i) {
        first[i] = i;
        second[i] = static_cast<uint16_t>(i + 1);
    }
    return 4;
}

int32_t pose_read_cb(void* user, uint32_t, uint32_t joint, uint32_t, float out[12]) {
    (void)self(user);
    // Each value is the joint plus its index, so joint 2 gives 2 through 13.
    for (int i = 0; i < 12; ++i) out[i] = static_cast<float>(joint + i);
    return 0;
}

int32_t pose_snapshot_cb(void* user, uint32_t, uint32_t, uint32_t) {
    (void)self(user);
    return 0;
}

int32_t pose_debug_cb(void* user, uint32_t, uint8_t) {
    (void)self(user);
    return 0;
}

int32_t pose_follow_cb(void* user, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    (void)self(user);
    return 0;
}

} // namespace

// Flushing before the trap keeps the rule text from being lost when the process dies.
[[noreturn]] void broken_rule(const std::string& rule) {
    std::fprintf(stderr, "fuzz: broken rule: %s\n", rule.c_str());
    std::fflush(stderr);
    __builtin_trap();
}

void mark_last_error() {
    (void)vesk_storage_dir(nullptr, nullptr);
}

bool last_error_is_fault() {
    // The last error may be NULL, which counts as no fault.
    const char* error = vesk_last_error();
    return error && std::strcmp(error, kFaultText) == 0;
}

void check_no_fault(const char* after) {
    if (last_error_is_fault()) broken_rule(std::string("an internal fault in ") + after);
}

void check_json_text(const char* text, const char* what) {
    if (!text) broken_rule(std::string(what) + " gave NULL");
    // accept only validates the text and builds no document.
    if (!nlohmann::json::accept(text)) broken_rule(std::string(what) + " gave a text that is not JSON");
}

FakeHost::FakeHost() {
    reset(HostOptions{});
}

// Clears everything one loader's lifetime left behind, so each input starts the same way.
void FakeHost::reset(const HostOptions& with) {
    options = with;
    loader = nullptr;
    alive = true;
    param_counts.clear();
    installed.clear();
    nested_depth = 0;
    supports_calls = 0;
    std::memset(memory, 0, sizeof memory);
    // A fixed pattern that wraps mod 256. Byte 40 holds 280 mod 256, which is 24.
    for (size_t i = 0; i < sizeof memory; ++i) memory[i] = static_cast<uint8_t>(i * 7);

    // Fields not assigned below stay zero. `size` comes from the options, so a port can declare a
    // host struct shorter than the full one.
    host = VeskHost{};
    host.size = options.size;
    // The callbacks find this object through `user`. FakeHost cannot be copied, which keeps this
    // pointer aimed at the object reset ran on.
    host.user = this;
    host.game = "toy";
    host.disc = options.disc;
    host.platform = "linux-x86_64";
    host.port = "fuzz-port";
    host.api_major = options.api_major;
    host.api_minor = options.api_minor;
    host.memory_size = sizeof memory;
    host.log = log_cb;
    host.read_memory = read_memory_cb;
    host.write_memory = write_memory_cb;
    host.has_field = has_field_cb;
    host.resolve_base = resolve_base_cb;
    host.pvars = pvars_cb;
    host.supports = supports_cb;
    host.install_hook = install_hook_cb;
    host.uninstall_hook = uninstall_hook_cb;
    host.call_original = call_original_cb;
    host.key_down = key_down_cb;
    host.key_pressed = key_pressed_cb;
    host.mouse_state = mouse_state_cb;
    host.window_state = window_state_cb;
    host.pointer_position = pointer_position_cb;
    host.take_input = take_input_cb;
    host.capture_mouse = capture_mouse_cb;
    host.game_memory = game_memory_cb;
    host.call_game = call_game_cb;
    host.relocate_data = relocate_data_cb;
    host.relocate_level_data = relocate_level_data_cb;
    host.loaded_level = loaded_level_cb;
    host.stack_push = stack_push_cb;
    host.stack_pop = stack_pop_cb;
    host.submit_draw_list = submit_draw_list_cb;
    host.world_to_screen = world_to_screen_cb;
    host.raycast = raycast_cb;
    host.icon_count = icon_count_cb;
    host.icon_name = icon_name_cb;
    host.list_mobys = list_mobys_cb;
    host.moby_valid = moby_valid_cb;
    host.set_pose_overrides = set_pose_overrides_cb;
    host.describe_moby = describe_moby_cb;
    host.pose_read = pose_read_cb;
    host.pose_snapshot = pose_snapshot_cb;
    host.pose_debug = pose_debug_cb;
    host.pose_follow = pose_follow_cb;
}

void FakeHost::attach(VeskLoader* created) {
    loader = created;
    // Both per-hook-point tables get one entry per hook point. Every point starts uninstalled,
    // with its parameter count taken from the signature text.
    uint32_t count = vesk_hook_count(created);
    param_counts.assign(count, 0);
    installed.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) param_counts[i] = param_count(vesk_hook_signature(created, i));
}

void FakeHost::detach() {
    loader = nullptr;
    // The host is marked dead before the check, so any callback during or after destroy breaks the
    // rule.
    alive = false;
    for (uint8_t still : installed) check(!still, "vesk_destroy left a hook point installed");
}

void FakeHost::check_installed() const {
    if (!loader) return;
    // The buffer holds one slot more than there are hook points and starts at -1. A slot the
    // loader leaves unwritten but counts then fails the index >= 0 check.
    std::vector<int32_t> hooked(installed.size() + 1, -1);
    size_t count = vesk_hooked(loader, hooked.data(), static_cast<uint32_t>(hooked.size()));
    // The reported count must equal the number of points the host marked installed.
    check(count == static_cast<size_t>(std::count(installed.begin(), installed.end(), 1)),
          "vesk_hooked does not count what the host installed");
    for (size_t i = 0; i < count; ++i) {
        int32_t index = hooked[i];
        check(index >= 0 && static_cast<size_t>(index) < installed.size() && installed[index],
              "vesk_hooked reports a hook point the host did not install");
    }
}

// Game code that the hooked function runs may reach the runtime again: more
// hooked calls, and a port that ticks or reports events from inside its game
// loop. Loading and destroying from inside a call are refused; the loader
// must stay usable afterwards.
void FakeHost::run_nested(uint32_t hook) {
    // Nothing runs without a loader, at the depth limit, or with no actions configured.
    if (!loader || nested_depth >= kNestedDepth || options.nested.empty()) return;
    ++nested_depth;
    VeskLoader* self_loader = loader;
    // Each character is one action. An unknown character still spends budget but skips the fault
    // check.
    for (char action : options.nested) {
        if (nested_left == 0) break;
        --nested_left;
        uint32_t count = static_cast<uint32_t>(param_counts.size());
        // The first of four zeroed values carries the depth, so nested calls differ from outer
        // ones.
        VeskValue args[4] = {};
        args[0].int_value = nested_depth;
        VeskValue result{};
        switch (action) {
        // run_nested is only reached from call_original_cb with a valid hook, so count is at least
        // 1. The target wraps, so hook 2 of 3 goes to hook 0.
        case 'd':
            check(vesk_dispatch(self_loader, (hook + 1) % count, args, 4, &result) == VESK_OK,
                  "nested vesk_dispatch failed");
            break;
        // Re-enters the same hook point with one value, whatever its parameter count is.
        case 'D':
            check(vesk_dispatch(self_loader, hook, args, 1, &result) == VESK_OK,
                  "nested vesk_dispatch failed");
            break;
        case 't': vesk_tick(self_loader); break;
        case 'p': {
            uint8_t report[4] = {1, 2, 3, 4};
            vesk_pad(self_loader, 0, report, sizeof report);
            break;
        }
        case 'v': {
            int32_t code = vesk_event(self_loader, "mode", 0, "nested");
            check(code == VESK_OK || code == VESK_ERR_EVENT, "nested vesk_event: an undocumented result");
            break;
        }
        case 's': {
            int32_t code = vesk_set_setting(self_loader, "settings-all", "flag", "false");
            check(code == VESK_OK || code == VESK_ERR_ARGUMENT,
                  "nested vesk_set_setting: an undocumented result");
            break;
        }
        case 'j': documents(self_loader); break;
        case 'l': {
            // Loading from inside a call must be refused with one of these codes. The last error
            // is then reset so the refusal's text is not taken for a later fault.
            int32_t code = vesk_load(self_loader, "/nonexistent", nullptr);
            check(code == VESK_ERR_INTERNAL || code == VESK_ERR_ARGUMENT,
                  "vesk_load inside a call was not refused");
            mark_last_error();
            break;
        }
        case 'x':
            vesk_destroy(self_loader); // refused: the loader must live on
            mark_last_error();
            break;
        default: continue;
        }
        // After each action, the thread's last error must not be the internal fault text.
        check_no_fault("a nested call");
    }
    --nested_depth;
}

std::filesystem::path make_work_folder(const char* prefix) {
    auto base = std::filesystem::temp_directory_path();
    // The first free name of a fixed pattern, not a random one: paths reach
    // log lines and messages, and what a run covers must not change with
    // them from one run to the next.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // Eight digits plus the terminating NUL.
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08d", attempt);
        auto candidate = base / (std::string(prefix) + suffix);
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            // atexit takes a lambda without captures, so the path it removes lives in a static.
            static std::filesystem::path made;
            made = std::filesystem::canonical(candidate);
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(made, ignored);
            });
            return made;
        }
    }
    // This is reached only after all 10000 names are taken.
    broken_rule("cannot make a temporary folder");
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    // The parent folders are made first, so any nested path can be written.
    std::filesystem::create_directories(path.parent_path());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) broken_rule("cannot write " + path.string());
    // Empty content still leaves an empty file behind.
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

const std::string& toy_binding() {
    // The file is read on the first call and the text is kept for the rest of the process. A read
    // failure stops the run.
    static const std::string text = [] {
        std::ifstream in(VESK_TOY_BINDING, std::ios::binary);
        if (!in) broken_rule("cannot read " VESK_TOY_BINDING);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return text;
}

} // namespace fuzz
