// The runtime's own verdict on the manifest cases that the schema check
// (check_manifest_schema.py) runs through docs/vesk-mod.schema.json: the
// folder a case lies in says what both sides make of it, so the schema
// cannot drift from the runtime unnoticed. valid: both accept; invalid: both
// refuse; schema_only: the schema flags what the runtime ignores;
// runtime_only: the runtime refuses what JSON Schema cannot express.
#include "mod_folder.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test::Loader;
using test::ModsFolder;
using test::TestHost;

const fs::path kCases = fs::path(VESK_TEST_DOCS_DIR) / "manifests";

// The status reason the runtime gives the manifest, or "" when it read the
// manifest as a mod (or a data pack) and refused or ran it for other reasons.
std::string manifest_refusal(const fs::path& case_file) {
    ModsFolder mods;
    std::string text = test::read_file(case_file);
    // Every case names main.luau when it names a script that should exist.
    mods.raw_mod("case", text, {{"main.luau", ""}});
    // The folder answers to its manifest's id when the manifest is read,
    // and to its folder name when it is not: list both.
    std::vector<std::string> ids = {"case"};
    auto manifest = nlohmann::json::parse(text);
    if (manifest.is_object() && manifest.contains("id") && manifest["id"].is_string())
        ids.push_back(manifest["id"].get<std::string>());
    TestHost host;
    Loader loader;
    EXPECT_EQ(vesk_create(R"({"game": "toy"})", &host.host, nullptr, loader.out()), VESK_OK)
        << vesk_last_error();
    EXPECT_EQ(vesk_load(loader.get(), mods.path(), test::plugins_json(ids).c_str()), VESK_OK)
        << vesk_last_error();
    auto status = nlohmann::json::parse(test::take_string(vesk_status_json(loader.get())));
    for (const auto& mod : status["mods"]) {
        std::string reason = mod.value("reason", "");
        if (reason.rfind("invalid manifest: ", 0) == 0) return reason;
    }
    return "";
}

TEST(ManifestCases, TheRuntimeAgreesWithEachCaseFolder) {
    struct Folder {
        const char* name;
        bool runtime_refuses;
    };
    const Folder folders[] = {{"valid", false}, {"schema_only", false}, {"invalid", true}, {"runtime_only", true}};
    for (const auto& folder : folders) {
        size_t cases = 0;
        for (const auto& entry : fs::directory_iterator(kCases / folder.name)) {
            if (entry.path().extension() != ".json") continue;
            ++cases;
            std::string refusal = manifest_refusal(entry.path());
            if (folder.runtime_refuses)
                EXPECT_NE(refusal, "") << entry.path() << " loads, but the runtime should refuse its manifest";
            else
                EXPECT_EQ(refusal, "") << entry.path();
        }
        EXPECT_GT(cases, 0u) << folder.name;
    }
}

} // namespace
