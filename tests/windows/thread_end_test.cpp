// A thread's last message lives on the process heap until the thread's next call or its end. A
// host that runs planning calls on short-lived threads (a thread pool that grows and shrinks, a
// request per thread) must not see the heap grow by one message per thread. The DLL is loaded at
// run time, so that its heap imports can be counted and so that loading and unloading it are
// part of what is tested.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "dll_heap_counter.hpp"
#include "veltrane_native_planning.h"
#include "win32_test_support.hpp"

namespace {

using win32_test::DllHeapCounter;
using win32_test::Gate;
using win32_test::Latch;
using win32_test::OpenOnExit;
using win32_test::process_heap_blocks_holding;
using win32_test::ThreadGroup;

constexpr char short_path_message[] = "waypoint_count 必须至少为 4，dof 必须大于零";
constexpr char null_waypoints_message[] = "waypoints 输入指针不能为空";
constexpr char negative_cap_message[] = "max_iterations 不能为负数";

class Library {
  public:
    Library() : module_(LoadLibraryW(L"veltrane_native_planning.dll")) {
        if (module_ == nullptr) {
            return;
        }
        plan_ = win32_test::export_of<decltype(veltrane_icsp_plan)>(module_, "veltrane_icsp_plan");
        free_ = win32_test::export_of<decltype(veltrane_icsp_result_free)>(
            module_, "veltrane_icsp_result_free");
        message_ = win32_test::export_of<decltype(veltrane_last_error_message)>(
            module_, "veltrane_last_error_message");
        counted_ = DllHeapCounter::install(module_) > 0;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() { unload(); }

    bool ready() const {
        return module_ != nullptr && plan_ != nullptr && free_ != nullptr && message_ != nullptr &&
               counted_;
    }

    void unload() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
            module_ = nullptr;
        }
    }

    // The kinds of call a thread makes below; each returns whether the call behaved as expected
    // (status and the message the thread then reads).
    bool fail_short_path() const { return fail_with(3, 1, 50, short_path_message, true); }
    bool fail_null_waypoints() const { return fail_with(4, 1, 50, null_waypoints_message, false); }
    bool fail_negative_cap() const { return fail_with(4, 1, -1, negative_cap_message, true); }
    bool succeed() const {
        const double waypoints[] = {0.0, 1.0, 3.0, 4.0};
        const double limit[] = {1.0};
        const IcspOptions options{1e-3, 50, 0, 0.0};
        IcspResult* result = nullptr;
        const int32_t status = plan_(waypoints, 4, 1, limit, limit, limit, &options, &result);
        const bool fine = status == 0 && result != nullptr && message_()[0] == '\0';
        free_(result);
        return fine;
    }

  private:
    bool fail_with(int32_t waypoint_count, int32_t dof, int32_t max_iterations,
                   const char* expected, bool with_waypoints) const {
        const double waypoints[] = {0.0, 1.0, 3.0, 4.0};
        const double limit[] = {1.0};
        const IcspOptions options{1e-3, max_iterations, 0, 0.0};
        IcspResult* result = nullptr;
        const int32_t status = plan_(with_waypoints ? waypoints : nullptr, waypoint_count, dof,
                                     limit, limit, limit, &options, &result);
        return status == 1 && result == nullptr && std::strcmp(message_(), expected) == 0;
    }

    HMODULE module_;
    decltype(&veltrane_icsp_plan) plan_ = nullptr;
    decltype(&veltrane_icsp_result_free) free_ = nullptr;
    decltype(&veltrane_last_error_message) message_ = nullptr;
    bool counted_ = false;
};

using Call = bool (Library::*)() const;

struct ThreadRun {
    const char* name;
    std::vector<Call> calls;
    const char* message;        // the text the threads' failing calls store
    long blocks_while_running;  // library blocks each thread holds once its calls are done
};

void PrintTo(const ThreadRun& run, std::ostream* out) {
    *out << run.name;
}

class EndedThreads : public testing::TestWithParam<ThreadRun> {};

// Every thread makes its calls and then waits, so that all of them hold their messages at once;
// the heap is looked at then and again after every thread has ended.
TEST_P(EndedThreads, LeaveNoBlockOfTheLibraryOnTheProcessHeap) {
    const ThreadRun& run = GetParam();
    constexpr int thread_count = 200;
    const long baseline = DllHeapCounter::live_blocks();
    const std::size_t holding_before = process_heap_blocks_holding(run.message);
    Library library;
    ASSERT_TRUE(library.ready());

    std::vector<char> behaved(thread_count, 0);
    Latch calls_done(thread_count);
    Gate finish;
    ASSERT_TRUE(finish.valid());
    ThreadGroup threads(thread_count, [&](int index) {
        bool all_fine = true;
        for (const Call call : run.calls) {
            all_fine = (library.*call)() && all_fine;
        }
        behaved[static_cast<std::size_t>(index)] = all_fine ? 1 : 0;
        calls_done.arrive();
        finish.wait();
    });
    OpenOnExit release_threads(finish);
    ASSERT_EQ(threads.started(), static_cast<std::size_t>(thread_count));
    calls_done.wait();
    const long held = DllHeapCounter::live_blocks() - baseline;
    const std::size_t holding = process_heap_blocks_holding(run.message) - holding_before;
    finish.open();
    threads.join();

    EXPECT_EQ(std::count(behaved.begin(), behaved.end(), 1), thread_count);
    EXPECT_EQ(held, run.blocks_while_running * thread_count);
    EXPECT_EQ(holding, static_cast<std::size_t>(run.blocks_while_running * thread_count));
    EXPECT_EQ(DllHeapCounter::live_blocks() - baseline, 0);
    EXPECT_EQ(process_heap_blocks_holding(run.message), holding_before);
    EXPECT_EQ(DllHeapCounter::foreign_heap_calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EndedThreads,
    testing::Values(ThreadRun{"OneFailingCall", {&Library::fail_short_path}, short_path_message, 1},
                    ThreadRun{"ThreeFailingCalls",
                              {&Library::fail_null_waypoints, &Library::fail_negative_cap,
                               &Library::fail_short_path},
                              short_path_message,
                              1},
                    ThreadRun{"FailureThenSuccess",
                              {&Library::fail_short_path, &Library::succeed},
                              short_path_message,
                              0}),
    [](const testing::TestParamInfo<ThreadRun>& info) { return std::string(info.param.name); });

// Threads that already ran when the DLL was loaded never had it attached, yet they are detached
// from it when they end, like any other.
TEST(ThreadEndRelease, CoversThreadsStartedBeforeTheLoad) {
    constexpr int thread_count = 16;
    const long baseline = DllHeapCounter::live_blocks();
    const std::size_t holding_before = process_heap_blocks_holding(short_path_message);
    const Library* library = nullptr;
    std::vector<char> behaved(thread_count, 0);
    Gate loaded;
    Latch calls_done(thread_count);
    Gate finish;
    ThreadGroup threads(thread_count, [&](int index) {
        loaded.wait();
        behaved[static_cast<std::size_t>(index)] =
            library != nullptr && library->fail_short_path() ? 1 : 0;
        calls_done.arrive();
        finish.wait();
    });
    OpenOnExit release_threads(finish);
    OpenOnExit start_threads(loaded);
    ASSERT_EQ(threads.started(), static_cast<std::size_t>(thread_count));
    Library late;
    if (late.ready()) {
        library = &late;
    }
    loaded.open();
    calls_done.wait();
    const long held = DllHeapCounter::live_blocks() - baseline;
    finish.open();
    threads.join();

    ASSERT_TRUE(late.ready());
    EXPECT_EQ(std::count(behaved.begin(), behaved.end(), 1), thread_count);
    EXPECT_EQ(held, thread_count);
    EXPECT_EQ(DllHeapCounter::live_blocks() - baseline, 0);
    EXPECT_EQ(process_heap_blocks_holding(short_path_message), holding_before);
}

// Unloading the DLL is the unloading thread's detach: its own message goes with the DLL.
TEST(ThreadEndRelease, UnloadReleasesTheUnloadingThreadsMessage) {
    const long baseline = DllHeapCounter::live_blocks();
    const std::size_t holding_before = process_heap_blocks_holding(negative_cap_message);
    Library library;
    ASSERT_TRUE(library.ready());
    ASSERT_TRUE(library.fail_negative_cap());
    EXPECT_EQ(DllHeapCounter::live_blocks() - baseline, 1);
    EXPECT_EQ(process_heap_blocks_holding(negative_cap_message), holding_before + 1);

    library.unload();
    EXPECT_EQ(DllHeapCounter::live_blocks() - baseline, 0);
    EXPECT_EQ(process_heap_blocks_holding(negative_cap_message), holding_before);
}

// A message stays the thread's until its next call: a successful call leaves the empty text and
// gives the previous block back at once, long before the thread ends.
TEST(ThreadEndRelease, SuccessReleasesTheThreadsPreviousMessageAtOnce) {
    const long baseline = DllHeapCounter::live_blocks();
    const std::size_t holding_before = process_heap_blocks_holding(short_path_message);
    Library library;
    ASSERT_TRUE(library.ready());
    ASSERT_TRUE(library.fail_short_path());
    EXPECT_EQ(DllHeapCounter::live_blocks() - baseline, 1);
    EXPECT_EQ(process_heap_blocks_holding(short_path_message), holding_before + 1);
    ASSERT_TRUE(library.succeed());
    EXPECT_EQ(DllHeapCounter::live_blocks() - baseline, 0);
    EXPECT_EQ(process_heap_blocks_holding(short_path_message), holding_before);
}

}  // namespace
