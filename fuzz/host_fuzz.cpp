// Drives the C interface as a port would, with fuzzer-chosen sequences and
// arguments, over the fixed mods folder of host_mods.cpp.
//
// The input is a list of lines, one host operation each; the first byte
// names the operation, the rest holds its arguments, text fields separated
// by '|' (a missing field is a NULL pointer):
//   c<binding><flags>[|<binding text>]  vesk_create (destroying the previous
//        loader); binding 0 toy example, 1 many signatures, 2 no hook points,
//        3 the text after '|'. Flags: s 72-byte host, k 144-byte host
//        (through call_original), m 295-byte host (no events), h a size
//        past the whole struct, p disc "pal", a interface 1.2, A interface
//        2.0, u supports nothing, e supports even hook points only, z
//        supports now and then, r refuses odd installs, w unwinds odd first
//        arguments, g documents asked from the log callback, f status file,
//        n NULL limits.
//   l<plugins.json>   vesk_load over the mods folder (an empty line: NULL text)
//   L<plugins.json>   vesk_load over a folder that does not exist
//   t<n>              vesk_tick n times (1 to 9)
//   p<port>|<bytes>   vesk_pad with the bytes as the report; P: NULL data
//   v<name>|<value>|<text>   vesk_event
//   d<hook>|<arg>,<arg>...   vesk_dispatch; an argument is i<int>, f<float>
//                     or k<kind>:<int>:<float>; D<hook>|<count>: NULL
//                     arguments and result
//   s<mod>|<key>|<json>      vesk_set_setting
//   j                 vesk_status_json and vesk_settings_json; J: NULL out
//   q<index>          the hook queries
//   r<n>              vesk_storage_dir: 0 a folder, 1 a file, else NULL
//   o<actions>        what the game's own function calls back into (see
//                     FakeHost::run_nested)
//   x                 vesk_destroy
// Every operation is also tried on no loader at all. The loader is destroyed
// at the end of each input, and the next starts from the same files and host
// options: an input does the same alone as after any other.
#include "fake_host.hpp"
#include "host_mods.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fuzz::check;

// Bounds of one input, so that one run stays in the milliseconds even when
// every hostile mod is loaded and each costs its call limit.
struct Budget {
    int operations = 64;
    int creates = 4;
    int loads = 3;
    int ticks = 24;
    int dispatches = 48;
    int events = 24;
    int nested = 24;
};

constexpr uint32_t kCallLimitUs = 2000;
// A longer plugins.json could list hundreds of mods that each cost their
// call limit several times over: slow, not faulty.
constexpr size_t kPluginsLength = 2048;
constexpr uint64_t kMemoryLimit = 2 * 1024 * 1024;

struct Paths {
    fs::path mods;
    fs::path missing;
    fs::path storage;
    fs::path storage_file;
    fs::path status;
};

const Paths& paths() {
    static const Paths made = [] {
        fs::path work = fuzz::make_work_folder("vesk-host-fuzz-");
        Paths p{work / "mods", work / "missing", work / "storage", work / "storage-file", work / "status.json"};
        fuzz::write_host_mods(p.mods);
        fs::create_directories(p.storage);
        fuzz::write_file(p.storage_file, "");
        return p;
    }();
    return made;
}

// A binding with many signatures: every parameter and return type, a void
// hook, a wide one, and ids the toy mods also take with other types.
const char* const kManyBinding = R"json({"game": "toy", "discs": ["ntsc", "pal"], "hooks": [
    {"id": "player.jump", "name": "Player_Jump", "signature": "f64(u64, i8, f32, u16, i64, u32, f64, i16)",
     "aliases": ["jump"]},
    {"id": "player.hurt", "name": "Player_Hurt", "signature": "u8(u8)", "aliases": ["hurt"]},
    {"id": "game.tick", "name": "Game_Tick", "signature": "void()"},
    {"id": "many.i16", "signature": "i16(i16, u16)"},
    {"id": "many.u32", "signature": "u32(u32, i32, u64)"},
    {"id": "many.f32", "signature": "f32(f32, f32, f32, f32)"},
    {"id": "many.i64", "signature": "i64(i64)"},
    {"id": "many.u64", "signature": "u64(u64, u64)"},
    {"id": "many.void", "signature": "void(i32, f64)"},
    {"id": "many.wide", "signature": "i32(i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32)"},
    {"id": "odd\u0000id", "signature": "u16()", "aliases": ["Player_Jump"]}
  ], "fields": [{"name": "player.health", "type": "i32", "address": {"ntsc": "0x100", "pal": "0x104"}}]})json";

const char* const kNoHooksBinding = R"({"game": "toy", "discs": ["ntsc"], "hooks": []})";

struct Fields {
    std::vector<std::string> texts;
    const char* get(size_t i) const { return i < texts.size() ? texts[i].c_str() : nullptr; }
    std::string_view view(size_t i) const { return i < texts.size() ? texts[i] : std::string_view(); }
};

Fields split_fields(std::string_view text, size_t most) {
    Fields fields;
    while (fields.texts.size() + 1 < most) {
        size_t bar = text.find('|');
        if (bar == std::string_view::npos) break;
        fields.texts.emplace_back(text.substr(0, bar));
        text.remove_prefix(bar + 1);
    }
    fields.texts.emplace_back(text);
    return fields;
}

int64_t parse_int(std::string_view text) {
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

uint32_t parse_index(std::string_view text) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range || value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

double parse_float(std::string_view text) {
    std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

VeskValue parse_value(std::string_view token) {
    VeskValue value{};
    if (token.empty()) return value;
    std::string_view rest = token.substr(1);
    switch (token[0]) {
    case 'i': value.int_value = parse_int(rest); break;
    case 'f':
        value.kind = 1;
        value.float_value = parse_float(rest);
        break;
    case 'k': {
        Fields parts = split_fields(rest, 3);
        value.kind = static_cast<uint32_t>(parse_int(parts.view(0)));
        value.int_value = parse_int(parts.view(1));
        value.float_value = parse_float(parts.view(2));
        break;
    }
    default: break;
    }
    return value;
}

fuzz::FakeHost& shared_host() {
    static fuzz::FakeHost host;
    return host;
}

// Mods whose own code never fails: whatever the other mods and the host do,
// they stop only when the host refuses their hook points or a call of theirs
// runs over the time limit (on the virtual clock a call's time counts the
// clock's readings in it, and the runtime's work for the call reads it too).
bool may_stop(const std::string& reason) {
    return reason.find("could not be installed") != std::string::npos ||
           reason.find("ran over its") != std::string::npos;
}

void check_well_behaved(const char* status) {
    nlohmann::json document = nlohmann::json::parse(status);
    for (const auto& mod : document["mods"]) {
        std::string id = mod["id"];
        if (id != "good" && id != "settings-all" && id != "late" && id != "prober") continue;
        if (mod["state"] != "failed") continue;
        std::string reason = mod.value("reason", "");
        if (!may_stop(reason)) fuzz::broken_rule("well-behaved mod " + id + " stopped: " + reason);
    }
}

// Each input starts from the same files and the same host. Slot files that
// a save wrote, the status file, the nested actions of an `o` line: left by
// one input, they would change what the next one does, and a fault found
// after a run of inputs could not be replayed alone.
void start_afresh(fuzz::FakeHost& host) {
    const Paths& p = paths();
    fs::remove_all(p.storage);
    fs::create_directories(p.storage);
    fs::remove_all(p.storage_file);
    fuzz::write_file(p.storage_file, "");
    fs::remove_all(p.status);
    host.reset(fuzz::HostOptions{});
}

class Session {
  public:
    void run(std::string_view input) {
        start_afresh(host_);
        while (!input.empty() && budget_.operations-- > 0) {
            size_t end = input.find('\n');
            std::string_view line = input.substr(0, end);
            input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
            if (line.empty()) continue;
            fuzz::mark_last_error();
            operation(line[0], line.substr(1));
            fuzz::check_no_fault(std::string(1, line[0]).c_str());
        }
        documents(false);
        destroy();
        fuzz::check_no_fault("the last vesk_destroy");
    }

  private:
    // One host for the process: its fake game memory is too big for a frame.
    fuzz::FakeHost& host_ = shared_host();
    VeskLoader* loader_ = nullptr;
    Budget budget_;

    void operation(char op, std::string_view args) {
        switch (op) {
        case 'c': create(args); break;
        case 'l':
        case 'L': load(op == 'l' ? paths().mods : paths().missing, args); break;
        case 't': tick(args); break;
        case 'p':
        case 'P': pad(op == 'P', args); break;
        case 'v': event(args); break;
        case 'd':
        case 'D': dispatch(op == 'D', args); break;
        case 's': set_setting(args); break;
        case 'j':
        case 'J': documents(op == 'J'); break;
        case 'q': queries(parse_index(args)); break;
        case 'r': storage(args); break;
        case 'o': host_.options.nested = std::string(args.substr(0, 16)); break;
        case 'x': destroy(); break;
        default: break;
        }
    }

    void create(std::string_view args) {
        if (budget_.creates-- <= 0) return;
        destroy();
        Fields fields = split_fields(args, 2);
        std::string_view flags = fields.view(0);
        char which = flags.empty() ? '0' : flags[0];
        fuzz::HostOptions options;
        bool status_file = false;
        bool null_limits = false;
        for (char flag : flags.substr(flags.empty() ? 0 : 1)) {
            switch (flag) {
            case 's': options.size = 72; break;
            case 'm': options.size = 295; break;
            case 'k': options.size = 144; break;
            case 'h': options.size = 4096; break;
            case 'p': options.disc = "pal"; break;
            case 'a':
                options.api_major = 1;
                options.api_minor = 2;
                break;
            case 'A': options.api_major = 2; break;
            case 'u': options.supports_nothing = true; break;
            case 'e': options.supports_even_hooks_only = true; break;
            case 'z': options.supports_flaky = true; break;
            case 'g': options.documents_in_log = true; break;
            case 'r': options.refuse_odd_installs = true; break;
            case 'w': options.unwind_odd_first_argument = true; break;
            case 'f': status_file = true; break;
            case 'n': null_limits = true; break;
            default: break;
            }
        }
        options.nested = host_.options.nested;
        host_.reset(options);
        host_.nested_left = static_cast<uint32_t>(budget_.nested);

        std::string binding;
        switch (which) {
        case '1': binding = kManyBinding; break;
        case '2': binding = kNoHooksBinding; break;
        case '3': binding = std::string(fields.view(1)); break;
        default: binding = fuzz::toy_binding(); break;
        }

        std::string status_path = paths().status.string();
        VeskLimits limits{};
        limits.size = sizeof limits;
        limits.call_limit_us = kCallLimitUs;
        limits.memory_limit = kMemoryLimit;
        limits.status_path = status_file ? status_path.c_str() : nullptr;
        VeskLoader* made = nullptr;
        int32_t code = vesk_create(binding.c_str(), &host_.host, null_limits ? nullptr : &limits, &made);
        check(code == VESK_OK || code == VESK_ERR_BINDING, "vesk_create: an undocumented result");
        check((code == VESK_OK) == (made != nullptr), "vesk_create: a loader without success or the reverse");
        if (code != VESK_OK) return;
        if (null_limits) {
            // Default limits allow 50 ms per call: load nothing with them.
            budget_.loads = 0;
        }
        loader_ = made;
        host_.attach(loader_);
    }

    void load(const fs::path& folder, std::string_view args) {
        if (budget_.loads-- <= 0) return;
        std::string text(args.substr(0, kPluginsLength));
        std::string folder_text = folder.string();
        int32_t code = vesk_load(loader_, folder_text.c_str(), args.empty() ? nullptr : text.c_str());
        if (!loader_) {
            check(code == VESK_ERR_ARGUMENT, "vesk_load without a loader was not refused");
            return;
        }
        check(code == VESK_OK || code == VESK_ERR_PLUGINS_JSON, "vesk_load: an undocumented result");
        host_.check_installed();
    }

    void tick(std::string_view args) {
        int64_t count = args.empty() ? 1 : parse_int(args.substr(0, 1));
        for (int64_t i = 0; i < count && budget_.ticks-- > 0; ++i) vesk_tick(loader_);
    }

    void pad(bool null_data, std::string_view args) {
        Fields fields = split_fields(args, 2);
        uint32_t port = parse_index(fields.view(0));
        std::vector<uint8_t> report(fields.view(1).begin(), fields.view(1).end());
        uint8_t empty = 0;
        uint8_t* data = null_data ? nullptr : report.empty() ? &empty : report.data();
        vesk_pad(loader_, port, data, static_cast<uint32_t>(report.size()));
    }

    void event(std::string_view args) {
        if (budget_.events-- <= 0) return;
        Fields fields = split_fields(args, 3);
        int32_t code = vesk_event(loader_, fields.get(0), parse_int(fields.view(1)), fields.get(2));
        if (!loader_)
            check(code == VESK_ERR_ARGUMENT, "vesk_event without a loader was not refused");
        else
            check(code == VESK_OK || code == VESK_ERR_ARGUMENT || code == VESK_ERR_EVENT,
                  "vesk_event: an undocumented result");
    }

    void dispatch(bool null_records, std::string_view args) {
        if (budget_.dispatches-- <= 0) return;
        Fields fields = split_fields(args, 2);
        uint32_t hook = parse_index(fields.view(0));
        VeskValue values[16] = {};
        VeskValue result{};
        uint32_t count = 0;
        if (null_records) {
            count = parse_index(fields.view(1));
        } else {
            std::string_view list = fields.view(1);
            while (!list.empty() && count < 16) {
                size_t comma = list.find(',');
                values[count++] = parse_value(list.substr(0, comma));
                list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
            }
        }
        int32_t code = null_records ? vesk_dispatch(loader_, hook, nullptr, count, nullptr)
                                    : vesk_dispatch(loader_, hook, values, count, &result);
        bool exists = loader_ && hook < vesk_hook_count(loader_);
        check(code == (exists ? VESK_OK : VESK_ERR_ARGUMENT),
              "vesk_dispatch: not 0 for a hook point, -1 otherwise");
        check(result.flags == 0, "vesk_dispatch: a result with flags");
    }

    void set_setting(std::string_view args) {
        Fields fields = split_fields(args, 3);
        int32_t code = vesk_set_setting(loader_, fields.get(0), fields.get(1), fields.get(2));
        check(code == VESK_OK || code == VESK_ERR_ARGUMENT, "vesk_set_setting: an undocumented result");
    }

    void documents(bool null_out) {
        char* status = vesk_status_json(loader_);
        if (loader_) {
            fuzz::check_json_text(status, "vesk_status_json");
            check_well_behaved(status);
        } else {
            check(status == nullptr, "vesk_status_json without a loader gave a text");
        }
        vesk_free_string(status);

        char* settings = nullptr;
        int32_t code = vesk_settings_json(loader_, null_out ? nullptr : &settings);
        check(code == (loader_ && !null_out ? VESK_OK : VESK_ERR_ARGUMENT),
              "vesk_settings_json: an unexpected result");
        if (code == VESK_OK) fuzz::check_json_text(settings, "vesk_settings_json");
        vesk_free_string(settings);
    }

    void queries(uint32_t index) {
        uint32_t count = vesk_hook_count(loader_);
        check((vesk_hook_id(loader_, index) != nullptr) == (index < count), "vesk_hook_id: wrong presence");
        check((vesk_hook_signature(loader_, index) != nullptr) == (index < count),
              "vesk_hook_signature: wrong presence");
        int32_t out[8];
        size_t installed = vesk_hooked(loader_, out, index % 8);
        check(installed == vesk_hooked(loader_, nullptr, 8), "vesk_hooked: another count without out");
        host_.check_installed();
    }

    void storage(std::string_view args) {
        std::string folder = args == "0" ? paths().storage.string() : paths().storage_file.string();
        const char* text = args == "0" || args == "1" ? folder.c_str() : nullptr;
        int32_t code = vesk_storage_dir(loader_, text);
        check(code == (loader_ && text ? VESK_OK : VESK_ERR_ARGUMENT),
              "vesk_storage_dir: an unexpected result");
    }

    void destroy() {
        if (!loader_) {
            vesk_destroy(nullptr);
            return;
        }
        vesk_destroy(loader_);
        loader_ = nullptr;
        host_.detach();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::use_virtual_clock();
    (void)paths();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Session session;
    session.run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
