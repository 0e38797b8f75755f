// The library's only way to the heap. Every block the library owns, including the result record a
// host receives and later hands back, comes from here and returns here, so one build-time choice
// (the C heap on Linux, the process heap on Windows) decides where all of it lives.
#pragma once

#include <cstddef>

namespace veltrane::platform {

// Returns a block of `bytes` bytes, or nullptr when the heap is exhausted.
void* heap_allocate(std::size_t bytes) noexcept;

// Returns a zero-filled block of `count` × `size` bytes, or nullptr when the heap is exhausted or
// the product does not fit a size.
void* heap_allocate_zeroed(std::size_t count, std::size_t size) noexcept;

// Releases a block from either allocator above; nullptr is ignored.
void heap_release(void* block) noexcept;

}  // namespace veltrane::platform
