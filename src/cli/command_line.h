// The program's entry: command line, file names, address checks, banner, passes, closing.
#pragma once

#include <cstdint>

#include "state/run_state.h"

// Value of the hexadecimal digits from the argument's third character on (at most five).
int32_t parseHexOption(RunState &rs, const char *argument);

// One whole run for the given arguments (argv[0] is the program name). Returns the exit
// status for the process.
int runRomsieve(RunState &rs, int argc, const char *const *argv);
