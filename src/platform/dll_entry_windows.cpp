// The entry point and the TLS directory of a Windows DLL built from the library's sources.
//
// Such a DLL links without the C run time's start-up code (-nostartfiles), because that code
// would bring TLS callbacks of its own, tables of exit handlers on the C run time's heap and a
// path into the C++ exception run time, none of which the library uses: it has no static
// constructors or destructors, no thread_local objects and no exceptions. What the start-up code
// would have provided and the library does need is here: the entry point the loader calls, which
// also runs the library's load-time work (library_load.hpp) by name, and the TLS directory
// through which the loader finds the message store's TLS callback.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/library_load.hpp"
#include "platform/thread_message_windows.hpp"

namespace {

// The loader writes the module's TLS index here.
constinit DWORD tls_index = 0;

// The callbacks are the pointers that object files place in the sections .CRT$XLB to .CRT$XLY;
// the linker sorts the .CRT$XL* sections by name, so they lie between these two, and the null
// at the end terminates the array.
[[gnu::section(".CRT$XLA"), gnu::used]] constinit const PIMAGE_TLS_CALLBACK callbacks_begin =
    nullptr;
[[gnu::section(".CRT$XLZ"), gnu::used]] constinit const PIMAGE_TLS_CALLBACK callbacks_end = nullptr;

// The library keeps no thread-local variables: the template of each thread's TLS data is empty.
[[gnu::section(".tls"), gnu::used]] constinit char template_begin = 0;
[[gnu::section(".tls$ZZZ"), gnu::used]] constinit char template_end = 0;

// IMAGE_TLS_DIRECTORY64 with pointers where the system header has integers, so that the
// directory is filled in at link time (the loader reads it before any code of the DLL runs).
struct TlsDirectory {
    const char* template_start;
    const char* template_end;
    DWORD* index;
    const PIMAGE_TLS_CALLBACK* callbacks;
    DWORD zero_fill_size;
    DWORD characteristics;
};
static_assert(sizeof(TlsDirectory) == sizeof(IMAGE_TLS_DIRECTORY64));

}  // namespace

// The linker makes the object of this name the module's TLS directory.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the toolchain's own name
extern "C" [[gnu::used]] constinit const TlsDirectory _tls_used = {
    &template_begin, &template_end, &tls_index, &callbacks_begin + 1, 0, 0};

// The loader runs the TLS callbacks' process attach first, which takes the message slot. A DLL
// that could not get one would load but fail every call without its message, so it refuses to
// load instead: LoadLibrary then fails with ERROR_DLL_INIT_FAILED. A DLL that loads does its
// load-time work here, the one place where the library runs code before its first call.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (!veltrane::platform::attach_thread_messages()) {
            return FALSE;
        }
        veltrane::platform::prepare_library();
    }
    return TRUE;
}
