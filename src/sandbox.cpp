// Building a mod's Luau state, its require, and the per-call time limit.
//
// The order of build_sandbox matters: the memory limit is set only once the
// standard libraries are open (they are the same for every mod), every later
// step runs under it, and Luau's sandbox mode comes last so that everything
// installed before it (print, require, vesk, tarnwik) becomes part of the
// read-only base that the mod's environment reads through.
#include "sandbox.hpp"

#include "files.hpp"
#include "interrupt_point.hpp"
#include "library_fixes.hpp"
#include "paths.hpp"
#include "script_values.hpp"
#include "text.hpp"
#include "vesk/lua_api.hpp"

#include <lua.h>
#include <luacode.h>
#include <lualib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <sys/stat.h>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// The most a state may hold before an interrupt point has collected its
// garbage: the limit and as much again.
size_t hard_limit(const MemoryAccount& account) {
    return account.limit > SIZE_MAX / 2 ? SIZE_MAX : account.limit * 2;
}

// Where the next collection is due: once the state has grown past half of
// what the last collection left free, `reachable` is too old to judge by.
// A sixteenth of the limit at least, so that a state near its limit is not
// collected at every point, and never past the limit, which an interrupt
// point must not let a state keep.
size_t next_collection_at(const MemoryAccount& account) {
    if (account.reachable >= account.limit) return account.limit;
    size_t free = account.limit - account.reachable;
    size_t step = std::max(free / 2, account.limit / 16);
    return step >= free ? account.limit : account.reachable + step;
}

[[gnu::noinline]] bool may_grow_past_limit(MemoryAccount& account, size_t growth) {
    size_t limit = account.limit;
    // What a collection cannot free, as far as the account knows: what was
    // reachable at the last one, or less if the state has since let go of it.
    size_t held = std::min(account.reachable, account.used);
    if (held >= limit || growth > limit - held) {
        // Cannot fit beside what is held: it fails where it is made. What
        // was held may have been dropped since; the script's next call and
        // the end of the running one collect and count afresh, so that a
        // request that would fit succeeds the next time.
        if (growth <= limit) {
            account.collect_at = 0;
            account.settle_at = 0;
        }
        return false;
    }
    size_t hard = hard_limit(account);
    return account.used <= hard && growth <= hard - account.used;
}

} // namespace

void* account_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* account = static_cast<MemoryAccount*>(ud);
    if (nsize == 0) {
        std::free(ptr);
        account->used -= osize;
        return nullptr;
    }
    if (nsize > osize && account->limit != 0) {
        if (account->refuse_next) {
            account->refuse_next = false;
            return nullptr;
        }
        size_t growth = nsize - osize;
        bool fits = account->used <= account->limit && growth <= account->limit - account->used;
        if (!fits && !may_grow_past_limit(*account, growth)) return nullptr;
    }
    void* block = std::realloc(ptr, nsize);
    if (!block) return nullptr;
    account->used = account->used - osize + nsize;
    return block;
}

void apply_memory_limit(MemoryAccount& account, size_t limit) {
    account.limit = limit;
    account.reachable = 0;
    account.collect_at = limit == 0 ? SIZE_MAX : next_collection_at(account);
    account.settle_at = account.collect_at;
}

void collect_garbage(lua_State* L, MemoryAccount& account, CollectionPoint point) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (account.limit == 0) return;
    account.reachable = account.used;
    account.collect_at = next_collection_at(account);
    // The run may drop its temporaries before it ends: the end of the call
    // counts what the mod holds.
    account.settle_at = point == CollectionPoint::between_runs ? account.collect_at : 0;
}

namespace {

// Every library a script may use, in one list; the integer library stays
// closed (luaL_openlibs would open it, and more with some Luau flags).
const luaL_Reg kLibraries[] = {
    {"", luaopen_base},
    {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_BITLIBNAME, luaopen_bit32},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_BUFFERLIBNAME, luaopen_buffer},
    {LUA_VECLIBNAME, luaopen_vector},
    {LUA_DBLIBNAME, luaopen_debug},
};

constexpr std::string_view kPruneChunk = R"(
local clock = os.clock
local traceback = debug.traceback
os = { clock = clock }
debug = { traceback = traceback }
io = nil
package = nil
getfenv = nil
setfenv = nil
load = nil
loadstring = nil
dofile = nil
loadfile = nil
)";

// No global is named in the compile options, not even "vesk" and "tarnwik":
// chunks are loaded without resolving their global imports ahead of time (see
// load_chunk), so a read such as vesk.log always looks the table up when it
// runs; and the two tables are read-only and never replaced in the base, so
// marking them mutable would only slow their reads down.
lua_CompileOptions compile_options() {
    lua_CompileOptions options{};
    options.optimizationLevel = 1;
    options.debugLevel = 1;
    return options;
}

struct CompiledChunk {
    char* bytes = nullptr;
    size_t size = 0;
    CompiledChunk(std::string_view source) {
        lua_CompileOptions options = compile_options();
        bytes = luau_compile(source.data(), source.size(), &options, &size);
    }
    ~CompiledChunk() { std::free(bytes); }
    CompiledChunk(const CompiledChunk&) = delete;
    CompiledChunk& operator=(const CompiledChunk&) = delete;
};

struct LoadJob {
    const CompiledChunk* chunk = nullptr;
    const char* chunk_name = nullptr;
    ScriptFunction function;
    std::optional<std::string> error;
    bool out_of_memory = false;
};

// Keeps the environment's safe flag off while a chunk loads: with it on,
// Luau would resolve the chunk's global field reads (Config.speed) once, at
// load time, and a table that another script of the mod changes later would
// be read stale. The flag is on again while scripts run, for fast builtins.
class LoadWithoutImports {
  public:
    explicit LoadWithoutImports(lua_State* T) : T_(T) { lua_setsafeenv(T_, LUA_GLOBALSINDEX, false); }
    ~LoadWithoutImports() { lua_setsafeenv(T_, LUA_GLOBALSINDEX, true); }
    LoadWithoutImports(const LoadWithoutImports&) = delete;
    LoadWithoutImports& operator=(const LoadWithoutImports&) = delete;

  private:
    lua_State* T_;
};

// luau_load traps its own memory errors and answers them with this text.
constexpr std::string_view kLoadMemoryMessage = "not enough memory";

// Runs protected on the environment thread: keeping the chunk allocates.
int load_chunk(lua_State* T) {
    auto* job = static_cast<LoadJob*>(lua_touserdata(T, 1));
    int status;
    {
        LoadWithoutImports guard(T);
        status = luau_load(T, job->chunk_name, job->chunk->bytes, job->chunk->size, 0);
    }
    if (status != 0) {
        job->error = script_value_text(T, -1);
        job->out_of_memory = *job->error == kLoadMemoryMessage;
        return 0;
    }
    job->function = keep_script_function(T, -1);
    return 0;
}

// The chunk kept in the state, or the error text.
Expected<ScriptFunction> load_into_environment(ScriptState& state, std::string_view source,
                                    const std::string& chunk_name) {
    CompiledChunk chunk(source);
    lua_State* T = state.environment;
    for (int attempt = 0;; ++attempt) {
        LoadJob job;
        job.chunk = &chunk;
        job.chunk_name = chunk_name.c_str();
        int status = lua_cpcall(T, load_chunk, &job);
        bool out_of_memory = status == LUA_ERRMEM || job.out_of_memory;
        if (status != LUA_OK) {
            job.error = script_value_text(T, -1);
            lua_pop(T, 1);
        }
        if (!job.error) return job.function;
        // Luau collects no garbage when an allocation fails; what an earlier
        // call left behind may be all that stands in the way.
        if (!out_of_memory || attempt > 0) return fail(std::move(*job.error));
        collect_garbage(T, state.memory, CollectionPoint::inside_a_run);
    }
}

// ---- require ----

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
    return load_into_environment(state, skip_byte_order_marks(*text), "@" + file->candidate);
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

// Pops the module's name off the loading list however its body ends.
class LoadingEntry {
  public:
    LoadingEntry(std::vector<std::string>& loading, const std::string& name) : loading_(loading) {
        loading_.push_back(name);
    }
    ~LoadingEntry() { loading_.pop_back(); }
    LoadingEntry(const LoadingEntry&) = delete;
    LoadingEntry& operator=(const LoadingEntry&) = delete;

  private:
    std::vector<std::string>& loading_;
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

// ---- the time limit ----

// Raises Luau's own memory error ("not enough memory", with the memory
// error's status) by having the allocator refuse one allocation. The buffer
// is larger than Luau's small-object pages, so it reaches the allocator.
[[noreturn]] void raise_memory_error(lua_State* L, MemoryAccount& account) {
    account.refuse_next = true;
    lua_newbuffer(L, 64 * 1024);
    account.refuse_next = false; // not reached while the allocator keeps its word
    raise_script_error(L, "not enough memory");
}

// Past the limit, grown far since the last collection, or after a refusal:
// what the state reaches now is counted, and a state that still holds more
// than its limit gets the memory error. Short of the limit, the collection
// waits for a call, where the registers hold only what the code still uses:
// at a loop's turn, what the turn before dropped would be counted as held.
[[gnu::noinline]] void collect_at_interrupt(lua_State* L, MemoryAccount& account) {
    if (!account.over_limit() && !interrupted_before_a_call(L)) return;
    collect_garbage(L, account, CollectionPoint::inside_a_run);
    if (account.over_limit()) raise_memory_error(L, account);
}

void script_time_limit_interrupt(lua_State* L, int gc) {
    // Positive values are garbage collector steps, where raising is not allowed.
    if (gc >= 0) return;
    auto* state = static_cast<ScriptState*>(lua_callbacks(L)->userdata);
    if (!state || !state->context) return;
    ScriptBudget& budget = state->context->budget;
    if (budget.armed) {
        // Set before raising: a script that catches the error and returns
        // before the next interrupt point still fails its call.
        if (budget.tripped == TimeOver::none && budget.over_limit_at_interrupt())
            budget.tripped = budget.limit_passed_at(budget.last_read);
        if (budget.tripped != TimeOver::none) raise_script_error(L, time_limit_message(budget));
    }
    if (state->memory.collect_due()) [[unlikely]]
        collect_at_interrupt(L, state->memory);
}

// ---- building ----

} // namespace

void open_script_libraries(lua_State* L) {
    for (const auto& library : kLibraries) {
        lua_pushcfunction(L, library.func, nullptr);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
    apply_library_fixes(L);
}

namespace {

// Every state runs the same built-in chunks: each is compiled once for the
// process, on first use (a function-local static: safe with loaders built
// on several threads at once), and only loaded into each state.
const CompiledChunk& prune_chunk() {
    static const CompiledChunk chunk(kPruneChunk);
    return chunk;
}

void run_builtin_chunk(lua_State* L, const CompiledChunk& chunk, const char* chunk_name) {
    if (luau_load(L, chunk_name, chunk.bytes, chunk.size, 0) != 0) lua_error(L);
    lua_call(L, 0, 0);
}

} // namespace

void prune_script_libraries(lua_State* L) {
    run_builtin_chunk(L, prune_chunk(), "=prune");
}

namespace {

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

// Every step that allocates runs here, under a protected call: a failure,
// memory errors included, ends the build with its text.
int build_steps(lua_State* L) {
    auto& state = *static_cast<ScriptState*>(lua_touserdata(L, 1));
    open_script_libraries(L);
    apply_memory_limit(state.memory, static_cast<size_t>(state.runtime->memory_limit));
    prune_script_libraries(L);
    register_print(L);
    register_require(L, state);
    lua_getglobal(L, "tostring");
    state.tostring_ref = lua_ref(L, -1);
    lua_pop(L, 1);
    Status api = build_api_table(state);
    if (!api) raise_script_error(L, api.error());
    lua_callbacks(L)->interrupt = script_time_limit_interrupt;

    luaL_sandbox(L);
    state.environment = lua_newthread(L);
    state.environment_ref = lua_ref(L, -1);
    lua_pop(L, 1);
    luaL_sandboxthread(state.environment);
    if (!settle_memory(L, state.memory, CollectionPoint::between_runs)) raise_memory_error(L, state.memory);
    return 0;
}

} // namespace

ScriptState::~ScriptState() {
    if (context && context->lua == L) context->lua = nullptr;
    if (L) lua_close(L);
}

Expected<std::unique_ptr<ScriptState>> build_sandbox(const std::shared_ptr<Runtime>& runtime,
                                                     const std::shared_ptr<ModContext>& context) {
    auto state = std::make_unique<ScriptState>();
    state->runtime = runtime;
    state->context = context;
    state->L = lua_newstate(account_alloc, &state->memory);
    if (!state->L) return fail("not enough memory");
    lua_callbacks(state->L)->userdata = state.get();
    if (lua_cpcall(state->L, build_steps, state.get()) != LUA_OK) {
        std::string message = script_value_text(state->L, -1);
        return fail(std::move(message));
    }
    context->lua = state->L;
    return state;
}

Expected<ScriptFunction> compile_script(ScriptState& state, std::string_view source,
                                        const std::string& chunk_name) {
    return load_into_environment(state, source, chunk_name);
}

bool settle_memory(lua_State* L, MemoryAccount& account, CollectionPoint point) {
    // Inside a run a collection cannot learn what the mod holds, only whether
    // the state fits: the end of each of many nested calls would otherwise
    // collect again whenever the outer call's temporaries keep it past the
    // settle point.
    bool due = point == CollectionPoint::between_runs ? account.settle_due() : account.over_limit();
    if (due) collect_garbage(L, account, point);
    return !account.over_limit();
}

namespace {

std::string milliseconds_text(Duration limit) {
    auto count = limit.count();
    return format_number(
        (static_cast<double>(count / 1000000000) + static_cast<double>(count % 1000000000) / 1e9) * 1000.0);
}

} // namespace

std::string time_limit_message(Duration limit) {
    return "the script ran over its " + milliseconds_text(limit) + " ms limit (a loop that never ends?)";
}

std::string entry_limit_message(Duration limit) {
    return "the script ran over its " + milliseconds_text(limit) +
           " ms limit within one call from the game (calls nested without end?)";
}

std::string time_limit_message(const ScriptBudget& budget) {
    return budget.tripped == TimeOver::entry_limit ? entry_limit_message(budget.entry_limit)
                                                   : time_limit_message(budget.call_limit);
}

std::string_view join_print_args(lua_State* L, int first, int last) {
    // Each value's text takes the value's place, so that the joined text is
    // made once, at its full size: many arguments holding one large text
    // (or a __tostring that returns one) cost what the joined text holds,
    // and that is counted against the mod's memory before it is written.
    size_t total = 0;
    for (int i = first; i <= last; ++i) {
        luaL_checkstack(L, 2, "print");
        size_t length = 0;
        luaL_tolstring(L, i, &length);
        lua_replace(L, i);
        total += length + (i > first ? 1 : 0);
    }
    luaL_checkstack(L, 2, "print");
    if (first == last) {
        lua_pushvalue(L, first);
    } else {
        luaL_Strbuf buffer;
        char* out = luaL_buffinitsize(L, &buffer, total);
        for (int i = first; i <= last; ++i) {
            if (i > first) *out++ = ' ';
            size_t length = 0;
            const char* part = lua_tolstring(L, i, &length);
            std::memcpy(out, part, length);
            out += length;
        }
        luaL_pushresultsize(&buffer, total);
    }
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    return std::string_view(text, length);
}

} // namespace vesk
