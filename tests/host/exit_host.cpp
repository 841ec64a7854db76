// A port that calls the runtime while the process or a thread ends: a game
// session played on one thread (a native chain over a script handler, frames,
// fiber calls, a failed call), then the same calls made once more from the
// place named on the command line, as a port's exit handler, static
// destructor, thread-local destructor or pthread-key destructor makes them.
//
//   vesk_exit_host <place> <folder>
//
// The mods are written in a folder under <folder> and the slot files go to
// <folder>/saves. What the last calls gave goes to standard output, the same
// text wherever they were made; the test that runs this program compares it
// and checks that the process ended cleanly (a sanitizer's report ends it
// with a failure).
#include "mod_folder.hpp"
#include "plugin_mod.hpp"
#include "stacks.hpp"
#include "test_host.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;

const char* kBinding = R"json({
  "game": "toy",
  "hooks": [{"id": "player.jump", "name": "Player_Jump", "signature": "i32(i32)"}]
})json";

// The game's own function of player.jump.
constexpr int32_t kGameFactor = 1000;

// A replacing handler of player.jump beneath the plug-in's, frames, and a
// "saving" handler whose module is required for the first time when the
// game saves: that compile is the first of the session after the load.
const char* kGameMod = R"lua(
vesk.hook("player.jump", function(original, height) return original(height * 2) + 6 end)
local frames = 0
vesk.on_frame(function() frames += 1 vesk.log("frame " .. frames) end)
vesk.on("saving", function(slot) require("saver").save(slot) end)
)lua";

const char* kSaver = R"lua(
return {save = function(slot) vesk.save.set("saved_in", slot) vesk.log("saved in " .. slot) end}
)lua";

// Loaded only by the last calls: its scripts are compiled there, with the
// attributes Luau's parser checks against tables of its own.
const char* kLateMod = R"lua(
@native
local function twice(x) return x * 2 end
@deprecated
local function old() return 1 end
vesk.log("late mod ran " .. twice(21) + old())
)lua";

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Everything of the session. It is never freed: the last calls may come
// after every destructor of the program's own has run.
struct Session {
    explicit Session(fs::path where) : folder(std::move(where)) {}
    fs::path folder;
    test::ModsFolder* mods = nullptr;
    test::TestHost host;
    test::PluginCopy* plugin = nullptr;
    test::MappedStacks* fiber_stack = nullptr;
    test::Fiber* fiber = nullptr;
    VeskLoader* loader = nullptr;
};

Session* g_session = nullptr;

void write_mods(Session& session) {
    auto* mods = new test::ModsFolder(session.folder);
    mods->script_mod("game-mod", {{"main.luau", kGameMod}}, R"("hooks": ["player.jump"])",
                     {{"saver.luau", kSaver}});
    mods->script_mod("late-mod", {{"main.luau", kLateMod}});
    mods->raw_mod("step", test::native_manifest("step", "lib/probe.so", R"("hooks": ["player.jump"])"));
    session.mods = mods;
    auto* plugin = new test::PluginCopy(VESK_TEST_PLUGIN, fs::path(mods->path()) / "step/lib/probe.so");
    plugin->global<const char*>("plugin_id") = "step";
    // The handler adds one to the height on its way down and 1000 to what
    // comes back: 3006 for a jump of 0, 1000 when its next-pointer gives 0.
    plugin->on_load([plugin](const PluginApiTable* table, PluginHandle handle) {
        return table->hook(handle, "player.jump", "i32(i32)", plugin->symbol("plugin_step"),
                           &plugin->global<void*>("plugin_step_next"));
    });
    session.plugin = plugin;
}

int32_t jump(VeskLoader* loader, int64_t height, int64_t& result) {
    VeskValue arg = test::int_value(height), out{};
    int32_t code = vesk_dispatch(loader, 0, &arg, 1, &out);
    result = out.int_value;
    return code;
}

// The game as it runs: loads, jumps on the thread's stack and on a fiber,
// frames, and a call that fails, whose text the last calls read again.
void play() {
    Session& session = *g_session;
    session.host.host.platform = "linux-x86_64";
    session.host.enable_plugin_services();
    session.host.level = 7;
    session.host.game_function = [](uint32_t, const VeskValue* args, uint32_t) {
        return test::int_value(args[0].int_value * kGameFactor);
    };
    write_mods(session);
    session.fiber_stack = new test::MappedStacks({test::kStackScale * 8 * 1024 * 1024});
    session.fiber = new test::Fiber((*session.fiber_stack)[0]);

    if (vesk_create(kBinding, &session.host.host, test::patient_limits(), &session.loader) != VESK_OK ||
        vesk_storage_dir(session.loader, (session.folder / "saves").c_str()) != VESK_OK ||
        vesk_load(session.loader, session.mods->path(), test::plugins_json({"game-mod", "step"}).c_str()) !=
            VESK_OK) {
        say(std::string("play: ") + vesk_last_error());
        std::exit(2);
    }
    int64_t result = 0;
    jump(session.loader, 0, result);
    session.fiber->run([&] { jump(session.loader, 1, result); });
    vesk_tick(session.loader);
    vesk_load(session.loader, session.mods->path(), "not json");
}

// The calls a port makes as it shuts down, and what each gave.
void last_calls() {
    Session& session = *g_session;
    session.host.clear_records();
    const char* error = vesk_last_error();
    say(std::string("last error: ") + (error ? error : "(none)"));
    // The plug-in's own code, outside any call of the runtime: the entries
    // that take no handle find the loader through the thread.
    const PluginApiTable* table = session.plugin->global<const PluginApiTable*>("plugin_table");
    say("level the plug-in reads: " + std::to_string(table->loaded_level()));

    int64_t result = 0;
    int32_t code = jump(session.loader, 0, result);
    say("jump: " + std::to_string(code) + " " + std::to_string(result));
    session.fiber->run([&] { code = jump(session.loader, 1, result); });
    say("jump on the fiber: " + std::to_string(code) + " " + std::to_string(result));
    vesk_tick(session.loader);
    say("saving: " + std::to_string(vesk_event(session.loader, "saving", 1, nullptr)));
    vesk_destroy(session.loader);
    session.loader = nullptr;

    VeskLoader* late = nullptr;
    code = vesk_create(kBinding, &session.host.host, test::patient_limits(), &late);
    say("create: " + std::to_string(code));
    say("load of a script mod: " +
        std::to_string(vesk_load(late, session.mods->path(), test::plugins_json({"late-mod"}).c_str())));
    say("load of a native mod alone: " +
        std::to_string(vesk_load(late, session.mods->path(), test::plugins_json({"step"}).c_str())));
    code = jump(late, 0, result);
    say("jump: " + std::to_string(code) + " " + std::to_string(result));
    vesk_destroy(late);
    code = vesk_load(nullptr, nullptr, nullptr);
    say("refused load: " + std::to_string(code) + " " + vesk_last_error());

    for (const auto& line : session.host.log_texts()) say("log " + line);
}

// A game object whose destruction ends the session.
struct Game {
    bool armed = false;
    ~Game() {
        if (armed) last_calls();
    }
};

Game g_game; // constructed before main, destroyed after main returns

void on_exit() {
    last_calls();
}

// A port's key, whose destructor makes the last calls as the thread ends;
// with the value kSecondRound it sets it again first, for the next round.
pthread_key_t g_key;
int g_second_round;
void* const kSecondRound = &g_second_round;

void call_from_key(void* value) {
    if (value == kSecondRound) {
        pthread_setspecific(g_key, g_session);
        return;
    }
    last_calls();
}

void make_key() {
    if (pthread_key_create(&g_key, call_from_key) != 0) std::exit(3);
}

void arm(void* value = g_session) {
    pthread_setspecific(g_key, value);
}

using Place = void (*)();

struct PlaceEntry {
    const char* name;
    Place run;
};

const PlaceEntry kPlaces[] = {
    {"during-play",
     [] {
         play();
         last_calls();
     }},
    {"atexit-after-the-first-load",
     [] {
         play();
         std::atexit(on_exit);
     }},
    {"atexit-before-the-first-load",
     [] {
         std::atexit(on_exit);
         play();
     }},
    {"static-destructor",
     [] {
         play();
         g_game.armed = true;
     }},
    {"thread-local-destructor-on-the-main-thread",
     [] {
         thread_local Game game; // made before the runtime's first call on the thread
         play();
         game.armed = true;
     }},
    {"key-destructor-on-the-main-thread",
     [] {
         play();
         make_key();
         arm();
         pthread_exit(nullptr);
     }},
    {"thread-local-destructor-on-a-thread",
     [] {
         std::thread([] {
             thread_local Game game;
             play();
             game.armed = true;
         }).join();
     }},
    {"key-made-before-the-runtime-s-on-a-thread",
     [] {
         make_key();
         std::thread([] {
             play();
             arm();
         }).join();
     }},
    {"key-made-after-the-runtime-s-on-a-thread",
     [] {
         std::thread([] {
             play();
             make_key();
             arm();
         }).join();
     }},
    {"second-round-of-a-key-made-after-the-runtime-s-on-a-thread",
     [] {
         std::thread([] {
             play();
             make_key();
             arm(kSecondRound);
         }).join();
     }},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vesk_exit_host <place> <folder>\n");
        return 2;
    }
    g_session = new Session(argv[2]);
    for (const auto& place : kPlaces) {
        if (std::strcmp(place.name, argv[1]) != 0) continue;
        place.run();
        return 0;
    }
    std::fprintf(stderr, "no place named %s\n", argv[1]);
    return 2;
}
