// The code tracer: follows control flow from the pending BL entries, ends blocks, and records
// jump and call targets and data and I/O addresses.
#pragma once

#include <cstdint>

#include "state/cartridge.h"
#include "state/run_state.h"

static_assert(EXCLUDED_RANGES[0].from == 0x0003 && EXCLUDED_RANGES[13].to == HEADER_LAST_ADDRESS,
              "isExcludedAddress tests 0003H to the header's end first");

// True when an instruction may not start at address (header mode only: the tails of the
// vector slots and the cartridge header). Inline: the trace and the block check ask it for
// every instruction, and most start outside 0003H to 014FH, where every range lies.
inline bool isExcludedAddress(const Settings &settings, int32_t address) {
    if (!settings.headerMode || address < EXCLUDED_RANGES[0].from ||
        address > HEADER_LAST_ADDRESS) {
        return false;
    }
    for (const AddressRange &range : EXCLUDED_RANGES) {
        if (range.from <= address && address <= range.to) {
            return true;
        }
    }
    return false;
}

// Traces the block of entry firstEntry (input positioned at its start), then every pending
// entry behind it in table order. blUsed and mUsed are the numbers of used entries.
void traceCode(const Settings &settings, InputState &input, DecoderState &decoder,
               AnalysisTables &tables, ConsoleState &console, int firstEntry, int blUsed,
               int mUsed);
