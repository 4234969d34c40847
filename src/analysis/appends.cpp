#include "analysis/appends.h"

#include "state/console.h"
#include "state/messages.h"

int addPendingTarget(BlTable &bl, ConsoleState &console, int32_t target, int used) {
    // A full table drops every further target without a word; the message was printed
    // when the last entry was filled.
    if (used >= BL_CAPACITY || findStart(bl.starts(), bl.tables(), target, used) >= 0) {
        return used;
    }
    bl.setStart(used, target);
    bl.setState(used, BL_PENDING);
    bl.admit(used);
    ++used;
    if (used == BL_CAPACITY) {
        consoleLine(console, MSG_BL_TABLE_FULL);
    }
    return used;
}

int addReferencedAddress(AnalysisTables &tables, ConsoleState &console, MAddressSet &set,
                         uint16_t address, uint8_t kind, int used) {
    // The first entry goes in without the full-table test.
    if (used == 0) {
        tables.mTable[0].address = address;
        tables.mTable[0].kind = kind;
        addAddress(set, address, kind);
        return 1;
    }
    if (used >= M_CAPACITY || holdsAddress(set, address, kind)) {
        return used;
    }
    tables.mTable[used].address = address;
    tables.mTable[used].kind = kind;
    addAddress(set, address, kind);
    ++used;
    if (used == M_CAPACITY) {
        consoleLine(console, MSG_M_TABLE_FULL);
    }
    return used;
}

void recordOperand(const DecoderState &decoder, BlTable &bl, MAddressSet &set,
                   ConsoleState &console, const OpcodeRow &row, int32_t address, int &blUsed,
                   int &mUsed) {
    switch (row.operandKind) {
    case OPK_IMM16:
    case OPK_MEM16:
        mUsed = addReferencedAddress(bl.tables(), console, set, decoder.operand16, M_DATA, mUsed);
        break;
    case OPK_REL8: {
        // Computed in 32 bits: a jump near 0000H may aim below 0, and that target is kept.
        const int32_t target = address + 2 + static_cast<int8_t>(decoder.operand8);
        blUsed = addPendingTarget(bl, console, target, blUsed);
        break;
    }
    case OPK_JUMP16:
        blUsed = addPendingTarget(bl, console, static_cast<int32_t>(decoder.operand16), blUsed);
        break;
    case OPK_HIGHPAGE:
        mUsed = addReferencedAddress(bl.tables(), console, set,
                                     static_cast<uint16_t>(0xFF00 + decoder.operand8), M_IO, mUsed);
        break;
    default:
        break;
    }
}
