// An argument list of native values. Hook points take a handful of
// arguments, so the list keeps up to eight inline and only longer lists
// reach the heap: a hooked call then allocates nothing for its arguments,
// however often handlers copy them. The inline room is left unwritten until
// values go into it; an empty list costs nothing to make.
#pragma once

#include "native_value.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>

namespace vesk {

class NativeArgs {
  public:
    static constexpr size_t kInline = 8;

    NativeArgs() {}
    explicit NativeArgs(size_t count) { resize(count); }
    NativeArgs(std::initializer_list<NativeValue> values) {
        for (const auto& value : values) push_back(value);
    }
    NativeArgs(const NativeArgs& other) { assign(other); }
    NativeArgs& operator=(const NativeArgs& other) {
        if (this != &other) assign(other);
        return *this;
    }
    NativeArgs(NativeArgs&& other) noexcept { take(other); }
    NativeArgs& operator=(NativeArgs&& other) noexcept {
        if (this != &other) take(other);
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    NativeValue* data() { return heap_ ? heap_.get() : inline_; }
    const NativeValue* data() const { return heap_ ? heap_.get() : inline_; }
    NativeValue& operator[](size_t i) { return data()[i]; }
    const NativeValue& operator[](size_t i) const { return data()[i]; }
    NativeValue* begin() { return data(); }
    NativeValue* end() { return data() + size_; }
    const NativeValue* begin() const { return data(); }
    const NativeValue* end() const { return data() + size_; }

    void push_back(NativeValue value) {
        reserve(size_ + 1);
        data()[size_++] = value;
    }
    void resize(size_t count) {
        reserve(count);
        std::fill(data() + std::min(size_, count), data() + count, NativeValue());
        size_ = count;
    }
    // As resize, leaving the values past the old size for the caller to write.
    void resize_for_overwrite(size_t count) {
        reserve(count);
        size_ = count;
    }
    void reserve(size_t count) {
        if (count <= capacity_) return;
        size_t capacity = std::max(count, capacity_ * 2);
        auto grown = std::make_unique<NativeValue[]>(capacity);
        std::copy(begin(), end(), grown.get());
        heap_ = std::move(grown);
        capacity_ = capacity;
    }

  private:
    void assign(const NativeArgs& other) {
        size_ = 0;
        reserve(other.size_);
        std::copy(other.begin(), other.end(), data());
        size_ = other.size_;
    }
    void take(NativeArgs& other) {
        if (other.heap_) {
            heap_ = std::move(other.heap_);
            capacity_ = other.capacity_;
        } else {
            heap_.reset();
            capacity_ = kInline;
            std::copy(other.begin(), other.end(), inline_);
        }
        size_ = other.size_;
        other.size_ = 0;
        other.capacity_ = kInline;
    }

    size_t size_ = 0;
    size_t capacity_ = kInline;
    union {
        NativeValue inline_[kInline];
    };
    std::unique_ptr<NativeValue[]> heap_;
};

} // namespace vesk
