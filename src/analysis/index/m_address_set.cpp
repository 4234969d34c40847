/*
 * Keeps two bitmaps of 16-bit addresses, one for data and one for I/O, filled from the table and
 * then extended entry by entry; entries of other kinds set no bit.
 */
#include "analysis/index/m_address_set.h"

#include <cstring>

namespace {

bool isData(uint8_t kind) { return kind == M_DATA || kind == M_DATA_CHAINED; }

bool isIo(uint8_t kind) { return kind == M_IO || kind == M_IO_CHAINED; }

void setBit(uint64_t *bits, uint16_t address) {
    // Address 43H sets bit 3 of word 1.
    bits[address >> 6] |= uint64_t{1} << (address & 63);
}

}  // namespace

void buildAddressSet(MAddressSet &set, const AnalysisTables &tables, int used) {
    std::memset(&set, 0, sizeof set);
    for (int i = 0; i < used; ++i) {
        addAddress(set, tables.mTable[i].address, tables.mTable[i].kind);
    }
}

void addAddress(MAddressSet &set, uint16_t address, uint8_t kind) {
    if (isData(kind)) {
        setBit(set.data, address);
    } else if (isIo(kind)) {
        setBit(set.io, address);
    }
}
