// Append operations of the BL table (code blocks and targets) and the M table (referenced
// data and I/O addresses), with their duplicate rules and the one-time table-full messages.
#pragma once

#include <cstdint>

#include "analysis/bl_index.h"
#include "state/run_state.h"

// Appends target as a BL_PENDING entry unless an entry of the used part already has that
// start. used is the number of used entries; returns the new count.
int addPendingTarget(RunState &rs, int32_t target, int used);

// Appends address with kind (M_DATA or M_IO) unless an entry of the same class holds it.
// used is the number of used entries; returns the new count.
int addReferencedAddress(RunState &rs, uint16_t address, uint8_t kind, int used);

// The same append with the duplicate test answered by the pass's start index, which must
// hold every entry below used under its present start; the appended entry is linked.
int addPendingTarget(RunState &rs, BlStartIndex &starts, int32_t target, int used);

// The addresses each class of the used M entries holds, one bit per 16-bit address: the data
// class (M_DATA, M_DATA_CHAINED) and the I/O class (M_IO, M_IO_CHAINED). Built by a pass
// when it starts; kinds do not change while the tracer or the block check runs, and their
// appends set the bit of what they add, so a bit is set exactly when a scan of the used
// part would find the address in that class.
struct MAddressSet {
    uint64_t data[65536 / 64];
    uint64_t io[65536 / 64];
};

void buildAddressSet(MAddressSet &set, const RunState &rs, int used);

// The same append with the duplicate test answered by the pass's address set.
int addReferencedAddress(RunState &rs, MAddressSet &set, uint16_t address, uint8_t kind,
                         int used);
