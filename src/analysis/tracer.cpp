#include "analysis/tracer.h"

bool isExcludedAddress(const RunState &, int32_t) { return false; }
void traceCode(RunState &, int, int, int) {}
