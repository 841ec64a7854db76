/*
 * Wraps the C callback table a port hands over, keeping Host's own copy of it. Each method checks
 * that its callback is set, turns arguments into C strings or C values, calls through call_port
 * under the callback's name, and maps the C answer back to C++ types. A missing callback gives a
 * fixed fallback such as false, none, zero or VESK_POSE_NOT_SUPPORTED, while pvars and
 * install_hook report a failure. Buffers the port fills are allocated here at a fixed capacity and
 * cut to the count the port returns.
 */
#include "host.hpp"

#include "boundary_values.hpp"
#include "text.hpp"

#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>

namespace vesk {

// The size and offset checks pin the struct to the layout ports compile against. Moving or adding
// a member then breaks the build instead of shifting where a port's callbacks are read.
static_assert(sizeof(VeskHost) == kHostStructFullSize);
static_assert(offsetof(VeskHost, log) == 64);
static_assert(offsetof(VeskHost, read_memory) == 72);
static_assert(offsetof(VeskHost, call_original) == 136);
static_assert(offsetof(VeskHost, list_mobys) == 296);
static_assert(offsetof(VeskHost, pose_follow) == 352);

VeskHost copy_host_struct(const VeskHost& host) {
    VeskHost copy;
    // Zeroed first, so every callback past what the port declares stays null and the methods below
    // treat it as absent.
    std::memset(&copy, 0, sizeof copy);
    // A port declaring 140 bytes gives 140, which is cut to 136 below, so call_original at offset
    // 136 stays null. A port declaring more than the full size gets only the members known here.
    uint32_t size = host.size < kHostStructFullSize ? host.size : kHostStructFullSize;
    // Everything from the log callback on is an 8-byte pointer at an 8-byte
    // offset: a size that ends inside one must not hand over half a pointer.
    size -= size % 8;
    std::memcpy(&copy, &host, size);
    return copy;
}

namespace {

// Argument lists for the host live on the stack unless they are unusually
// long: the hooked-call path must not allocate for them. Each value is
// written in place.
class CValues {
  public:
    // Up to 16 values are written into the inline array; more go into one heap array of exact
    // length. data_ may point into the object itself, so it is built and used within one scope.
    explicit CValues(std::span<const NativeValue> args) : count_(static_cast<uint32_t>(args.size())) {
        VeskValue* out = inline_;
        if (args.size() > kInline) {
            heap_ = std::make_unique<VeskValue[]>(args.size());
            out = heap_.get();
        }
        for (size_t i = 0; i < args.size(); ++i) write_value_to_c(out[i], args[i]);
        data_ = out;
    }
    const VeskValue* data() const { return data_; }
    uint32_t count() const { return count_; }

  private:
    static constexpr size_t kInline = 16;
    VeskValue inline_[kInline];
    std::unique_ptr<VeskValue[]> heap_;
    const VeskValue* data_;
    uint32_t count_;
};

// What the port delivers through the pvars callback, and the failure that
// stopped the list: nothing of the runtime's may unwind through the port's
// frames, so a failure waits until the port's call is back.
struct PvarDelivery {
    Host::PvarList list;
    // Holds the first exception thrown while appending; once it is set, later entries are skipped.
    std::exception_ptr failure;
};

// The port calls this once per entry with the `list` pointer it was given. noexcept keeps any
// exception from crossing the port's C frames.
void append_pvar(void* list, const char* name, double value) noexcept {
    auto* delivery = static_cast<PvarDelivery*>(list);
    if (delivery->failure) return;
    try {
        delivery->list.emplace_back(host_text(name), value);
    } catch (...) {
        delivery->failure = std::current_exception();
    }
}

} // namespace

Host::Host(PortIdentity identity, const VeskHost& copy, bool events)
    : identity_(std::move(identity)), host_(copy), events_(events) {}

// The texts are copied so the port gets null-terminated strings that live through the call. The
// level goes over as its underlying byte.
void Host::log(LogLevel level, std::string_view source, std::string_view message) const {
    if (!host_.log) return;
    std::string c_source = to_cstring(source);
    std::string c_message = to_cstring(message);
    auto c_level = static_cast<uint8_t>(level);
    call_port("log", [&] { return host_.log(host_.user, c_level, c_source.c_str(), c_message.c_str()); });
}

bool Host::key_down(std::string_view key) const {
    if (!host_.key_down) return false;
    std::string c_key = to_cstring(key);
    return call_port("key_down", [&] { return host_.key_down(host_.user, c_key.c_str()); }) != 0;
}

bool Host::key_pressed(std::string_view key) const {
    if (!host_.key_pressed) return false;
    std::string c_key = to_cstring(key);
    return call_port("key_pressed", [&] { return host_.key_pressed(host_.user, c_key.c_str()); }) != 0;
}

std::array<double, 4> Host::mouse_state() const {
    double out[4] = {0, 0, 0, 0};
    if (host_.mouse_state) call_port("mouse_state", [&] { return host_.mouse_state(host_.user, out); });
    return {out[0], out[1], out[2], out[3]};
}

std::array<bool, 3> Host::window_state() const {
    // These are what the caller gets without a callback: the first flag reads true and the other
    // two false.
    uint32_t out[3] = {1, 0, 0};
    if (host_.window_state) call_port("window_state", [&] { return host_.window_state(host_.user, out); });
    return {out[0] != 0, out[1] != 0, out[2] != 0};
}

Host::Pointer Host::pointer_position() const {
    double out[2] = {0, 0};
    uint32_t valid = 0;
    if (!host_.pointer_position) return {};
    call_port("pointer_position", [&] { return host_.pointer_position(host_.user, out, &valid); });
    return {out[0], out[1], valid != 0};
}

void Host::take_input(std::span<const InputKind> kinds) const {
    if (!host_.take_input) return;
    uint32_t mask = 0;
    // Keyboard sets bit 1 and every other kind sets bit 2, so keyboard plus another kind gives a
    // mask of 3. The count of kinds, duplicates included, goes along with the mask.
    for (InputKind kind : kinds) mask |= kind == InputKind::keyboard ? 1u : 2u;
    call_port("take_input", [&] { return host_.take_input(host_.user, mask, kinds.size()); });
}

void Host::capture_mouse(bool on) const {
    if (host_.capture_mouse)
        call_port("capture_mouse", [&] { return host_.capture_mouse(host_.user, on ? 1 : 0); });
}

// False covers both a missing callback and a port that refuses the range; field_get turns either
// into "cannot read field".
bool Host::read_memory(uint32_t address, void* destination, uint32_t length) const {
    if (!host_.read_memory) return false;
    auto read = [&] { return host_.read_memory(host_.user, address, destination, length); };
    return call_port("read_memory", read) != 0;
}

bool Host::write_memory(uint32_t address, const void* source, uint32_t length) const {
    if (!host_.write_memory) return false;
    auto write = [&] { return host_.write_memory(host_.user, address, source, length); };
    return call_port("write_memory", write) != 0;
}

bool Host::has_field(std::string_view name) const {
    if (!host_.has_field) return false;
    std::string c_name = to_cstring(name);
    return call_port("has_field", [&] { return host_.has_field(host_.user, c_name.c_str()); }) != 0;
}

// A zero answer means the port knows no such base; the written value counts only otherwise.
std::optional<uint32_t> Host::resolve_base(std::string_view name) const {
    if (!host_.resolve_base) return std::nullopt;
    std::string c_name = to_cstring(name);
    uint32_t out = 0;
    if (call_port("resolve_base", [&] { return host_.resolve_base(host_.user, c_name.c_str(), &out); }) == 0)
        return std::nullopt;
    return out;
}

Expected<std::optional<Host::PvarList>> Host::pvars(uint32_t moby) const {
    // One message serves both a missing callback and any answer other than 0 or 1.
    static const char* unsupported = "vesk.pvars is not supported on this port";
    if (!host_.pvars) return fail(unsupported);
    PvarDelivery delivery;
    int32_t result =
        call_port("pvars", [&] { return host_.pvars(host_.user, moby, append_pvar, &delivery); });
    // Rethrown only once the port's call is back, and before the result is looked at, so a list
    // cut short by a failure is never returned.
    if (delivery.failure) std::rethrow_exception(delivery.failure);
    if (result == 1) return std::optional<PvarList>(std::move(delivery.list));
    if (result == 0) return std::optional<PvarList>();
    return fail(unsupported);
}

bool Host::supports(std::string_view name) const {
    if (!host_.supports) return false;
    std::string c_name = to_cstring(name);
    return call_port("supports", [&] { return host_.supports(host_.user, c_name.c_str()); }) != 0;
}

Status Host::install_hook(const HookPoint& hook) const {
    if (!host_.install_hook) return fail("this port cannot install hook points");
    std::string c_id = to_cstring(hook.id);
    auto index = static_cast<uint32_t>(hook.index);
    int32_t result =
        call_port("install_hook", [&] { return host_.install_hook(host_.user, index, c_id.c_str()); });
    // Any nonzero answer is a refusal, and its code goes into the message.
    if (result != 0) return fail("the host refused it (code " + std::to_string(result) + ")");
    return ok_status();
}

void Host::uninstall_hook(const HookPoint& hook) const {
    if (!host_.uninstall_hook) return;
    std::string c_id = to_cstring(hook.id);
    auto index = static_cast<uint32_t>(hook.index);
    call_port("uninstall_hook", [&] { return host_.uninstall_hook(host_.user, index, c_id.c_str()); });
}

// Converts the arguments through CValues and hands the C array to the call_original overload; the
// array lives until that call returns.
Host::Original Host::call_original_long(const HookPoint& hook, std::span<const NativeValue> args) const {
    CValues c_args(args);
    return call_original(hook, c_args.data(), c_args.count());
}

void* Host::game_memory() const {
    if (!host_.game_memory) return nullptr;
    return call_port("game_memory", [&] { return host_.game_memory(host_.user); });
}

std::optional<NativeValue> Host::call_game(uint32_t address, std::span<const NativeValue> args,
                                           NativeType ret) const {
    if (!host_.call_game) return std::nullopt;
    CValues c_args(args);
    VeskValue result{};
    // Tells the host which field to fill.
    result.kind = ret == NativeType::f32 || ret == NativeType::f64 ? 1 : 0;
    int32_t made = call_port("call_game", [&] {
        return host_.call_game(host_.user, address, c_args.data(), c_args.count(), &result);
    });
    // An answer of 0 gives none. Otherwise the filled value is read back according to the
    // requested return type.
    if (made == 0) return std::nullopt;
    return dispatch_value_from_c(result, ret);
}

std::optional<uint32_t> Host::relocate_data(uint32_t address) const {
    if (!host_.relocate_data) return std::nullopt;
    uint32_t out = 0;
    if (call_port("relocate_data", [&] { return host_.relocate_data(host_.user, address, &out); }) == 0)
        return std::nullopt;
    return out;
}

std::optional<uint32_t> Host::relocate_level_data(uint32_t first, uint32_t second) const {
    if (!host_.relocate_level_data) return std::nullopt;
    uint32_t out = 0;
    int32_t found = call_port("relocate_level_data",
                              [&] { return host_.relocate_level_data(host_.user, first, second, &out); });
    if (found == 0) return std::nullopt;
    return out;
}

std::optional<uint32_t> Host::loaded_level() const {
    if (!host_.loaded_level) return std::nullopt;
    uint32_t level = call_port("loaded_level", [&] { return host_.loaded_level(host_.user); });
    // The port's answer 0x80000000 is read as no level; any other value is returned as the level.
    if (level == 0x80000000u) return std::nullopt;
    return level;
}

std::optional<Host::StackLease> Host::stack_push(uint32_t size) const {
    if (!host_.stack_push) return std::nullopt;
    uint32_t token = 0;
    uint32_t address = call_port("stack_push", [&] { return host_.stack_push(host_.user, size, &token); });
    // Address 0 means no space was given. Otherwise the lease pairs the address with the token
    // that stack_pop takes back.
    if (address == 0) return std::nullopt;
    return StackLease{address, token};
}

void Host::stack_pop(uint32_t token) const {
    if (host_.stack_pop) call_port("stack_pop", [&] { return host_.stack_pop(host_.user, token); });
}

void Host::submit_draw_list(const VeskDrawItem* items, uint32_t count, const char* pool,
                            uint32_t pool_length) const {
    if (!host_.submit_draw_list) return;
    call_port("submit_draw_list",
              [&] { host_.submit_draw_list(host_.user, items, count, pool, pool_length); });
}

Host::ScreenPoint Host::world_to_screen(const float position[3]) const {
    if (!host_.world_to_screen) return {};
    float out[2] = {0, 0};
    uint32_t flag = 0;
    int32_t result =
        call_port("world_to_screen", [&] { return host_.world_to_screen(host_.user, position, out, &flag); });
    // Only an answer of 1 counts; the flag comes back as a boolean beside the two coordinates.
    if (result != 1) return {Answer::not_produced};
    return {Answer::produced, out[0], out[1], flag != 0};
}

Host::RayHit Host::raycast(const float from[3], const float to[3]) const {
    RayHit hit;
    if (!host_.raycast) return hit;
    int32_t result =
        call_port("raycast", [&] { return host_.raycast(host_.user, from, to, hit.hit.data()); });
    // 0 is no hit, 1 is a hit whose data the port wrote into hit.hit, and any other answer is a
    // refusal.
    hit.answer = result == 0 ? RayAnswer::no_hit : result == 1 ? RayAnswer::hit : RayAnswer::refused;
    return hit;
}

uint32_t Host::icon_count() const {
    if (!host_.icon_count) return 0;
    return call_port("icon_count", [&] { return host_.icon_count(host_.user); });
}

std::optional<std::string> Host::icon_name(uint32_t index) const {
    if (!host_.icon_name) return std::nullopt;
    // A null name gives none; otherwise host_text turns the port's string into an owned one.
    const char* name = call_port("icon_name", [&] { return host_.icon_name(host_.user, index); });
    if (!name) return std::nullopt;
    return host_text(name);
}

std::optional<std::vector<uint32_t>> Host::list_mobys(const VeskMobyQuery* query, uint32_t capacity) const {
    if (!host_.list_mobys) return std::nullopt;
    // A negative answer gives none, and a count above capacity is cut to it: capacity 64 with an
    // answer of 100 keeps 64 ids.
    std::vector<uint32_t> out(capacity);
    int32_t result =
        call_port("list_mobys", [&] { return host_.list_mobys(host_.user, query, out.data(), capacity); });
    if (result < 0) return std::nullopt;
    out.resize(std::min<uint32_t>(static_cast<uint32_t>(result), capacity));
    return out;
}

bool Host::moby_valid(uint32_t address) const {
    if (!host_.moby_valid) return false;
    // Only an answer of exactly 1 counts as valid; 0, negatives and other values do not.
    return call_port("moby_valid", [&] { return host_.moby_valid(host_.user, address); }) == 1;
}

int32_t Host::set_pose_overrides(uint32_t moby, const VeskPoseOverride* ops, uint32_t count) const {
    if (!host_.set_pose_overrides) return VESK_POSE_NOT_SUPPORTED;
    return call_port("set_pose_overrides",
                     [&] { return host_.set_pose_overrides(host_.user, moby, ops, count); });
}

std::optional<Host::MobyTables> Host::describe_moby(uint32_t moby) const {
    if (!host_.describe_moby) return std::nullopt;
    // Both tables hold 512 entries prefilled with 0xFFFF and are cut to the port's count. An
    // answer of 20 keeps the first 20 of each; one above 512 keeps all 512.
    constexpr uint32_t capacity = 512;
    MobyTables tables{std::vector<uint16_t>(capacity, 0xFFFF), std::vector<uint16_t>(capacity, 0xFFFF)};
    int32_t result = call_port("describe_moby", [&] {
        return host_.describe_moby(host_.user, moby, tables.first.data(), tables.second.data(), capacity);
    });
    if (result < 0) return std::nullopt;
    size_t kept = std::min<uint32_t>(static_cast<uint32_t>(result), capacity);
    tables.first.resize(kept);
    tables.second.resize(kept);
    return tables;
}

std::variant<std::array<float, 12>, int32_t> Host::pose_read(uint32_t moby, uint32_t joint,
                                                             uint32_t mode) const {
    // The variant carries the 12 floats on an answer of 0 and the port's code otherwise, so
    // callers tell the two apart by alternative.
    if (!host_.pose_read) return int32_t{VESK_POSE_NOT_SUPPORTED};
    std::array<float, 12> out{};
    int32_t result =
        call_port("pose_read", [&] { return host_.pose_read(host_.user, moby, joint, mode, out.data()); });
    if (result != 0) return result;
    return out;
}

int32_t Host::pose_snapshot(uint32_t moby, uint32_t first_joint, uint32_t end_joint) const {
    if (!host_.pose_snapshot) return VESK_POSE_NOT_SUPPORTED;
    return call_port("pose_snapshot",
                     [&] { return host_.pose_snapshot(host_.user, moby, first_joint, end_joint); });
}

int32_t Host::pose_debug(uint32_t moby, bool on) const {
    if (!host_.pose_debug) return VESK_POSE_NOT_SUPPORTED;
    return call_port("pose_debug", [&] { return host_.pose_debug(host_.user, moby, on ? 1 : 0); });
}

int32_t Host::pose_follow(uint32_t moby, uint32_t target, uint32_t joint, uint32_t target_joint,
                          uint32_t mode) const {
    if (!host_.pose_follow) return VESK_POSE_NOT_SUPPORTED;
    return call_port("pose_follow",
                     [&] { return host_.pose_follow(host_.user, moby, target, joint, target_joint, mode); });
}

} // namespace vesk
