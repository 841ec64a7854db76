#include "compile.hpp"

#include "compile_stack.hpp"
#include "memory_account.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"

#include <lua.h>
#include <luacode.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace vesk {

namespace {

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

} // namespace

namespace {

struct CompileJob {
    std::string_view source;
    char* bytes = nullptr;
    size_t size = 0;
    std::exception_ptr failure;
};

// Runs on the compile stack, where nothing may leave by an exception: what
// the compiler throws (its allocations failing) is carried back.
void compile_on_its_stack(void* context) noexcept {
    auto& job = *static_cast<CompileJob*>(context);
    try {
        lua_CompileOptions options = compile_options();
        job.bytes = luau_compile(job.source.data(), job.source.size(), &options, &job.size);
    } catch (...) {
        job.failure = std::current_exception();
    }
}

} // namespace

CompiledChunk::CompiledChunk(std::string_view source) {
    CompileJob job;
    job.source = source;
    if (!run_on_compile_stack(compile_on_its_stack, &job)) return;
    if (job.failure) std::rethrow_exception(job.failure);
    bytes = job.bytes;
    size = job.size;
}

CompiledChunk::CompiledChunk(std::string_view source, BuiltIn) {
    lua_CompileOptions options = compile_options();
    bytes = luau_compile(source.data(), source.size(), &options, &size);
}

CompiledChunk::~CompiledChunk() {
    std::free(bytes);
}

namespace {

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
} // namespace

Expected<ScriptFunction> compile_script(ScriptState& state, std::string_view source,
                                        const std::string& chunk_name) {
    CompiledChunk chunk(source);
    if (!chunk.bytes) return fail(std::string(kNoCompileStackMessage));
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

} // namespace vesk
