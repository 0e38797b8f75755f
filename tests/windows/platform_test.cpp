// The Windows platform layer seen from inside: blocks come from the process heap, and each
// thread's message slot is its own and is emptied when the thread ends. These tests link the
// library's objects into the test program, so its TLS callback is the program's.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/heap.hpp"
#include "platform/thread_message.hpp"
#include "win32_test_support.hpp"

namespace {

using veltrane::platform::heap_allocate;
using veltrane::platform::heap_allocate_zeroed;
using veltrane::platform::heap_release;
using veltrane::platform::replace_thread_message;
using veltrane::platform::thread_message;
using win32_test::Gate;
using win32_test::OpenOnExit;
using win32_test::process_heap_blocks_holding;
using win32_test::ThreadGroup;

// A heap copy of `text`, as the library makes one for a message.
char* heap_copy(const char* text) {
    const std::size_t length = std::strlen(text) + 1;
    auto* const copy = static_cast<char*>(heap_allocate(length));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
    }
    return copy;
}

// Runs `body` on a new Win32 thread and returns once that thread has ended.
template <class Body>
void on_new_thread(Body body) {
    ThreadGroup thread(1, [&](int) { body(); });
    ASSERT_EQ(thread.started(), 1u);
}

TEST(ProcessHeap, BlocksBelongToTheProcessHeap) {
    void* const plain = heap_allocate(40);
    void* const zeroed = heap_allocate_zeroed(5, 8);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, plain));
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, zeroed));
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, plain), 40u);
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, zeroed), 40u);
    heap_release(plain);
    heap_release(zeroed);
}

TEST(ProcessHeap, EmptyRequestsStillGiveDistinctBlocks) {
    void* const first = heap_allocate(0);
    void* const second = heap_allocate(0);
    void* const no_elements = heap_allocate_zeroed(0, 8);
    void* const no_bytes = heap_allocate_zeroed(8, 0);
    for (void* block : {first, second, no_elements, no_bytes}) {
        EXPECT_NE(block, nullptr);
        EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, block));
    }
    EXPECT_NE(first, second);
    for (void* block : {first, second, no_elements, no_bytes}) {
        heap_release(block);
    }
}

TEST(ProcessHeap, ZeroedBlocksAreZeroEvenWhereTheHeapReusesMemory) {
    // Dirty a block first, so that a reused one would show the old bytes.
    constexpr std::size_t bytes = 4096;
    void* const dirty = heap_allocate(bytes);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, bytes);
    heap_release(dirty);

    struct Shape {
        std::size_t count;
        std::size_t size;
    };
    for (const Shape shape :
         {Shape{bytes / 8, 8}, Shape{1, bytes}, Shape{3, 7}, Shape{1 << 20, 1}}) {
        auto* const block =
            static_cast<unsigned char*>(heap_allocate_zeroed(shape.count, shape.size));
        ASSERT_NE(block, nullptr) << shape.count << " x " << shape.size;
        const std::size_t total = shape.count * shape.size;
        std::size_t nonzero = 0;
        for (std::size_t i = 0; i < total; ++i) {
            nonzero += block[i] != 0 ? 1 : 0;
        }
        EXPECT_EQ(nonzero, 0u) << shape.count << " x " << shape.size;
        heap_release(block);
    }
}

TEST(ProcessHeap, RequestsBeyondTheAddressSpaceFail) {
    struct Shape {
        std::size_t count;
        std::size_t size;
    };
    // Products that wrap around a size (some to small values that would otherwise succeed) and
    // sizes no heap can give.
    const Shape overflowing[] = {
        {SIZE_MAX, 2},
        {2, SIZE_MAX},
        {SIZE_MAX / 2 + 1, 2},
        {(SIZE_MAX / 16) + 2, 16},
        {std::size_t{1} << 32, std::size_t{1} << 32},
        {SIZE_MAX, SIZE_MAX},
    };
    for (const Shape shape : overflowing) {
        EXPECT_EQ(heap_allocate_zeroed(shape.count, shape.size), nullptr)
            << shape.count << " x " << shape.size;
    }
    EXPECT_EQ(heap_allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(heap_allocate(SIZE_MAX / 2), nullptr);
    EXPECT_EQ(heap_allocate_zeroed(1, SIZE_MAX / 2), nullptr);
}

TEST(ProcessHeap, ReleasingNothingIsHarmless) {
    heap_release(nullptr);
    void* const block = heap_allocate(16);
    ASSERT_NE(block, nullptr);
    heap_release(block);
}

TEST(MessageSlot, AFreshThreadHasNoText) {
    const char* seen = "unset";
    on_new_thread([&] { seen = thread_message(); });
    EXPECT_EQ(seen, nullptr);
}

TEST(MessageSlot, HoldsStaticTextByAddress) {
    static constexpr char first[] = "first static text";
    static constexpr char second[] = "second static text";
    const char* after_first = nullptr;
    const char* after_second = nullptr;
    bool stored = false;
    on_new_thread([&] {
        stored = replace_thread_message(first, false);
        after_first = thread_message();
        stored = replace_thread_message(second, false) && stored;
        after_second = thread_message();
    });
    EXPECT_TRUE(stored);
    EXPECT_EQ(after_first, first);
    EXPECT_EQ(after_second, second);
}

// A static text may start at any address, odd or aligned; the slot tells it from an owned block
// all the same (an owned one would be released on replacement, which for these is a fault).
TEST(MessageSlot, HoldsStaticTextsAtAnyAlignment) {
    alignas(16) static constexpr char text[] = "static text at every alignment";
    bool stored = true;
    std::vector<const char*> seen;
    on_new_thread([&] {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            stored = replace_thread_message(text + offset, false) && stored;
            seen.push_back(thread_message());
        }
        stored = replace_thread_message(text, false) && stored;
    });
    EXPECT_TRUE(stored);
    ASSERT_EQ(seen.size(), 16u);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        EXPECT_EQ(seen[offset], text + offset) << "offset " << offset;
    }
}

// Owned blocks are released when replaced, by owned or static text, and when the thread ends;
// static texts are never released. The markers make each block findable on the heap.
TEST(MessageSlot, ReleasesEachOwnedBlockOnceItIsReplacedOrTheThreadEnds) {
    static constexpr char static_text[] = "a static text in the slot";
    constexpr char first_marker[] = "slot marker: replaced by an owned block";
    constexpr char second_marker[] = "slot marker: replaced by a static text";
    constexpr char last_marker[] = "slot marker: held until the thread ends";
    struct Seen {
        std::size_t first_while_held = 0;
        std::size_t first_after_replacement = 0;
        std::size_t second_after_replacement = 0;
        std::size_t last_while_running = 0;
        bool stored = true;
        bool read_back = true;
    } seen;
    Gate finish;
    Gate checked;
    {
        ThreadGroup thread(1, [&](int) {
            char* const first = heap_copy(first_marker);
            char* const second = heap_copy(second_marker);
            char* const last = heap_copy(last_marker);
            seen.stored = replace_thread_message(first, true);
            seen.read_back = thread_message() == first;
            seen.first_while_held = process_heap_blocks_holding(first_marker);
            seen.stored = replace_thread_message(second, true) && seen.stored;
            seen.first_after_replacement = process_heap_blocks_holding(first_marker);
            seen.stored = replace_thread_message(static_text, false) && seen.stored;
            seen.read_back = thread_message() == static_text && seen.read_back;
            seen.second_after_replacement = process_heap_blocks_holding(second_marker);
            seen.stored = replace_thread_message(last, true) && seen.stored;
            seen.read_back = thread_message() == last && seen.read_back;
            checked.open();
            finish.wait();
        });
        OpenOnExit release_thread(finish);
        ASSERT_EQ(thread.started(), 1u);
        checked.wait();
        seen.last_while_running = process_heap_blocks_holding(last_marker);
    }
    EXPECT_TRUE(seen.stored);
    EXPECT_TRUE(seen.read_back);
    EXPECT_EQ(seen.first_while_held, 1u);
    EXPECT_EQ(seen.first_after_replacement, 0u);
    EXPECT_EQ(seen.second_after_replacement, 0u);
    EXPECT_EQ(seen.last_while_running, 1u);
    EXPECT_EQ(process_heap_blocks_holding(last_marker), 0u);
    EXPECT_STREQ(static_text, "a static text in the slot");
}

TEST(MessageSlot, ThreadsDoNotSeeEachOthersText) {
    constexpr int thread_count = 8;
    static constexpr char texts[thread_count][8] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"};
    std::vector<char> own(thread_count, 0);
    win32_test::Latch stored(thread_count);
    Gate read;
    {
        ThreadGroup threads(thread_count, [&](int index) {
            const char* const mine = texts[index];
            const bool fine = replace_thread_message(mine, false);
            stored.arrive();
            read.wait();  // every other thread has stored its text by now
            own[static_cast<std::size_t>(index)] = fine && thread_message() == mine ? 1 : 0;
        });
        OpenOnExit release_threads(read);
        ASSERT_EQ(threads.started(), static_cast<std::size_t>(thread_count));
        stored.wait();
    }
    for (int i = 0; i < thread_count; ++i) {
        EXPECT_EQ(own[static_cast<std::size_t>(i)], 1) << "thread " << i;
    }
}

// Reading or replacing the message must leave the host's Win32 error code alone: a host may
// have a GetLastError() to look at around its planning call.
TEST(MessageSlot, LeavesTheThreadsWin32ErrorCodeAlone) {
    static constexpr char static_text[] = "static";
    DWORD after_read = 0;
    DWORD after_static = 0;
    DWORD after_owned = 0;
    DWORD after_read_back = 0;
    on_new_thread([&] {
        SetLastError(ERROR_FILE_NOT_FOUND);
        (void)thread_message();
        after_read = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
        (void)replace_thread_message(static_text, false);
        after_static = GetLastError();
        char* const owned = heap_copy("owned");
        SetLastError(ERROR_INVALID_HANDLE);
        (void)replace_thread_message(owned, true);
        after_owned = GetLastError();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        (void)thread_message();
        after_read_back = GetLastError();
        (void)replace_thread_message(static_text, false);
    });
    EXPECT_EQ(after_read, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(after_static, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(after_owned, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(after_read_back, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

// Many short-lived threads, each ending with an owned block: none of the blocks survives.
TEST(MessageSlot, ManyEndedThreadsLeaveNoBlock) {
    constexpr int thread_count = 100;
    constexpr char marker[] = "slot marker: one per ended thread";
    std::vector<char> stored(thread_count, 0);
    {
        ThreadGroup threads(thread_count, [&](int index) {
            stored[static_cast<std::size_t>(index)] =
                replace_thread_message(heap_copy(marker), true) ? 1 : 0;
        });
        ASSERT_EQ(threads.started(), static_cast<std::size_t>(thread_count));
    }
    EXPECT_EQ(std::count(stored.begin(), stored.end(), 1), thread_count);
    EXPECT_EQ(process_heap_blocks_holding(marker), 0u);
}

}  // namespace
