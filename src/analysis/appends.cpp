#include "analysis/appends.h"

#include "state/console.h"
#include "state/messages.h"

int addPendingTarget(BlTable &bl, int32_t target, int used) {
    // A full table drops every further target without a word; the message was printed
    // when the last entry was filled.
    if (used >= BL_CAPACITY || findStart(bl.starts(), bl.run(), target, used) >= 0) {
        return used;
    }
    bl.setStart(used, target);
    bl.setState(used, BL_PENDING);
    bl.admit(used);
    ++used;
    if (used == BL_CAPACITY) {
        consoleLine(bl.run(), MSG_BL_TABLE_FULL);
    }
    return used;
}

int addReferencedAddress(RunState &rs, MAddressSet &set, uint16_t address, uint8_t kind, int used) {
    // The first entry goes in without the full-table test.
    if (used == 0) {
        rs.tables.mTable[0].address = address;
        rs.tables.mTable[0].kind = kind;
        addAddress(set, address, kind);
        return 1;
    }
    if (used >= M_CAPACITY || holdsAddress(set, address, kind)) {
        return used;
    }
    rs.tables.mTable[used].address = address;
    rs.tables.mTable[used].kind = kind;
    addAddress(set, address, kind);
    ++used;
    if (used == M_CAPACITY) {
        consoleLine(rs, MSG_M_TABLE_FULL);
    }
    return used;
}

void recordOperand(RunState &rs, BlTable &bl, MAddressSet &set, const OpcodeRow &row,
                   int32_t address, int &blUsed, int &mUsed) {
    switch (row.operandKind) {
    case OPK_IMM16:
    case OPK_MEM16:
        mUsed = addReferencedAddress(rs, set, rs.decoder.operand16, M_DATA, mUsed);
        break;
    case OPK_REL8: {
        // Computed in 32 bits: a jump near 0000H may aim below 0, and that target is kept.
        const int32_t target = address + 2 + static_cast<int8_t>(rs.decoder.operand8);
        blUsed = addPendingTarget(bl, target, blUsed);
        break;
    }
    case OPK_JUMP16:
        blUsed = addPendingTarget(bl, static_cast<int32_t>(rs.decoder.operand16), blUsed);
        break;
    case OPK_HIGHPAGE:
        mUsed = addReferencedAddress(rs, set, static_cast<uint16_t>(0xFF00 + rs.decoder.operand8),
                                     M_IO, mUsed);
        break;
    default:
        break;
    }
}
