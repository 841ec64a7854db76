// Native mods for the tests: a copy of a test plug-in library in a mod
// folder, opened by the test itself so that it shares the one instance that
// the runtime loads (each copy is an instance of its own). Before vesk_load
// the test sets what the plug-in reports and does through its globals;
// afterwards it reads what the plug-in saw.
#pragma once

#include "vesk/vesk_plugin.h"

#include <filesystem>
#include <functional>
#include <string>

namespace test {

// The manifest of a native mod for the toy game on ntsc, interface 1.3,
// whose "plugin" names `library` for linux-x86_64; `extra` is spliced into
// the manifest object.
std::string native_manifest(const std::string& id, const std::string& library, const std::string& extra = "");

class PluginCopy {
  public:
    using LoadFn = std::function<int32_t(const PluginApiTable*, PluginHandle)>;

    // Copies the built library to `destination` (making its folders) and opens it.
    PluginCopy(const std::filesystem::path& built, const std::filesystem::path& destination);
    ~PluginCopy();
    PluginCopy(const PluginCopy&) = delete;
    PluginCopy& operator=(const PluginCopy&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void* symbol(const std::string& name) const;
    template <class T>
    T& global(const std::string& name) const {
        return *static_cast<T*>(symbol(name));
    }
    // What vesk_mod_load does: runs inside the load, with the table and handle.
    void on_load(LoadFn load);
    // Lets go of the test's reference: the runtime's is then the only one.
    void release();
    // Whether the library is loaded in the process at all.
    bool loaded() const;

  private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
    LoadFn on_load_;
};

} // namespace test
