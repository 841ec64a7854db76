// Plug-in loading: opening a native mod's library from inside its folder,
// checking what it says about itself, handing it the function table with
// its handle, and unloading it again; and the thread's registry of handles
// through which the table's entries find their mod.
//
// Contract: a plug-in is loaded from a successful load_native_plugin until
// its NativePlugin is destroyed, which calls its unload function and closes
// its library. By then the loader must have removed every chain entry and
// callback that leads into it. Handles belong to the loading thread and are
// never reused on it.
#pragma once

#include "expected.hpp"
#include "vesk/vesk_plugin.h"

#include <memory>
#include <optional>
#include <string>

namespace vesk {

struct Runtime;
struct ModContext;
struct ModManifest;

class NativePlugin {
  public:
    using UnloadFn = void (*)();
    NativePlugin(std::weak_ptr<Runtime> runtime, std::string mod, UnloadFn unload, PluginHandle handle,
                 void* library);
    ~NativePlugin();
    NativePlugin(const NativePlugin&) = delete;
    NativePlugin& operator=(const NativePlugin&) = delete;

    PluginHandle handle() const { return handle_; }

  private:
    std::weak_ptr<Runtime> runtime_;
    std::string mod_; // the mod's id, for what its library throws
    UnloadFn unload_;
    PluginHandle handle_;
    void* library_;
};

// Loads the plug-in of a native mod while its loading flag is on. The
// refusal texts are the mod's failure reason; only a differing version is
// logged here.
Expected<std::unique_ptr<NativePlugin>> load_native_plugin(const std::shared_ptr<Runtime>& runtime,
                                                           const std::shared_ptr<ModContext>& mod,
                                                           const ModManifest& manifest);

struct PluginCaller {
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<ModContext> mod;
};

// The registry keeps the mod's context alive, never the Runtime.
void register_plugin_handle(PluginHandle handle, std::shared_ptr<ModContext> mod,
                            const std::shared_ptr<Runtime>& runtime);
void unregister_plugin_handle(PluginHandle handle);
// None for a handle unknown on this thread or whose Runtime is gone.
std::optional<PluginCaller> find_plugin_handle(PluginHandle handle);

// A text from a plug-in, up to its NUL, as UTF-8 with invalid sequences
// replaced; none for NULL.
std::optional<std::string> text_from_plugin(const char* text);

// The reported version when it differs from the manifest's display form.
std::optional<std::string> check_plugin_version(const std::optional<std::string>& reported,
                                                const ModManifest& manifest);

} // namespace vesk
