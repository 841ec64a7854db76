// Refusals of plug-in loading that the loader's own checks normally keep a
// mod from reaching: no library for the platform, a mod folder gone since
// discovery, and a library path that climbs out of the folder (which the
// manifest reader refuses first).
#include "native/load.hpp"

#include "manifest.hpp"
#include "native_port.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vesk::testing {
namespace {

TEST(PluginLoad, RefusalsBeforeTheLibraryIsOpened) {
    test::TempDir root;
    root.write("mod/lib.so", "not read");
    root.write("other/x.so", "not read");
    struct Case {
        std::map<std::string, std::string> plugin;
        std::filesystem::path folder;
        std::string reason;
    };
    const Case cases[] = {
        {{{"windows-x86_64", "x.dll"}}, root.path() / "mod", "no library for this computer (linux-x86_64)"},
        {{{"linux-x86_64", "lib.so"}},
         root.path() / "gone",
         "mod folder: No such file or directory (os error 2)"},
        {{{"linux-x86_64", "../other/x.so"}},
         root.path() / "mod",
         "library ../other/x.so: outside the mod's folder"},
    };
    for (const auto& c : cases) {
        NativePort native({});
        ModManifest manifest;
        manifest.id = "native-mod";
        manifest.plugin = c.plugin;
        native.mod->folder = c.folder;
        auto loaded = load_native_plugin(native.runtime, native.mod, manifest);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.reason);
        EXPECT_FALSE(native.runtime->native_used); // nothing reached the table
        EXPECT_TRUE(native.port.logs.empty());
    }
}

} // namespace
} // namespace vesk::testing
