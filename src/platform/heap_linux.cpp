/*
 * Forwards block requests to the C heap and keeps no state.
 */
#include <cstdlib>

#include "platform/heap.hpp"

namespace veltrane::platform {

void* heap_allocate(std::size_t bytes) noexcept {
    // malloc(0) may return null, which would look like exhaustion.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* heap_allocate_zeroed(std::size_t count, std::size_t size) noexcept {
    // calloc itself returns null when the product overflows.
    return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void heap_release(void* block) noexcept {
    std::free(block);
}

}  // namespace veltrane::platform
