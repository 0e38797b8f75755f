// The library heap on Windows is the process heap: it needs nothing from the C run time, exists
// before the DLL is loaded and after it is unloaded, and leaves the DLL no heap of its own to
// create and destroy.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "platform/heap.hpp"

namespace veltrane::platform {

void* heap_allocate(std::size_t bytes) noexcept {
    // One byte for an empty request, so that success always means a distinct, releasable block.
    return HeapAlloc(GetProcessHeap(), 0, bytes == 0 ? 1 : bytes);
}

void* heap_allocate_zeroed(std::size_t count, std::size_t size) noexcept {
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    const std::size_t bytes = count * size;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes == 0 ? 1 : bytes);
}

void heap_release(void* block) noexcept {
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

}  // namespace veltrane::platform
