// The code tracer: follows control flow from the pending BL entries, ends blocks, and records
// jump and call targets and data and I/O addresses.
#pragma once

#include <cstdint>

#include "state/run_state.h"

// True when an instruction may not start at address (header mode only: the tails of the
// vector slots and the cartridge header).
bool isExcludedAddress(const Settings &settings, int32_t address);

// Traces the block of entry firstEntry (input positioned at its start), then every pending
// entry behind it in table order. blUsed and mUsed are the numbers of used entries.
void traceCode(const Settings &settings, InputState &input, DecoderState &decoder,
               AnalysisTables &tables, ConsoleState &console, int firstEntry, int blUsed,
               int mUsed);
