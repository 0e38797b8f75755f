#include "interrupt.hpp"

#include <csignal>
#include <cstdlib>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace veltrane::cli {
namespace {

volatile std::sig_atomic_t interrupt_seen =
    0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

#if defined(_WIN32)
using Handler = void (*)(int);
Handler previous_handler = SIG_DFL;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void note_interrupt(int signal_number) {
    interrupt_seen = 1;
    // The next one is handled as before.
    std::signal(signal_number, previous_handler);
}

bool install() {
    previous_handler = std::signal(SIGINT, note_interrupt);
    if (previous_handler == SIG_IGN) {
        std::signal(SIGINT, SIG_IGN);
        return false;
    }
    return previous_handler != SIG_ERR;
}

void put_back() {
    std::signal(SIGINT, previous_handler);
}
#else
struct sigaction previous_action {};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void note_interrupt(int /*signal_number*/) {
    interrupt_seen = 1;
    // The next one is handled as before (sigaction is async-signal-safe).
    sigaction(SIGINT, &previous_action, nullptr);
}

bool install() {
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGINT, nullptr, &previous_action) != 0 ||
        previous_action.sa_handler == SIG_IGN) {
        return false;
    }
    return sigaction(SIGINT, &action, nullptr) == 0;
}

void put_back() {
    sigaction(SIGINT, &previous_action, nullptr);
}
#endif

}  // namespace

InterruptWatch::InterruptWatch() : installed_(install()) {}

InterruptWatch::~InterruptWatch() {
    restore();
}

bool InterruptWatch::interrupted() {
    return interrupt_seen != 0;
}

void InterruptWatch::restore() {
    if (installed_) {
        put_back();
        installed_ = false;
    }
}

void InterruptWatch::act_as_interrupted() {
    restore();
    std::raise(SIGINT);
    // A handler that returns (none of this program's does) still ends the run as interrupted.
    std::_Exit(130);
}

}  // namespace veltrane::cli
