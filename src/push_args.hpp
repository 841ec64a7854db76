// Pushing a script call's arguments: what a caller of a mod's script code
// hands to call_mod_function (mod_call.hpp) to put on the mod's stack.
//
// Contract: the push runs inside the mod's protected call, under its time
// limit: it may allocate, and what it raises fails the call as a script
// error would. Luau's pushes make their own room; a push may ask for room up
// front instead, made as luaL_checkstack makes it (`slots`, and `what` for
// the "stack overflow" message). A PushArgs only borrows the callable it
// wraps, which must outlive the call.
#pragma once

#include <type_traits>

struct lua_State;

namespace vesk {

// Pushes a call's arguments on the mod's stack and returns their count.
class PushArgs {
  public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, PushArgs>)
    PushArgs(const F& push, int slots = 0, const char* what = nullptr)
        : self_(&push), push_([](const void* self, lua_State* L) { return (*static_cast<const F*>(self))(L); }),
          slots_(slots), what_(what) {}
    int operator()(lua_State* L) const { return push_(self_, L); }

    // The same as a plain function and its context, for protected_call.
    int (*function() const)(const void*, lua_State*) { return push_; }
    const void* context() const { return self_; }
    int slots() const { return slots_; }
    const char* what() const { return what_; }

  private:
    const void* self_;
    int (*push_)(const void*, lua_State*);
    int slots_;
    const char* what_;
};

} // namespace vesk
