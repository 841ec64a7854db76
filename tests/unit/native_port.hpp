// A Runtime for the tests of native calls: hook points with the signatures a
// test names, a port whose game functions (call_original) and call-game
// callback record what they received, a native mod that chain entries belong
// to, and the C probe library whose functions have every shape's signature.
#pragma once

#include "binding.hpp"
#include "chain.hpp"
#include "host.hpp"
#include "modctx.hpp"
#include "native/shapes.hpp"
#include "shared.hpp"
#include "shape_probe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::testing {

struct PortCall {
    uint32_t target = 0; // the hook index or the game address
    std::vector<VeskValue> args;
};

struct PortLog {
    int level = 0;
    std::string source;
    std::string message;
    bool operator==(const PortLog&) const = default;
};

// What the port answers and what it was asked.
struct GamePort {
    std::vector<PortCall> originals;
    std::vector<PortCall> game_calls;
    std::vector<PortLog> logs;
    VeskValue original_result{};
    VeskValue game_result{};
    bool game_calls_done = true; // the call-game callback's answer
    std::function<void(uint32_t)> inside_original; // runs inside the game's own function
    std::function<void(uint32_t)> inside_game_call;
};

inline VeskValue int_result(int64_t value) {
    VeskValue v{};
    v.int_value = value;
    return v;
}

inline VeskValue float_result(double value) {
    VeskValue v{};
    v.kind = 1;
    v.float_value = value;
    return v;
}

inline std::string binding_with_hooks(const std::vector<std::string>& signatures) {
    std::string hooks;
    for (size_t i = 0; i < signatures.size(); ++i) {
        if (i) hooks += ",";
        hooks += R"({"id": "hook.)" + std::to_string(i) + R"(", "signature": ")" + signatures[i] + R"("})";
    }
    return R"({"game": "toy", "hooks": [)" + hooks + "]}";
}

class NativePort {
  public:
    explicit NativePort(const std::vector<std::string>& signatures, bool with_call_game = true) {
        auto binding = read_binding(binding_with_hooks(signatures));
        if (!binding) throw std::runtime_error(binding.error());
        VeskHost host{};
        host.size = sizeof(VeskHost);
        host.user = &port;
        host.log = [](void* user, uint8_t level, const char* source, const char* message) {
            port_of(user).logs.push_back({level, source, message});
        };
        host.call_original = [](void* user, uint32_t hook, const VeskValue* args, uint32_t count,
                                VeskValue* result) {
            GamePort& p = port_of(user);
            p.originals.push_back({hook, std::vector<VeskValue>(args, args + count)});
            if (p.inside_original) p.inside_original(hook);
            *result = p.original_result;
        };
        if (with_call_game) {
            host.call_game = [](void* user, uint32_t address, const VeskValue* args, uint32_t count,
                                VeskValue* result) {
                GamePort& p = port_of(user);
                p.game_calls.push_back({address, std::vector<VeskValue>(args, args + count)});
                if (p.inside_game_call) p.inside_game_call(address);
                *result = p.game_result;
                return p.game_calls_done ? 1 : 0;
            };
        }
        PortIdentity identity = make_port_identity("toy", "ntsc", "linux-x86_64", "toy-port");
        auto adapter = std::make_shared<const Host>(identity, copy_host_struct(host), true);
        runtime = std::make_shared<Runtime>(std::move(*binding), adapter, RuntimeLimits{});
        mod = std::make_shared<ModContext>();
        mod->id = "native-mod";
        mod->native = true;
        runtime->mods.push_back(mod);
    }

    // Puts a native replacing handler on top of the hook point's chain, as
    // the plug-in table's hook entry does, and gives its next-pointer.
    void* hook_natively(size_t hook, void* handler) {
        const HookPoint& point = runtime->binding.hooks.at(hook);
        auto shape = shape_of_signature(point.signature);
        if (!shape) throw std::runtime_error(shape.error());
        auto entry = std::make_shared<ChainEntry>();
        entry->handler_id = runtime->next_handler_id++;
        entry->owner = mod->owner;
        auto thunk = allocate_thunk(*shape, ChainNext{runtime, hook, entry->handler_id});
        if (!thunk) throw std::runtime_error(thunk.error());
        void* next = thunk->pointer();
        entry->native = NativeHandler{handler, std::move(*thunk), point.signature.ret, *shape};
        runtime->chains[hook].push_back(entry);
        return next;
    }

    // A hooked call as vesk_dispatch makes it: the whole chain, from the top.
    NativeValue dispatch(size_t hook, const NativeArgs& args) {
        return run_hook_chain(*runtime, hook, runtime->chains.at(hook).size(), args).value;
    }

    GamePort port;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<ModContext> mod;

  private:
    static GamePort& port_of(void* user) { return *static_cast<GamePort*>(user); }
};

// The probe library (tests/plugins/shape_probe.c), loaded once per test.
class ShapeProbe {
  public:
    ShapeProbe() : handle_(dlopen(VESK_SHAPE_PROBE, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) throw std::runtime_error(dlerror());
        last = static_cast<ProbeCall*>(symbol("probe_last"));
        next = static_cast<ThunkFn*>(symbol("probe_next"));
        int_result = static_cast<int32_t*>(symbol("probe_int_result"));
        float_result = static_cast<float*>(symbol("probe_float_result"));
    }
    ~ShapeProbe() { dlclose(handle_); }
    ShapeProbe(const ShapeProbe&) = delete;
    ShapeProbe& operator=(const ShapeProbe&) = delete;

    void* symbol(const std::string& name) const {
        void* found = dlsym(handle_, name.c_str());
        if (!found) throw std::runtime_error("the probe has no " + name);
        return found;
    }

    ProbeCall* last;
    ThunkFn* next;
    int32_t* int_result;
    float* float_result;

  private:
    void* handle_;
};

} // namespace vesk::testing
