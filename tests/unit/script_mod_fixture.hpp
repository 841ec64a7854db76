// One script mod in a sandbox of its own: a Runtime over a toy binding and a
// host struct whose answers the test sets, a ModContext, a real mod folder in
// a temporary directory, and the built Luau state. Chunks run through
// compile_script and call_mod_function, as the loader runs scripts.
#pragma once

#include "binding.hpp"
#include "compile.hpp"
#include "host.hpp"
#include "mod_call.hpp"
#include "modctx.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"
#include "shared.hpp"
#include "stack_depth.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>
#include <lua.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vesk::testing {

inline ::testing::AssertionResult has_text(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not contain \"" << part << "\"";
}

inline ::testing::AssertionResult starts_with_text(const std::string& text, const std::string& start) {
    if (text.rfind(start, 0) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not begin with \"" << start << "\"";
}

struct LogLine {
    int level = 0;
    std::string source;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << "{" << line.level << ", " << line.source << ", " << line.message << "}";
}

// What the host answers, and what it was asked.
struct ToyPort {
    std::vector<LogLine> logs;
    std::set<std::string> supported;
    std::set<std::string> fields;
    std::map<std::string, uint32_t> bases;
    std::vector<std::string> asked; // "supports x", "has_field x", "resolve_base x"
    uint32_t loaded_level = 0x80000000u;
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);
    int memory_calls = 0;
};

inline constexpr const char* kToyBinding = R"json({"game": "toy",
    "hooks": [
        {"id": "player.update", "name": "PlayerUpdate", "aliases": ["Player_Update"], "signature": "void(u32)"}
    ],
    "bases": {"heap": {"ntsc": "0x2000"}},
    "fields": [
        {"name": "hp", "type": "u16", "address": {"ntsc": "0x100"}},
        {"name": "lives", "type": "u8", "base": "heap", "offset": 4},
        {"name": "ammo", "type": "u8", "base": "nowhere", "offset": 4}
    ]})json";

struct ScriptModOptions {
    std::string binding = kToyBinding;
    std::string disc = "ntsc";
    uint32_t memory_size = 0; // 0: the default 32 MiB
    // A call limit that a busy test machine never reaches; tests of the time
    // limit set their own.
    RuntimeLimits limits = [] {
        RuntimeLimits l;
        l.call_limit = std::chrono::seconds(20);
        return l;
    }();
};

inline ToyPort& toy_port(void* user) {
    return *static_cast<ToyPort*>(user);
}

inline VeskHost toy_host(ToyPort& port) {
    VeskHost h{};
    h.size = sizeof(VeskHost);
    h.user = &port;
    h.log = [](void* u, uint8_t level, const char* source, const char* message) {
        toy_port(u).logs.push_back({level, source, message});
    };
    h.supports = [](void* u, const char* name) {
        toy_port(u).asked.push_back(std::string("supports ") + name);
        return static_cast<int32_t>(toy_port(u).supported.count(name));
    };
    h.has_field = [](void* u, const char* name) {
        toy_port(u).asked.push_back(std::string("has_field ") + name);
        return static_cast<int32_t>(toy_port(u).fields.count(name));
    };
    h.resolve_base = [](void* u, const char* name, uint32_t* out) {
        toy_port(u).asked.push_back(std::string("resolve_base ") + name);
        auto it = toy_port(u).bases.find(name);
        if (it == toy_port(u).bases.end()) return 0;
        *out = it->second;
        return 1;
    };
    h.loaded_level = [](void* u) { return toy_port(u).loaded_level; };
    h.read_memory = [](void* u, uint32_t address, void* out, uint32_t length) {
        ToyPort& p = toy_port(u);
        ++p.memory_calls;
        if (uint64_t(address) + length > p.memory.size()) return 0;
        std::memcpy(out, p.memory.data() + address, length);
        return 1;
    };
    h.write_memory = [](void* u, uint32_t address, const void* in, uint32_t length) {
        ToyPort& p = toy_port(u);
        ++p.memory_calls;
        if (uint64_t(address) + length > p.memory.size()) return 0;
        std::memcpy(p.memory.data() + address, in, length);
        return 1;
    };
    return h;
}

class ScriptMod {
  public:
    explicit ScriptMod(const ScriptModOptions& options = {}) {
        auto binding = read_binding(options.binding);
        if (!binding) throw std::runtime_error(binding.error());
        PortIdentity identity = make_port_identity("toy", options.disc, "linux", "toy-port");
        if (options.memory_size) identity.memory_size = options.memory_size;
        VeskHost host = toy_host(port);
        auto adapter = std::make_shared<const Host>(identity, copy_host_struct(host), true);
        runtime = std::make_shared<Runtime>(std::move(*binding), adapter, options.limits);
        context = std::make_shared<ModContext>();
        context->id = "toy-mod";
        context->folder = folder.folder("mods/toy-mod");
        context->budget = make_script_budget(*runtime);
        runtime->mods.push_back(context);
        auto built = build_sandbox(runtime, context);
        if (!built) throw std::runtime_error("build_sandbox: " + built.error());
        state = std::move(*built);
    }

    // Writes a file into the mod folder.
    void write(const std::string& relative, const std::string& text) {
        folder.write("mods/toy-mod/" + relative, text);
    }

    // Runs the chunk as the loader runs a script; the results as tostring texts.
    Expected<std::vector<std::string>> run(const std::string& source,
                                           const std::string& chunk = "@main.luau") {
        auto function = compile_script(*state, source, chunk);
        if (!function) return fail("compile: " + function.error());
        auto ran = call(*function);
        lua_unref(state->L, function->ref);
        return ran;
    }

    // Each call is an entry of the host of its own, as an export's is.
    Expected<std::vector<std::string>> call(const ScriptFunction& function) {
        HostEntry entry(runtime->stack_entry);
        auto ran = call_mod_function(*runtime, *context, function, [](lua_State*) { return 0; });
        if (!ran) return fail(ran.error());
        std::vector<std::string> results;
        lua_State* L = context->lua;
        for (int i = *ran; i > 0; --i) results.push_back(script_value_text(L, -i));
        lua_pop(L, *ran);
        return results;
    }

    // The one result of a chunk that must succeed.
    std::string value(const std::string& source) {
        auto ran = run(source);
        if (!ran) return "(failed: " + ran.error() + ")";
        if (ran->size() != 1) return "(" + std::to_string(ran->size()) + " results)";
        return ran->front();
    }

    // The error of a chunk that must fail.
    std::string error(const std::string& source) {
        auto ran = run(source);
        if (ran) return "(succeeded)";
        return ran.error();
    }

    test::TempDir folder;
    ToyPort port;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<ModContext> context;
    std::unique_ptr<ScriptState> state;
};

} // namespace vesk::testing
