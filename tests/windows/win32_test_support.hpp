// Win32 helpers for the Windows-only tests: threads started and ended through the plain Win32
// API (so every loader notification a host's threads cause happens exactly as in a host), a gate
// that holds them, and a look at the process heap, which is where the library keeps its blocks.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace win32_test {

// A manual-reset event: threads wait at it until it opens, and pass freely afterwards.
class Gate {
  public:
    Gate() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { CloseHandle(event_); }

    bool valid() const { return event_ != nullptr; }
    void open() { SetEvent(event_); }
    void wait() const { WaitForSingleObject(event_, INFINITE); }

  private:
    HANDLE event_;
};

// Opens a gate when it goes out of scope, so that a test that stops early (a failed assertion)
// does not leave threads waiting forever for a gate the rest of the test would have opened.
// Declare it after the threads, so that it runs before they are joined.
class OpenOnExit {
  public:
    explicit OpenOnExit(Gate& gate) : gate_(gate) {}
    OpenOnExit(const OpenOnExit&) = delete;
    OpenOnExit& operator=(const OpenOnExit&) = delete;
    ~OpenOnExit() { gate_.open(); }

  private:
    Gate& gate_;
};

// Counts down to zero; the main thread waits until every worker has reached a point.
class Latch {
  public:
    explicit Latch(long count)
        : remaining_(count), done_(CreateEventW(nullptr, TRUE, count == 0, nullptr)) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;
    ~Latch() { CloseHandle(done_); }

    void arrive() {
        if (InterlockedDecrement(&remaining_) == 0) {
            SetEvent(done_);
        }
    }
    void wait() const { WaitForSingleObject(done_, INFINITE); }

  private:
    volatile LONG remaining_;
    HANDLE done_;
};

// Win32 threads that each run `body(index)`. join() returns once every thread has ended, which on
// Windows includes the thread-detach notifications of every loaded DLL.
class ThreadGroup {
  public:
    ThreadGroup(int count, std::function<void(int)> body) : body_(std::move(body)) {
        starts_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            starts_.push_back(Start{this, i});
        }
        for (Start& start : starts_) {
            // A small stack: the bodies only make planning calls, and there may be hundreds.
            HANDLE thread = CreateThread(nullptr, 64 * 1024, &ThreadGroup::run, &start,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (thread != nullptr) {
                threads_.push_back(thread);
            }
        }
    }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { join(); }

    // How many of the requested threads are running (or have run).
    std::size_t started() const { return threads_.size(); }

    void join() {
        for (HANDLE thread : threads_) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        threads_.clear();
    }

  private:
    struct Start {
        ThreadGroup* group;
        int index;
    };

    static DWORD WINAPI run(void* argument) {
        const Start* start = static_cast<const Start*>(argument);
        start->group->body_(start->index);
        return 0;
    }

    std::function<void(int)> body_;
    std::vector<Start> starts_;
    std::vector<HANDLE> threads_;
};

// The exported function `name` of a loaded DLL as a pointer of the type of `Function`'s
// declaration, or nullptr when the DLL does not export it.
template <class Function>
Function* export_of(HMODULE module, const char* name) {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Number of allocated blocks of the process heap whose contents begin with `text` and its NUL,
// which is how the library stores a thread's message.
inline std::size_t process_heap_blocks_holding(const char* text) {
    const std::size_t length = std::strlen(text) + 1;
    HANDLE heap = GetProcessHeap();
    std::size_t found = 0;
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 && entry.cbData >= length &&
            std::memcmp(entry.lpData, text, length) == 0) {
            ++found;
        }
    }
    HeapUnlock(heap);
    return found;
}

}  // namespace win32_test
