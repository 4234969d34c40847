// The console routines as first written, kept only for the tests: consolePrintf through
// vfprintf, on the run's console stream.
#pragma once

#include "state/run_state.h"

void referenceConsoleText(ConsoleState &console, const char *text);
void referenceConsoleLine(ConsoleState &console, const char *text);
void referenceConsolePrintf(ConsoleState &console, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
