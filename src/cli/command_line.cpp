#include "cli/command_line.h"

int32_t parseHexOption(RunState &, const char *) { return 0; }
int runRomsieve(RunState &, int, const char *const *) { return 0; }
