#include "analysis/tables.h"

#include <cstring>

#include "state/console.h"
#include "state/messages.h"

int addPendingTarget(RunState &rs, int32_t target, int used) {
    // A full table drops every further target without a word; the message was printed
    // when the last entry was filled.
    if (used >= BL_CAPACITY) {
        return used;
    }
    // Whatever its state (even label-only), an entry with this start already stands for it.
    for (int i = 0; i < used; ++i) {
        if (rs.blTable[i].start == target) {
            return used;
        }
    }
    rs.blTable[used].start = target;
    rs.blTable[used].state = BL_PENDING;
    ++used;
    if (used == BL_CAPACITY) {
        consoleLine(rs, MSG_BL_TABLE_FULL);
    }
    return used;
}

// The data class is M_DATA and M_DATA_CHAINED, the I/O class M_IO and M_IO_CHAINED; one
// address may stand once in each class.
static bool sameClass(uint8_t kind, uint8_t wanted) {
    if (wanted == M_DATA) {
        return kind == M_DATA || kind == M_DATA_CHAINED;
    }
    return kind == M_IO || kind == M_IO_CHAINED;
}

int addReferencedAddress(RunState &rs, uint16_t address, uint8_t kind, int used) {
    if (used == 0) {
        rs.mTable[0].address = address;
        rs.mTable[0].kind = kind;
        return 1;
    }
    if (used >= M_CAPACITY) {
        return used;
    }
    for (int i = 0; i < used; ++i) {
        if (rs.mTable[i].address == address && sameClass(rs.mTable[i].kind, kind)) {
            return used;
        }
    }
    rs.mTable[used].address = address;
    rs.mTable[used].kind = kind;
    ++used;
    if (used == M_CAPACITY) {
        consoleLine(rs, MSG_M_TABLE_FULL);
    }
    return used;
}

int addPendingTarget(RunState &rs, BlStartIndex &starts, int32_t target, int used) {
    if (used >= BL_CAPACITY || findStart(starts, rs, target, used) >= 0) {
        return used;
    }
    rs.blTable[used].start = target;
    rs.blTable[used].state = BL_PENDING;
    linkStart(starts, rs, used);
    ++used;
    if (used == BL_CAPACITY) {
        consoleLine(rs, MSG_BL_TABLE_FULL);
    }
    return used;
}

namespace {

// The bits of the class that kind wanted belongs to, as sameClass decides it: M_DATA asks
// for the data class, every other kind for the I/O class.
const uint64_t *classBits(const MAddressSet &set, uint8_t wanted) {
    return wanted == M_DATA ? set.data : set.io;
}

bool hasBit(const uint64_t *bits, uint16_t address) {
    return (bits[address >> 6] >> (address & 63)) & 1u;
}

void setBit(uint64_t *bits, uint16_t address) {
    bits[address >> 6] |= uint64_t{1} << (address & 63);
}

// Records an entry of this kind at address in the class the entry itself belongs to.
void addToSet(MAddressSet &set, uint8_t kind, uint16_t address) {
    if (sameClass(kind, M_DATA)) {
        setBit(set.data, address);
    } else if (sameClass(kind, M_IO)) {
        setBit(set.io, address);
    }
}

}  // namespace

void buildAddressSet(MAddressSet &set, const RunState &rs, int used) {
    std::memset(&set, 0, sizeof set);
    for (int i = 0; i < used; ++i) {
        addToSet(set, rs.mTable[i].kind, rs.mTable[i].address);
    }
}

int addReferencedAddress(RunState &rs, MAddressSet &set, uint16_t address, uint8_t kind,
                         int used) {
    if (used == 0) {
        rs.mTable[0].address = address;
        rs.mTable[0].kind = kind;
        addToSet(set, kind, address);
        return 1;
    }
    if (used >= M_CAPACITY || hasBit(classBits(set, kind), address)) {
        return used;
    }
    rs.mTable[used].address = address;
    rs.mTable[used].kind = kind;
    addToSet(set, kind, address);
    ++used;
    if (used == M_CAPACITY) {
        consoleLine(rs, MSG_M_TABLE_FULL);
    }
    return used;
}
