// Append operations of the BL table (code blocks and targets) and the M table (referenced
// data and I/O addresses), with their duplicate rules and the one-time table-full messages.
#pragma once

#include <cstdint>

#include "state/run_state.h"

// Appends target as a BL_PENDING entry unless an entry of the used part already has that
// start. used is the number of used entries; returns the new count.
int addPendingTarget(RunState &rs, int32_t target, int used);

// Appends address with kind (M_DATA or M_IO) unless an entry of the same class holds it.
// used is the number of used entries; returns the new count.
int addReferencedAddress(RunState &rs, uint16_t address, uint8_t kind, int used);
