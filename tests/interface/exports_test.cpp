// The shared library's dynamic symbol table must hold exactly the vesk_
// functions: a host embedding its own Lua or C++ runtime must never bind to
// ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> defined_dynamic_symbols(const std::string& library) {
    std::string command = "nm -D --defined-only --format=posix '" + library + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::set<std::string> names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        names.insert(text.substr(0, text.find(' ')));
    }
    pclose(pipe);
    return names;
}

TEST(Exports, ExactlyTheTwentyVeskFunctions) {
    const std::set<std::string> expected = {
        "vesk_create",      "vesk_destroy",     "vesk_load",        "vesk_tick",           "vesk_pad",
        "vesk_event",       "vesk_dispatch",    "vesk_set_setting", "vesk_settings_json",  "vesk_status_json",
        "vesk_storage_dir", "vesk_hook_count",  "vesk_hook_id",     "vesk_hook_signature", "vesk_hooked",
        "vesk_last_error",  "vesk_free_string", "vesk_version",     "vesk_abi_version",    "vesk_abi_minor",
    };
    EXPECT_EQ(defined_dynamic_symbols(VESK_RUNTIME_LIBRARY), expected);
}

} // namespace
