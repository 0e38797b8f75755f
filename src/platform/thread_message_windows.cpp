// The per-thread message slot on Windows: one TLS index from TlsAlloc, and a TLS callback that the
// loader calls for every thread that ends and for the process detach, whichever thread made the
// call and whether it existed before the DLL was loaded. C++ thread_local is no choice here: on
// mingw it is emulated, and the emulation allocates from the C run time's heap behind the
// library's back.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "platform/heap.hpp"
#include "platform/thread_message.hpp"
#include "platform/thread_message_windows.hpp"

namespace veltrane::platform {
namespace {

// The index is set while the loader runs the process attach, before any thread can call in, and
// is not written again until the process detach.
DWORD slot_index = TLS_OUT_OF_INDEXES;

bool slot_ready() noexcept {
    return slot_index != TLS_OUT_OF_INDEXES;
}

// One slot value says both which text the thread holds and whether it owns it:
// - null: nothing stored yet;
// - an owned text: the block's own address; the process heap aligns every block to 16 bytes, so
//   its lowest bit is clear;
// - a static text: its address shifted up by one bit, with the lowest bit set. Static texts may
//   sit at any address, but x64 user-mode addresses lie far below 2^63, so the shift loses none.
static_assert(sizeof(void*) == 8, "the slot encoding relies on 64-bit user-mode addresses");
constexpr std::uintptr_t static_text_tag = 1;

void* slot_value_of(const char* text, bool owned) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    return reinterpret_cast<void*>(owned ? address : (address << 1) | static_text_tag);
}

const char* text_of(void* value) noexcept {
    const auto bits = reinterpret_cast<std::uintptr_t>(value);
    return reinterpret_cast<const char*>((bits & static_text_tag) != 0 ? bits >> 1 : bits);
}

bool owns(void* value) noexcept {
    const auto bits = reinterpret_cast<std::uintptr_t>(value);
    return bits != 0 && (bits & static_text_tag) == 0;
}

// TlsGetValue resets the thread's Win32 error code on success; the host's code is its own.
void* slot_value() noexcept {
    const DWORD host_error = GetLastError();
    void* const value = TlsGetValue(slot_index);
    SetLastError(host_error);
    return value;
}

// Only a thread that stored an owned text has anything to give back; clearing the slots of the
// others would only make the system give them storage for the null values.
void release_owned_text() noexcept {
    void* const value = slot_value();
    if (owns(value)) {
        heap_release(const_cast<char*>(text_of(value)));
        TlsSetValue(slot_index, nullptr);
    }
}

void NTAPI on_tls_event(PVOID, DWORD reason, PVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            (void)attach_thread_messages();
            break;
        case DLL_THREAD_DETACH:
            if (slot_ready()) {
                release_owned_text();
            }
            break;
        case DLL_PROCESS_DETACH:
            // Only the detaching thread's slot is reachable. At process exit every other thread
            // is gone already; on an unload they keep running and their texts stay allocated.
            if (slot_ready()) {
                release_owned_text();
                TlsFree(slot_index);
                slot_index = TLS_OUT_OF_INDEXES;
            }
            break;
        default:
            break;
    }
}

// The loader finds TLS callbacks in the null-terminated array that the module's TLS directory
// spans (.CRT$XLA to .CRT$XLZ, sorted by name). The linker script keeps these sections even under
// --gc-sections; `used` keeps the compiler from dropping an object nothing refers to.
[[gnu::section(".CRT$XLB"), gnu::used]] const PIMAGE_TLS_CALLBACK tls_callback = on_tls_event;

}  // namespace

bool attach_thread_messages() noexcept {
    if (!slot_ready()) {
        slot_index = TlsAlloc();
    }
    return slot_ready();
}

const char* thread_message() noexcept {
    if (!slot_ready()) {
        return nullptr;
    }
    return text_of(slot_value());
}

bool replace_thread_message(const char* text, bool owned) noexcept {
    if (!slot_ready()) {
        if (owned) {
            heap_release(const_cast<char*>(text));
        }
        return false;
    }
    void* const previous = slot_value();
    // Beyond the first 64 indices the system allocates a thread's storage for them at its first
    // store, which can fail; the slot then still holds what it held.
    if (!TlsSetValue(slot_index, slot_value_of(text, owned))) {
        if (owned) {
            heap_release(const_cast<char*>(text));
        }
        return false;
    }
    if (owns(previous)) {
        heap_release(const_cast<char*>(text_of(previous)));
    }
    return true;
}

}  // namespace veltrane::platform
