/*
 * Draws the progress line from a background thread, which reads the step's name and total under a
 * mutex and the done count from an atomic. Between redraws the thread sleeps on a condition
 * variable, so stop() ends it at once instead of waiting out the interval. The thread wipes its
 * own line before it ends, and stop() joins it, so the wipe is over when stop() returns.
 */
#include "progress.hpp"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace veltrane::cli {

bool Progress::standard_error_is_terminal() {
#if defined(_WIN32)
    return _isatty(2) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

std::string Progress::line(const std::string& phase, double seconds, std::uint64_t done,
                           std::uint64_t total) {
    std::string text = "veltrane-plan: " + phase + ", " +
                       std::to_string(static_cast<std::uint64_t>(seconds)) + " s";
    if (total != 0) {
        // Truncated, not rounded: 2 of 3 gives 66. A done count past the total is capped at 100
        // below.
        const auto percent =
            static_cast<unsigned>(100.0 * static_cast<double>(done) / static_cast<double>(total));
        text += ", " + std::to_string(done) + "/" + std::to_string(total) + " (" +
                std::to_string(percent > 100 ? 100 : percent) + " %)";
    }
    return text;
}

Progress::Progress(bool enabled) {
    if (enabled) {
        thread_ = std::thread([this] { show(); });
    }
}

Progress::~Progress() {
    stop();
}

void Progress::phase(const std::string& name, std::uint64_t total) {
    const std::lock_guard<std::mutex> lock(mutex_);
    phase_ = name;
    total_ = total;
    done_.store(0, std::memory_order_relaxed);
}

void Progress::report(const std::string& name, std::uint64_t done, std::uint64_t total) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != name) {
        phase_ = name;
    }
    total_ = total;
    done_.store(done, std::memory_order_relaxed);
}

void Progress::stop() {
    {
        // Set under the mutex, or show() could miss the wake-up between testing the flag and going
        // to sleep.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Not joinable when disabled or already stopped, so the destructor may follow an explicit
    // stop().
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Progress::show() {
    using namespace std::chrono_literals;
    std::unique_lock<std::mutex> lock(mutex_);
    // Quiet for the first second: most runs end before anything is shown.
    wake_.wait_until(lock, start_ + 1s, [this] { return stopping_; });
    while (!stopping_) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        std::string text =
            line(phase_, elapsed.count(), done_.load(std::memory_order_relaxed), total_);
        // Taken before the padding: after a 40-character line, one of 37 gets 3 spaces to cover
        // the old tail, and 37 is remembered.
        const std::size_t width = text.size();
        if (width < shown_width_) {
            text.append(shown_width_ - width, ' ');
        }
        std::fprintf(stderr, "\r%s", text.c_str());
        std::fflush(stderr);
        shown_ = true;
        shown_width_ = width;
        wake_.wait_for(lock, 500ms, [this] { return stopping_; });
    }
    if (shown_) {
        std::fprintf(stderr, "\r%s\r", std::string(shown_width_, ' ').c_str());
        std::fflush(stderr);
    }
}

}  // namespace veltrane::cli
