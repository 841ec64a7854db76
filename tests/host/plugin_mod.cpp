/*
 * Puts a copy of a built test plug-in into a mod folder and opens it from the test, so the test
 * reaches the same loaded instance the runtime will use and can set and read that library's
 * exported globals through symbol and global. on_load routes the plug-in's load call to a test
 * function through a trampoline and a user pointer, and loaded asks the process whether any
 * reference to the copy remains.
 */
#include "plugin_mod.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace test {

// The id doubles as the name, and a non-empty `extra` goes after a comma before the closing brace,
// so it must be whole members such as "\"hooks\": []".
std::string native_manifest(const std::string& id, const std::string& library, const std::string& extra) {
    return R"({"format": 2, "id": ")" + id + R"(", "name": ")" + id +
           R"(", "version": "1.0.0", "games": {"toy": ["ntsc"]}, "api": "1.3", "plugin": {"linux-x86_64": ")" +
           library + "\"}" + (extra.empty() ? "" : ", " + extra) + "}";
}

PluginCopy::PluginCopy(const std::filesystem::path& built, const std::filesystem::path& destination)
    : path_(destination) {
    std::filesystem::create_directories(destination.parent_path());
    std::filesystem::copy_file(built, destination, std::filesystem::copy_options::overwrite_existing);
    // RTLD_NOW resolves every symbol here, so an unresolved one fails the constructor with
    // dlerror's text instead of failing later in a test.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(dlerror());
}

PluginCopy::~PluginCopy() {
    release();
}

void* PluginCopy::symbol(const std::string& name) const {
    if (!handle_) throw std::runtime_error("the test let go of " + path_.string());
    void* found = dlsym(handle_, name.c_str());
    if (!found) throw std::runtime_error(path_.string() + " has no " + name);
    return found;
}

void PluginCopy::on_load(LoadFn load) {
    on_load_ = std::move(load);
    using Trampoline = int32_t (*)(void*, const PluginApiTable*, PluginHandle);
    // A captureless lambda converts to a plain function pointer; it finds the test's function
    // through the user pointer set below, which points into this object, and copying this object
    // is disallowed.
    global<Trampoline>("plugin_on_load") = [](void* user, const PluginApiTable* table, PluginHandle handle) {
        return (*static_cast<LoadFn*>(user))(table, handle);
    };
    global<void*>("plugin_on_load_user") = &on_load_;
}

void PluginCopy::release() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

bool PluginCopy::loaded() const {
    // RTLD_NOLOAD succeeds only for a library already in the process; the reference it adds is
    // dropped at once.
    void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

} // namespace test
