// The addresses each class of the used M entries holds, one bit per 16-bit address, for the
// duplicate test of the M appends, which a plain scan of the used part would make quadratic
// in the table. The data class is M_DATA and M_DATA_CHAINED, the I/O class M_IO and
// M_IO_CHAINED; one address may stand once in each. Built by a pass when it starts; kinds
// do not change while the tracer or the block check runs, and their appends add what they
// append, so a bit is set exactly when the used part holds the address in that class.
#pragma once

#include <cstdint>

#include "state/run_state.h"

struct MAddressSet {
    uint64_t data[65536 / 64];
    uint64_t io[65536 / 64];
};

void buildAddressSet(MAddressSet &set, const AnalysisTables &tables, int used);

// True when the class of kind (M_DATA or M_IO) holds address. Inline: asked for every
// operand that names an address.
inline bool holdsAddress(const MAddressSet &set, uint16_t address, uint8_t kind) {
    const uint64_t *bits = kind == M_DATA ? set.data : set.io;
    return (bits[address >> 6] >> (address & 63)) & 1u;
}

// Records an entry of kind at address in the class the kind belongs to.
void addAddress(MAddressSet &set, uint16_t address, uint8_t kind);
