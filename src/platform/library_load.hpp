// The work a library built from these sources does once, when it is loaded, before any of its
// functions can be called. Each library defines prepare_library; the platform layer runs it: an
// ELF constructor on Linux (library_load_linux.cpp), the DLL's process attach on Windows
// (dll_entry_windows.cpp). It runs on the loading thread, cannot fail, takes nothing from the heap
// and reads no environment, and whatever it prepares, a call must still manage without: a program
// that links the library's objects on Windows never runs it.
#pragma once

namespace veltrane::platform {

void prepare_library() noexcept;

}  // namespace veltrane::platform
