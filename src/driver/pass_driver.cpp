#include "driver/pass_driver.h"

void seedHeaderEntries(RunState &) {}
void runPasses(RunState &) {}
