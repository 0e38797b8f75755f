// One text slot per thread, for the thread's last message. The slot holds either a block from the
// library heap, which it owns and releases when it is replaced or when the thread ends, or a
// static text, which it merely points at. Threads never see each other's slots.
#pragma once

namespace veltrane::platform {

// The calling thread's text; nullptr while the thread has stored nothing.
const char* thread_message() noexcept;

// Makes `text` the calling thread's text and releases the block held before, if the slot owned it.
// With `owned` the slot takes `text`, a block from heap_allocate, and releases it at the latest
// when the thread ends. Returns false, having released `text` and stored nothing, when the
// release at thread end cannot be arranged.
bool replace_thread_message(const char* text, bool owned) noexcept;

}  // namespace veltrane::platform
