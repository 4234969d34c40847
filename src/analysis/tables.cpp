#include "analysis/tables.h"

int addPendingTarget(RunState &, int32_t, int used) { return used; }
int addReferencedAddress(RunState &, uint16_t, uint8_t, int used) { return used; }
int countUsedBlEntries(const RunState &) { return 0; }
int countUsedMEntries(const RunState &) { return 0; }
