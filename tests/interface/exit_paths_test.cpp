// Calls made while the process or a thread ends, through the shared library:
// a port's exit handlers, static and thread-local destructors and
// pthread-key destructors call every kind of export after a game session
// and get what they get during play, the save they make is written, and
// threads that end give back what the runtime set up for them, also when
// their last calls came after the thread began to end.
#include "mod_folder.hpp"
#include "plugin_fixture.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What the session's last calls give, wherever the port makes them, after
// the text of the failure that play left (below): the level the plug-in
// reads outside any call, the chain of the plug-in's handler over the script
// handler down to the game (3006; 1000 where the plug-in's next-pointer
// gives 0), the same on a fiber after fiber calls in play, the frame, the
// save whose handler requires its module for the first time, the plug-in's
// log as it unloads, a new loader's compile and a plug-in loaded alone, and
// a refusal's text.
const char* kLastCalls = R"(level the plug-in reads: 7
jump: 0 3006
jump on the fiber: 0 5006
saving: 0
create: 0
load of a script mod: 0
load of a native mod alone: 0
jump: 0 2000
refused load: -1 vesk_load: a required argument is NULL
log info|step|native got 0
log info|step|native got 2006 back
log info|step|native got 1
log info|step|native got 4006 back
log info|game-mod|frame 2
log info|game-mod|saved in 1
log info|step|unloading
log info|late-mod|late mod ran 43
log info|late-mod|loaded 1.0.0
log info|step|loaded 1.0.0 (native)
log info|step|native got 0
log info|step|native got 1000 back
log info|step|unloading
)";

const char* kPlayError =
    "plugins.json: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last "
    "read: 'no'";

struct Place {
    const char* name; // as the exit host takes it
    const char* last_error;
};

void PrintTo(const Place& place, std::ostream* out) {
    *out << place.name;
}

// The first is how the test knows what play gives. The last error is the
// thread's through the first round of key destructors only.
const Place kPlaces[] = {
    {"during-play", kPlayError},
    {"atexit-after-the-first-load", kPlayError},
    {"atexit-before-the-first-load", kPlayError},
    {"static-destructor", kPlayError},
    {"thread-local-destructor-on-the-main-thread", kPlayError},
    {"key-destructor-on-the-main-thread", kPlayError},
    {"thread-local-destructor-on-a-thread", kPlayError},
    {"key-made-before-the-runtime-s-on-a-thread", kPlayError},
    {"key-made-after-the-runtime-s-on-a-thread", kPlayError},
    {"second-round-of-a-key-made-after-the-runtime-s-on-a-thread", "(none)"},
};

struct Ended {
    int status = -1; // as waitpid gives it
    std::string out;
    std::string err;
};

// Runs the exit host for one place, its environment (the sanitizers'
// options among it) its own.
Ended run_exit_host(const std::string& place, const fs::path& folder) {
    fs::path out = folder / "out.txt", err = folder / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = VESK_EXIT_HOST, folder_text = folder.string();
    char* argv[] = {program.data(), const_cast<char*>(place.c_str()), folder_text.data(), nullptr};
    pid_t child = 0;
    Ended ended;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) == 0)
        waitpid(child, &ended.status, 0);
    posix_spawn_file_actions_destroy(&actions);
    ended.out = test::read_file(out);
    ended.err = test::read_file(err);
    return ended;
}

class ExitPaths : public ::testing::TestWithParam<Place> {};

TEST_P(ExitPaths, EveryCallWorksAsDuringPlay) {
    test::TempDir folder;
    Ended ended = run_exit_host(GetParam().name, folder.path());
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0)
        << "status " << ended.status << "\n"
        << ended.err;
    EXPECT_EQ(ended.out, std::string("last error: ") + GetParam().last_error + "\n" + kLastCalls);
    auto slot = nlohmann::json::parse(test::read_file(folder.path() / "saves/slot1.json"), nullptr, false);
    EXPECT_EQ(slot.is_discarded() ? "(no slot file)" : slot["mods"]["game-mod"]["data"].dump(),
              R"({"saved_in":1})");
}

INSTANTIATE_TEST_SUITE_P(Places, ExitPaths, ::testing::ValuesIn(kPlaces), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
});

class PluginOnAnEndingThread : public test::PluginPort {};

// A plug-in's thread_local made before the runtime's first state on the
// thread is destroyed after a thread_local of the runtime's would be: what
// it calls of the table, and through a pointer from it, as the thread ends
// answers as during play, and the loader it destroys there unloads it.
TEST_F(PluginOnAnEndingThread, ItsThreadLocalDestructorsCallTheTable) {
    struct LateCall {
        std::function<void()> work;
        ~LateCall() {
            if (work) work();
        }
    };
    test::PluginCopy& plugin = native_mod("late", R"("hooks": ["player.jump"])");
    VeskLoader* late_loader = nullptr;
    int32_t through_pointer = 0;
    plugin.on_load([&](const PluginApiTable* table, PluginHandle handle) {
        thread_local LateCall late;
        late.work = [table, &through_pointer, &late_loader] {
            auto game = reinterpret_cast<int32_t (*)(int32_t)>(table->function_at(0x401000));
            through_pointer = game ? game(21) : -1;
            vesk_destroy(late_loader);
        };
        return table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("plugin_step"),
                           &plugin.global<void*>("plugin_step_next"));
    });
    host.game_call = [](uint32_t, const VeskValue* args, uint32_t, VeskValue* result) {
        *result = test::int_value(args[0].int_value * 2);
        return 1;
    };
    ::testing::internal::CaptureStderr();
    std::thread ending([&] {
        ASSERT_EQ(vesk_create(test::kPluginBinding, &host.host, test::patient_limits(), &late_loader), VESK_OK);
        ASSERT_EQ(vesk_load(late_loader, mods.path(), test::plugins_json({"late"}).c_str()), VESK_OK);
    });
    ending.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(through_pointer, 42);
    EXPECT_EQ(logged_by("late"), (std::vector<std::string>{"unloading"}));
}

// The address space the process has mapped, in bytes.
uint64_t mapped_bytes() {
    std::ifstream maps("/proc/self/maps");
    uint64_t total = 0;
    std::string line;
    while (std::getline(maps, line)) {
        uint64_t low = 0, high = 0;
        char dash = 0;
        std::istringstream(line) >> std::hex >> low >> dash >> high;
        total += high - low;
    }
    return total;
}

// One thread's game: a loader made, a script mod loaded (compiled on the
// thread's compile stack), the loader destroyed.
struct ThreadGame {
    const char* mods;
    int failures = 0;
    void play() {
        test::TestHost host;
        test::Loader loader;
        if (vesk_create(R"({"game": "toy", "hooks": []})", &host.host, test::patient_limits(), loader.out()) !=
                VESK_OK ||
            vesk_load(loader.get(), mods, test::plugins_json({"counter"}).c_str()) != VESK_OK ||
            host.messages_of("counter").empty() || host.messages_of("counter")[0] != "ran")
            ++failures;
    }
};

enum class When { as_it_runs, from_a_key_destructor, as_it_runs_and_from_a_key_destructor, in_its_second_round };

struct ThreadCase {
    const char* name;
    When when;
};

void PrintTo(const ThreadCase& c, std::ostream* out) {
    *out << c.name;
}

class ThreadsThatEnd : public ::testing::TestWithParam<ThreadCase> {
  protected:
    // The port's key; its destructor plays the game once more, in the
    // second round of key destructors where the case says so.
    static inline pthread_key_t key;
    static inline ThreadGame* game = nullptr;
    static inline When when;

    static void key_destructor(void* value) {
        if (when == When::in_its_second_round && value == &key) {
            pthread_setspecific(key, game);
            return;
        }
        game->play();
    }
};

// 600 threads, one after another, each loading a mod where the case says and
// ending: the process's address space is the same after them as after the
// first few (the system's caches of stacks and heaps filled), where one
// compile stack left behind a thread would add megabytes. The port's key is
// younger than the runtime's, so that its destructor runs after theirs in
// each round.
TEST_P(ThreadsThatEnd, GiveBackWhatTheyHold) {
    test::ModsFolder mods;
    mods.script_mod("counter", {{"main.luau", "vesk.log('ran')"}});
    ThreadGame played{mods.path()};
    game = &played;
    when = GetParam().when;
    auto run_threads = [&](int count, When where) {
        for (int i = 0; i < count; ++i)
            std::thread([&] {
                if (where != When::from_a_key_destructor) played.play();
                if (where == When::in_its_second_round)
                    pthread_setspecific(key, &key);
                else if (where != When::as_it_runs)
                    pthread_setspecific(key, &played);
            }).join();
    };
    run_threads(20, When::as_it_runs);
    ASSERT_EQ(pthread_key_create(&key, key_destructor), 0);
    uint64_t before = mapped_bytes();
    run_threads(600, when);
    uint64_t after = mapped_bytes();
    pthread_key_delete(key);
    EXPECT_EQ(played.failures, 0);
    // Less than 64 KiB a thread, where a compile stack is 4 MiB or more.
    EXPECT_LT(after, before + 600 * 64 * 1024) << "grew by " << (after - before) / 1024 << " KiB";
}

const ThreadCase kThreadCases[] = {
    {"as_it_runs", When::as_it_runs},
    {"from_a_key_destructor", When::from_a_key_destructor},
    {"as_it_runs_and_from_a_key_destructor", When::as_it_runs_and_from_a_key_destructor},
    {"as_it_runs_and_from_a_key_destructor_in_its_second_round", When::in_its_second_round},
};

INSTANTIATE_TEST_SUITE_P(Loading, ThreadsThatEnd, ::testing::ValuesIn(kThreadCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
