/*
 * Implements the recording host for the tests. Each callback below recovers the TestHost from the
 * user pointer the runtime hands back, appends what it was asked to a record vector, and answers
 * from fields the test set beforehand. The constructor installs the callbacks the runtime is
 * always given, while each enable_* method adds one optional group, so those slots stay NULL until
 * a test turns them on. Game memory is a sparse byte map shared by the memory callbacks and the
 * store/load helpers, and the lent stack is the stack_blocks list that push and pop keep in
 * nesting order. The temporary folder, limit, stack and value helpers the tests share follow at
 * the end.
 */
#include "test_host.hpp"

#include "stacks.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace test {

namespace {

// Every callback gets back host.user, which the constructor sets to this object, so the cast
// recovers the TestHost that owns the VeskHost.
TestHost& self(void* user) {
    return *static_cast<TestHost*>(user);
}

void log_cb(void* user, uint8_t level, const char* source, const char* message) {
    self(user).logs.push_back({level, source, message});
}

// The conditional applies to the whole ||, so either support_everything alone or membership in
// supported alone gives 1.
int32_t supports_cb(void* user, const char* name) {
    TestHost& host = self(user);
    return host.support_everything || host.supported.count(name) ? 1 : 0;
}

int32_t install_cb(void* user, uint32_t index, const char* id) {
    TestHost& host = self(user);
    // With no install_result set, the install succeeds; only a 0 answer is recorded in installs,
    // so refused installs leave no trace there.
    int32_t result = host.install_result ? host.install_result(index, id) : 0;
    if (result == 0) host.installs.push_back({index, id});
    return result;
}

void uninstall_cb(void* user, uint32_t index, const char* id) {
    self(user).uninstalls.push_back({index, id});
}

void call_original_cb(void* user, uint32_t hook, const VeskValue* args, uint32_t count, VeskValue* result) {
    TestHost& host = self(user);
    // The arguments are copied out at once because the runtime's array need not outlive the call.
    // With no game_function set, *result is left exactly as the runtime passed it.
    host.original_calls.push_back({hook, std::vector<VeskValue>(args, args + count)});
    if (host.game_function) *result = host.game_function(hook, args, count);
}

// ---- input ----

int32_t key_down_cb(void* user, const char* name) {
    // The call is recorded before during_key_query runs, so any input call made from inside that
    // hook is appended after this entry.
    TestHost& host = self(user);
    host.input_calls.push_back(std::string("down ") + name);
    if (host.during_key_query) host.during_key_query();
    return host.keys_down.count(name) ? 1 : 0;
}

int32_t key_pressed_cb(void* user, const char* name) {
    TestHost& host = self(user);
    host.input_calls.push_back(std::string("pressed ") + name);
    return host.keys_pressed.count(name) ? 1 : 0;
}

void mouse_state_cb(void* user, double out[4]) {
    TestHost& host = self(user);
    host.input_calls.push_back("mouse");
    for (size_t i = 0; i < 4; ++i) out[i] = host.mouse[i];
}

void window_state_cb(void* user, uint32_t out[3]) {
    TestHost& host = self(user);
    host.input_calls.push_back("window");
    for (size_t i = 0; i < 3; ++i) out[i] = host.window[i];
}

void pointer_position_cb(void* user, double out[2], uint32_t* valid) {
    TestHost& host = self(user);
    host.input_calls.push_back("pointer");
    out[0] = host.pointer[0];
    out[1] = host.pointer[1];
    *valid = host.pointer_valid;
}

void take_input_cb(void* user, uint32_t kinds, size_t count) {
    self(user).input_calls.push_back("take_input " + std::to_string(kinds) + " " + std::to_string(count));
}

// on is a uint8_t, which std::to_string promotes to int, so 1 is recorded as "capture_mouse 1"
// rather than as a control character.
void capture_mouse_cb(void* user, uint8_t on) {
    self(user).input_calls.push_back("capture_mouse " + std::to_string(on));
}

// ---- drawing ----

void submit_draw_list_cb(void* user, const VeskDrawItem* items, uint32_t count, const char* pool,
                         uint32_t pool_length) {
    // Zero counts are checked first so a NULL items or pool pointer with a zero count is never
    // read. The list is stored before during_submit runs, so that hook already sees it in
    // draw_lists.
    DrawListCall call;
    if (count) call.items.assign(items, items + count);
    if (pool_length) call.pool.assign(pool, pool_length);
    TestHost& host = self(user);
    host.draw_lists.push_back(std::move(call));
    if (host.during_submit) host.during_submit();
}

int32_t world_to_screen_cb(void* user, const float position[3], float out[2], uint32_t* flag) {
    TestHost& host = self(user);
    // Every position is recorded, but the answer is the fixed screen, screen_flag and
    // screen_result whatever the position.
    host.screen_positions.push_back({position[0], position[1], position[2]});
    out[0] = host.screen[0];
    out[1] = host.screen[1];
    *flag = host.screen_flag;
    return host.screen_result;
}

uint32_t icon_count_cb(void* user) {
    return static_cast<uint32_t>(self(user).icons.size());
}

const char* icon_name_cb(void* user, uint32_t index) {
    TestHost& host = self(user);
    // The counter also counts calls for an index past icons or for an empty entry, both of which
    // answer NULL.
    ++host.icon_name_calls;
    if (index >= host.icons.size() || !host.icons[index]) return nullptr;
    return host.icons[index]->c_str();
}

// ---- game calls, memory, the lent stack, ray tests, mobys ----

int32_t call_game_cb(void* user, uint32_t address, const VeskValue* args, uint32_t count, VeskValue* result) {
    TestHost& host = self(user);
    // result->kind is read before game_call runs, so the record keeps the kind the runtime preset.
    // With no game_call the answer is 1 and the result record is not touched.
    host.game_calls.push_back({address, std::vector<VeskValue>(args, args + count), result->kind});
    return host.game_call ? host.game_call(address, args, count, result) : 1;
}

// Returns true when any unreadable address lies in [address, address + length). The end is summed
// in 64 bits so a range near the top does not wrap: address 0xFFFFFFFE with length 4 ends at
// 0x100000002, and a bad address 1 does not count as inside.
bool touches(const TestHost& host, uint32_t address, uint32_t length) {
    for (uint32_t bad : host.unreadable)
        if (bad >= address && uint64_t(bad) < uint64_t(address) + length) return true;
    return false;
}

int32_t read_memory_cb(void* user, uint32_t address, void* destination, uint32_t length) {
    TestHost& host = self(user);
    // A read that touches any unreadable byte fails as a whole, writes nothing to destination and
    // is not recorded.
    if (touches(host, address, length)) return 0;
    std::vector<uint8_t> bytes = host.load(address, length);
    // Skipped for length 0, so an empty read never hands memcpy the destination pointer.
    if (length) std::memcpy(destination, bytes.data(), length);
    host.reads.push_back({address, length, std::move(bytes)});
    return 1;
}

int32_t write_memory_cb(void* user, uint32_t address, const void* source, uint32_t length) {
    TestHost& host = self(user);
    // A refused write leaves both memory and writes unchanged.
    if (!host.memory_writable || touches(host, address, length)) return 0;
    const auto* bytes = static_cast<const uint8_t*>(source);
    // The bytes are copied once and then serve both the store and the record.
    std::vector<uint8_t> written(bytes, bytes + length);
    host.store(address, written);
    host.writes.push_back({address, length, std::move(written)});
    return 1;
}

// Gives the lowest address in use: kStackEnd less the size of every lent block. With blocks of
// 0x100 and 0x40 lent, it is 0x40000 - 0x140 = 0x3FEC0.
uint32_t stack_top(const TestHost& host) {
    uint32_t top = TestHost::kStackEnd;
    for (const auto& block : host.stack_blocks) top -= block.second;
    return top;
}

uint32_t stack_push_cb(void* user, uint32_t size, uint32_t* token) {
    TestHost& host = self(user);
    // A size above the current top would push the address below 0, so it is refused just as with
    // stack_refuses. A refusal uses up no token.
    if (host.stack_refuses || size > stack_top(host)) {
        host.stack_ops.push_back("push " + std::to_string(size) + " refused");
        return 0;
    }
    *token = host.next_stack_token++;
    host.stack_blocks.emplace_back(*token, size);
    // The block is appended before the top is read, so the address returned is the block's own low
    // end: a first push of 0x100 answers 0x3FF00.
    uint32_t address = stack_top(host);
    host.stack_ops.push_back("push " + std::to_string(size) + " -> " + hex_address(address) + " token " +
                             std::to_string(*token));
    return address;
}

void stack_pop_cb(void* user, uint32_t token) {
    TestHost& host = self(user);
    // Only the innermost block can be popped. Any other token, or a pop on an empty stack, is
    // recorded with a note and leaves stack_blocks as it was.
    bool top = !host.stack_blocks.empty() && host.stack_blocks.back().first == token;
    host.stack_ops.push_back("pop " + std::to_string(token) + (top ? "" : " (not the innermost block)"));
    if (top) host.stack_blocks.pop_back();
}

int32_t raycast_cb(void* user, const float from[3], const float to[3], void* hit) {
    TestHost& host = self(user);
    host.raycasts.push_back({{from[0], from[1], from[2]}, {to[0], to[1], to[2]}});
    // The hit record is copied only when the result is 1; it is the six floats of raycast_hit, 24
    // bytes.
    if (host.raycast_result == 1) std::memcpy(hit, host.raycast_hit.data(), sizeof host.raycast_hit);
    return host.raycast_result;
}

int32_t has_field_cb(void* user, const char* name) {
    return self(user).fields.count(name) ? 1 : 0;
}

int32_t resolve_base_cb(void* user, const char* name, uint32_t* out) {
    TestHost& host = self(user);
    auto found = host.bases.find(name);
    // An unknown name answers 0 and leaves *out alone.
    if (found == host.bases.end()) return 0;
    *out = found->second;
    return 1;
}

int32_t pvars_cb(void* user, uint32_t moby, VeskPvarsCallback callback, void* list) {
    TestHost& host = self(user);
    host.pvars_asked.push_back(moby);
    return host.pvars ? host.pvars(moby, callback, list) : 0;
}

int32_t list_mobys_cb(void* user, const VeskMobyQuery* query, uint32_t* out, uint32_t capacity) {
    TestHost& host = self(user);
    // The query is kept as raw bytes, sizeof(VeskMobyQuery) of them, so tests can compare its
    // layout byte for byte.
    const auto* bytes = reinterpret_cast<const uint8_t*>(query);
    host.moby_queries.emplace_back(bytes, bytes + sizeof(VeskMobyQuery));
    host.moby_capacities.push_back(capacity);
    // A list_mobys function replaces the default answer entirely, but the query and capacity are
    // still recorded.
    if (host.list_mobys) return host.list_mobys(out, capacity);
    // Copies at most capacity entries yet returns the full size, so the caller can tell the list
    // was cut: five mobys with capacity 3 write three entries and answer 5.
    for (size_t i = 0; i < host.moby_list.size() && i < capacity; ++i) out[i] = host.moby_list[i];
    return static_cast<int32_t>(host.moby_list.size());
}

int32_t moby_valid_cb(void* user, uint32_t address) {
    TestHost& host = self(user);
    host.validity_asked.push_back(address);
    return host.live_mobys.count(address) ? 1 : 0;
}

// ---- plug-in services ----

void* game_memory_cb(void* user) {
    // The pointer stays valid only while direct_memory is not resized.
    return self(user).direct_memory.data();
}

int32_t relocate_data_cb(void* user, uint32_t address, uint32_t* out) {
    TestHost& host = self(user);
    // The call is recorded before the answer is chosen, so failed relocations appear in
    // service_calls too. With relocation empty, both relocations answer 0 and leave *out alone.
    host.service_calls.push_back("relocate_data " + hex_address(address));
    if (!host.relocation) return 0;
    *out = *host.relocation;
    return 1;
}

int32_t relocate_level_data_cb(void* user, uint32_t first, uint32_t second, uint32_t* out) {
    TestHost& host = self(user);
    host.service_calls.push_back("relocate_level_data " + hex_address(first) + " " + hex_address(second));
    if (!host.relocation) return 0;
    *out = *host.relocation;
    return 1;
}

uint32_t loaded_level_cb(void* user) {
    TestHost& host = self(user);
    host.service_calls.push_back("loaded_level");
    return host.level;
}

} // namespace

// Each enable_* method fills only its own group of slots in host; host{} zeroes the rest, so they
// stay NULL until a test calls the method.
void TestHost::enable_plugin_services() {
    host.game_memory = game_memory_cb;
    host.relocate_data = relocate_data_cb;
    host.relocate_level_data = relocate_level_data_cb;
    host.loaded_level = loaded_level_cb;
}

void TestHost::enable_input() {
    host.key_down = key_down_cb;
    host.key_pressed = key_pressed_cb;
    host.mouse_state = mouse_state_cb;
    host.window_state = window_state_cb;
    host.pointer_position = pointer_position_cb;
    host.take_input = take_input_cb;
    host.capture_mouse = capture_mouse_cb;
}

void TestHost::enable_drawing() {
    host.submit_draw_list = submit_draw_list_cb;
    host.world_to_screen = world_to_screen_cb;
    host.icon_count = icon_count_cb;
    host.icon_name = icon_name_cb;
}

// read_memory and write_memory are set again here to the same functions the constructor installed,
// so calling this restores them if a test cleared them.
void TestHost::enable_memory() {
    host.read_memory = read_memory_cb;
    host.write_memory = write_memory_cb;
    host.has_field = has_field_cb;
    host.resolve_base = resolve_base_cb;
    host.pvars = pvars_cb;
}

void TestHost::enable_mobys() {
    host.list_mobys = list_mobys_cb;
    host.moby_valid = moby_valid_cb;
}

TestHost::TestHost() {
    // size is this build's sizeof(VeskHost); tests that probe the size rules overwrite it after
    // construction.
    host.size = sizeof(VeskHost);
    // user points at this object, which is why TestHost cannot be copied: a copy's callbacks would
    // still report into the original.
    host.user = this;
    host.game = "toy";
    host.disc = "ntsc";
    host.platform = "linux";
    host.port = "test-port";
    host.log = log_cb;
    host.supports = supports_cb;
    host.install_hook = install_cb;
    host.uninstall_hook = uninstall_cb;
    host.call_original = call_original_cb;
    host.call_game = call_game_cb;
    host.read_memory = read_memory_cb;
    host.write_memory = write_memory_cb;
    host.stack_push = stack_push_cb;
    host.stack_pop = stack_pop_cb;
    host.raycast = raycast_cb;
}

void TestHost::store(uint32_t address, const std::vector<uint8_t>& bytes) {
    // Each address is cast back to 32 bits, so a store running past 0xFFFFFFFF continues at 0.
    for (size_t i = 0; i < bytes.size(); ++i) memory[static_cast<uint32_t>(address + i)] = bytes[i];
}

// Stores little-endian: 0x11223344 goes to memory as 44 33 22 11, from address upward.
void TestHost::store_u32(uint32_t address, uint32_t value) {
    store(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

void TestHost::store_f32(uint32_t address, float value) {
    // The float's bit pattern is taken by memcpy and stored as a u32, so 1.0f lands as the bytes
    // of 0x3F800000.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    store_u32(address, bits);
}

std::vector<uint8_t> TestHost::load(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) {
        // address + i is unsigned and wraps the same way as in store, so bytes stored past the top
        // are read back.
        auto found = memory.find(address + i);
        if (found != memory.end()) bytes[i] = found->second;
    }
    return bytes;
}

std::string log_level_name(uint8_t level) {
    switch (level) {
    case VESK_LOG_INFO: return "info";
    case VESK_LOG_WARNING: return "warning";
    case VESK_LOG_ERROR: return "error";
    }
    // Levels that vesk.h does not name come out as their number, so 7 gives "7".
    return std::to_string(level);
}

std::vector<std::string> TestHost::log_texts() const {
    std::vector<std::string> out;
    for (const auto& line : logs)
        out.push_back(log_level_name(line.level) + "|" + line.source + "|" + line.message);
    return out;
}

std::vector<std::string> TestHost::messages_of(const std::string& source) const {
    std::vector<std::string> out;
    for (const auto& line : logs)
        if (line.source == source) out.push_back(line.message);
    return out;
}

// Clears only the records. Answers and state such as memory, stack_blocks and next_stack_token are
// kept, so a test can reset what it checks without rebuilding the host.
void TestHost::clear_records() {
    logs.clear();
    installs.clear();
    uninstalls.clear();
    original_calls.clear();
    reads.clear();
    writes.clear();
    pvars_asked.clear();
    moby_queries.clear();
    moby_capacities.clear();
    validity_asked.clear();
    input_calls.clear();
    draw_lists.clear();
    screen_positions.clear();
    game_calls.clear();
    stack_ops.clear();
    raycasts.clear();
    service_calls.clear();
    poses.clear_records();
}

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
    // Up to 100 random names are tried. create_directory returns false for a name that is already
    // taken, so two tests never share a folder.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("vesk-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            // canonical resolves any links in the base, so path() holds the resolved form.
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const {
    auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode writes content byte for byte, with no newline translation.
    std::ofstream out(file, std::ios::binary);
    out << content;
    return file;
}

std::filesystem::path TempDir::folder(const std::string& relative) const {
    auto made = path_ / relative;
    std::filesystem::create_directories(made);
    return made;
}

void with_file_size_limit(uint64_t bytes, const std::function<void()>& work) {
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails instead with EFBIG, "File too large".
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) throw std::runtime_error("cannot read the file size limit");
    rlimit small = saved;
    // Only the soft limit is lowered, so the saved value can be set back afterward without
    // privileges.
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("cannot set the file size limit");
    work();
    ::setrlimit(RLIMIT_FSIZE, &saved);
}

void run_on_stack(size_t bytes, const std::function<void()>& work) {
    // The stack is the test's own, of exactly this size above a page that
    // cannot be touched: asked only for a size, the system may hand out a
    // larger stack that an earlier thread left behind.
    MappedStacks stack({bytes});
    run_on_stack(stack[0], work);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses make this a variable definition, not a function declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const VeskLimits* patient_limits() {
    // The limits are built once on first use and never changed, so every call returns the same
    // pointer. Fields other than size and call_limit_us stay zero from l{}.
    static const VeskLimits limits = [] {
        VeskLimits l{};
        l.size = sizeof l;
        l.call_limit_us = kOutOfTheWayCallLimitUs;
        return l;
    }();
    return &limits;
}

VeskLimits load_proof_limits() {
    VeskLimits l{};
    l.size = sizeof l;
    l.call_limit_us = kLoadProofCallLimitUs;
    // 20 × 250000 µs gives a tick budget of 5 s.
    l.tick_budget_us = 20 * kLoadProofCallLimitUs;
    return l;
}

void outlast_the_call_limit() {
    // 250 ms plus 10 ms, so the sleep ends clearly past the limit.
    std::this_thread::sleep_for(std::chrono::microseconds(kLoadProofCallLimitUs) + std::chrono::milliseconds(10));
}

VeskValue int_value(int64_t value) {
    // v{} leaves kind at 0, the integer kind, and flags at 0.
    VeskValue v{};
    v.int_value = value;
    return v;
}

std::string hex_address(uint32_t address) {
    char text[16];
    // The 16 bytes hold the 10 characters and the terminating NUL; 0x1000 gives "0x00001000".
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
}

VeskValue float_value(double value) {
    VeskValue v{};
    // Kind 1 marks a float value, as the dispatch tests read it.
    v.kind = 1;
    v.float_value = value;
    return v;
}

} // namespace test
