#include "last_error.hpp"

#include "text.hpp"

#include <optional>
#include <string>

namespace vesk {

namespace {
thread_local std::optional<std::string> t_last_error;
}

void set_last_error(std::string_view message) {
    t_last_error = to_cstring(message);
}

const char* last_error() {
    return t_last_error ? t_last_error->c_str() : nullptr;
}

} // namespace vesk
