// A line on standard error that shows a long run at work: the step, the time since the run began
// and, where the amount of work is known, how much of it is done (done/total and the percent),
// redrawn twice a second. Shown only when standard error
// is a terminal and only once the run has taken a second; the line is cleared when it ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace veltrane::cli {

class Progress {
  public:
    // Shows nothing unless `enabled` (by default: standard error is a terminal).
    explicit Progress(bool enabled = standard_error_is_terminal());
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    // Starts a step; `total` units of work, or 0 when unknown.
    void phase(const std::string& name, std::uint64_t total = 0);
    // Units of the current step done so far.
    void advance(std::uint64_t done) { done_.store(done, std::memory_order_relaxed); }
    // A step as its own work reports it: its name, done of total (the line shows the latest).
    void report(const std::string& name, std::uint64_t done, std::uint64_t total);
    // Clears the line, so that the next message starts on a clean one.
    void stop();

    static bool standard_error_is_terminal();

    // The line shown for a step after `seconds`, with `done` of `total` units (total 0: unknown).
    static std::string line(const std::string& phase, double seconds, std::uint64_t done,
                            std::uint64_t total);

  private:
    void show();

    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string phase_;
    std::atomic<std::uint64_t> done_{0};
    std::uint64_t total_ = 0;
    bool stopping_ = false;
    bool shown_ = false;
    std::size_t shown_width_ = 0;
    std::thread thread_;
};

}  // namespace veltrane::cli
