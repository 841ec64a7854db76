// What lies in a mod folder under the name of a manifest, a script, a module
// or a plug-in library, through the shared library: FIFOs, folders, sockets,
// devices, links to them, files swapped while the load runs, and files too
// large to read. Each such mod fails or is refused with its reason, vesk_load
// returns, and the mods after it load.
#include "plugin_fixture.hpp"
#include "special_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using test::native_manifest;
using test::SpecialFile;

namespace {

namespace fs = std::filesystem;

const std::vector<SpecialFile> kEveryKind = {SpecialFile::fifo,   SpecialFile::folder,      SpecialFile::socket,
                                             SpecialFile::device, SpecialFile::device_link, SpecialFile::fifo_link};

class ModFiles : public test::PluginPort {
  protected:
    fs::path root = mods.dir().path();

    // Loads the mods on a thread of its own (the loader is made and destroyed
    // there, as all calls for one loader come from one thread). A load that
    // waits on a FIFO is a fault that would hang the whole suite: after a
    // wait no working load comes near, the test fails and the FIFOs get a
    // writer for a moment, so that the blocked reader sees their end and the
    // thread can be joined.
    void load_watched(const std::vector<std::string>& ids) {
        std::promise<void> done;
        std::thread loading([&] {
            load(ids);
            loader.reset();
            done.set_value();
        });
        auto finished = done.get_future();
        if (finished.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << "vesk_load has not returned";
            while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                test::release_fifo_readers(root);
        }
        loading.join();
    }

    // A script mod whose main.luau requires "helper".
    void module_mod(const std::string& id) {
        mods.script_mod(id, {{"main.luau", "require('helper')"}});
    }

    // A file of `bytes` bytes, all of them a hole (nothing is written).
    void sparse_file(const fs::path& path, size_t bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream{path};
        fs::resize_file(path, bytes);
    }

    // A file's path as the runtime names it in messages.
    std::string in_mod(const std::string& id, const std::string& inside = "lib/probe.so") const {
        return (root / id / inside).string();
    }
};

TEST_F(ModFiles, AnythingButARegularFileFailsItsModAndTheLoadGoesOn) {
    struct Case {
        std::string id;
        std::string outcome;
    };
    std::vector<Case> cases;
    std::vector<std::string> ids;
    for (SpecialFile kind : kEveryKind) {
        const std::string name = test::special_file_name(kind);
        const std::string manifest = name + "-manifest", script = name + "-script", module = name + "-module",
                          library = name + "-library";
        // A manifest is only a regular file: the folder holds no mod.
        if (!test::make_special_file(root / manifest / "vesk-mod.json", kind)) {
            // A device node takes a privilege the test may not have.
            ASSERT_EQ(kind, SpecialFile::device) << "cannot make a " << name;
            continue;
        }
        mods.script_mod(script, {{"main.luau", ""}});
        fs::remove(root / script / "main.luau");
        ASSERT_TRUE(test::make_special_file(root / script / "main.luau", kind));
        module_mod(module);
        ASSERT_TRUE(test::make_special_file(root / module / "helper.luau", kind));
        mods.raw_mod(library, native_manifest(library, "lib/probe.so"));
        ASSERT_TRUE(test::make_special_file(root / library / "lib/probe.so", kind));

        const std::string not_regular =
            kind == SpecialFile::fifo_link ? in_mod(library, "lib/probe.so.fifo") : in_mod(library);
        cases.push_back({manifest, "not loaded: not installed"});
        cases.push_back({script, "not loaded: invalid manifest: scripts: main.luau is not in the mod"});
        cases.push_back({module, "failed: script main.luau: runtime error: module \"helper\" not found in the mod's folder"});
        cases.push_back({library, kind == SpecialFile::device_link
                                      ? "failed: library lib/probe.so: outside the mod's folder"
                                      : "failed: cannot open the library: " + not_regular + ": not a regular file"});
    }
    // The older manifest name is read when the newer one is no regular file.
    mods.script_mod("older-name", {{"main.luau", ""}});
    fs::rename(root / "older-name/vesk-mod.json", root / "older-name/tarnwik-mod.json");
    ASSERT_TRUE(test::make_special_file(root / "older-name/vesk-mod.json", SpecialFile::fifo));
    cases.push_back({"older-name", "loaded 1.0.0"});
    mods.script_mod("after-script", {{"main.luau", "vesk.log('ran')"}});
    native_mod("after-native");
    cases.push_back({"after-script", "loaded 1.0.0"});
    cases.push_back({"after-native", "loaded 1.0.0 (native)"});

    for (const auto& c : cases) ids.push_back(c.id);
    load_watched(ids);
    for (const auto& c : cases) EXPECT_EQ(outcome(c.id), c.outcome) << c.id;
    EXPECT_EQ(logged_by("after-script"), std::vector<std::string>{"ran"});
}

TEST_F(ModFiles, AFileSwappedForAFifoDuringTheLoadIsNotWaitedOn) {
    // The first mod's load replaces the files of the mods after it, which
    // discovery found regular, with FIFOs.
    mods.script_mod("script-later", {{"main.luau", "vesk.log('ran')"}});
    mods.raw_mod("library-later", native_manifest("library-later", "lib/probe.so"));
    mods.dir().write("library-later/lib/probe.so", "a library, until it is swapped");
    native_mod("swapper").on_load([&](const PluginApiTable*, PluginHandle) {
        for (const fs::path& file : {root / "script-later/main.luau", root / "library-later/lib/probe.so"}) {
            fs::remove(file);
            if (!test::make_special_file(file, SpecialFile::fifo)) return 1;
        }
        return 0;
    });
    mods.script_mod("after-script", {{"main.luau", ""}});

    load_watched({"swapper", "script-later", "library-later", "after-script"});
    EXPECT_EQ(outcome("swapper"), "loaded 1.0.0 (native)");
    EXPECT_EQ(outcome("script-later"), "failed: script main.luau: not a regular file");
    EXPECT_EQ(outcome("library-later"),
              "failed: cannot open the library: " + in_mod("library-later") + ": not a regular file");
    EXPECT_EQ(outcome("after-script"), "loaded 1.0.0");
}

TEST_F(ModFiles, FilesPastTheirSizeAreRefusedWithoutBeingRead) {
    constexpr size_t kMiB = 1 << 20;
    struct Case {
        std::string id;
        std::function<void()> setup;
        std::string outcome;
    };
    const std::string manifest_start =
        R"({"format": 2, "id": "full-manifest", "name": "f", "version": "1.0.0", "games": {"toy": ["ntsc"]}, )"
        R"("type": "script", "api": "1.3", "scripts": ["main.luau"]})";
    std::vector<Case> cases = {
        {"big-manifest", [&] { sparse_file(root / "big-manifest/vesk-mod.json", 4 * kMiB + 1); },
         "not loaded: invalid manifest: cannot read " + in_mod("big-manifest", "vesk-mod.json") +
             ": the file is over 4 MiB"},
        // Blanks after the JSON fill it to the limit exactly.
        {"full-manifest",
         [&] {
             mods.raw_mod("full-manifest", manifest_start + std::string(4 * kMiB - manifest_start.size(), ' '),
                          {{"main.luau", ""}});
         },
         "loaded 1.0.0"},
        {"big-script",
         [&] {
             mods.script_mod("big-script", {{"main.luau", ""}});
             sparse_file(root / "big-script/main.luau", 16 * kMiB + 1);
         },
         "failed: script main.luau: the file is over 16 MiB"},
        {"big-module",
         [&] {
             module_mod("big-module");
             sparse_file(root / "big-module/helper.luau", 16 * kMiB + 1);
         },
         "failed: script main.luau: runtime error: require helper: the file is over 16 MiB"},
    };
    // A procfs file says it holds nothing and then reads on for gigabytes.
    if (int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::close(fd);
        cases.push_back({"endless-manifest",
                         [&] {
                             fs::create_directories(root / "endless-manifest");
                             fs::create_symlink("/proc/self/pagemap", root / "endless-manifest/vesk-mod.json");
                         },
                         "not loaded: invalid manifest: cannot read " +
                             in_mod("endless-manifest", "vesk-mod.json") + ": the file is over 4 MiB"});
    }
    mods.script_mod("after-script", {{"main.luau", ""}});
    cases.push_back({"after-script", {}, "loaded 1.0.0"});

    std::vector<std::string> ids;
    for (const auto& c : cases) {
        if (c.setup) c.setup();
        ids.push_back(c.id);
    }
    load_watched(ids);
    for (const auto& c : cases) EXPECT_EQ(outcome(c.id), c.outcome) << c.id;
}

} // namespace
