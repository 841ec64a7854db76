// Several writers of one storage folder: loaders on threads of one process,
// and two processes, saving the same slot while a reader reads it. Every
// read must find some writer's whole file and every save must succeed; what
// a crash leaves behind must neither block a save nor pile up.
#include "mod_folder.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A game without hook points: the saves are all that happens.
const char* kGame = R"json({"game": "toy", "hooks": []})json";

constexpr size_t kPad = 4000;

// Each writer's mod saves a counter, its own name and a pad large enough
// that a write takes several system calls.
void writer_mod(test::ModsFolder& mods, const std::string& writer) {
    mods.script_mod("alpha", {{"main.luau", R"lua(
        local pad = string.rep("p", )lua" + std::to_string(kPad) + R"lua()
        vesk.on("saving", function()
            vesk.save.set("pad", pad)
            vesk.save.set("writer", ")lua" + writer + R"lua(")
            vesk.save.set("n", (vesk.save.get("n") or 0) + 1)
        end)
    )lua"}});
}

struct WriterOutcome {
    std::vector<std::string> failures; // the calls that failed, with their last error
    std::vector<std::string> warnings; // what the runtime logged as warnings
};

// One loader on the calling thread: `saves` saves of slot 1, reloading the
// mods now and then (each load writes the status file too).
WriterOutcome write_slot_many_times(const fs::path& storage, const test::ModsFolder& mods,
                                    const fs::path& status, int saves) {
    WriterOutcome outcome;
    test::TestHost host;
    VeskLimits limits = *test::patient_limits();
    const std::string status_path = status.string();
    limits.status_path = status_path.c_str();
    test::Loader loader;
    const std::string list = test::plugins_json({"alpha"});
    if (vesk_create(kGame, &host.host, &limits, loader.out()) != VESK_OK ||
        vesk_storage_dir(loader.get(), storage.c_str()) != VESK_OK ||
        vesk_load(loader.get(), mods.path(), list.c_str()) != VESK_OK) {
        outcome.failures.push_back(std::string("start: ") + vesk_last_error());
        return outcome;
    }
    for (int i = 0; i < saves; ++i) {
        if (vesk_event(loader.get(), "saving", 1, nullptr) != VESK_OK)
            outcome.failures.push_back(std::string("saving: ") + vesk_last_error());
        if (i % 100 == 99 && vesk_load(loader.get(), mods.path(), list.c_str()) != VESK_OK)
            outcome.failures.push_back(std::string("vesk_load: ") + vesk_last_error());
    }
    for (const auto& line : host.logs)
        if (line.level >= VESK_LOG_WARNING) outcome.warnings.push_back(line.message);
    return outcome;
}

// Reads the slot file and the status file until told to stop; each read
// that finds a file must find a whole document. Returns the faults seen.
struct ReaderOutcome {
    int slot_reads = 0;
    std::vector<std::string> faults;
};

bool whole_entry(const nlohmann::json& document) {
    using Pointer = nlohmann::json::json_pointer;
    const Pointer pad("/mods/alpha/data/pad"), writer("/mods/alpha/data/writer");
    return document.contains(pad) && document.at(pad).is_string() &&
           document.at(pad).get<std::string>().size() == kPad && document.contains(writer) &&
           document.at(writer).is_string();
}

ReaderOutcome read_until(const std::atomic<bool>& stop, const fs::path& slot, const fs::path& status) {
    ReaderOutcome outcome;
    auto fault = [&](const std::string& what) {
        if (outcome.faults.size() < 10) outcome.faults.push_back(what);
    };
    while (!stop.load()) {
        std::ifstream in(slot, std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ++outcome.slot_reads;
            auto document = nlohmann::json::parse(text, nullptr, false);
            if (document.is_discarded())
                fault("slot file of " + std::to_string(text.size()) + " bytes is not whole");
            else if (!whole_entry(document))
                fault("slot file without a whole entry: " + text.substr(0, 200));
        }
        std::ifstream status_in(status, std::ios::binary);
        if (status_in) {
            std::string text((std::istreambuf_iterator<char>(status_in)), std::istreambuf_iterator<char>());
            auto document = nlohmann::json::parse(text, nullptr, false);
            if (document.is_discarded() || !document.contains("veskloader"))
                fault("status file of " + std::to_string(text.size()) + " bytes is not whole");
        }
    }
    return outcome;
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void expect_clean(const WriterOutcome& outcome, const std::string& who) {
    EXPECT_TRUE(outcome.failures.empty()) << who << ": " << outcome.failures.size() << " failures, first "
                                          << outcome.failures.front();
    EXPECT_TRUE(outcome.warnings.empty()) << who << ": " << outcome.warnings.front();
}

// In memory where the system offers it: the tests are about who publishes
// what, and thousands of flushes to a real disk take their time.
fs::path shared_folder_base() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

class SharedSaves : public ::testing::Test {
  protected:
    test::TempDir disk{shared_folder_base()};
    fs::path storage = disk.path() / "saves";
    fs::path status = disk.path() / "state" / "status.json";
    test::ModsFolder first, second;
    void SetUp() override {
        writer_mod(first, "first");
        writer_mod(second, "second");
    }
};

TEST_F(SharedSaves, TwoLoadersOnTwoThreadsAndAReaderOfOneSlot) {
    constexpr int kSaves = 2000;
    std::atomic<bool> stop{false};
    ReaderOutcome read;
    std::thread reader([&] { read = read_until(stop, storage / "slot1.json", status); });
    WriterOutcome one, two;
    std::thread writer_one([&] { one = write_slot_many_times(storage, first, status, kSaves); });
    std::thread writer_two([&] { two = write_slot_many_times(storage, second, status, kSaves); });
    writer_one.join();
    writer_two.join();
    stop = true;
    reader.join();

    expect_clean(one, "first writer");
    expect_clean(two, "second writer");
    EXPECT_TRUE(read.faults.empty()) << read.faults.size() << " faults, first " << read.faults.front();
    EXPECT_GT(read.slot_reads, 0);
    // Every write went through a temporary file of its own, and none is left.
    EXPECT_EQ(entries_of(storage), (std::vector<std::string>{"slot1.json"}));
    EXPECT_EQ(entries_of(status.parent_path()), (std::vector<std::string>{"status.json"}));
    // Each loader's counter went up by one per save and came back at every
    // reload from the save in play, whichever loader wrote last.
    auto last = nlohmann::json::parse(test::read_file(storage / "slot1.json"));
    EXPECT_EQ(last.at(nlohmann::json::json_pointer("/mods/alpha/data/n")), kSaves);
}

TEST_F(SharedSaves, TwoProcessesAndAReaderOfOneSlot) {
    constexpr int kSaves = 1500;
    std::cout.flush();
    std::cerr.flush();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child is another game process with the runtime loaded; it
        // must leave through _exit, or it would remove the parent's folders.
        WriterOutcome outcome = write_slot_many_times(storage, second, status, kSaves);
        for (const auto& failure : outcome.failures) std::cerr << "child: " << failure << "\n";
        for (const auto& warning : outcome.warnings) std::cerr << "child warning: " << warning << "\n";
        std::cerr.flush();
        ::_exit(outcome.failures.empty() && outcome.warnings.empty() ? 0 : 1);
    }
    std::atomic<bool> stop{false};
    ReaderOutcome read;
    std::thread reader([&] { read = read_until(stop, storage / "slot1.json", status); });
    WriterOutcome mine = write_slot_many_times(storage, first, status, kSaves);
    int child_status = 0;
    ASSERT_EQ(::waitpid(child, &child_status, 0), child);
    stop = true;
    reader.join();

    expect_clean(mine, "parent");
    EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << "child status " << child_status;
    EXPECT_TRUE(read.faults.empty()) << read.faults.size() << " faults, first " << read.faults.front();
    EXPECT_EQ(entries_of(storage), (std::vector<std::string>{"slot1.json"}));
    EXPECT_EQ(entries_of(status.parent_path()), (std::vector<std::string>{"status.json"}));
}

// What a crash leaves: temporary files of the slot's name. Old ones are
// removed by the next save of that slot; young ones may be another
// process's write in progress and stay; nothing of another name is touched.
TEST_F(SharedSaves, LeftoversOfCrashedWritesGoOnlyWhenOld) {
    struct Case {
        const char* name;
        int age_minutes;
        bool folder; // a folder, not a file
        bool kept;
    };
    const Case cases[] = {
        {"slot1.json.tmp.4242-0-deadbeef", 61, false, false},
        {"slot1.json.tmp.4242-1-deadbeef", 24 * 60 * 400, false, false},
        {"slot1.json.tmp", 61, false, false}, // the one name that earlier versions used
        {"slot1.json.tmp.4242-2-deadbeef", 59, false, true},
        {"slot1.json.tmp", 0, false, true},
        {"slot1.json.tmp.4242-3-deadbeef", -10, false, true}, // written by a clock ahead of ours
        {"slot1.json.tmp.dir", 61, true, true},
        {"slot1.json.tmpfoo", 61, false, true},
        {"slot2.json.tmp.4242-4-deadbeef", 61, false, true}, // another slot's, gone at its own next save
        {"notes.txt", 61, false, true},
    };
    test::TestHost host;
    test::Loader loader;
    ASSERT_EQ(vesk_create(kGame, &host.host, test::patient_limits(), loader.out()), VESK_OK);
    ASSERT_EQ(vesk_storage_dir(loader.get(), storage.c_str()), VESK_OK);
    ASSERT_EQ(vesk_load(loader.get(), first.path(), test::plugins_json({"alpha"}).c_str()), VESK_OK);
    for (const auto& c : cases) {
        fs::remove_all(storage);
        fs::create_directories(storage);
        const fs::path leftover = storage / c.name;
        if (c.folder)
            fs::create_directories(leftover);
        else
            std::ofstream(leftover) << "half a fi";
        fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(c.age_minutes));
        ASSERT_EQ(vesk_event(loader.get(), "saving", 1, nullptr), VESK_OK)
            << c.name << ": " << vesk_last_error();
        std::vector<std::string> expected{"slot1.json"};
        if (c.kept) expected.push_back(c.name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries_of(storage), expected) << c.name << ", " << c.age_minutes << " minutes old";
        EXPECT_NE(test::read_file(storage / "slot1.json").find("\"writer\": \"first\""), std::string::npos)
            << c.name;
    }
}

} // namespace
