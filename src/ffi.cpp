// The exported C interface. Each export checks its arguments, converts C
// values into the runtime's own, hands the work to the module that owns it
// and converts the result back. No fault crosses this boundary: every export
// that does work runs it under `trapped`, which reports -5, or ends the
// process when the port or a plug-in threw.
#include "vesk/vesk.h"

#include "boundary_values.hpp"
#include "chain.hpp"
#include "fault.hpp"
#include "last_error.hpp"
#include "limits.hpp"
#include "loader.hpp"
#include "native/mod.hpp"
#include "settings_registry.hpp"
#include "stack_depth.hpp"
#include "status.hpp"
#include "text.hpp"
#include "version.hpp"
#include "vesk/events.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace vesk;

struct VeskLoader {
    LoaderCore core;
    std::vector<std::string> hook_ids;        // index i is hook point i, NULs blanked
    std::vector<std::string> hook_signatures; // same order
    // Exports of this loader running now; a host callback that destroys or
    // reloads the loader from inside one would free what is running.
    uint32_t active_calls = 0;
};

namespace {

constexpr const char* kFaultMessage = "internal error (a panic inside VeskLoader)";

int32_t refuse(int32_t code, std::string_view message) {
    set_last_error(message);
    return code;
}

void report_fault(const char* export_name, const char* what) {
    set_last_error(kFaultMessage);
    std::fprintf(stderr, "vesk-runtime: internal fault in %s: %s\n", export_name, what);
}

// Runs an export's work under the fault trap. `fallback` is what the export
// returns when a fault is trapped. What a port callback or a plug-in threw
// is no fault of the runtime's: it ends the process.
template <class Result, class Work>
[[gnu::always_inline]] inline Result trapped(const char* export_name, Result fallback, Work&& work) {
    try {
        return work();
    } catch (const ForeignException& foreign) {
        fault_detail::end_on_foreign(export_name, "", foreign);
    } catch (const std::exception& error) {
        report_fault(export_name, error.what());
    } catch (...) {
        report_fault(export_name, "unknown exception");
    }
    return fallback;
}

// What an export may run: mod code (a plug-in's among it), or nothing of
// any mod.
enum class Runs { mod_code, no_mod_code };

// Marks the loader busy for the duration of one export, and where the host
// entered it, on whichever stack it runs. An export that may run mod code makes
// the loader's Runtime the thread's current one first, once a plug-in has
// loaded: the plug-in table's entries that take no handle find their
// Runtime through it, whichever loader ran on the thread before. This is
// the one place that makes a Runtime current but a plug-in's own load and
// unload.
class ActiveCall {
  public:
    // Inlined: the entry is noted in the export's own frame.
    [[gnu::always_inline]] explicit ActiveCall(VeskLoader* loader, Runs runs = Runs::mod_code)
        : loader_(make_current(loader, runs)), entry_(loader->core.runtime->stack_entry) {
        ++loader_->active_calls;
    }
    ~ActiveCall() { --loader_->active_calls; }
    ActiveCall(const ActiveCall&) = delete;
    ActiveCall& operator=(const ActiveCall&) = delete;

  private:
    // Done first, before the entry is noted, so that a hooked call with no
    // plug-in loaded pays a single test for it.
    static VeskLoader* make_current(VeskLoader* loader, Runs runs) {
        const std::shared_ptr<Runtime>& runtime = loader->core.runtime;
        if (runs == Runs::mod_code && runtime->native_used) set_current_runtime(runtime);
        return loader;
    }

    VeskLoader* loader_;
    HostEntry entry_;
};

void refuse_while_running(VeskLoader* loader, const char* export_name) {
    if (loader->active_calls != 0)
        internal_fault(std::string(export_name) + " was called from inside a call on the same loader");
}

int32_t create_loader(const char* binding_json, const VeskHost* host, const VeskLimits* limits,
                      VeskLoader** out) {
    if (!binding_json || !host || !out)
        return refuse(VESK_ERR_ARGUMENT, "vesk_create: a required argument is NULL");

    auto binding = read_binding(host_text(binding_json));
    if (!binding) return refuse(VESK_ERR_BINDING, binding.error());

    if (host->size < kHostStructMinSize)
        return refuse(VESK_ERR_HOST_STRUCT, "the host struct is " + std::to_string(host->size) +
                                                " bytes; at least " + std::to_string(kHostStructMinSize) +
                                                " (through log) are needed");
    VeskHost copy = copy_host_struct(*host);
    const std::pair<const char*, const char*> texts[] = {
        {"game", copy.game}, {"disc", copy.disc}, {"platform", copy.platform}, {"port", copy.port}};
    for (const auto& [name, text] : texts)
        if (!text) return refuse(VESK_ERR_HOST_STRUCT, std::string("the host's ") + name + " is NULL");

    PortIdentity identity = make_port_identity(host_text(copy.game), host_text(copy.disc),
                                               host_text(copy.platform), host_text(copy.port));
    if (copy.api_major != 0) identity.api = {copy.api_major, copy.api_minor};
    if (copy.memory_size != 0) identity.memory_size = copy.memory_size;
    identity.purity = copy.purity != 0;
    bool events = host->size >= kEventHostSize;

    auto loader = std::make_unique<VeskLoader>();
    for (const auto& hook : binding->hooks) {
        loader->hook_ids.push_back(to_cstring(hook.id));
        loader->hook_signatures.push_back(to_cstring(hook.signature_text));
    }
    auto host_ops = std::make_shared<const Host>(std::move(identity), copy, events);
    loader->core = loader_new(std::move(*binding), std::move(host_ops), runtime_limits_from_c(limits));
    *out = loader.release();
    return VESK_OK;
}

} // namespace

extern "C" {

VESK_API int32_t vesk_create(const char* binding_json, const VeskHost* host, const VeskLimits* limits,
                             VeskLoader** out) {
    return trapped("vesk_create", VESK_ERR_INTERNAL,
                   [&] { return create_loader(binding_json, host, limits, out); });
}

VESK_API void vesk_destroy(VeskLoader* loader) {
    if (!loader) return;
    if (loader->active_calls != 0) {
        // Freeing the loader under a running call would pull the floor from
        // under it; refuse as a fault and leave the loader to its owner.
        report_fault("vesk_destroy", "vesk_destroy was called from inside a call on the same loader");
        return;
    }
    trapped("vesk_destroy", 0, [&] {
        ActiveCall active(loader);
        loader_unload(loader->core);
        return 0;
    });
    // A fault during unload still frees the loader block.
    trapped("vesk_destroy", 0, [&] {
        delete loader;
        return 0;
    });
}

VESK_API int32_t vesk_load(VeskLoader* loader, const char* mods_folder, const char* plugins_json) {
    return trapped("vesk_load", VESK_ERR_INTERNAL, [&] {
        if (!loader || !mods_folder)
            return refuse(VESK_ERR_ARGUMENT, "vesk_load: a required argument is NULL");
        refuse_while_running(loader, "vesk_load");
        std::vector<PluginEntry> entries;
        if (plugins_json) {
            auto read = read_plugins_json(host_text(plugins_json));
            if (!read) return refuse(VESK_ERR_PLUGINS_JSON, read.error());
            entries = std::move(*read);
        }
        ActiveCall active(loader);
        loader_load(loader->core, host_text(mods_folder), entries);
        return VESK_OK;
    });
}

VESK_API void vesk_tick(VeskLoader* loader) {
    if (!loader) return;
    trapped("vesk_tick", 0, [&] {
        ActiveCall active(loader);
        loader_tick(loader->core);
        return 0;
    });
}

VESK_API void vesk_pad(VeskLoader* loader, uint32_t port, uint8_t* data, uint32_t length) {
    if (!loader || !data) return;
    trapped("vesk_pad", 0, [&] {
        ActiveCall active(loader);
        loader_pad(loader->core, port, data, length);
        return 0;
    });
}

VESK_API int32_t vesk_event(VeskLoader* loader, const char* name, int64_t value, const char* text) {
    return trapped("vesk_event", VESK_ERR_INTERNAL, [&] {
        if (!loader || !name) return refuse(VESK_ERR_ARGUMENT, "vesk_event: a required argument is NULL");
        std::string event = host_text(name);
        auto kind = host_event_from_name(event);
        if (!kind)
            return refuse(VESK_ERR_ARGUMENT, "vesk_event: unknown event " + quote_text(event) +
                                                 "; the events are " + host_event_names_text());
        if ((*kind == HostEvent::saving || *kind == HostEvent::save_loaded) &&
            (value < 0 || value > 0xFFFFFFFFll))
            return refuse(VESK_ERR_ARGUMENT,
                          "vesk_event: " + std::to_string(value) + " is not a slot number");
        ActiveCall active(loader);
        Runtime& runtime = *loader->core.runtime;
        auto delivered = deliver_event(runtime, *kind, value, host_text(text));
        if (!delivered) return refuse(VESK_ERR_EVENT, delivered.error());
        return VESK_OK;
    });
}

// Every hooked call of the game enters here. Aligned to a cache line: its
// code then lies the same way across cache lines and instruction fetch
// blocks wherever the linker places the export, so the cost of a hooked
// call does not move with code added elsewhere in the library.
[[gnu::aligned(64)]] VESK_API int32_t vesk_dispatch(VeskLoader* loader, uint32_t hook_index, const VeskValue* args,
                                                    uint32_t count, VeskValue* result) {
    if (!loader) return VESK_ERR_ARGUMENT; // the last error stays as it was
    // Inlined into the export: a hooked call pays for no further call.
    return trapped("vesk_dispatch", VESK_ERR_INTERNAL, [&]() __attribute__((always_inline)) {
        if (hook_index >= loader->hook_ids.size())
            return refuse(VESK_ERR_ARGUMENT, "vesk_dispatch: no hook point " + std::to_string(hook_index));
        // Read before the entry: off the thread's stack the entry makes a
        // call that would have the Runtime read again after it.
        Runtime& runtime = *loader->core.runtime;
        ActiveCall active(loader);
        if (!args) count = 0;
        NativeValue value = dispatch_from_host(loader->core, runtime, hook_index, args, count);
        if (result) write_value_to_c(*result, value);
        return VESK_OK;
    });
}

VESK_API int32_t vesk_set_setting(VeskLoader* loader, const char* mod_id, const char* key,
                                  const char* value_json) {
    return trapped("vesk_set_setting", VESK_ERR_INTERNAL, [&] {
        if (!loader || !mod_id || !key || !value_json)
            return refuse(VESK_ERR_ARGUMENT, "vesk_set_setting: a required argument is NULL");
        ActiveCall active(loader);
        Runtime& runtime = *loader->core.runtime;
        auto changed = set_setting(runtime, host_text(mod_id), host_text(key), host_text(value_json));
        if (!changed) return refuse(VESK_ERR_ARGUMENT, changed.error());
        return VESK_OK;
    });
}

VESK_API int32_t vesk_settings_json(VeskLoader* loader, char** out) {
    return trapped("vesk_settings_json", VESK_ERR_INTERNAL, [&] {
        if (!loader) return refuse(VESK_ERR_ARGUMENT, "vesk_settings_json: a required argument is NULL");
        if (!out) return refuse(VESK_ERR_ARGUMENT, "vesk_settings_json: out is NULL");
        ActiveCall active(loader, Runs::no_mod_code);
        *out = to_malloc_cstring(settings_json(*loader->core.runtime));
        return VESK_OK;
    });
}

VESK_API char* vesk_status_json(VeskLoader* loader) {
    if (!loader) return nullptr;
    return trapped<char*>("vesk_status_json", nullptr, [&] {
        ActiveCall active(loader, Runs::no_mod_code);
        return to_malloc_cstring(status_json_text(status_snapshot(*loader->core.runtime)));
    });
}

VESK_API int32_t vesk_storage_dir(VeskLoader* loader, const char* folder) {
    return trapped("vesk_storage_dir", VESK_ERR_INTERNAL, [&] {
        if (!loader || !folder)
            return refuse(VESK_ERR_ARGUMENT, "vesk_storage_dir: a required argument is NULL");
        loader->core.runtime->storage.folder = host_text(folder);
        return VESK_OK;
    });
}

VESK_API uint32_t vesk_hook_count(VeskLoader* loader) {
    return loader ? static_cast<uint32_t>(loader->hook_ids.size()) : 0;
}

VESK_API const char* vesk_hook_id(VeskLoader* loader, uint32_t index) {
    if (!loader || index >= loader->hook_ids.size()) return nullptr;
    return loader->hook_ids[index].c_str();
}

VESK_API const char* vesk_hook_signature(VeskLoader* loader, uint32_t index) {
    if (!loader || index >= loader->hook_signatures.size()) return nullptr;
    return loader->hook_signatures[index].c_str();
}

VESK_API size_t vesk_hooked(VeskLoader* loader, int32_t* out, uint32_t capacity) {
    if (!loader) return 0;
    const auto& installed = loader->core.installed;
    if (out && capacity != 0)
        for (size_t i = 0; i < installed.size() && i < capacity; ++i)
            out[i] = static_cast<int32_t>(installed[i]);
    return installed.size();
}

VESK_API const char* vesk_last_error(void) {
    return last_error();
}

VESK_API void vesk_free_string(char* text) {
    std::free(text);
}

VESK_API const char* vesk_version(void) {
    return kLoaderVersion;
}
VESK_API uint32_t vesk_abi_version(void) {
    return VESK_ABI_VERSION;
}
VESK_API uint32_t vesk_abi_minor(void) {
    return VESK_ABI_MINOR;
}

} // extern "C"
