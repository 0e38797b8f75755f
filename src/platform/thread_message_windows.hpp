// What the entry point of a Windows DLL built from the library's sources needs of the per-thread
// message store.
#pragma once

namespace veltrane::platform {

// Takes the store's one TLS index unless the loader's process-attach notification already did.
// False when the process has no index left: the module then cannot keep its messages and must not
// load.
bool attach_thread_messages() noexcept;

}  // namespace veltrane::platform
