#include "stacks.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TEST_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_ASAN_FIBERS 1
#endif
#endif
#ifdef TEST_ASAN_FIBERS
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace test {

namespace {

size_t page_size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

MappedStacks::MappedStacks(std::vector<size_t> sizes) {
    size_t page = page_size();
    for (size_t& size : sizes) {
        size = (size + page - 1) / page * page;
        length_ += page + size;
    }
    mapping_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping_ == MAP_FAILED)
        throw std::runtime_error("cannot map " + std::to_string(length_) + " bytes of stacks");
    char* at = static_cast<char*>(mapping_);
    for (size_t size : sizes) {
        mprotect(at, page, PROT_NONE);
        blocks_.push_back({at + page, size});
        at += page + size;
    }
}

MappedStacks::~MappedStacks() {
#ifdef TEST_ASAN_FIBERS
    // A fiber's last frames are never returned from, and their poisoned
    // shadow would outlive the mapping: a stack mapped here later, the
    // next case's or the runtime's compile stack, would meet it.
    __asan_unpoison_memory_region(mapping_, length_);
#endif
    munmap(mapping_, length_);
}

void run_on_stack(StackBlock stack, const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread;
    auto start = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    bool started =
        pthread_attr_setstack(&attributes, stack.low, stack.size) == 0 &&
        pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        throw std::runtime_error("cannot start a thread with a stack of " + std::to_string(stack.size) +
                                 " bytes");
    pthread_join(thread, nullptr);
}

Fiber::Fiber(StackBlock stack) : stack_(stack) {}

bool Fiber::on_it() const {
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here >= stack_.bottom() && here < stack_.top();
}

void Fiber::run(const std::function<void()>& work) {
    if (!started_) {
        started_ = true;
        getcontext(&inside_);
        inside_.uc_stack.ss_sp = stack_.low;
        inside_.uc_stack.ss_size = stack_.size;
        inside_.uc_link = nullptr;
        auto self = reinterpret_cast<uintptr_t>(this);
        makecontext(&inside_, reinterpret_cast<void (*)()>(&Fiber::serve), 2,
                    static_cast<unsigned>(self >> 32), static_cast<unsigned>(self));
    }
    call_across(outside_, inside_, stack_.low, stack_.size, work);
}

void Fiber::run_outside(const std::function<void()>& work) {
    call_across(inside_, outside_, outside_bottom_, outside_size_, work);
}

void Fiber::park() {
    pending_ = nullptr;
    switch_to(inside_, outside_, outside_bottom_, outside_size_);
}

void Fiber::resume() {
    // park() returns whatever it is handed.
    static const std::function<void()> nothing = [] {};
    call_across(outside_, inside_, stack_.low, stack_.size, nothing);
}

// Switches from one side to the other, and runs what that side asks of this
// one in the meantime, until it answers that `work` is done.
void Fiber::call_across(ucontext_t& from, ucontext_t& to, const void* to_bottom, size_t to_size,
                        const std::function<void()>& work) {
    pending_ = &work;
    for (;;) {
        switch_to(from, to, to_bottom, to_size);
        if (!pending_) return;
        (*pending_)();
        pending_ = nullptr;
    }
}

void Fiber::switch_to(ucontext_t& from, ucontext_t& to, const void* to_bottom, size_t to_size) {
#ifdef TEST_ASAN_FIBERS
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, to_bottom, to_size);
    swapcontext(&from, &to);
    arrived(fake_stack);
#else
    static_cast<void>(to_bottom);
    static_cast<void>(to_size);
    swapcontext(&from, &to);
#endif
}

// The fiber's own function: it runs what the outside asks, answers that it
// is done, and waits for the next request, for as long as the fiber is used.
void Fiber::serve(unsigned high, unsigned low) {
    auto& fiber = *reinterpret_cast<Fiber*>(static_cast<uintptr_t>(high) << 32 | low);
    fiber.arrived(nullptr);
    for (;;) {
        (*fiber.pending_)();
        fiber.pending_ = nullptr;
        fiber.switch_to(fiber.inside_, fiber.outside_, fiber.outside_bottom_, fiber.outside_size_);
    }
}

// Tells AddressSanitizer that the switch is over; on the fiber, it tells
// where the outside stack lies, for the switches back to it.
void Fiber::arrived([[maybe_unused]] void* fake_stack) {
#ifdef TEST_ASAN_FIBERS
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    if (on_it()) {
        outside_bottom_ = bottom;
        outside_size_ = size;
    }
#endif
}

} // namespace test
