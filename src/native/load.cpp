#include "native/load.hpp"

#include "fault.hpp"
#include "files.hpp"
#include "manifest.hpp"
#include "modctx.hpp"
#include "native/table.hpp"
#include "paths.hpp"
#include "shared.hpp"
#include "text.hpp"
#include "thread_state.hpp"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

namespace vesk {

namespace fs = std::filesystem;

namespace {

using QueryFn = void (*)(PluginQueryInfo*);
using LoadFn = int32_t (*)(const PluginApiTable*, PluginHandle);

struct PluginHandleRegistry {
    std::map<PluginHandle, std::pair<std::shared_ptr<ModContext>, std::weak_ptr<Runtime>>> handles;
    // Kept while the thread ends as long as a plug-in is loaded: its unload
    // function, and its own last calls, use its handle.
    bool idle() const noexcept { return handles.empty(); }
};

// Apart from the registry, which a thread that ends gives back and may make
// again: a handle is never handed out twice on a thread.
constinit thread_local PluginHandle t_next_handle = 1;

// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// The library's destructors run here.
void close_library(void* handle, const std::string& mod) noexcept {
    call_out_to_end("the library of mod ", mod, [&] { dlclose(handle); });
}

// An open library, closed when it goes unless the load keeps it.
class OpenLibrary {
  public:
    OpenLibrary(const std::string& path, const std::string& mod) : mod_(mod) {
        // Lazy binding and nothing else: the library's symbols stay its own.
        // Its constructors run here.
        handle_ =
            call_out_to_end("the library of mod ", mod, [&] { return dlopen(path.c_str(), RTLD_LAZY); });
    }
    ~OpenLibrary() {
        if (handle_) close_library(handle_, mod_);
    }
    OpenLibrary(const OpenLibrary&) = delete;
    OpenLibrary& operator=(const OpenLibrary&) = delete;

    void* get() const { return handle_; }
    void* release() { return std::exchange(handle_, nullptr); }

    // The export by its name, else by its older name. A symbol found with a
    // null address counts as missing: there is nothing to call.
    void* find_export(const char* name, const char* older_name) const {
        void* found = dlsym(handle_, name);
        return found ? found : dlsym(handle_, older_name);
    }

  private:
    const std::string& mod_;
    void* handle_;
};

// The data folder in the two variables while the plug-in's load function
// runs; both are given back their earlier values (or removed) however the
// call ends.
class DataFolderVariables {
  public:
    explicit DataFolderVariables(const std::string& folder) {
        for (size_t i = 0; i < kNames.size(); ++i)
            if (const char* value = std::getenv(kNames[i])) saved_[i] = value;
        for (const char* name : kNames) setenv(name, folder.c_str(), 1);
    }
    ~DataFolderVariables() {
        for (size_t i = 0; i < kNames.size(); ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    DataFolderVariables(const DataFolderVariables&) = delete;
    DataFolderVariables& operator=(const DataFolderVariables&) = delete;

  private:
    static constexpr std::array<const char*, 2> kNames = {"VESK_MOD_DATA_DIR", "TARNWIK_MOD_DATA_DIR"};
    std::array<std::optional<std::string>, 2> saved_;
};

PluginHandle next_plugin_handle() {
    return t_next_handle++;
}

} // namespace

void register_plugin_handle(PluginHandle handle, std::shared_ptr<ModContext> mod,
                            const std::shared_ptr<Runtime>& runtime) {
    ThreadState<PluginHandleRegistry>::get().handles[handle] = {std::move(mod), runtime};
}

void unregister_plugin_handle(PluginHandle handle) {
    PluginHandleRegistry* registry = ThreadState<PluginHandleRegistry>::find();
    if (!registry) return;
    registry->handles.erase(handle);
}

std::optional<PluginCaller> find_plugin_handle(PluginHandle handle) {
    PluginHandleRegistry* registry = ThreadState<PluginHandleRegistry>::find();
    if (!registry) return std::nullopt;
    auto found = registry->handles.find(handle);
    if (found == registry->handles.end()) return std::nullopt;
    std::shared_ptr<Runtime> runtime = found->second.second.lock();
    if (!runtime) return std::nullopt;
    return PluginCaller{std::move(runtime), found->second.first};
}

std::optional<std::string> text_from_plugin(const char* text) {
    if (!text) return std::nullopt;
    return lossy_utf8(std::string_view(text, std::strlen(text)));
}

std::optional<std::string> check_plugin_version(const std::optional<std::string>& reported,
                                                const ModManifest& manifest) {
    if (!reported || *reported == display_version(manifest.version)) return std::nullopt;
    return reported;
}

Expected<std::unique_ptr<NativePlugin>> load_native_plugin(const std::shared_ptr<Runtime>& runtime_ref,
                                                           const std::shared_ptr<ModContext>& mod_ref,
                                                           const ModManifest& manifest) {
    Runtime& runtime = *runtime_ref;
    ModContext& mod = *mod_ref;
    const PortIdentity& port = runtime.identity;

    auto entry = manifest.plugin.find(port.platform);
    if (entry == manifest.plugin.end()) return fail("no library for this computer (" + port.platform + ")");
    const std::string& written = entry->second;

    // The library opened is the file resolved here, every link followed, and
    // it must lie inside the folder by whole path components: a sibling
    // folder sharing the folder's name as a prefix is outside.
    std::error_code error;
    fs::path folder = fs::canonical(mod.folder, error);
    if (error) return fail("mod folder: " + os_error_text(error));
    fs::path path = fs::canonical(folder / written, error);
    if (error) return fail("library " + written + ": " + os_error_text(error));
    if (!path_inside(folder, path)) return fail("library " + written + ": outside the mod's folder");

    // The dynamic loader opens the file by name and would wait forever on a
    // FIFO; only a regular file goes to it. It is loaded by its path, not
    // through the checked descriptor (/proc/self/fd/N): that name would become
    // the library's $ORIGIN, losing the dependencies a plug-in ships beside
    // itself, and whoever could swap the file in between could as well put a
    // library there whose constructor never returns.
    if (auto regular = check_regular_file(path); !regular)
        return fail("cannot open the library: " + lossy_utf8(path.string()) + ": " + regular.error());
    OpenLibrary library(path.string(), mod.id);
    if (!library.get()) {
        const char* reason = dlerror();
        return fail("cannot open the library: " +
                    (reason ? lossy_utf8(reason)
                            : std::string("dlopen failed, but system did not report the error")));
    }
    auto query = reinterpret_cast<QueryFn>(library.find_export("vesk_mod_query", "tarnwik_mod_query"));
    if (!query) return fail("the library has no vesk_mod_query");
    auto load = reinterpret_cast<LoadFn>(library.find_export("vesk_mod_load", "tarnwik_mod_load"));
    if (!load) return fail("the library has no vesk_mod_load");
    auto unload = reinterpret_cast<NativePlugin::UnloadFn>(
        library.find_export("vesk_mod_unload", "tarnwik_mod_unload"));

    PluginQueryInfo info{};
    info.size = sizeof info;
    // Nothing unwinds from the library's functions: a load given up half-way
    // would close the library under the hooks it took.
    call_out_to_end("the query function of mod ", mod.id, [&] { query(&info); });
    InterfaceVersion built{info.major, info.minor};
    if (built.major != port.api.major || built.minor > port.api.minor)
        return fail("built for interface " + display_interface_version(built) + "; this loader has " +
                    display_interface_version(port.api));
    if (!info.id) return fail("vesk_mod_query gave no id");
    std::string id = *text_from_plugin(info.id);
    if (id != manifest.id) return fail("the library says it is " + id + ", the manifest says " + manifest.id);
    if (auto reported = check_plugin_version(text_from_plugin(info.version), manifest))
        runtime.host->log(LogLevel::warning, mod.id,
                          "the library says version " + *reported + ", the manifest " +
                              display_version(manifest.version));

    runtime.native_used = true;
    if (!runtime.native.table) runtime.native.table = build_plugin_api_table(runtime);

    PluginHandle handle = next_plugin_handle();
    register_plugin_handle(handle, mod_ref, runtime_ref);
    set_current_runtime(runtime_ref);

    fs::path data = mod.folder / "data";
    fs::create_directories(data, error); // a failure is the plug-in's to notice
    int32_t result;
    {
        DataFolderVariables variables(data.string());
        result = call_out_to_end("the load function of mod ", mod.id,
                                 [&] { return load(runtime.native.table.get(), handle); });
    }
    if (result == 0)
        return std::make_unique<NativePlugin>(runtime_ref, mod.id, unload, handle, library.release());

    unregister_plugin_handle(handle);
    std::optional<std::string> reason = std::exchange(mod.native_error, std::nullopt);
    return fail(reason ? *reason : "vesk_mod_load returned " + std::to_string(result));
}

NativePlugin::NativePlugin(std::weak_ptr<Runtime> runtime, std::string mod, UnloadFn unload,
                           PluginHandle handle, void* library)
    : runtime_(std::move(runtime)), mod_(std::move(mod)), unload_(unload), handle_(handle),
      library_(library) {}

NativePlugin::~NativePlugin() {
    // The entries without a handle work during the unload function.
    if (std::shared_ptr<Runtime> runtime = runtime_.lock(); runtime && runtime->native_used)
        set_current_runtime(runtime);
    if (unload_) call_out_to_end("the unload function of mod ", mod_, [&] { unload_(); });
    // Valid up to here: the unload function may still use its handle.
    unregister_plugin_handle(handle_);
    runtime_.reset();
    close_library(library_, mod_);
}

} // namespace vesk
