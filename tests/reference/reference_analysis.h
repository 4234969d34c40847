// The analysis passes as they were first written: straightforward scans of the tables, kept
// only for the tests. The program's own passes use indexes and sorted arrays; the tests run
// both on the same inputs and compare every table entry, the chain heads, the console bytes
// and the listing.
#pragma once

#include <cstdint>

#include "state/run_state.h"

int referenceAddPendingTarget(RunState &rs, int32_t target, int used);
int referenceAddReferencedAddress(RunState &rs, uint16_t address, uint8_t kind, int used);

bool referenceIsExcludedAddress(const RunState &rs, int32_t address);
void referenceTraceCode(RunState &rs, int firstEntry, int blUsed, int mUsed);
int referenceSelectNextPending(RunState &rs, int b, int blUsed);

void referenceOrderTables(RunState &rs);
void referenceOrderBlocks(RunState &rs);
void referenceOrderAddressData(RunState &rs);

void referenceCheckBlocks(RunState &rs);

// The pass driver's sequence with the reference passes above and the program's own listing
// pass: seeding, trace, order, in detailed mode block check, trace, reset, order; listing.
void referenceRunPasses(RunState &rs);
