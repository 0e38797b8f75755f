// A view of the C heap as the library's objects see it in the reliability tests. The test
// executable is linked with malloc, calloc, realloc and free wrapped, so every block the library
// takes or returns passes through here: a watched thread's blocks are counted, and one of its
// allocations, or every one from some point on, can be refused as an exhausted heap would.
#pragma once

#include <cstdint>

namespace veltrane::testing {

// Blocks taken and not yet returned by all watched threads together.
std::int64_t live_blocks() noexcept;

// Allocation attempts (successful or refused) made by the calling thread while it was watched.
std::uint64_t allocation_attempts() noexcept;

enum class Refusal : std::uint8_t {
    Once,         // only the chosen attempt fails; the heap recovers at once
    FromThereOn,  // the chosen attempt and every later one fail: the heap stays exhausted
};

// While it lives, the calling thread's heap use is counted, starting again from zero attempts.
// With a nonzero `refused_attempt`, the attempt of that 1-based number is refused (or that one
// and all later ones). Watches do not nest.
class HeapWatch {
  public:
    explicit HeapWatch(std::uint64_t refused_attempt = 0, Refusal refusal = Refusal::Once) noexcept;
    ~HeapWatch();
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;

    std::uint64_t attempts() const noexcept { return allocation_attempts(); }
};

// Marks the calling thread as watched for the rest of its life, including the thread-exit
// release of its message, which no scoped watch can cover. Scoped watches on such a thread
// still refuse and count attempts as usual.
void watch_thread_for_life() noexcept;

}  // namespace veltrane::testing
