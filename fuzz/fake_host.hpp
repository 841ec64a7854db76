// A port for the fuzz targets that drive the C interface: every VeskHost
// callback answers cheaply from fixed data, and the callbacks check the rules
// the runtime must keep towards a port (install a hook point once, uninstall
// only what it installed, run the game's own function of a real hook point
// with one value per parameter). A broken rule, an internal fault reported by
// an export or a result outside an export's documented set stops the run like
// a crash, with the rule on standard error.
#pragma once

#include "vesk/vesk.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

[[noreturn]] void broken_rule(const std::string& rule);
inline void check(bool ok, const char* rule) {
    if (!ok) broken_rule(rule);
}

// Sets the thread's last error to a known text, so that a fault reported by
// the next export can be told from one reported earlier.
void mark_last_error();
// Stops the run when the thread's last error is the internal fault text.
void check_no_fault(const char* after);
bool last_error_is_fault();

// A JSON text from vesk_status_json or vesk_settings_json: must be valid.
void check_json_text(const char* text, const char* what);

struct HostOptions {
    uint32_t size = sizeof(VeskHost); // at least 72
    const char* disc = "ntsc";
    uint32_t api_major = 0;
    uint32_t api_minor = 0;
    bool supports_nothing = false;
    bool supports_even_hooks_only = false; // odd hook indices are not supported
    bool supports_flaky = false;           // answers change from one call to the next
    bool refuse_odd_installs = false;      // install_hook answers 5 for odd indices
    bool unwind_odd_first_argument = false;
    // Exports the game's own function calls back into (see FakeHost::run_nested).
    std::string nested;
    // The log callback asks for the status and settings documents, as a port
    // that shows them beside its log would.
    bool documents_in_log = false;
};

class FakeHost {
  public:
    FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // A fresh host struct for a loader about to be created.
    void reset(const HostOptions& options);
    // Learns the hook points of a created loader; nested calls reach it.
    void attach(VeskLoader* loader);
    // Before vesk_destroy: checks that every installed hook point went back.
    void detach();
    // After vesk_load: the host's installed set must be what vesk_hooked reports.
    void check_installed() const;

    VeskHost host{};
    HostOptions options;
    VeskLoader* loader = nullptr;
    bool alive = true; // false once the loader is destroyed: no callback may come
    std::vector<uint32_t> param_counts; // per hook point, from its signature text
    std::vector<uint8_t> installed;     // per hook point
    uint8_t memory[0x2000] = {};
    uint32_t nested_depth = 0;
    uint32_t supports_calls = 0;
    uint32_t nested_left = 0; // nested exports this run may still make
    uint64_t log_lines = 0;

    void run_nested(uint32_t hook);
};

// Puts the runtime on the fuzz targets' virtual clock (virtual_clock.cpp);
// called once, before the first input.
void use_virtual_clock();

// A folder under the system's temporary folder for the whole fuzzing
// process, removed at exit.
std::filesystem::path make_work_folder(const char* prefix);
void write_file(const std::filesystem::path& path, std::string_view content);
// The repository's example binding of the toy game.
const std::string& toy_binding();

} // namespace fuzz
