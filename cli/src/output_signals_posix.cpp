/*
 * Deletes a run's leftover staging files when a signal ends it. The handler walks the shared slot
 * table, unlinks live names that still match their recorded file, then lets the signal end the
 * process. SignalsHeld blocks the same signals for its lifetime.
 */
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "output_signals_posix.hpp"

namespace veltrane::cli::output_detail {
namespace {

constexpr std::array<int, 4> cleanup_signals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void remove_ours_and_stop(int signal_number) {
    for (auto& slot : cleanup) {
        if (slot.live != 0) {
            remove_if_ours(slot);
            slot.live = 0;
        }
    }
    std::signal(signal_number, SIG_DFL);
    // This signal is blocked while its handler runs, so the raise stays pending and ends the
    // process, by the default action, once the handler returns.
    std::raise(signal_number);
}

}  // namespace

void remove_if_ours(CleanupSlot& slot) {
    struct stat status {};
    // A symbolic link is examined itself, so one pointing at our file doesn't match.
    if (::fstatat(slot.folder, slot.name.data(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_dev == slot.device && status.st_ino == slot.inode) {
        ::unlinkat(slot.folder, slot.name.data(), 0);
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : cleanup_signals) {
        sigaddset(&held, signal_number);
    }
    // The old mask is kept for the destructor, so a nested hold doesn't unblock early.
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

void install_cleanup() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (const int signal_number : cleanup_signals) {
        struct sigaction action {};
        action.sa_handler = remove_ours_and_stop;
        sigemptyset(&action.sa_mask);
        for (const int blocked : cleanup_signals) {
            // With all four masked, a second one can't interrupt the walk over the slots.
            sigaddset(&action.sa_mask, blocked);
        }
        struct sigaction previous {};
        // A signal ignored when the program started stays ignored (nohup).
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace veltrane::cli::output_detail
