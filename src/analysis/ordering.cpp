#include "analysis/ordering.h"

void orderTables(RunState &) {}
void orderBlocks(RunState &) {}
void orderAddressData(RunState &) {}
