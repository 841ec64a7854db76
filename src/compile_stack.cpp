#include "compile_stack.hpp"

#include "stack_depth.hpp"
#include "thread_state.hpp"

#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_ASAN_FIBERS 1
#endif
#endif

#ifdef VESK_ASAN_FIBERS
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace vesk {

namespace {

// The worst shapes at Luau's recursion limit (nested calls, interpolations,
// tables, closures, parentheses, operators, blocks, types) were measured to
// take at most 820 KiB to compile optimised, and 4.5 MiB unoptimised under
// AddressSanitizer; each size keeps more than three times that.
#ifdef VESK_LARGE_FRAMES
constexpr size_t kCompileStack = 16 * 1024 * 1024;
#else
constexpr size_t kCompileStack = 4 * 1024 * 1024;
#endif

class CompileStack {
  public:
    CompileStack() = default;
    ~CompileStack() {
        if (!mapping_) return;
#ifdef VESK_ASAN_FIBERS
        // The frame the last run left is never returned from: its poisoned
        // shadow would outlive the mapping, and a stack mapped there later
        // would meet it.
        __asan_unpoison_memory_region(low_, kCompileStack);
#endif
        munmap(mapping_, length_);
    }
    CompileStack(const CompileStack&) = delete;
    CompileStack& operator=(const CompileStack&) = delete;

    bool run(void (*work)(void*) noexcept, void* context) {
        // The work calls nothing that compiles, so this is never reached from
        // the compile stack; were it, that stack has the room.
        if (in_use_) {
            work(context);
            return true;
        }
        if (!mapping_ && !map()) return false;
        work_ = work;
        context_ = context;
        in_use_ = true;
        getcontext(&inside_);
        inside_.uc_stack.ss_sp = low_;
        inside_.uc_stack.ss_size = kCompileStack;
        inside_.uc_link = nullptr;
        auto self = reinterpret_cast<uintptr_t>(this);
        makecontext(&inside_, reinterpret_cast<void (*)()>(&CompileStack::enter), 2,
                    static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xffffffffu));
#ifdef VESK_ASAN_FIBERS
        void* fake_stack = nullptr;
        __sanitizer_start_switch_fiber(&fake_stack, low_, kCompileStack);
        swapcontext(&caller_, &inside_);
        __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#else
        swapcontext(&caller_, &inside_);
#endif
        in_use_ = false;
        return true;
    }

  private:
    bool map() {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t length = kCompileStack + page;
        void* mapping = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapping == MAP_FAILED) return false;
        void* low = static_cast<char*>(mapping) + page;
        if (mprotect(low, kCompileStack, PROT_READ | PROT_WRITE) != 0) {
            munmap(mapping, length);
            return false;
        }
#ifdef VESK_ASAN_FIBERS
        // The port's own stacks may have lain here and left poisoned frames
        // behind when they were unmapped: a compile must not meet them.
        __asan_unpoison_memory_region(low, kCompileStack);
#endif
        mapping_ = mapping;
        length_ = length;
        low_ = low;
        return true;
    }

    static void enter(unsigned high, unsigned low) {
        auto& stack = *reinterpret_cast<CompileStack*>(static_cast<uintptr_t>(high) << 32 | low);
#ifdef VESK_ASAN_FIBERS
        const void* caller_bottom = nullptr;
        size_t caller_size = 0;
        __sanitizer_finish_switch_fiber(nullptr, &caller_bottom, &caller_size);
        stack.work_(stack.context_);
        // This run of the compile stack is over: its frames are not resumed.
        __sanitizer_start_switch_fiber(nullptr, caller_bottom, caller_size);
#else
        stack.work_(stack.context_);
#endif
        swapcontext(&stack.inside_, &stack.caller_);
    }

    void* mapping_ = nullptr;
    size_t length_ = 0;
    void* low_ = nullptr;
    ucontext_t caller_{};
    ucontext_t inside_{};
    void (*work_)(void*) noexcept = nullptr;
    void* context_ = nullptr;
    bool in_use_ = false;
};

} // namespace

size_t compile_stack_size() {
    return kCompileStack;
}

bool run_on_compile_stack(void (*work)(void*) noexcept, void* context) {
    CompileStack* stack = nullptr;
    try {
        stack = &ThreadState<CompileStack>::get();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return stack->run(work, context);
}

} // namespace vesk
