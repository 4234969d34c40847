// What a program leaves behind when SIGINT, SIGTERM or SIGHUP ends it: a cleanup that runs
// inside the signal handler (so it may use only async-signal-safe calls: unlink, rmdir and
// the like on paths prepared beforehand), after which the signal ends the process by its
// default action, as if no handler had been there (the shell sees 128 + the signal).
#pragma once

#include <signal.h>

// The signals whose arrival runs the cleanup.
inline constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Runs cleanup on each of CLEANUP_SIGNALS from now on. A signal that is ignored when this is
// called (nohup, a background job) stays ignored. One cleanup at a time.
void installSignalCleanup(void (*cleanup)());

// Puts back the actions that were there before installSignalCleanup.
void removeSignalCleanup();

// Holds CLEANUP_SIGNALS back while it lives, so that a handler never sees a change half
// made (a path written but not yet marked valid, a lock half given up); a signal that
// arrives meanwhile is delivered when it ends.
class CleanupSignalsHeld {
  public:
    CleanupSignalsHeld();
    ~CleanupSignalsHeld();
    CleanupSignalsHeld(const CleanupSignalsHeld &) = delete;
    CleanupSignalsHeld &operator=(const CleanupSignalsHeld &) = delete;

  private:
    sigset_t old_;
};
