// Per-save storage through the shared library: vesk.save in real scripts, the
// slot files that "saving" writes and "save_loaded" reads in the folder named
// with vesk_storage_dir, "new_game" clearing, and every way the disk can
// refuse or mislead (links, leftovers, newer formats, unreadable files).
#include "mod_folder.hpp"
#include "special_files.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sys/stat.h>

using test::Loader;
using test::ModsFolder;
using test::plugins_json;
using test::TempDir;
using test::TestHost;

namespace fs = std::filesystem;

namespace {

const char* kBinding = R"json({"game": "toy", "hooks": []})json";

// show(v): a value as one line, tables with their keys sorted;
// dump(): the mod's saved values as "version|key=value,...".
constexpr const char* kShow = R"lua(
local function show(v)
    if type(v) == "table" then
        local keys = {}
        for k in pairs(v) do table.insert(keys, k) end
        table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
        local parts = {}
        for _, k in keys do table.insert(parts, tostring(k) .. "=" .. show(v[k])) end
        return "{" .. table.concat(parts, ",") .. "}"
    elseif type(v) == "string" then
        return "'" .. v .. "'"
    end
    return tostring(v)
end
local function dump()
    local parts = {}
    for _, k in vesk.save.keys() do table.insert(parts, k .. "=" .. show(vesk.save.get(k))) end
    return tostring(vesk.save.version()) .. "|" .. table.concat(parts, ",")
end
)lua";

// A mod that logs dump() after every save_loaded and new_game, and runs the
// numbered snippet named by each "mode" event's text, logging its result or
// its error.
std::string probe_script(const std::vector<std::string>& snippets = {}, const std::string& first_run = "") {
    // The shown helpers kShow, show and dump come first, so first_run and every snippet can call
    // them. first_run sits at top level and runs when the script first runs. Each snippet is
    // wrapped in an anonymous function inside the local array cases, so snippet N becomes
    // cases[N], counted from 1.
    std::string script = std::string(kShow) + first_run + "\nlocal cases = {\n";
    // For snippets {"return 1", "return 2"} this appends "function()\nreturn
    // 1\nend,\nfunction()\nreturn 2\nend,\n". The comma after the last entry is allowed in a table
    // constructor.
    for (const auto& snippet : snippets) script += "function()\n" + snippet + "\nend,\n";
    // The mode handler turns the event text into an index with tonumber and calls that case under
    // pcall. A failing snippet therefore logs "error: " and its message instead of stopping the
    // mod. An index with no case also goes through pcall, because cases[n] is then nil.
    script += R"lua(}
vesk.on("mode", function(which)
    local ok, result = pcall(cases[tonumber(which)])
    vesk.log(if ok then show(result) else "error: " .. tostring(result))
end)
vesk.on("save_loaded", function(slot) vesk.log("loaded " .. slot .. " " .. dump()) end)
vesk.on("new_game", function(kept) vesk.log("new_game " .. tostring(kept) .. " " .. dump()) end)
)lua";
    return script;
}

// Each test gets its own host, loader, mods folder and temporary disk. Members are destroyed in
// reverse declaration order, so loader goes before host, whose address start passes to
// vesk_create.
class Storage : public ::testing::Test {
  protected:
    TestHost host;
    Loader loader;
    ModsFolder mods;
    TempDir disk;
    // Members are initialised in declaration order, so disk exists before folder is computed from
    // it. Every slot file of these tests lives under disk/saves unless a test names another
    // folder.
    fs::path folder = disk.path() / "saves";

    // An ASSERT failing here returns only from start, not from the calling test. Passing
    // name_folder as false leaves the runtime with no storage folder, which is what the in-memory
    // and host-path tests need.
    void start(const std::vector<std::string>& ids, bool name_folder = true) {
        // Values of megabytes take their time under the sanitizers; the call
        // limit is not what these tests are about.
        VeskLimits limits{};
        limits.size = sizeof limits;
        limits.call_limit_us = test::kOutOfTheWayCallLimitUs;
        // On failure the library's own last error is streamed into the assertion message. The same
        // pattern is used after vesk_load below.
        ASSERT_EQ(vesk_create(kBinding, &host.host, &limits, loader.out()), VESK_OK) << vesk_last_error();
        if (name_folder) {
            ASSERT_EQ(vesk_storage_dir(loader.get(), folder.c_str()), VESK_OK);
        }
        ASSERT_EQ(vesk_load(loader.get(), mods.path(), plugins_json(ids).c_str()), VESK_OK)
            << vesk_last_error();
        // This runs after loading, so the lines the host recorded while the mods started do not
        // reach the later messages_of and warnings checks.
        host.clear_records();
    }

    // Writes a format-2 script manifest for game "toy" whose only script is the probe. version is
    // what a save records as the mod's "version" when the mod is running, for example "2.1.0-rc1"
    // for beta below.
    void probe(const std::string& id, const std::vector<std::string>& snippets = {},
               const std::string& first_run = "", const std::string& version = "1.0.0") {
        mods.raw_mod(id,
                     R"({"format": 2, "id": ")" + id + R"(", "name": "p", "version": ")" + version +
                         R"(", "games": {"toy": ["ntsc"]}, "type": "script", "api": "1.3", "scripts": ["main.luau"]})",
                     {{"main.luau", probe_script(snippets, first_run)}});
    }

    // Runs snippet `which` (from 1) of the mod and returns what it logged.
    std::string run(const std::string& id, int which) {
        // Logs are cleared first, so back() is this snippet's line and not an earlier one's. The
        // event value 0 carries nothing here: the snippet number travels as the event text. For
        // example, run("alpha", 3) sends the text "3" and the handler calls cases[3].
        host.logs.clear();
        vesk_event(loader.get(), "mode", 0, std::to_string(which).c_str());
        auto lines = host.messages_of(id);
        // Only the last line the mod logged is returned.
        return lines.empty() ? "(nothing logged)" : lines.back();
    }

    // Both helpers send the slot as the event value with no text and return the status. Tests
    // check that status against VESK_OK, VESK_ERR_EVENT or VESK_ERR_ARGUMENT.
    int32_t saving(int64_t slot) { return vesk_event(loader.get(), "saving", slot, nullptr); }
    int32_t save_loaded(int64_t slot) { return vesk_event(loader.get(), "save_loaded", slot, nullptr); }

    // Slot N is the file "slotN.json" in folder; slot 7, for example, is saves/slot7.json.
    // uint32_t covers the whole accepted range, 0 to 4294967295.
    fs::path slot_path(uint32_t slot) const { return folder / ("slot" + std::to_string(slot) + ".json"); }
    std::string slot_text(uint32_t slot) const { return test::read_file(slot_path(slot)); }
    // Tests plant files before any save has made the folder, so it is created here first. The
    // stream is binary, so bytes such as byte order marks or invalid UTF-8 land exactly as given.
    void write_slot(uint32_t slot, const std::string& text) const {
        fs::create_directories(folder);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the next line of the test reads it.
        std::ofstream(slot_path(slot), std::ios::binary) << text;
    }

    // Lines the runtime logs on its own behalf have an empty source, while a mod's lines carry its
    // id. Each line is returned as "level|message", for example "warning|per-save storage: ...".
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& line : host.logs)
            if (line.source.empty()) out.push_back(test::log_level_name(line.level) + "|" + line.message);
        return out;
    }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        // directory_iterator throws if folder does not exist. The names are sorted so that
        // comparisons do not depend on the order the directory lists them in.
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // vesk_load runs again on the same loader. Logs are cleared first, so started() sees only this
    // load's first-run lines.
    void reload(const std::vector<std::string>& ids) {
        host.logs.clear();
        ASSERT_EQ(vesk_load(loader.get(), mods.path(), plugins_json(ids).c_str()), VESK_OK)
            << vesk_last_error();
    }
    // What a probe whose first run logs "start " .. dump() logged last time.
    std::string started(const std::string& id) const {
        // Returns the first matching line, which is the one a probe logs when it first runs.
        for (const auto& message : host.messages_of(id))
            if (message.starts_with("start ")) return message;
        return "(no start line)";
    }
    // One mod's entry of a slot file, as compact JSON.
    static std::string entry_of(const fs::path& slot, const std::string& id) {
        // parse throws on text that is not JSON, and that throw fails the test.
        auto document = nlohmann::json::parse(test::read_file(slot));
        return document["mods"].contains(id) ? document["mods"][id].dump() : "(no entry)";
    }

    // The temporary files that saves of slot 1 write through.
    std::vector<std::string> own_temporaries() const {
        // Only names with the dot after ".tmp" count. For example, "slot1.json.tmp.<anything>" is
        // kept, while the bare "slot1.json.tmp" used by earlier versions is not.
        std::vector<std::string> names = folder_entries();
        std::erase_if(names, [](const std::string& name) { return !name.starts_with("slot1.json.tmp."); });
        return names;
    }
};

// The "written" member checked for its form and blanked for comparison.
std::string without_time(const std::string& text) {
    // The pattern accepts only a UTC time of the form YYYY-MM-DDTHH:MM:SSZ. It is compiled once
    // because it is static.
    static const std::regex written(R"("written": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")");
    // A missing or malformed time adds a marker in front of the text, so the comparison with the
    // expected text fails visibly.
    if (!std::regex_search(text, written)) return "(no written time) " + text;
    return std::regex_replace(text, written, R"("written": "T")");
}

// Each case's snippet runs in turn against one mod, and its logged result must match exactly.
TEST_F(Storage, ScriptFunctionsStoreConvertAndRefuse) {
    struct Case {
        const char* snippet;
        const char* result;
    };
    // The cases share one mod's storage, so state carries over from case to case. hp is set to 5,
    // the not-finite set that follows is refused, and the next case reads 5 back. Keys come back
    // in byte order, so 'B' sorts before 'a' and 'b'. 2^53 + 1 comes back as 9007199254740992
    // because a double cannot hold the odd value. -0.0 shows as 0. Setting a key to nil, or
    // calling set with no value, removes it, and removing an absent key is not an error.
    const Case cases[] = {
        {"vesk.save.set('score', 100) return {vesk.save.get('score'), type(vesk.save.get('score')), "
         "vesk.save.keys()}",
         "{1=100,2='number',3={1='score'}}"},
        {"return vesk.save.get('never')", "nil"},
        {"return vesk.save.get(5)", "error: vesk.save.get: the key is a integer, not a string"},
        {"return vesk.save.get(5.5)", "error: vesk.save.get: the key is a number, not a string"},
        {"return vesk.save.get()", "error: vesk.save.get: the key is a nil, not a string"},
        {"return vesk.save.get('')", "error: vesk.save.get: the key is empty or not valid UTF-8"},
        {"vesk.save.set('', 1)", "error: vesk.save.set: the key is empty or not valid UTF-8"},
        {"vesk.save.set('\\xff', 1)", "error: vesk.save.set: the key is empty or not valid UTF-8"},
        {"vesk.save.set(true, 1)", "error: vesk.save.set: the key is a boolean, not a string"},
        {"vesk.save.set({}, 1)", "error: vesk.save.set: the key is a table, not a string"},
        {"vesk.save.set(print, 1)", "error: vesk.save.set: the key is a function, not a string"},
        {"vesk.save.set(vector.create(1, 2, 3), 1)", "error: vesk.save.set: the key is a vector, not a string"},
        {"vesk.save.set(buffer.create(1), 1)", "error: vesk.save.set: the key is a buffer, not a string"},
        {"vesk.save.set(coroutine.create(print), 1)", "error: vesk.save.set: the key is a thread, not a string"},
        // The key is tested before the value.
        {"vesk.save.set(7, 0/0)", "error: vesk.save.set: the key is a integer, not a string"},
        {"vesk.save.set('hp', 5) vesk.save.set('hp', 0/0)", "error: vesk.save.set(hp): a number that is not finite"},
        {"return vesk.save.get('hp')", "5"},
        {"vesk.save.set('hp', {1, {x = -math.huge}})", "error: vesk.save.set(hp): a number that is not finite"},
        {"vesk.save.set('f', print)", "error: vesk.save.set(f): a function cannot be saved"},
        {"vesk.save.set('v', vector.create(1, 2, 3))", "error: vesk.save.set(v): a vector cannot be saved"},
        {"vesk.save.set('b', {buffer.create(2)})", "error: vesk.save.set(b): a buffer cannot be saved"},
        {"local t = {} t.self = t vesk.save.set('t', t)",
         "error: vesk.save.set(t): too deep (more than 32 levels of tables; a table that holds itself?)"},
        {"vesk.save.set('s', '\\xff')", "error: vesk.save.set(s): a string that is not valid UTF-8"},
        {"vesk.save.set('m', {a = 1, [1] = 2})",
         "error: vesk.save.set(m): a table key that is a integer; use string keys, or 1..n"},
        {"vesk.save.set('m', {[1] = 'a', [3] = 'c'})",
         "error: vesk.save.set(m): a table with number keys that are not exactly 1..n"},
        // Huge and odd numbers come back as the same numbers.
        {"vesk.save.set('n', {2^62, 2^63, -2^63, 1e300, -0.0, 2^53 + 1, 0.1}) return vesk.save.get('n')",
         "{1=4611686018427388000,2=9223372036854776000,3=-9223372036854776000,4=1e+300,5=0,"
         "6=9007199254740992,7=0.1}"},
        // A fresh table each time: changing it changes nothing stored.
        {"vesk.save.set('r', {a = {1}}) local r = vesk.save.get('r') r.a[1] = 9 return vesk.save.get('r')",
         "{a={1=1}}"},
        {"vesk.save.clear() vesk.save.set('b', 1) vesk.save.set('a', 1) vesk.save.set('B', 1) "
         "return vesk.save.keys()",
         "{1='B',2='a',3='b'}"},
        {"vesk.save.set('a', nil) vesk.save.set('B') vesk.save.set('absent', nil) return vesk.save.keys()",
         "{1='b'}"},
        {"vesk.save.clear() return {#vesk.save.keys(), vesk.save.version()}", "{1=0}"},
        {"vesk.save.extra = 1", "error: attempt to modify a readonly table"},
        // Further arguments are ignored.
        {"vesk.save.set('x', 1, 'more') return vesk.save.get('x', 'more')", "1"},
    };
    // Snippets keep the order of cases, so cases[i] is snippet i + 1 in the script.
    std::vector<std::string> snippets;
    for (const auto& c : cases) snippets.push_back(c.snippet);
    probe("alpha", snippets);
    start({"alpha"});
    // i + 1 because the script's cases are numbered from 1.
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string got = run("alpha", static_cast<int>(i + 1));
        // Luau's own readonly message carries a position; the rest is exact.
        if (std::string(cases[i].result).find("readonly") != std::string::npos)
            EXPECT_NE(got.find("attempt to modify a readonly table"), std::string::npos) << got;
        else
            EXPECT_EQ(got, cases[i].result) << cases[i].snippet;
    }
}

// score = 100 counts 5 + 3 + 4 = 12; a key "k" with a string of n bytes
// counts 1 + (n + 2) + 4.
TEST_F(Storage, SixtyFourKilobytesPerModCountedOnSet) {
    // The first snippet fills the limit exactly. k holding 65517 bytes counts 1 + 65519 + 4 =
    // 65524, and with score's 12 that gives 65536. Replacing k with 65518 bytes would give 65537,
    // one byte over. After k is removed, only score remains.
    probe("alpha",
          {"vesk.save.clear() vesk.save.set('score', 100) vesk.save.set('k', string.rep('x', 65517)) "
           "return #vesk.save.get('k')",
           "vesk.save.set('k', string.rep('y', 65518))", "return vesk.save.get('k'):sub(1, 1)",
           "vesk.save.set('big', string.rep('z', 4 * 1024 * 1024))", "vesk.save.set('k', nil) return #vesk.save.keys()",
           // A refused set leaves the total as it was: the freed room is still there.
           "vesk.save.set('k', string.rep('x', 65517)) return 'fits again'"});
    start({"alpha"});
    EXPECT_EQ(run("alpha", 1), "65517");
    EXPECT_EQ(run("alpha", 2), "error: vesk.save.set(k): the mod's saved data would be over 64 KB");
    // The refused set left the previous value of k in place.
    EXPECT_EQ(run("alpha", 3), "'x'");
    EXPECT_EQ(run("alpha", 4), "error: vesk.save.set(big): the mod's saved data would be over 64 KB");
    EXPECT_EQ(run("alpha", 5), "1");
    EXPECT_EQ(run("alpha", 6), "'fits again'");
}

// Three mods are saved to slot 3. alpha's saving handler sets "slot" during the event, and that
// value appears in the file, so values are gathered after the handlers run. Keys are written
// sorted, strings are JSON-escaped, and an empty table is written as []. The mod with no values
// gets no entry at all, and a successful save leaves only the slot file in the folder.
TEST_F(Storage, SavingWritesEveryModsValuesAfterTheHandlers) {
    probe("alpha", {}, R"lua(
        vesk.save.set("score", 100)
        vesk.save.set("list", {1, 2.5, "x\n\"q\""})
        vesk.on("saving", function(slot) vesk.save.set("slot", slot) end)
    )lua");
    // The key is the non-ASCII UTF-8 string "é", which is written into the JSON as it is.
    probe("beta", {}, R"lua(vesk.save.set("é", {b = true, a = {}}))lua", "2.1.0-rc1");
    probe("empty");
    start({"alpha", "beta", "empty"});
    ASSERT_EQ(saving(3), VESK_OK) << vesk_last_error();
    EXPECT_EQ(without_time(slot_text(3)), R"({
  "format": 1,
  "game": "toy",
  "mods": {
    "alpha": {
      "data": {
        "list": [
          1,
          2.5,
          "x\n\"q\""
        ],
        "score": 100,
        "slot": 3
      },
      "version": "1.0.0"
    },
    "beta": {
      "data": {
        "é": {
          "a": [],
          "b": true
        }
      },
      "version": "2.1.0-rc1"
    }
  },
  "slot": 3,
  "written": "T"
})");
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"slot3.json"}));
    EXPECT_TRUE(warnings().empty());
}

// The file's version for alpha, 1.2.0, replaces the running 1.0.0 in what the mod sees. A JSON
// null keeps its key, which get reads as nil, so "gone" is listed. A null inside an array leaves a
// hole at index 2. beta's data is an array and its version is a number, so beta starts empty with
// a nil version, and this gives no warning.
TEST_F(Storage, SaveLoadedReadsTheSlotBeforeTheHandlers) {
    probe("alpha");
    probe("beta", {}, "", "1.3.0");
    start({"alpha", "beta"});
    // Two byte order marks, a version older than the running mod, a mod that
    // is not loaded, and members nobody reads.
    write_slot(7, "\xEF\xBB\xBF\xEF\xBB\xBF" R"({"format": 1, "extra": 5, "mods": {
        "alpha": {"data": {"hp": 3, "list": [1, null, 3], "gone": null}, "version": "1.2.0"},
        "beta": {"data": [1, 2], "version": 12},
        "ghost": {"data": {"kept": true}, "version": "9.9.9"}}})");
    ASSERT_EQ(save_loaded(7), VESK_OK);
    EXPECT_EQ(host.messages_of("alpha"),
              (std::vector<std::string>{"loaded 7 1.2.0|gone=nil,hp=3,list={1=1,3=3}"}));
    EXPECT_EQ(host.messages_of("beta"), (std::vector<std::string>{"loaded 7 nil|"}));
    EXPECT_TRUE(warnings().empty());

    // A later slot without a file: everybody starts empty, nothing is logged.
    host.logs.clear();
    // A slot whose file does not exist replaces what the previous load gave: alpha now sees no
    // values.
    ASSERT_EQ(save_loaded(8), VESK_OK);
    EXPECT_EQ(host.messages_of("alpha"), (std::vector<std::string>{"loaded 8 nil|"}));
    EXPECT_TRUE(warnings().empty());
}

// After slot 1 is read, alpha clears its values and the save goes to slot 2. The read entry of
// ghost, a mod that is not loaded, is written too. alpha, now empty, gets no entry.
TEST_F(Storage, EntriesOfModsNotLoadedSurviveAndClearedModsLoseTheirs) {
    probe("alpha", {"vesk.save.clear()", "vesk.save.set('v', 2)"});
    start({"alpha"});
    write_slot(1, R"({"format": 1, "mods": {"alpha": {"data": {"v": 1}, "version": "1.0.0"},
                                          "ghost": {"data": {"kept": [true]}, "version": "9.9.9"}}})");
    ASSERT_EQ(save_loaded(1), VESK_OK);
    run("alpha", 1);
    ASSERT_EQ(saving(2), VESK_OK); // another slot: the entry of the save in play carries over
    EXPECT_EQ(without_time(slot_text(2)), R"({
  "format": 1,
  "game": "toy",
  "mods": {
    "ghost": {
      "data": {
        "kept": [
          true
        ]
      },
      "version": "9.9.9"
    }
  },
  "slot": 2,
  "written": "T"
})");
    // new_game forgets the save in play: nothing carries over any more.
    ASSERT_EQ(vesk_event(loader.get(), "new_game", 0, nullptr), VESK_OK);
    // After new_game only alpha's new value exists, so ghost no longer appears in the save.
    run("alpha", 2);
    ASSERT_EQ(saving(2), VESK_OK);
    EXPECT_EQ(without_time(slot_text(2)), R"({
  "format": 1,
  "game": "toy",
  "mods": {
    "alpha": {
      "data": {
        "v": 2
      },
      "version": "1.0.0"
    }
  },
  "slot": 2,
  "written": "T"
})");
}

// With value 1 the values are kept and the handler receives true. With value 2 they are cleared
// and the handler receives nil, as does every value other than 1 shown here.
TEST_F(Storage, NewGameClearsUnlessItsValueIsOne) {
    probe("alpha");
    start({"alpha"});
    write_slot(1, R"({"format": 1, "mods": {"alpha": {"data": {"hp": 3}, "version": "0.9.0"}}})");
    ASSERT_EQ(save_loaded(1), VESK_OK);
    host.logs.clear();
    ASSERT_EQ(vesk_event(loader.get(), "new_game", 1, nullptr), VESK_OK);
    ASSERT_EQ(vesk_event(loader.get(), "new_game", 2, nullptr), VESK_OK);
    EXPECT_EQ(host.messages_of("alpha"), (std::vector<std::string>{"new_game true 0.9.0|hp=3", "new_game nil nil|"}));
}

// A 100000-byte string read from a file is kept although it exceeds 64 KB. While the total is over
// the limit, even a one-number set is refused. Once big is removed, the same set succeeds.
TEST_F(Storage, ValuesReadFromAFileAreTakenWholeAboveTheLimit) {
    probe("alpha", {"vesk.save.set('small', 1)", "return #vesk.save.get('big')",
                    "vesk.save.set('big', nil) vesk.save.set('small', 1) return vesk.save.keys()"});
    start({"alpha"});
    write_slot(1, R"({"format": 1, "mods": {"alpha": {"data": {"big": ")" + std::string(100000, 'b') +
                      R"("}, "version": "1.0.0"}}})");
    ASSERT_EQ(save_loaded(1), VESK_OK);
    EXPECT_EQ(run("alpha", 1), "error: vesk.save.set(small): the mod's saved data would be over 64 KB");
    EXPECT_EQ(run("alpha", 2), "100000");
    EXPECT_EQ(run("alpha", 3), "{1='small'}");
}

// Without a folder, a save with no values gives no warning. Once a value exists, two saves give
// exactly one warning. A later save_loaded still gives the mod empty data, and the folder is never
// created.
TEST_F(Storage, WithoutAFolderValuesLiveInMemoryAndOneWarningIsGiven) {
    probe("alpha", {"vesk.save.set('hp', 1)"});
    start({"alpha"}, false);
    ASSERT_EQ(saving(1), VESK_OK);
    EXPECT_TRUE(warnings().empty()); // no mod has values
    run("alpha", 1);
    host.logs.clear();
    ASSERT_EQ(saving(1), VESK_OK);
    ASSERT_EQ(saving(2), VESK_OK);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "warning|per-save storage: the port set no storage folder, so mod data lives "
                              "in memory only and is not saved"}));
    ASSERT_EQ(save_loaded(1), VESK_OK);
    EXPECT_EQ(host.messages_of("alpha").back(), "loaded 1 nil|");
    EXPECT_FALSE(fs::exists(folder));
}

// Both ends of the 32-bit unsigned range are accepted as slot numbers and written under their
// decimal names.
TEST_F(Storage, SlotNumbersAtTheEdges) {
    probe("alpha", {}, "vesk.save.set('hp', 1)");
    start({"alpha"});
    ASSERT_EQ(saving(0), VESK_OK);
    ASSERT_EQ(saving(4294967295), VESK_OK);
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"slot0.json", "slot4294967295.json"}));
    EXPECT_NE(slot_text(4294967295).find("\"slot\": 4294967295"), std::string::npos);
    struct Case {
        const char* event;
        int64_t slot;
        const char* error;
    };
    // Values outside 0 to 4294967295 are refused with VESK_ERR_ARGUMENT, and the message prints
    // the 64-bit value in decimal, for both event names.
    const Case refused[] = {
        {"saving", 4294967296, "vesk_event: 4294967296 is not a slot number"},
        {"saving", -1, "vesk_event: -1 is not a slot number"},
        {"save_loaded", INT64_MIN, "vesk_event: -9223372036854775808 is not a slot number"},
        {"save_loaded", INT64_MAX, "vesk_event: 9223372036854775807 is not a slot number"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(vesk_event(loader.get(), c.event, c.slot, nullptr), VESK_ERR_ARGUMENT) << c.slot;
        EXPECT_STREQ(vesk_last_error(), c.error);
    }
    // The refused events created no files: only the two slot files from the accepted saves are
    // present.
    EXPECT_EQ(folder_entries().size(), 2u);
}

// What a load makes of slot files that are not what this runtime writes.
TEST_F(Storage, UnreadableAndStrangeSlotFilesAtLoad) {
    // Each case rewrites slot 1 and loads it. Text that is not JSON, is not UTF-8 or is nested too
    // deep gives one warning and empty data. JSON of the wrong shape gives empty data with no
    // warning. A format that is not a non-negative integer is read as 0, so the data is still
    // loaded.
    probe("alpha");
    start({"alpha"});
    const std::string path = slot_path(1).string();
    struct Case {
        const char* name;
        std::string content;
        std::string warning; // empty: none
        std::string loaded;
    };
    const std::string good = R"({"format": 1, "mods": {"alpha": {"data": {"hp": 3}, "version": "1.0.0"}}})";
    // The allowed case nests 200 arrays under 4 objects, 204 levels in all, which is under the
    // 256-level limit. The refused case nests 200,000.
    const Case cases[] = {
        {"not JSON", "slot data", "is not valid JSON", "nil|"},
        {"truncated", good.substr(0, good.size() - 5), "is not valid JSON", "nil|"},
        {"not UTF-8", "{\"mods\": {\"alpha\": {\"data\": {\"s\": \"\xff\"}}}}",
         "per-save storage: cannot read " + path + ": the file is not valid UTF-8; starting with empty data",
         "nil|"},
        {"nested 200,000 levels", R"({"mods": {"alpha": {"data": {"deep": )" + std::string(200000, '[') +
                                      std::string(200000, ']') + "}}}}",
         "per-save storage: " + path +
             " is not valid JSON: the document is nested deeper than 256 levels; starting with empty data",
         "nil|"},
        {"an array", "[1, 2]", "", "nil|"},
        {"an empty file", "", "is not valid JSON", "nil|"},
        {"entry not an object", R"({"mods": {"alpha": "text"}})", "", "nil|"},
        {"mods not an object", R"({"mods": [{"alpha": {}}]})", "", "nil|"},
        {"format 1.0, read as 0", R"({"format": 1.0, "mods": {"alpha": {"data": {"hp": 3}}}})", "", "nil|hp=3"},
        {"format -1, read as 0", R"({"format": -1, "mods": {"alpha": {"data": {"hp": 3}}}})", "", "nil|hp=3"},
        {"format as text", R"({"format": "2", "mods": {"alpha": {"data": {"hp": 3}}}})", "", "nil|hp=3"},
        {"deep but allowed", R"({"mods": {"alpha": {"data": {"deep": )" + std::string(200, '[') +
                                 std::string(200, ']') + "}}}}",
         "", "nil|deep={1={1=" /* checked by prefix below */},
    };
    for (const auto& c : cases) {
        write_slot(1, c.content);
        host.logs.clear();
        ASSERT_EQ(save_loaded(1), VESK_OK) << c.name;
        auto seen = warnings();
        if (c.warning.empty()) {
            // gtest evaluates the streamed message only when the check fails, so seen.at(0) is
            // reached only when there is a warning to show.
            EXPECT_TRUE(seen.empty()) << c.name << ": " << seen.at(0);
        } else {
            ASSERT_EQ(seen.size(), 1u) << c.name;
            // A full message is compared exactly. A short phrase is checked as a prefix, "per-save
            // storage: <path> <phrase>: ", because the parser's detail follows it.
            if (c.warning.rfind("per-save storage: ", 0) == 0)
                EXPECT_EQ(seen[0], "warning|" + c.warning) << c.name;
            else
                EXPECT_EQ(seen[0].rfind("warning|per-save storage: " + path + " " + c.warning + ": ", 0), 0u)
                    << c.name << ": " << seen[0];
        }
        // at(0) throws if the mod logged nothing. The check matches c.loaded as a prefix, which is
        // how the deep-but-allowed case is checked.
        std::string logged = host.messages_of("alpha").at(0);
        EXPECT_EQ(logged.rfind("loaded 1 " + c.loaded, 0), 0u) << c.name << ": " << logged;
    }
}

TEST_F(Storage, ASlotFileThatIsNoRegularFileNeverBlocks) {
    probe("alpha", {}, "vesk.save.set('hp', 1)");
    start({"alpha"});
    // A slot per kind of file, from slot 1 on.
    std::vector<test::SpecialFile> kinds;
    for (auto kind : {test::SpecialFile::fifo, test::SpecialFile::folder, test::SpecialFile::socket,
                      test::SpecialFile::device, test::SpecialFile::device_link, test::SpecialFile::fifo_link}) {
        // The slot is the count of kinds made so far plus one, so a device that cannot be made
        // leaves no gap in the numbering.
        if (test::make_special_file(slot_path(static_cast<uint32_t>(kinds.size() + 1)), kind))
            kinds.push_back(kind);
        else // a device node takes a privilege the test may not have
            ASSERT_EQ(kind, test::SpecialFile::device) << test::special_file_name(kind);
    }
    for (uint32_t slot = 1; slot <= kinds.size(); ++slot) {
        host.logs.clear();
        ASSERT_EQ(save_loaded(slot), VESK_OK);
        EXPECT_EQ(warnings(), std::vector<std::string>{"warning|per-save storage: cannot read " +
                                                       slot_path(slot).string() +
                                                       ": not a regular file; starting with empty data"})
            << test::special_file_name(kinds[slot - 1]);
    }
    // A save replaces the FIFO; the folder in the way is refused.
    ASSERT_EQ(saving(1), VESK_OK) << vesk_last_error();
    EXPECT_TRUE(fs::is_regular_file(slot_path(1)));
    EXPECT_EQ(saving(2), VESK_ERR_EVENT);
    EXPECT_STREQ(vesk_last_error(), ("cannot replace " + slot_path(2).string() + ": Is a directory").c_str());
}

TEST_F(Storage, ASlotFilePastItsSizeIsRefusedWithoutBeingRead) {
    probe("alpha");
    start({"alpha"});
    fs::create_directories(folder);
    {
        std::ofstream{slot_path(1)};
    }
    // 256 << 20 is 268435456 bytes, so the file is one byte past 256 MiB. Loading it gives a
    // warning and empty data.
    fs::resize_file(slot_path(1), (size_t{256} << 20) + 1); // a hole: nothing is written
    ASSERT_EQ(save_loaded(1), VESK_OK);
    EXPECT_EQ(warnings(), std::vector<std::string>{"warning|per-save storage: cannot read " +
                                                   slot_path(1).string() +
                                                   ": the file is over 256 MiB; starting with empty data"});
    EXPECT_EQ(host.messages_of("alpha"), std::vector<std::string>{"loaded 1 nil|"});
}

// A file with a format above 1 is still read, as slot 4's hp=3 shows, but saves into it leave its
// bytes unchanged. 18446744073709551615 is the largest unsigned 64-bit value. Slot 4 is read,
// saved and read again, yet it is warned about once.
TEST_F(Storage, NewerFormatIsReadButNeverOverwrittenWarnedOncePerSlot) {
    probe("alpha", {}, "vesk.save.set('mine', 1)");
    start({"alpha"});
    const std::string newer = R"({"format": 2, "mods": {"alpha": {"data": {"hp": 3}, "version": "1.0.0"}}})";
    write_slot(4, newer);
    write_slot(5, R"({"format": 18446744073709551615})");
    ASSERT_EQ(save_loaded(4), VESK_OK);
    EXPECT_EQ(host.messages_of("alpha"), (std::vector<std::string>{"loaded 4 1.0.0|hp=3"}));
    ASSERT_EQ(saving(4), VESK_OK);
    ASSERT_EQ(save_loaded(4), VESK_OK);
    ASSERT_EQ(saving(5), VESK_OK);
    EXPECT_EQ(slot_text(4), newer);
    EXPECT_EQ(slot_text(5), R"({"format": 18446744073709551615})");
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "warning|per-save storage: " + slot_path(4).string() +
                      " has format 2, newer than 1; it is read but never overwritten",
                  "warning|per-save storage: " + slot_path(5).string() +
                      " has format 18446744073709551615, newer than 1; it is read but never overwritten"}));
}

// A file that cannot be parsed, and one whose format 1.0 is read as 0, are both overwritten by the
// next save with the mod's current values. No slot was loaded before these saves.
TEST_F(Storage, AnInvalidSlotFileIsReplacedByTheNextSave) {
    probe("alpha", {}, "vesk.save.set('hp', 1)");
    start({"alpha"});
    write_slot(1, "{broken");
    write_slot(2, R"({"format": 1.0, "mods": {"ghost": {"data": {"x": 1}}}})");
    ASSERT_EQ(saving(1), VESK_OK);
    ASSERT_EQ(saving(2), VESK_OK);
    for (uint32_t slot : {1u, 2u}) {
        std::string text = slot_text(slot);
        EXPECT_NE(text.find("\"hp\": 1"), std::string::npos) << text;
        EXPECT_EQ(text.find("ghost"), std::string::npos) << text; // the mods of a file are never used by a save
    }
    EXPECT_TRUE(warnings().empty());
}

// The slot file is replaced in one step whatever lies in the folder: a
// planted link is never written through, what lies under the temporary name
// of earlier versions is no obstacle, and a failure at any step leaves the
// old file whole and no temporary file of its own.
TEST_F(Storage, ReplacingTheSlotFileIsSafeAgainstWhatLiesInTheFolder) {
    // Each case starts from a fresh folder holding an old slot file, plus a victim file outside
    // the folder. It plants something, saves slot 1, and then checks that the victim is untouched.
    probe("alpha", {}, "vesk.save.set('hp', 1)");
    start({"alpha"});
    const fs::path slot = slot_path(1);
    const fs::path earlier = folder / "slot1.json.tmp"; // the one name earlier versions wrote through
    const fs::path victim = disk.path() / "victim.txt";
    const std::string old_slot = R"({"format": 1, "mods": {}})";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string error; // empty: the save succeeds
    };
    const Case cases[] = {
        {"a link at the earlier temporary name", [&] { fs::create_symlink(victim, earlier); }, ""},
        {"a young leftover of an earlier version", [&] { std::ofstream(earlier) << "half a file"; }, ""},
        {"a folder at the earlier temporary name", [&] { fs::create_directories(earlier / "inside"); }, ""},
        {"the slot file is a link", [&] {
             fs::remove(slot);
             fs::create_symlink(victim, slot);
         }, ""},
        {"a folder at the slot name", [&] {
             fs::remove(slot);
             fs::create_directories(slot / "inside");
         }, "cannot replace " + slot.string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(victim) << "victim";
        std::ofstream(slot) << old_slot;
        c.prepare();
        // The type at the earlier temporary name is recorded after planting, so the check after
        // the save compares against what this case planted.
        const auto before = fs::symlink_status(earlier).type();
        int32_t result = saving(1);
        EXPECT_EQ(test::read_file(victim), "victim") << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(result, VESK_OK) << c.name << ": " << vesk_last_error();
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(slot))) << c.name;
            EXPECT_NE(slot_text(1).find("\"hp\": 1"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(result, VESK_ERR_EVENT) << c.name;
            EXPECT_EQ(vesk_last_error(), c.error) << c.name;
            // A failed save leaves the folder in place at the slot name. The old-content check
            // applies only when a regular file is still there, which is not the case for the one
            // failing case here.
            if (fs::is_regular_file(slot)) {
                EXPECT_EQ(slot_text(1), old_slot) << c.name;
            }
        }
        // What lay under the earlier name is left as it was (it may be an
        // earlier version's write in progress), and the save left no
        // temporary file of its own.
        EXPECT_EQ(fs::symlink_status(earlier).type(), before) << c.name;
        EXPECT_EQ(own_temporaries(), std::vector<std::string>{}) << c.name;
    }
}

// The 5000-byte value cannot be written under a 1000-byte file size limit. The failed save must
// leave the old file, no temporary file, and the values still in memory.
TEST_F(Storage, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    probe("alpha", {}, "vesk.save.set('hp', string.rep('h', 5000))");
    start({"alpha"});
    const std::string old_slot = R"({"format": 1, "mods": {}})";
    write_slot(1, old_slot);
    // Files may not grow past 1000 bytes: the write of the temporary file fails.
    int32_t result = 0;
    test::with_file_size_limit(1000, [&] { result = saving(1); });
    EXPECT_EQ(result, VESK_ERR_EVENT);
    // The message names the write's own temporary file.
    const std::string error = vesk_last_error();
    // The message must be "cannot write <folder>/slot1.json.tmp.<name>: File too large". Having no
    // '/' after the prefix means the temporary file lies directly in the folder.
    const std::string named = "cannot write " + (folder / "slot1.json.tmp.").string();
    EXPECT_TRUE(error.starts_with(named) && error.ends_with(": File too large") &&
                error.find('/', named.size()) == std::string::npos)
        << error;
    EXPECT_EQ(slot_text(1), old_slot);
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"slot1.json"}));
    // The values are still in memory, and the next save writes them.
    ASSERT_EQ(saving(1), VESK_OK);
    EXPECT_NE(slot_text(1).find("hhhh"), std::string::npos);
}

TEST_F(Storage, TheStorageFolderIsTheHostsAndModsNeverChangeAPath) {
    // These keys look like paths, but they stay plain keys inside the JSON and never name files.
    probe("alpha", {}, R"lua(
        vesk.save.set("../../escape", 1)
        vesk.save.set("/tmp/elsewhere", 2)
        vesk.save.set("slot2.json", 3)
    )lua");
    // No folder is named at start; each case names its own folder right before saving.
    start({"alpha"}, false);
    struct Case {
        const char* name;
        fs::path named;    // what the host names
        fs::path lands_in; // where the slot file is written
        std::string error;
    };
    fs::create_directories(disk.path() / "real");
    fs::create_symlink(disk.path() / "real", disk.path() / "link");
    std::ofstream(disk.path() / "plain-file") << "x";
    // "missing parents are made" creates a/b/c. "a/../up" is written in disk/up. Through the link,
    // the file appears in real. Under a regular file, creation fails with the system's message.
    const Case cases[] = {
        {"missing parents are made", disk.path() / "a" / "b" / "c", disk.path() / "a" / "b" / "c", ""},
        {"a path with ..", disk.path() / "a" / ".." / "up", disk.path() / "up", ""},
        {"a link to a folder", disk.path() / "link", disk.path() / "real", ""},
        {"under a plain file", disk.path() / "plain-file" / "saves", "",
         "cannot create " + (disk.path() / "plain-file" / "saves").string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(vesk_storage_dir(loader.get(), c.named.c_str()), VESK_OK);
        int32_t result = saving(1);
        if (c.error.empty()) {
            EXPECT_EQ(result, VESK_OK) << c.name << ": " << vesk_last_error();
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(c.lands_in)) names.push_back(entry.path().filename());
            EXPECT_EQ(names, (std::vector<std::string>{"slot1.json"})) << c.name;
            EXPECT_NE(test::read_file(c.lands_in / "slot1.json").find(R"("../../escape": 1)"), std::string::npos);
        } else {
            EXPECT_EQ(result, VESK_ERR_EVENT) << c.name;
            EXPECT_EQ(vesk_last_error(), c.error) << c.name;
        }
    }
    // Neither the absolute key nor the key with .. became a file anywhere.
    EXPECT_FALSE(fs::exists("/tmp/elsewhere"));
    EXPECT_FALSE(fs::exists(disk.path() / "escape"));
}

// alpha's saving handler throws, but the save still succeeds and still holds alpha's value.
// alpha's first logged line must report the failure, with any line number.
TEST_F(Storage, AFailingSavingHandlerStopsItsModAndTheOthersAreStillWritten) {
    probe("alpha", {}, R"lua(
        vesk.save.set("hp", 1)
        vesk.on("saving", function() error("no saving for me") end)
    )lua");
    probe("beta", {}, "vesk.save.set('mp', 2)");
    start({"alpha", "beta"});
    ASSERT_EQ(saving(1), VESK_OK);
    std::string text = slot_text(1);
    // A failed mod is still loaded: its values are written as they stand.
    EXPECT_NE(text.find("\"hp\": 1"), std::string::npos) << text;
    EXPECT_NE(text.find("\"mp\": 2"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_match(host.messages_of("alpha").at(0),
                                 std::regex("failed: stopped while the game ran: event saving: runtime error: "
                                            "main\\.luau:\\d+: no saving for me")))
        << host.messages_of("alpha").at(0);
}

// The save in play outlives a reload: every mod that the load brings in
// starts with its values and their version from it, whether it ran before,
// is new, or fails while starting; a mod that the load leaves out keeps the
// entry that was saved last.
TEST_F(Storage, AReloadKeepsWhatWasSaved) {
    // alpha's saving handler increments counter, so reading 41 and then saving writes 42. Each
    // probe logs its values at first run; frail then throws on purpose.
    probe("alpha", {}, R"lua(
        vesk.log("start " .. dump())
        vesk.on("saving", function() vesk.save.set("counter", (vesk.save.get("counter") or 0) + 1) end)
    )lua");
    probe("beta", {}, R"lua(vesk.log("start " .. dump()))lua", "2.0.0");
    probe("frail", {}, R"lua(vesk.log("start " .. dump()) error("broken on purpose"))lua");
    start({"alpha"});
    write_slot(1, R"({"format": 1, "mods": {
        "alpha": {"data": {"counter": 41, "keepme": "yes"}, "version": "0.9.0"},
        "beta": {"data": {"b": [1, 2]}, "version": "1.5.0"},
        "frail": {"data": {"f": 1}, "version": "1.0.0"},
        "ghost": {"data": {"g": true}, "version": "9.9.9"}}})");
    // Slot 1 is read while only alpha is loaded, so beta and frail are not running when it is
    // read.
    ASSERT_EQ(save_loaded(1), VESK_OK);

    // On this load, every mod starts with the data and the version from slot 1. The save then
    // writes each loaded mod with its running version: alpha 1.0.0 instead of 0.9.0, and beta
    // 2.0.0 instead of 1.5.0. ghost is carried over unchanged.
    reload({"alpha", "beta", "frail"});
    EXPECT_EQ(started("alpha"), "start 0.9.0|counter=41,keepme='yes'");
    EXPECT_EQ(started("beta"), "start 1.5.0|b={1=1,2=2}");
    EXPECT_EQ(started("frail"), "start 1.0.0|f=1");
    ASSERT_EQ(saving(1), VESK_OK) << vesk_last_error();
    EXPECT_EQ(without_time(slot_text(1)), R"({
  "format": 1,
  "game": "toy",
  "mods": {
    "alpha": {
      "data": {
        "counter": 42,
        "keepme": "yes"
      },
      "version": "1.0.0"
    },
    "beta": {
      "data": {
        "b": [
          1,
          2
        ]
      },
      "version": "2.0.0"
    },
    "frail": {
      "data": {
        "f": 1
      },
      "version": "1.0.0"
    },
    "ghost": {
      "data": {
        "g": true
      },
      "version": "9.9.9"
    }
  },
  "slot": 1,
  "written": "T"
})");

    // Left out, alpha keeps what the last save wrote, not what was read.
    reload({"beta"});
    // Slot 2 is saved while only beta is loaded, so alpha's saving handler does not run and
    // counter stays 42.
    ASSERT_EQ(saving(2), VESK_OK) << vesk_last_error();
    // alpha's entry matches what the slot 1 save wrote (counter 42, version 1.0.0), not the 41 and
    // 0.9.0 that were read.
    EXPECT_EQ(entry_of(slot_path(2), "alpha"), R"({"data":{"counter":42,"keepme":"yes"},"version":"1.0.0"})");
    reload({"alpha"});
    EXPECT_EQ(started("alpha"), "start 1.0.0|counter=42,keepme='yes'");
}

// What a reload gives a mod is what the save in play holds for it: the slot
// read or written last, whatever happened in between.
TEST_F(Storage, AReloadRestoresTheSaveInPlay) {
    // Snippet 1 sets counter to 99 and snippet 2 clears the values. as_read and as_saved are the
    // start lines expected when the reload restores the read slot or the last written save.
    probe("alpha", {"vesk.save.set('counter', 99)", "vesk.save.clear()"},
          R"lua(vesk.log("start " .. dump()))lua");
    const std::string as_read = "start 0.9.0|counter=41,keepme='yes'";
    const std::string as_saved = "start 1.0.0|counter=99,keepme='yes'";
    const fs::path elsewhere = disk.path() / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> between; // what happens between the save_loaded and the reload
        std::string started;
        // This step is optional: an empty std::function is false, so it runs only where a case
        // sets it.
        std::function<void()> after = {};
    };
    const Case cases[] = {
        {"nothing", [] {}, as_read},
        {"a change that was not saved", [&] { run("alpha", 1); }, as_read},
        {"a save into the same slot", [&] {
             run("alpha", 1);
             // An ASSERT inside a lambda returns only from the lambda, so the case still goes on
             // to reload and check.
             ASSERT_EQ(saving(1), VESK_OK);
         }, as_saved},
        {"a save into another slot", [&] {
             run("alpha", 1);
             ASSERT_EQ(saving(2), VESK_OK);
         }, as_saved},
        {"values cleared, then saved", [&] {
             run("alpha", 2);
             ASSERT_EQ(saving(1), VESK_OK);
         }, "start nil|"},
        {"a save into a slot of a newer format, which writes nothing", [&] {
             run("alpha", 1);
             write_slot(3, R"({"format": 2})");
             ASSERT_EQ(saving(3), VESK_OK);
         }, as_read},
        {"a save that fails", [&] {
             run("alpha", 1);
             // A folder at slot 4's name makes the save fail, and the failed save does not replace
             // the save in play.
             fs::create_directories(slot_path(4) / "inside");
             ASSERT_EQ(saving(4), VESK_ERR_EVENT);
         }, as_read},
        {"another storage folder",
         [&] { ASSERT_EQ(vesk_storage_dir(loader.get(), elsewhere.c_str()), VESK_OK); }, as_read, [&] {
             // The restored values go to the folder named now.
             ASSERT_EQ(saving(1), VESK_OK);
             // The restored values are written with the running version, 1.0.0, in the folder
             // named after the read.
             EXPECT_EQ(entry_of(elsewhere / "slot1.json", "alpha"),
                       R"({"data":{"counter":41,"keepme":"yes"},"version":"1.0.0"})");
         }},
        {"new_game", [&] { ASSERT_EQ(vesk_event(loader.get(), "new_game", 0, nullptr), VESK_OK); },
         "start nil|"},
        {"new_game keeping the values",
         [&] { ASSERT_EQ(vesk_event(loader.get(), "new_game", 1, nullptr), VESK_OK); }, as_read},
        {"a slot without a file loaded", [&] { ASSERT_EQ(save_loaded(9), VESK_OK); }, "start nil|"},
        {"a slot that cannot be read loaded", [&] {
             write_slot(5, "{broken");
             ASSERT_EQ(save_loaded(5), VESK_OK);
         }, "start nil|"},
    };
    for (const auto& c : cases) {
        // Resetting the loader tears down the runtime, and start creates a new one. Together with
        // removing both folders, this means no case inherits the save in play of the case before
        // it.
        loader.reset();
        fs::remove_all(folder);
        fs::remove_all(elsewhere);
        start({"alpha"});
        write_slot(1, R"({"format": 1, "mods": {"alpha": {"data": {"counter": 41, "keepme": "yes"},
                                                        "version": "0.9.0"}}})");
        ASSERT_EQ(save_loaded(1), VESK_OK);
        // The between step runs after slot 1 is read and before the reload, whose first-run line
        // shows which save was in play.
        c.between();
        reload({"alpha"});
        EXPECT_EQ(started("alpha"), c.started) << c.name;
        if (c.after) c.after();
    }
}

} // namespace
