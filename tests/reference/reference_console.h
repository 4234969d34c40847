// The console routines as first written, kept only for the tests: consolePrintf through
// vfprintf, on the run's console stream.
#pragma once

#include "state/run_state.h"

void referenceConsoleText(RunState &rs, const char *text);
void referenceConsoleLine(RunState &rs, const char *text);
void referenceConsolePrintf(RunState &rs, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
