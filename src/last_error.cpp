/*
 * Writing goes through ThreadState get and reading through find, so a thread that never failed
 * reads nullptr without creating a record.
 */
#include "last_error.hpp"

#include "text.hpp"
#include "thread_state.hpp"

#include <string>

namespace vesk {

namespace {
struct LastError {
    std::string text;
};
} // namespace

void set_last_error(std::string_view message) {
    ThreadState<LastError>::get().text = to_cstring(message);
}

const char* last_error() {
    const LastError* error = ThreadState<LastError>::find();
    return error ? error->text.c_str() : nullptr;
}

} // namespace vesk
