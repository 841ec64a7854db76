// A stack of the runtime's own, on which a mod's source is compiled.
//
// Luau's parser and compiler recurse as deep as the source nests, up to
// Luau's own recursion limit: a source at that limit takes close to a MiB
// of native stack to compile (several times that unoptimised), and a mod's
// files are untrusted. Compiled on the caller's stack, such a source would
// overflow it wherever little is left: on a thread with no more room than a
// port must give, deep in a recursion through hooked functions, or beneath
// a script's own nesting. So the compile runs on a stack that is always
// large enough, entered on the calling thread: the runtime starts no thread.
//
// Contract: each thread that compiles has one compile stack, mapped the
// first time it compiles (kCompileStack of address space above a page that
// cannot be touched, committed by the system only as the compile reaches
// it) and unmapped as the thread ends, after the first round of its key
// destructors (src/thread_state.hpp); a compile after that maps it again.
// Work run there must not throw, switch stacks or call back into the
// runtime or a script: it is pure computation, so no call on the thread
// enters the compile stack while it is in use. Switches are announced to
// AddressSanitizer.
#pragma once

#include <cstddef>

namespace vesk {

// The address space of one compile stack: more than twice what the deepest
// source Luau accepts takes to compile, whatever its shape.
size_t compile_stack_size();

// Runs work(context) on the calling thread's compile stack and returns once
// it is done. False, without running it, when the stack cannot be mapped
// (or its record not allocated).
bool run_on_compile_stack(void (*work)(void*) noexcept, void* context);

} // namespace vesk
