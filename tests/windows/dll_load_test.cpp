// What loading the DLL costs a Windows host, and what it needs from it. The DLL is loaded at run
// time, as a host loads a plug-in:
// - loading and unloading it, hundreds of times, bare or with planning calls on several threads
//   in between, leaves the process heap and the C run time's heap exactly as they were (the count
//   and the bytes of their live blocks);
// - it takes one TLS index for the messages: with one left it loads and keeps every message, with
//   none left it refuses to load, with a system error the host can report.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <ostream>
#include <vector>

#include "dll_heap_counter.hpp"
#include "loaded_library.hpp"
#include "win32_test_support.hpp"

namespace {

using win32_test::DllHeapCounter;
using win32_test::Library;
using win32_test::ThreadGroup;

// ---------------------------------------------------------------------------------------------
// Heaps

struct HeapCensus {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    bool operator==(const HeapCensus&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HeapCensus& census) {
    return out << census.blocks << " blocks of " << census.bytes << " bytes";
}

// The live blocks of the process heap.
HeapCensus process_heap_census() {
    HeapCensus census;
    HANDLE heap = GetProcessHeap();
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
            ++census.blocks;
            census.bytes += entry.cbData;
        }
    }
    HeapUnlock(heap);
    return census;
}

// The live blocks of the C run time's heap (msvcrt's malloc, which the test program shares with
// anything else in the process that uses the C run time).
HeapCensus crt_heap_census() {
    HeapCensus census;
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) {
            ++census.blocks;
            census.bytes += entry._size;
        }
    }
    return census;
}

struct BothHeaps {
    HeapCensus process;
    HeapCensus crt;
};

BothHeaps both_heaps() {
    return {process_heap_census(), crt_heap_census()};
}

// Loads the DLL, lets `work` use it, unloads it; false if the DLL did not load or `work` failed.
template <class Work>
bool load_use_unload(Work work) {
    Library library;
    if (!library.ready()) {
        return false;
    }
    const bool fine = work(library);
    library.unload();
    return fine;
}

// Planning calls on four threads of their own, each ending with a message it holds, and one on
// the loading thread, whose message goes with the unload.
bool calls_on_several_threads(const Library& library) {
    constexpr int thread_count = 4;
    std::vector<char> behaved(thread_count, 0);
    {
        ThreadGroup threads(thread_count, [&](int index) {
            const bool fine = library.fail_short_path() && library.succeed() &&
                              library.fail_negative_cap() && library.fail_null_waypoints();
            behaved[static_cast<std::size_t>(index)] = fine ? 1 : 0;
        });
        if (threads.started() != static_cast<std::size_t>(thread_count)) {
            return false;
        }
    }
    for (const char fine : behaved) {
        if (fine == 0) {
            return false;
        }
    }
    return library.fail_short_path();
}

struct CycleRun {
    const char* name;
    bool (*work)(const Library&);
};

void PrintTo(const CycleRun& run, std::ostream* out) {
    *out << run.name;
}

class LoadCycles : public testing::TestWithParam<CycleRun> {};

TEST_P(LoadCycles, LeaveTheProcessHeapAndTheCRunTimeHeapAsTheyWere) {
    constexpr int cycles = 300;
    const CycleRun& run = GetParam();
    // The system's loader keeps blocks of its own after the first load of a module (under Wine,
    // two, whatever the DLL does), and the first walk of the C run time's heap leaves one of the
    // run time's on the process heap; the cycles after those must add nothing.
    ASSERT_TRUE(load_use_unload(run.work));
    (void)both_heaps();
    const BothHeaps before = both_heaps();
    const long library_blocks_before = DllHeapCounter::live_blocks();
    int failed_cycles = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        failed_cycles += load_use_unload(run.work) ? 0 : 1;
    }
    const BothHeaps after = both_heaps();
    EXPECT_EQ(failed_cycles, 0);
    EXPECT_EQ(after.process, before.process) << "process heap after " << cycles << " cycles";
    EXPECT_EQ(after.crt, before.crt) << "C run-time heap after " << cycles << " cycles";
    EXPECT_EQ(DllHeapCounter::live_blocks(), library_blocks_before);
    EXPECT_EQ(DllHeapCounter::foreign_heap_calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LoadCycles,
    testing::Values(CycleRun{"Bare", [](const Library&) { return true; }},
                    CycleRun{"CallsOnSeveralThreads", calls_on_several_threads}),
    [](const testing::TestParamInfo<CycleRun>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// TLS indexes

// Every TLS index the process has left, held until the hoard goes.
class TlsIndexHoard {
  public:
    TlsIndexHoard() {
        for (DWORD index = TlsAlloc(); index != TLS_OUT_OF_INDEXES; index = TlsAlloc()) {
            indexes_.push_back(index);
        }
    }
    TlsIndexHoard(const TlsIndexHoard&) = delete;
    TlsIndexHoard& operator=(const TlsIndexHoard&) = delete;
    ~TlsIndexHoard() {
        for (const DWORD index : indexes_) {
            TlsFree(index);
        }
    }

    std::size_t size() const { return indexes_.size(); }
    void give_back_one() {
        TlsFree(indexes_.back());
        indexes_.pop_back();
    }

  private:
    std::vector<DWORD> indexes_;
};

TEST(TlsIndexes, WithNoneLeftTheDllRefusesToLoad) {
    TlsIndexHoard hoard;
    ASSERT_GT(hoard.size(), 0u);
    {
        const Library refused;
        EXPECT_FALSE(refused.ready());
        EXPECT_EQ(refused.load_error(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    }
    EXPECT_EQ(GetModuleHandleW(L"veltrane_native_planning.dll"), nullptr);

    // The index was all it lacked.
    hoard.give_back_one();
    const Library loaded;
    EXPECT_TRUE(loaded.ready());
    EXPECT_TRUE(loaded.ready() && loaded.fail_short_path());
}

TEST(TlsIndexes, WithOneLeftTheDllTakesItAndKeepsEveryMessage) {
    TlsIndexHoard hoard;
    ASSERT_GT(hoard.size(), 0u);
    hoard.give_back_one();
    {
        Library library;
        ASSERT_TRUE(library.ready()) << "LoadLibrary failed with error " << library.load_error();
        const DWORD extra = TlsAlloc();
        EXPECT_EQ(extra, TLS_OUT_OF_INDEXES) << "the DLL left the last index to the host";
        if (extra != TLS_OUT_OF_INDEXES) {
            TlsFree(extra);
        }
        EXPECT_TRUE(calls_on_several_threads(library));
        EXPECT_TRUE(library.fail_null_waypoints());
        EXPECT_TRUE(library.succeed());
        library.unload();
    }
    // The unload gave the index back.
    const DWORD returned = TlsAlloc();
    EXPECT_NE(returned, TLS_OUT_OF_INDEXES);
    if (returned != TLS_OUT_OF_INDEXES) {
        TlsFree(returned);
    }
}

}  // namespace
