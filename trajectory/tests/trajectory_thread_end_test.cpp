// The trajectory DLL keeps each thread's message in its own TLS slot on the process heap, apart
// from the planning DLL's: a thread's message goes when the thread ends or when the DLL is
// unloaded, and short-lived threads leave nothing behind. The DLL is loaded at run time so that
// its heap imports can be counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dll_heap_counter.hpp"
#include "veltrane_trajectory.h"
#include "win32_test_support.hpp"

namespace {

using win32_test::DllHeapCounter;
using win32_test::Gate;
using win32_test::Latch;
using win32_test::OpenOnExit;
using win32_test::process_heap_blocks_holding;
using win32_test::ThreadGroup;

constexpr char rejected_factor[] = "输入非法：factor 必须为有限正数";

class TrajectoryLibrary {
  public:
    TrajectoryLibrary() : module_(LoadLibraryW(L"veltrane_trajectory.dll")) {
        if (module_ == nullptr) {
            return;
        }
        create_ = win32_test::export_of<decltype(veltrane_trajectory_create)>(
            module_, "veltrane_trajectory_create");
        stretch_ = win32_test::export_of<decltype(veltrane_trajectory_stretch)>(
            module_, "veltrane_trajectory_stretch");
        free_ = win32_test::export_of<decltype(veltrane_trajectory_free)>(
            module_, "veltrane_trajectory_free");
        message_ = win32_test::export_of<decltype(veltrane_trajectory_last_error_message)>(
            module_, "veltrane_trajectory_last_error_message");
        counted_ = DllHeapCounter::install(module_) > 0;
    }
    TrajectoryLibrary(const TrajectoryLibrary&) = delete;
    TrajectoryLibrary& operator=(const TrajectoryLibrary&) = delete;
    ~TrajectoryLibrary() { unload(); }

    bool ready() const {
        return module_ != nullptr && create_ != nullptr && stretch_ != nullptr &&
               free_ != nullptr && message_ != nullptr && counted_;
    }

    void unload() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
            module_ = nullptr;
        }
    }

    // Fits a small trajectory, stretches it by a rejected factor (which stores a message) and,
    // with `then_succeed`, by an accepted one (which gives the message back).
    bool fail_then(bool then_succeed) const {
        const double waypoints[] = {0.0, 1.0, 3.0, 4.0};
        const double knots[] = {0.0, 1.0, 2.0, 3.0};
        VeltraneTrajectory* trajectory = nullptr;
        if (create_(waypoints, 4, 1, knots, 4, &trajectory) != 0) {
            return false;
        }
        VeltraneTrajectory* stretched = nullptr;
        bool fine = stretch_(trajectory, -2.0, &stretched) == 1 && stretched == nullptr &&
                    std::strcmp(message_(), rejected_factor) == 0;
        if (then_succeed) {
            fine = fine && stretch_(trajectory, 2.0, &stretched) == 0 && message_()[0] == '\0';
            free_(stretched);
        }
        free_(trajectory);
        return fine;
    }

  private:
    HMODULE module_;
    decltype(&veltrane_trajectory_create) create_ = nullptr;
    decltype(&veltrane_trajectory_stretch) stretch_ = nullptr;
    decltype(&veltrane_trajectory_free) free_ = nullptr;
    decltype(&veltrane_trajectory_last_error_message) message_ = nullptr;
    bool counted_ = false;
};

// Every thread fails once (and, in the second round, then succeeds) and waits, so that all of
// them hold their messages at once; the heap is looked at then and after every thread has ended.
TEST(TrajectoryThreadEnd, EndedThreadsLeaveNoBlockOnTheProcessHeap) {
    for (const bool then_succeed : {false, true}) {
        SCOPED_TRACE(then_succeed ? "failure then success" : "failure");
        constexpr int thread_count = 100;
        const long baseline = DllHeapCounter::live_blocks();
        const std::size_t holding_before = process_heap_blocks_holding(rejected_factor);
        TrajectoryLibrary library;
        ASSERT_TRUE(library.ready());
        std::vector<char> behaved(thread_count, 0);
        Latch calls_done(thread_count);
        Gate finish;
        ASSERT_TRUE(finish.valid());
        ThreadGroup threads(thread_count, [&](int index) {
            behaved[static_cast<std::size_t>(index)] = library.fail_then(then_succeed) ? 1 : 0;
            calls_done.arrive();
            finish.wait();
        });
        OpenOnExit release_threads(finish);
        ASSERT_EQ(threads.started(), static_cast<std::size_t>(thread_count));
        calls_done.wait();
        const long held = DllHeapCounter::live_blocks() - baseline;
        const std::size_t holding = process_heap_blocks_holding(rejected_factor) - holding_before;
        finish.open();
        threads.join();

        const long per_thread = then_succeed ? 0 : 1;
        EXPECT_EQ(std::count(behaved.begin(), behaved.end(), 1), thread_count);
        EXPECT_EQ(held, per_thread * thread_count);
        EXPECT_EQ(holding, static_cast<std::size_t>(per_thread * thread_count));
        EXPECT_EQ(DllHeapCounter::live_blocks() - baseline, 0);
        EXPECT_EQ(process_heap_blocks_holding(rejected_factor), holding_before);
        EXPECT_EQ(DllHeapCounter::foreign_heap_calls(), 0);
    }
}

// Unloading the DLL is the unloading thread's detach: its own message goes with the DLL.
TEST(TrajectoryThreadEnd, UnloadReleasesTheUnloadingThreadsMessage) {
    const long baseline = DllHeapCounter::live_blocks();
    const std::size_t holding_before = process_heap_blocks_holding(rejected_factor);
    TrajectoryLibrary library;
    ASSERT_TRUE(library.ready());
    ASSERT_TRUE(library.fail_then(false));
    EXPECT_EQ(DllHeapCounter::live_blocks() - baseline, 1);
    EXPECT_EQ(process_heap_blocks_holding(rejected_factor), holding_before + 1);
    library.unload();
    EXPECT_EQ(DllHeapCounter::live_blocks() - baseline, 0);
    EXPECT_EQ(process_heap_blocks_holding(rejected_factor), holding_before);
}

}  // namespace
