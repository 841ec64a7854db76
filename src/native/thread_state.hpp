// Per-thread state of the native side (the thunk registry, the plug-in
// handles, the current runtime), reachable from native callers without a
// thread-local guard.
//
// Contract: the state is made on first use and destroyed when the thread
// ends. Destructors of other thread-locals may still run native code after
// that; they then find no state (null from both functions), never freed
// memory.
#pragma once

namespace vesk {

template <class T>
class ThreadState {
  public:
    // The calling thread's state, or null when it was never made or is gone.
    static T* find() { return state_; }

    // The calling thread's state, made on first use; null once it is gone.
    static T* get() {
        if (!state_ && !gone_) {
            thread_local Owner owner; // destroys the state when the thread ends
            (void)owner;
            state_ = new T();
        }
        return state_;
    }

  private:
    struct Owner {
        ~Owner() {
            T* state = state_;
            // Gone before the state's own destructor runs: what it drops may
            // call back into the native side.
            state_ = nullptr;
            gone_ = true;
            delete state;
        }
    };

    // Plain values with constant initialisation: reading them needs no guard.
    static inline constinit thread_local T* state_ = nullptr;
    static inline constinit thread_local bool gone_ = false;
};

} // namespace vesk
