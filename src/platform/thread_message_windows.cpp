// The per-thread message slot on Windows: TLS indices from TlsAlloc, and a TLS callback that the
// loader calls for every thread that ends and for the process detach, whichever thread made the
// call and whether it existed before the DLL was loaded. C++ thread_local is no choice here: on
// mingw it is emulated, and the emulation allocates from the C run time's heap behind the
// library's back.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/heap.hpp"
#include "platform/thread_message.hpp"

namespace veltrane::platform {
namespace {

// Two slots per thread: the text, and whether the thread owns it (any non-null value). Static
// texts may sit at any address, so the flag cannot hide in a low bit of the pointer. Both indices
// are set while the loader runs the process attach, before any thread can call in, and are never
// written again until the process detach.
DWORD text_index = TLS_OUT_OF_INDEXES;
DWORD owned_index = TLS_OUT_OF_INDEXES;

bool slots_ready() noexcept {
    return owned_index != TLS_OUT_OF_INDEXES;
}

// TlsGetValue resets the thread's Win32 error code on success; the host's code is its own.
void* slot_value(DWORD index) noexcept {
    const DWORD host_error = GetLastError();
    void* const value = TlsGetValue(index);
    SetLastError(host_error);
    return value;
}

// Only a thread that stored an owned text has anything to give back; clearing the slots of the
// others would only make the system give them storage for the null values.
void release_owned_text() noexcept {
    if (slot_value(owned_index) != nullptr) {
        heap_release(slot_value(text_index));
        TlsSetValue(text_index, nullptr);
        TlsSetValue(owned_index, nullptr);
    }
}

void allocate_slots() noexcept {
    text_index = TlsAlloc();
    owned_index = TlsAlloc();
    if (text_index == TLS_OUT_OF_INDEXES || owned_index == TLS_OUT_OF_INDEXES) {
        // Without both slots no message can be kept; a half pair would only leak an index.
        if (text_index != TLS_OUT_OF_INDEXES) {
            TlsFree(text_index);
        }
        if (owned_index != TLS_OUT_OF_INDEXES) {
            TlsFree(owned_index);
        }
        text_index = TLS_OUT_OF_INDEXES;
        owned_index = TLS_OUT_OF_INDEXES;
    }
}

void free_slots() noexcept {
    TlsFree(text_index);
    TlsFree(owned_index);
    text_index = TLS_OUT_OF_INDEXES;
    owned_index = TLS_OUT_OF_INDEXES;
}

void NTAPI on_tls_event(PVOID, DWORD reason, PVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            allocate_slots();
            break;
        case DLL_THREAD_DETACH:
            if (slots_ready()) {
                release_owned_text();
            }
            break;
        case DLL_PROCESS_DETACH:
            // Only the detaching thread's slot is reachable. At process exit every other thread
            // is gone already; on an unload they keep running and their texts stay allocated.
            if (slots_ready()) {
                release_owned_text();
                free_slots();
            }
            break;
        default:
            break;
    }
}

// The loader finds TLS callbacks in the null-terminated array that the C run time's TLS
// directory spans (.CRT$XLA to .CRT$XLZ). The linker script keeps these sections even under
// --gc-sections; `used` keeps the compiler from dropping an object nothing refers to.
[[gnu::section(".CRT$XLB"), gnu::used]] const PIMAGE_TLS_CALLBACK tls_callback = on_tls_event;

}  // namespace

const char* thread_message() noexcept {
    if (!slots_ready()) {
        return nullptr;
    }
    return static_cast<const char*>(slot_value(text_index));
}

bool replace_thread_message(const char* text, bool owned) noexcept {
    if (!slots_ready()) {
        if (owned) {
            heap_release(const_cast<char*>(text));
        }
        return false;
    }
    void* const previous_text = slot_value(text_index);
    void* const previous_owned = slot_value(owned_index);
    // Beyond the first 64 indices the system allocates a thread's storage for them at its first
    // store, which can fail. The flag goes first, so that a failure leaves the slot as it was.
    if (!TlsSetValue(owned_index, owned ? reinterpret_cast<void*>(1) : nullptr)) {
        if (owned) {
            heap_release(const_cast<char*>(text));
        }
        return false;
    }
    if (!TlsSetValue(text_index, const_cast<char*>(text))) {
        TlsSetValue(owned_index, previous_owned);  // its storage exists now
        if (owned) {
            heap_release(const_cast<char*>(text));
        }
        return false;
    }
    if (previous_owned != nullptr) {
        heap_release(previous_text);
    }
    return true;
}

}  // namespace veltrane::platform
