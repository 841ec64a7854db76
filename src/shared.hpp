// The Runtime: the shared state behind one loader, everything that outlives a
// single call from the host.
//
// Contract: one thread owns a Runtime. Calls into scripts, plug-ins or the
// host may re-enter the runtime (a handler calls the game, the game reaches a
// hooked function), so no reference or iterator into `mods`, `chains` or a
// mod's lists is held across such a call: lists are copied or re-read by index.
#pragma once

#include "binding.hpp"
#include "host.hpp"
#include "identity.hpp"
#include "native/mod.hpp"
#include "script_clock.hpp"
#include "settings_model.hpp"
#include "stack_depth.hpp"
#include "vesk/draw.hpp"
#include "vesk/mobys.hpp"
#include "vesk/pose_state.hpp"
#include "vesk/storage.hpp"
#include "vesk/vesk_plugin.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct RuntimeLimits {
    Duration tick_budget{std::chrono::milliseconds(2)};
    Duration stop_limit{std::chrono::milliseconds(20)}; // ten times the tick budget
    Duration call_limit{std::chrono::milliseconds(50)};
    uint64_t memory_limit = 64ull * 1024 * 1024;
    std::optional<std::string> status_path;
};

enum class ModState : uint8_t { loaded = 0, refused = 1, failed = 2 };

struct ModStatus {
    std::string id;
    std::vector<std::string> hooks;
    std::optional<std::string> version;
    std::optional<std::string> reason;
    bool native = false;
    ModState state = ModState::refused;
};

struct ModContext;
struct ChainEntry;

struct Runtime {
    Runtime(Binding binding, std::shared_ptr<const Host> host, const RuntimeLimits& limits);

    const Binding binding;
    const PortIdentity identity;
    const Duration tick_budget;
    const Duration stop_limit;
    const Duration call_limit;
    const std::shared_ptr<const Host> host;
    const uint64_t memory_limit;

    std::vector<std::shared_ptr<ModContext>> mods;                // index = owner number
    std::vector<std::vector<std::shared_ptr<ChainEntry>>> chains; // one per hook point
    std::vector<ModStatus> statuses;
    std::optional<std::string> status_path;

    NativeState native;
    bool native_used = false; // a plug-in was loaded: the host's entries make this Runtime current
    bool input_stale = false;
    std::unique_ptr<InputSnapshot> input_snapshot; // made at the first request, never moved
    bool input_rebuilding = false;

    DrawList draw;

    StorageState storage;
    SettingsRegistry settings;
    MobyQueryCache moby_queries;

    PoseState pose;

    std::string mode;
    std::optional<std::string> pause_page;
    bool level_known = false;
    uint32_t level = 0;

    // Where the host entered this loader's running exports, and the numbers
    // of the host's calls on each stack, within which a mod's script time
    // counts together (ScriptBudget::entry_time).
    StackEntry stack_entry;
    ModContext* native_code = nullptr; // the plug-in whose code runs now, innermost (nesting.hpp)

    uint64_t next_handler_id = 1;
    uint32_t dispatch_depth = 0;
    bool unwound = false; // an unwound call of the game's own function happened in this dispatch
};

} // namespace vesk
