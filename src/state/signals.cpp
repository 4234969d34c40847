#include "state/signals.h"

#include <cerrno>

namespace {

constexpr int SIGNAL_COUNT = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];

void (*volatile activeCleanup)() = nullptr;
struct sigaction earlier[SIGNAL_COUNT];
bool installed[SIGNAL_COUNT] = {};

void onCleanupSignal(int number) {
    const int savedErrno = errno;
    if (void (*cleanup)() = activeCleanup) {
        cleanup();
    }
    // The signal is held back while its handler runs: raised again with the default
    // action, it ends the process as soon as the handler returns.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(number, &plain, nullptr);
    raise(number);
    errno = savedErrno;
}

sigset_t cleanupSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : CLEANUP_SIGNALS) {
        sigaddset(&set, number);
    }
    return set;
}

}  // namespace

void installSignalCleanup(void (*cleanup)()) {
    activeCleanup = cleanup;
    struct sigaction action {};
    action.sa_handler = onCleanupSignal;
    // While one cleanup runs, the other signals wait for it.
    action.sa_mask = cleanupSet();
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (installed[i] || sigaction(CLEANUP_SIGNALS[i], nullptr, &earlier[i]) != 0 ||
            earlier[i].sa_handler == SIG_IGN) {
            continue;
        }
        installed[i] = sigaction(CLEANUP_SIGNALS[i], &action, nullptr) == 0;
    }
}

void removeSignalCleanup() {
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (installed[i]) {
            sigaction(CLEANUP_SIGNALS[i], &earlier[i], nullptr);
            installed[i] = false;
        }
    }
    activeCleanup = nullptr;
}

CleanupSignalsHeld::CleanupSignalsHeld() {
    const sigset_t set = cleanupSet();
    sigprocmask(SIG_BLOCK, &set, &old_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
