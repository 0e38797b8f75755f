/*
 * On Ctrl+C, Ctrl+Break or termination, deletes the file at each live slot's path, then raises the
 * signal again with its default action.
 */
#include <io.h>

#include <cstdio>

#include "output_signals_windows.hpp"

namespace veltrane::cli::output_detail {
namespace {

extern "C" void remove_ours_and_stop(int signal_number) {
    for (auto& slot : cleanup) {
        if (slot.live != 0) {
            // The path sits in the slot's fixed array, so no string is built here.
            _wremove(slot.path.data());
            slot.live = 0;
        }
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void install_cleanup() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        for (const int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
            std::signal(signal_number, remove_ours_and_stop);
        }
    }
}

}  // namespace veltrane::cli::output_detail
