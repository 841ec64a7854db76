// The runtime's one way to the port. Every operation calls the matching
// callback of the host struct with the host's user pointer first, converts
// arguments and results, and answers a fixed default when the port left the
// callback out, so the rest of the runtime never sees a host C pointer.
//
// Contract: texts passed to the host live only during the call; texts the
// host returns are copied at once. What a callback throws ends the process,
// but for a failed allocation (call_out, fault.hpp); nothing of the
// runtime's unwinds through the port's frames. Callbacks may run game code
// that reaches vesk_dispatch again (call_original, call_game), so callers
// hold no reference into shared lists across these calls.
#pragma once

#include "binding.hpp"
#include "boundary_values.hpp"
#include "expected.hpp"
#include "fault.hpp"
#include "identity.hpp"
#include "vesk/vesk.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

inline constexpr uint32_t kHostStructMinSize = 72;
inline constexpr uint32_t kHostStructFullSize = 360;
inline constexpr uint32_t kEventHostSize = 296;

enum class InputKind : uint8_t { keyboard = 0, mouse = 1 };

// The levels of the host's log callback.
enum class LogLevel : uint8_t { info = VESK_LOG_INFO, warning = VESK_LOG_WARNING, error = VESK_LOG_ERROR };

// The host struct as the runtime keeps it: min(size, 360) bytes over zeros,
// with every callback that does not lie wholly inside size cleared.
VeskHost copy_host_struct(const VeskHost& host);

class Host {
  public:
    Host(PortIdentity identity, const VeskHost& copy, bool events);

    const PortIdentity& identity() const { return identity_; }
    void log(LogLevel level, std::string_view source, std::string_view message) const;

    bool key_down(std::string_view key) const;
    bool key_pressed(std::string_view key) const;
    std::array<double, 4> mouse_state() const;
    std::array<bool, 3> window_state() const;
    struct Pointer {
        double x = 0, y = 0;
        bool valid = false;
    };
    Pointer pointer_position() const;
    // The host hears the OR of 1 for a keyboard claim and 2 for a mouse
    // claim, and the number of claims.
    void take_input(std::span<const InputKind> kinds) const;
    void capture_mouse(bool on) const;

    bool read_memory(uint32_t address, void* destination, uint32_t length) const;
    bool write_memory(uint32_t address, const void* source, uint32_t length) const;
    bool has_field(std::string_view name) const;
    std::optional<uint32_t> resolve_base(std::string_view name) const;
    using PvarList = std::vector<std::pair<std::string, double>>;
    // No list (nullopt) when the host answered 0; a failure text when it refused.
    Expected<std::optional<PvarList>> pvars(uint32_t moby) const;
    bool supports(std::string_view name) const;

    Status install_hook(const HookPoint& hook) const;
    void uninstall_hook(const HookPoint& hook) const;
    struct Original {
        NativeValue value;
        bool unwound = false;
    };
    // Inline: a hooked call that no mod took is little more than this call.
    [[gnu::always_inline]] Original call_original(const HookPoint& hook, std::span<const NativeValue> args) const {
        if (args.size() > kInlineOriginalArgs) return call_original_long(hook, args);
        VeskValue values[kInlineOriginalArgs];
        for (size_t i = 0; i < args.size(); ++i) write_value_to_c(values[i], args[i]);
        return call_original(hook, values, static_cast<uint32_t>(args.size()));
    }
    // The same with the arguments already in the host's records.
    [[gnu::always_inline]] Original call_original(const HookPoint& hook, const VeskValue* args,
                                                  uint32_t count) const {
        NativeType ret = hook.signature.ret;
        if (!host_.call_original) return {zero_of(ret), false};
        VeskValue result{};
        auto index = static_cast<uint32_t>(hook.index);
        call_out("the port's ", "call_original",
                 [&] { host_.call_original(host_.user, index, args, count, &result); });
        if (result.flags & 1u) return {zero_of(ret), true};
        return {dispatch_value_from_c(result, ret), false};
    }
    static constexpr size_t kInlineOriginalArgs = 16;

    void* game_memory() const;
    bool can_call_game() const { return host_.call_game != nullptr; }
    std::optional<NativeValue> call_game(uint32_t address, std::span<const NativeValue> args,
                                         NativeType ret) const;
    std::optional<uint32_t> relocate_data(uint32_t address) const;
    std::optional<uint32_t> relocate_level_data(uint32_t first, uint32_t second) const;
    std::optional<uint32_t> loaded_level() const;
    struct StackLease {
        uint32_t address = 0;
        uint32_t token = 0;
    };
    std::optional<StackLease> stack_push(uint32_t size) const;
    void stack_pop(uint32_t token) const;

    bool can_draw() const { return host_.submit_draw_list != nullptr; }
    void submit_draw_list(const VeskDrawItem* items, uint32_t count, const char* pool,
                          uint32_t pool_length) const;
    enum class Answer { produced, not_produced, not_supported };
    struct ScreenPoint {
        Answer answer = Answer::not_supported;
        float x = 0, y = 0;
        bool flag = false;
    };
    ScreenPoint world_to_screen(const float position[3]) const;
    bool can_raycast() const { return host_.raycast != nullptr; }
    enum class RayAnswer { no_hit, hit, refused, not_supported };
    struct RayHit {
        RayAnswer answer = RayAnswer::not_supported;
        std::array<uint8_t, 24> hit{};
    };
    RayHit raycast(const float from[3], const float to[3]) const;
    uint32_t icon_count() const;
    std::optional<std::string> icon_name(uint32_t index) const;

    bool has_events() const { return events_; }
    bool can_list_mobys() const { return host_.list_mobys != nullptr; }
    std::optional<std::vector<uint32_t>> list_mobys(const VeskMobyQuery* query, uint32_t capacity) const;
    bool moby_valid(uint32_t address) const;

    bool can_pose() const { return host_.set_pose_overrides && host_.describe_moby; }
    int32_t set_pose_overrides(uint32_t moby, const VeskPoseOverride* ops, uint32_t count) const;
    struct MobyTables {
        std::vector<uint16_t> first, second;
    };
    std::optional<MobyTables> describe_moby(uint32_t moby) const;
    bool can_pose_read() const { return host_.pose_read != nullptr; }
    // The twelve floats, or the host's error code (VESK_POSE_NOT_SUPPORTED without a callback).
    std::variant<std::array<float, 12>, int32_t> pose_read(uint32_t moby, uint32_t joint,
                                                           uint32_t mode) const;
    bool can_pose_snapshot() const { return host_.pose_snapshot != nullptr; }
    int32_t pose_snapshot(uint32_t moby, uint32_t first_joint, uint32_t end_joint) const;
    bool can_pose_debug() const { return host_.pose_debug != nullptr; }
    int32_t pose_debug(uint32_t moby, bool on) const;
    bool can_pose_follow() const { return host_.pose_follow != nullptr; }
    int32_t pose_follow(uint32_t moby, uint32_t target, uint32_t joint, uint32_t target_joint,
                        uint32_t mode) const;

  private:
    // Every callback is called through this: what one throws is foreign.
    template <class Call>
    [[gnu::always_inline]] static decltype(auto) call_port(std::string_view callback, Call&& call) {
        return call_out("the port's ", callback, std::forward<Call>(call));
    }

    Original call_original_long(const HookPoint& hook, std::span<const NativeValue> args) const;

    PortIdentity identity_;
    VeskHost host_;
    bool events_;
};

} // namespace vesk
