#include "require.hpp"

#include "compile.hpp"
#include "files.hpp"
#include "paths.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"
#include "text.hpp"

#include <lua.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// A module name longer than this cannot be found: the path of its file
// inside the mod folder would be longer than the system takes.
constexpr size_t kLongestModuleName = PATH_MAX;

bool module_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '.' || c == '_';
}

// The name without its optional leading "./" and ending ".luau".
std::string_view strip_module_name(std::string_view name) {
    if (name.size() > 1 && name.substr(0, 2) == "./") name.remove_prefix(2);
    constexpr std::string_view ending = ".luau";
    if (name.size() >= ending.size() && name.substr(name.size() - ending.size()) == ending)
        name.remove_suffix(ending.size());
    return name;
}

std::optional<std::string> normalize_module_path(std::string_view name) {
    name = strip_module_name(name);
    if (name.empty()) return std::nullopt;
    size_t start = 0;
    while (true) {
        size_t slash = name.find('/', start);
        std::string_view part =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        for (char c : part)
            if (!module_name_character(c)) return std::nullopt;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::string(name);
}

struct ModuleFile {
    std::string candidate; // the path inside the mod folder, ending in ".luau"
    fs::path path;         // canonical
    std::pair<dev_t, ino_t> identity;
};

std::optional<ModuleFile> find_module_file(const fs::path& folder, const std::string& name) {
    for (std::string candidate : {name + ".luau", name + "/init.luau"}) {
        std::error_code error;
        fs::path path = fs::canonical(folder / candidate, error);
        if (error) continue;
        // A link that leads out of the mod folder, or into a sibling folder whose
        // name merely begins with the mod folder's name, is not the mod's.
        if (!path_inside(folder, path)) continue;
        struct stat file {};
        if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
        return ModuleFile{std::move(candidate), std::move(path), {file.st_dev, file.st_ino}};
    }
    return std::nullopt;
}

std::string module_not_found(std::string_view name) {
    return "module " + quote_text(name) + " not found in the mod's folder";
}

// The clock of require's file work: finding, reading and compiling a module.
// That work is let off the call's time limit where what it may cost is
// bounded by what the mod folder holds: the first look for a name that finds
// a module file no look found before. Any other first look for a name (it
// finds nothing, or a file found before under another name or through a
// link) is let off only while such work of the running call stays within
// the call's limit; a name looked for again counts in full. So a mod's
// modules load whatever they cost to compile, while a loop of lookups, of
// one name or of ever new ones, runs out of time as other script work does.
class FileWorkClock {
  public:
    FileWorkClock(ScriptBudget& budget, bool first_look)
        : budget_(budget), first_look_(first_look), start_(ScriptClock::now()) {
        budget_.pause_clock(start_);
    }
    ~FileWorkClock() {
        if (!budget_.armed) return;
        ScriptClock::time_point now = ScriptClock::now();
        budget_.used += counted(now - start_);
        budget_.start_clock(now);
    }
    FileWorkClock(const FileWorkClock&) = delete;
    FileWorkClock& operator=(const FileWorkClock&) = delete;

    void found_new_file() { new_file_ = true; }

  private:
    Duration counted(Duration work) {
        if (!first_look_) return work;
        if (new_file_) return Duration{};
        Duration left = std::max(Duration{}, budget_.call_limit - budget_.free_file_work);
        Duration let_off = std::min(work, left);
        budget_.free_file_work += let_off;
        return work - let_off;
    }

    ScriptBudget& budget_;
    bool first_look_;
    bool new_file_ = false;
    ScriptClock::time_point start_;
};

// Finds, reads and loads the module, its time counted by FileWorkClock.
Expected<ScriptFunction> load_module(ScriptState& state, const std::string& name, bool first_look) {
    FileWorkClock clock(state.context->budget, first_look);
    auto file = find_module_file(state.module_folder, name);
    if (!file) return fail(module_not_found(name));
    if (state.module_files.insert(file->identity).second) clock.found_new_file();
    auto text = read_utf8_file(file->path, kScriptFileLimit);
    if (!text) return fail("require " + clipped_text(name) + ": " + text.error());
    return compile_script(state, skip_byte_order_marks(*text), "@" + file->candidate);
}

// Whether the name is looked for the first time in the state; from now on
// it is not. The names are kept in the mod's own memory: a mod may try as
// many as it likes.
bool first_look(lua_State* L, const ScriptState& state, const std::string& name) {
    lua_getref(L, state.looked_for_ref);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, -2);
    bool first = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (first) {
        lua_pushlstring(L, name.data(), name.size());
        lua_pushboolean(L, true);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    return first;
}

// Takes the module's name off the loading list however its body ends. It
// is the last name but where the port resumed a call parked inside the body
// from a later call of the mod, whose modules stand above it; no name is in
// the list twice.
class LoadingEntry {
  public:
    LoadingEntry(std::vector<std::string>& loading, const std::string& name) : loading_(loading), name_(name) {
        loading_.push_back(name);
    }
    ~LoadingEntry() {
        auto found = std::find(loading_.rbegin(), loading_.rend(), name_);
        if (found != loading_.rend()) loading_.erase(std::next(found).base());
    }
    LoadingEntry(const LoadingEntry&) = delete;
    LoadingEntry& operator=(const LoadingEntry&) = delete;

  private:
    std::vector<std::string>& loading_;
    const std::string& name_;
};

int require_function(lua_State* L) {
    std::string_view given = text_argument_bytes(L, 1);
    ScriptState& state = script_state_of(L);
    // Refused before it is read: no file has so long a name.
    std::string_view stripped = strip_module_name(given);
    if (stripped.size() > kLongestModuleName) raise_script_error(L, module_not_found(stripped));
    auto name = normalize_module_path(given);
    if (!name) raise_script_error(L, "require: bad module name " + quote_text(given));

    luaL_checkstack(L, 6, "require");
    lua_getref(L, state.module_cache_ref);
    int cache = lua_gettop(L);
    lua_pushlstring(L, name->data(), name->size());
    lua_rawget(L, cache);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);

    for (const auto& loading : state.loading)
        if (loading == *name) raise_script_error(L, "require: " + clipped_text(*name) + " requires itself");

    {
        auto loaded = load_module(state, *name, first_look(L, state, *name));
        if (!loaded) raise_script_error(L, loaded.error());
        lua_getref(L, loaded->ref);
        lua_unref(L, loaded->ref);
    }
    {
        LoadingEntry entry(state.loading, *name);
        lua_call(L, 0, 1);
    }
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushboolean(L, true);
    }
    lua_pushlstring(L, name->data(), name->size());
    lua_pushvalue(L, -2);
    lua_rawset(L, cache);
    return 1;
}

} // namespace

void register_require(lua_State* L, ScriptState& state) {
    std::error_code error;
    state.module_folder = fs::canonical(state.context->folder, error);
    if (error) raise_script_error(L, "mod folder: " + error.message());
    lua_newtable(L);
    state.module_cache_ref = lua_ref(L, -1);
    lua_pop(L, 1);
    lua_newtable(L);
    state.looked_for_ref = lua_ref(L, -1);
    lua_pop(L, 1);
    lua_pushcfunction(L, require_function, "require");
    lua_setglobal(L, "require");
}

} // namespace vesk
