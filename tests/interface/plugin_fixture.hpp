// A port for native mods: the test host on linux-x86_64 with game memory and
// the plug-in services, a binding with hook points of several signatures,
// and native mods made of copies of the test plug-ins.
#pragma once

#include "mod_folder.hpp"
#include "plugin_mod.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace test {

inline const char* kPluginBinding = R"json({
  "game": "toy",
  "hooks": [
    {"id": "player.jump", "name": "Player_Jump", "aliases": ["jump"], "signature": "i32(i32)",
     "symbols": {"ntsc": "FUN_00401000", "pal": "FUN_00500000"}},
    {"id": "player.hurt", "signature": "i32(i32,i32)"},
    {"id": "player.wide", "signature": "u32(i64)", "symbols": {"ntsc": "FUN_00402000"}},
    {"id": "player.land", "signature": "void(i32)", "symbols": {"ntsc": "FUN_00403000"}},
    {"id": "game.tick", "signature": "void()"}
  ]
})json";

class PluginPort : public ::testing::Test {
  private:
    // First, so that they outlive the loader.
    std::vector<std::unique_ptr<PluginCopy>> copies_;
    std::list<std::string> texts_;

  protected:
    TestHost host;
    Loader loader;
    ModsFolder mods;

    PluginPort() {
        host.host.platform = "linux-x86_64";
        host.enable_plugin_services();
    }

    // A native mod in folder `id` whose library lib/probe.so is a copy of
    // `built`, reporting `id` as its own.
    PluginCopy& native_mod(const std::string& id, const std::string& manifest_extra = "",
                           const char* built = VESK_TEST_PLUGIN) {
        mods.raw_mod(id, native_manifest(id, "lib/probe.so", manifest_extra));
        auto& copy = *copies_.emplace_back(
            std::make_unique<PluginCopy>(built, mods.dir().path() / id / "lib/probe.so"));
        copy.global<const char*>("plugin_id") = keep(id);
        return copy;
    }

    // A text that lives as long as the test, for what a plug-in reports.
    const char* keep(const std::string& text) { return texts_.emplace_back(text).c_str(); }

    void create(const char* binding = kPluginBinding) {
        ASSERT_EQ(vesk_create(binding, &host.host, patient_limits(), loader.out()), VESK_OK)
            << vesk_last_error();
    }

    void load(const std::vector<std::string>& ids) {
        if (!loader.get()) create();
        ASSERT_EQ(vesk_load(loader.get(), mods.path(), plugins_json(ids).c_str()), VESK_OK)
            << vesk_last_error();
    }

    // The loader's verdict on a mod: "loaded ...", "failed: ..." or "not loaded: ...".
    std::string outcome(const std::string& id) const {
        for (const auto& message : host.messages_of(id))
            if (message.rfind("loaded ", 0) == 0 || message.rfind("failed: ", 0) == 0 ||
                message.rfind("not loaded: ", 0) == 0)
                return message;
        return "(nothing)";
    }

    // What a mod logged, without the loader's verdict.
    std::vector<std::string> logged_by(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& message : host.messages_of(id))
            if (message != outcome(id)) out.push_back(message);
        return out;
    }

    std::string status() const { return take_string(vesk_status_json(loader.get())); }
};

} // namespace test
