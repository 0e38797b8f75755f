#include <cstdlib>

#include "platform/heap.hpp"
#include "platform/thread_message.hpp"

// glibc's registration of a destructor that runs when the calling thread ends (and keeps this
// object loaded until then). Calling it directly keeps libstdc++'s thread_local machinery, and the
// exception runtime it brings, out of the library.
// NOLINTNEXTLINE(bugprone-reserved-identifier): glibc's own name
extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* argument,
                                        void* dso_handle) noexcept;
// NOLINTNEXTLINE(bugprone-reserved-identifier): the toolchain's own name
extern "C" void* __dso_handle;

namespace veltrane::platform {
namespace {

// Plain ELF thread-local words: trivially destructible, so the compiler adds no guard or
// destructor of its own.
thread_local const char* slot_text = nullptr;
thread_local bool slot_owned = false;
thread_local bool release_registered = false;

void release_at_thread_end(void*) noexcept {
    if (slot_owned) {
        heap_release(const_cast<char*>(slot_text));
    }
    slot_text = nullptr;
    slot_owned = false;
}

}  // namespace

const char* thread_message() noexcept {
    return slot_text;
}

bool replace_thread_message(const char* text, bool owned) noexcept {
    if (owned && !release_registered) {
        if (__cxa_thread_atexit_impl(release_at_thread_end, nullptr, &__dso_handle) != 0) {
            heap_release(const_cast<char*>(text));
            return false;
        }
        release_registered = true;
    }
    if (slot_owned) {
        heap_release(const_cast<char*>(slot_text));
    }
    slot_text = text;
    slot_owned = owned;
    return true;
}

}  // namespace veltrane::platform
