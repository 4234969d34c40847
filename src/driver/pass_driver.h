// Runs the passes in order over the open input image.
#pragma once

#include <cstdint>

#include "state/run_state.h"

// Entry points seeded in header mode: the restart and interrupt vectors and 0100H.
inline constexpr uint16_t VECTOR_ENTRY_POINTS[14] = {
    0x0000, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0030,
    0x0038, 0x0040, 0x0048, 0x0050, 0x0058, 0x0060, 0x0100,
};

// Data addresses of the cartridge header seeded in header mode.
inline constexpr uint16_t HEADER_DATA_ADDRESSES[10] = {
    0x0104, 0x0134, 0x0144, 0x0147, 0x0148, 0x0149, 0x014A, 0x014B, 0x014C, 0x014E,
};

// Header mode: the 14 entry points become pending BL entries 0 to 13, the 10 header data
// addresses M_DATA entries 0 to 9.
void seedHeaderEntries(RunState &rs);

// Before the second ordering: every chained block of the used part is a plain block again
// and every used entry's next is 0; chained M kinds are lowered by 2 (data 3 to 1, I/O 4
// to 2), so that both chains are built afresh over the grown tables.
void resetChainCodes(RunState &rs);

// Seeds the tables and runs the passes in order: trace, order, and in detailed mode block
// check, trace, order; then the listing. Stops after a failed seek, a read error or an
// empty image.
void runPasses(RunState &rs);
