#include "counting_heap.hpp"

#include <atomic>
#include <cstddef>

// The linker sends the executable's calls of malloc and friends here (--wrap) and the originals
// are reachable as __real_*; under a sanitizer or valgrind those are still its own allocator.
extern "C" {
void* __real_malloc(std::size_t bytes);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t bytes);
void __real_free(void* block);
}

namespace veltrane::testing {
namespace {

std::atomic<std::int64_t> watched_live{0};

// Plain thread-local words: readable from inside an allocator and during thread teardown.
thread_local bool watched = false;
thread_local bool watched_for_life = false;
thread_local std::uint64_t attempt_count = 0;
thread_local std::uint64_t refused_attempt = 0;
thread_local bool refuse_later_too = false;

// Counts one attempt of a watched thread and tells whether the heap should refuse it.
bool refuse_this_attempt() noexcept {
    if (!watched) {
        return false;
    }
    ++attempt_count;
    if (refused_attempt == 0) {
        return false;
    }
    return attempt_count == refused_attempt ||
           (refuse_later_too && attempt_count > refused_attempt);
}

void count_taken(const void* block) noexcept {
    if (watched && block != nullptr) {
        watched_live.fetch_add(1, std::memory_order_relaxed);
    }
}

void count_returned(const void* block) noexcept {
    if (watched && block != nullptr) {
        watched_live.fetch_sub(1, std::memory_order_relaxed);
    }
}

}  // namespace

std::int64_t live_blocks() noexcept {
    return watched_live.load(std::memory_order_relaxed);
}

std::uint64_t allocation_attempts() noexcept {
    return attempt_count;
}

HeapWatch::HeapWatch(std::uint64_t refused, Refusal refusal) noexcept {
    attempt_count = 0;
    refused_attempt = refused;
    refuse_later_too = refusal == Refusal::FromThereOn;
    watched = true;
}

HeapWatch::~HeapWatch() {
    watched = watched_for_life;
    refused_attempt = 0;
    refuse_later_too = false;
}

void watch_thread_for_life() noexcept {
    attempt_count = 0;
    refused_attempt = 0;
    watched_for_life = true;
    watched = true;
}

}  // namespace veltrane::testing

using namespace veltrane::testing;

extern "C" {

void* __wrap_malloc(std::size_t bytes) {
    if (refuse_this_attempt()) {
        return nullptr;
    }
    void* const block = __real_malloc(bytes);
    count_taken(block);
    return block;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (refuse_this_attempt()) {
        return nullptr;
    }
    void* const block = __real_calloc(count, size);
    count_taken(block);
    return block;
}

void* __wrap_realloc(void* block, std::size_t bytes) {
    if (refuse_this_attempt()) {
        return nullptr;  // a refused realloc leaves the old block as it was
    }
    void* const moved = __real_realloc(block, bytes);
    if (block == nullptr) {
        count_taken(moved);
    } else if (moved == nullptr && bytes == 0) {
        count_returned(block);
    }
    return moved;
}

void __wrap_free(void* block) {
    count_returned(block);
    __real_free(block);
}

}  // extern "C"
