// Per-thread state of the runtime's own: made on a thread's first use,
// reached through a plain thread-local pointer, given back as the thread
// ends by a pthread-key destructor.
//
// A port calls the runtime from its exit handlers, its static destructors
// and the destructors that run as a thread ends (its thread_locals', its
// pthread keys'), and those calls need the thread's state as play left it.
// glibc destroys thread_local objects before any of them (the main thread's
// at exit(), before the exit handlers), so the runtime keeps none with a
// destructor: the pointer is trivially destructible and reading it is one
// thread-local load. Key destructors run after every thread_local
// destructor, and for the main thread not at all at exit(): its state lives
// on into the exit handlers and ends with the process.
//
// Contract: get() makes the state on first use, and again after it was
// given back; find() never makes it. Key destructors run in rounds: in key
// order, another round while any of them set a value anew, at most
// PTHREAD_DESTRUCTOR_ITERATIONS. A state made before its thread began to end
// is kept through the first round, so that each key destructor of the
// port's in that round finds it, whichever key is older. After that a state
// is given back in the first round that finds it idle (T::idle(), where T
// has one); one still in use when the rounds are over (the registrations of
// a loader the port never destroyed, an entry a fiber was left inside) stays
// with what uses it, as it may yet be called: on a main thread that ended
// with pthread_exit, by the exit handlers. Deleting a state may call back
// into the runtime: the state is no longer reachable by then, and a call
// that needs it makes another. Without a key left in the process a state is
// still made, but kept for the process's life.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include <pthread.h>

namespace vesk {

namespace thread_state_detail {
// Set by the first of the runtime's key destructors on a thread.
inline constinit thread_local bool t_ending = false;
} // namespace thread_state_detail

template <class T>
class ThreadState {
  public:
    // The calling thread's state, or null when it has none now.
    static T* find() noexcept { return state_; }

    // The calling thread's state, made if it has none now; throws
    // std::bad_alloc when it cannot be.
    static T& get() {
        if (T* state = state_) [[likely]]
            return *state;
        return make();
    }

  private:
    struct Held {
        T state;
        // Made before the thread began to end, and not yet kept for a round.
        bool keep_a_round = !thread_state_detail::t_ending;
    };

    static bool idle(const T& state) noexcept {
        if constexpr (requires { state.idle(); })
            return state.idle();
        else
            return true;
    }

    [[gnu::noinline, gnu::cold]] static T& make() {
        pthread_once(&once_, [] { keyed_ = pthread_key_create(&key_, release) == 0; });
        auto held = std::make_unique<Held>();
        if (keyed_ && pthread_setspecific(key_, held.get()) != 0) throw std::bad_alloc();
        state_ = &held->state;
        return held.release()->state;
    }

    static void release(void* value) noexcept {
        auto* held = static_cast<Held*>(value);
        thread_state_detail::t_ending = true;
        if (std::exchange(held->keep_a_round, false) || !idle(held->state)) {
            // The key's value was set before: setting it again allocates nothing.
            pthread_setspecific(key_, held);
            return;
        }
        // Unreachable before it goes: what its destructor drops may call
        // back into the runtime.
        state_ = nullptr;
        delete held;
    }

    static inline constinit thread_local T* state_ = nullptr;
    static inline constinit pthread_once_t once_ = PTHREAD_ONCE_INIT;
    static inline constinit pthread_key_t key_ = 0;
    static inline constinit bool keyed_ = false;
};

} // namespace vesk
