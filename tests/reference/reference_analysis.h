// The analysis passes as they were first written: straightforward scans of the tables, kept
// only for the tests. The program's own passes use indexes and sorted arrays; the tests run
// both on the same inputs and compare every table entry, the chain heads, the console bytes
// and the listing.
#pragma once

#include <cstdint>

#include "state/run_state.h"

int referenceAddPendingTarget(AnalysisTables &tables, ConsoleState &console, int32_t target,
                              int used);
int referenceAddReferencedAddress(AnalysisTables &tables, ConsoleState &console, uint16_t address,
                                  uint8_t kind, int used);

bool referenceIsExcludedAddress(const Settings &settings, int32_t address);
void referenceTraceCode(const Settings &settings, InputState &input, DecoderState &decoder,
                        AnalysisTables &tables, ConsoleState &console, int firstEntry, int blUsed,
                        int mUsed);
int referenceSelectNextPending(const Settings &settings, InputState &input, DecoderState &decoder,
                               AnalysisTables &tables, ConsoleState &console, int b, int blUsed);

void referenceOrderTables(const Settings &settings, AnalysisTables &tables, ConsoleState &console);
void referenceOrderBlocks(const Settings &settings, AnalysisTables &tables, ConsoleState &console);
void referenceOrderAddressData(AnalysisTables &tables, ConsoleState &console);

void referenceCheckBlocks(const Settings &settings, InputState &input, DecoderState &decoder,
                          AnalysisTables &tables, ConsoleState &console);

// The pass driver's sequence with the reference passes above and the program's own listing
// pass: seeding, trace, order, in detailed mode block check, trace, reset, order; listing.
void referenceRunPasses(RunState &rs);
