// Compiling a script or module of a mod and loading it into the mod's
// environment.
//
// Contract: compile_script compiles the source with the runtime's compile
// options on the thread's compile stack (src/compile_stack), never on the
// caller's, whatever the source holds, and loads it on the state's
// environment thread, so that the chunk's globals are the mod's own and
// never the read-only base; the chunk's global reads are looked up when they
// run, never resolved at load time. A failure is the compiler's or the
// loader's message (a source nested past Luau's recursion limit gets the
// parser's "Exceeded allowed recursion depth"); a load that ran out of the
// mod's memory is tried once more after a collection.
#pragma once

#include "expected.hpp"
#include "files.hpp"
#include "modctx.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

struct ScriptState;

// The most of one script or module file that is read. Source text is
// compiled on the native heap, outside the mod's memory limit, at several
// times its size; generated data tables of a few MiB stay far below this.
inline constexpr FileLimit kScriptFileLimit{16};

// The failure of a compile for which the thread's compile stack could not be
// mapped (src/compile_stack).
inline constexpr std::string_view kNoCompileStackMessage =
    "not enough memory to compile: the compile stack cannot be mapped";

// Source compiled to Luau bytecode, or to the compiler's error in bytecode's
// form, which luau_load answers with the message.
struct CompiledChunk {
    char* bytes = nullptr; // null only when the compile stack cannot be mapped
    size_t size = 0;
    // A mod's source, compiled on the compile stack: however deep it nests,
    // the caller's stack is not touched.
    explicit CompiledChunk(std::string_view source);
    // The runtime's own fixed source, shallow: compiled where the caller is.
    struct BuiltIn {};
    CompiledChunk(std::string_view source, BuiltIn);
    ~CompiledChunk();
    CompiledChunk(const CompiledChunk&) = delete;
    CompiledChunk& operator=(const CompiledChunk&) = delete;
};

// Compiles source as a chunk of the mod's environment; the failure is the
// compiler's message.
Expected<ScriptFunction> compile_script(ScriptState& state, std::string_view source,
                                        const std::string& chunk_name);

} // namespace vesk
