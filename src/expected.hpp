// A value or the text of why there is none. The runtime reports refusals as
// plain message texts (they end up in logs, the last error or the status), so
// one small carrier type serves every reader and check.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vesk {

struct Failure {
    std::string message;
};

inline Failure fail(std::string message) {
    return Failure{std::move(message)};
}

template <class T>
class Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure.message)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, std::string> state_;
};

// For operations that either succeed with nothing or fail with a text.
using Status = Expected<std::monostate>;
inline Status ok_status() {
    return Status(std::monostate{});
}

} // namespace vesk
