// Stacks of a port's own: fibers entered with makecontext and swapcontext
// on the calling thread, as a port runs game routines on stacks the system
// knows nothing of, and threads on stacks a test places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <ucontext.h>

namespace test {

// A stack: its lowest usable address and its size.
struct StackBlock {
    void* low;
    size_t size;
    uintptr_t bottom() const { return reinterpret_cast<uintptr_t>(low); }
    uintptr_t top() const { return bottom() + size; }
};

// One mapping of stacks, each above a page that cannot be touched, the
// first at the lowest address: a test decides which of them lies below the
// other, whatever the system's choice of addresses.
class MappedStacks {
  public:
    explicit MappedStacks(std::vector<size_t> sizes);
    ~MappedStacks();
    MappedStacks(const MappedStacks&) = delete;
    MappedStacks& operator=(const MappedStacks&) = delete;

    StackBlock operator[](size_t index) const { return blocks_.at(index); }

  private:
    void* mapping_ = nullptr;
    size_t length_ = 0;
    std::vector<StackBlock> blocks_;
};

// Runs the work on a thread of its own whose stack is `stack`; returns when
// the work is done.
void run_on_stack(StackBlock stack, const std::function<void()>& work);

// A fiber on a stack of its own, entered on the thread that runs it. `run`
// switches to it and runs the work there; work on the fiber may switch back
// to the stack that ran it through `run_outside`, and work there may enter
// the fiber again through `run`. Every switch keeps the frames of the stack
// it leaves, so the fiber's earlier frames stay live below a later entry
// on it, as with a port's own fibers.
class Fiber {
  public:
    explicit Fiber(StackBlock stack);
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // From off the fiber: runs the work on it.
    void run(const std::function<void()>& work);
    // From the fiber: runs the work on the stack that ran the fiber.
    void run_outside(const std::function<void()>& work);
    // From the fiber: switches back to where the fiber was last entered from
    // (`run` or `resume`) and makes that return, the fiber's frames kept as
    // they are, as a port parks a routine that waits across frames. Returns
    // when the fiber is resumed. The work that `run` was given runs on after
    // `run` returned: it must outlive it.
    void park();
    // From off the fiber, while it is parked: switches to it and lets park()
    // return there; returns when the fiber's work is done or it parks again,
    // from wherever on this stack it was resumed.
    void resume();
    // Whether the caller runs on the fiber now.
    bool on_it() const;

    const StackBlock& stack() const { return stack_; }

  private:
    static void serve(unsigned high, unsigned low);
    void call_across(ucontext_t& from, ucontext_t& to, const void* to_bottom, size_t to_size,
                     const std::function<void()>& work);
    void switch_to(ucontext_t& from, ucontext_t& to, const void* to_bottom, size_t to_size);
    void arrived(void* fake_stack);

    StackBlock stack_;
    ucontext_t outside_{};
    ucontext_t inside_{};
    // Work for the side being switched to; none when it is the answer that
    // the work that side asked for is done.
    const std::function<void()>* pending_ = nullptr;
    bool started_ = false;
    // The outside stack, for AddressSanitizer's switch notes.
    const void* outside_bottom_ = nullptr;
    size_t outside_size_ = 0;
};

} // namespace test
