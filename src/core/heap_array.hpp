// An owning array on the library heap, created at its final length and never grown. Moving it
// hands the block over; release() gives it away for good (to a result record).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "core/expected.hpp"
#include "platform/heap.hpp"

namespace veltrane::core {

template <class T>
class HeapArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "heap arrays hold plain numbers");

  public:
    // Storage for `length` elements whose contents the caller writes before reading.
    static Expected<HeapArray> create(std::size_t length) noexcept {
        if (length > SIZE_MAX / sizeof(T)) {
            return out_of_memory();
        }
        void* block = platform::heap_allocate(length * sizeof(T));
        if (block == nullptr) {
            return out_of_memory();
        }
        return HeapArray(static_cast<T*>(block), length);
    }

    // A copy of `source` at its own length.
    static Expected<HeapArray> copy_of(std::span<const T> source) noexcept {
        auto copy = create(source.size());
        if (copy) {
            std::copy(source.begin(), source.end(), copy.value().data());
        }
        return copy;
    }

    HeapArray() noexcept = default;
    HeapArray(HeapArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}
    HeapArray& operator=(HeapArray&& other) noexcept {
        if (this != &other) {
            platform::heap_release(data_);
            data_ = std::exchange(other.data_, nullptr);
            length_ = std::exchange(other.length_, 0);
        }
        return *this;
    }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    ~HeapArray() { platform::heap_release(data_); }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return length_; }
    T& operator[](std::size_t index) noexcept { return data_[index]; }
    const T& operator[](std::size_t index) const noexcept { return data_[index]; }
    std::span<T> span() noexcept { return {data_, length_}; }
    std::span<const T> span() const noexcept { return {data_, length_}; }

    // Gives up ownership; the caller releases the block with platform::heap_release.
    T* release() noexcept {
        length_ = 0;
        return std::exchange(data_, nullptr);
    }

  private:
    HeapArray(T* data, std::size_t length) noexcept : data_(data), length_(length) {}

    T* data_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace veltrane::core
