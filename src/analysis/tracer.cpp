#include "analysis/tracer.h"

#include <cstdio>

#include "analysis/tables.h"
#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "state/console.h"
#include "state/messages.h"

namespace {

// Address ranges (inclusive) where no instruction may start in header mode: in each vector
// slot only the first three bytes can hold code (one three-byte jump), and the cartridge
// header is data.
struct AddressRange {
    int32_t from;
    int32_t to;
};
constexpr AddressRange EXCLUDED_RANGES[] = {
    {0x0003, 0x0007}, {0x000B, 0x000F}, {0x0013, 0x0017}, {0x001B, 0x001F}, {0x0023, 0x0027},
    {0x002B, 0x002F}, {0x0033, 0x0037}, {0x003B, 0x003F}, {0x0043, 0x0047}, {0x004B, 0x004F},
    {0x0053, 0x0057}, {0x005B, 0x005F}, {0x0063, 0x00FF}, {0x0104, 0x014F},
};

// The entry holds no bytes: only its start serves, as a label.
void makeLabelOnly(BlEntry &entry) {
    entry.end = entry.start - 1;
    entry.state = BL_LABEL_ONLY;
}

void printProgress(RunState &rs, int b) {
    consolePrintf(rs, FMT_TRACE_PROGRESS, b);
}

// Records the operand of the instruction just decoded at rs.currentAddress.
void recordOperand(RunState &rs, const OpcodeRow &row, int &blUsed, int &mUsed) {
    switch (row.operandKind) {
    case OPK_IMM16:
    case OPK_MEM16:
        mUsed = addReferencedAddress(rs, rs.operand16, M_DATA, mUsed);
        break;
    case OPK_REL8: {
        // Computed in 32 bits: a jump near 0000H may aim below 0, and that target is kept.
        const int32_t target = rs.currentAddress + 2 + static_cast<int8_t>(rs.operand8);
        blUsed = addPendingTarget(rs, target, blUsed);
        break;
    }
    case OPK_JUMP16:
        blUsed = addPendingTarget(rs, static_cast<int32_t>(rs.operand16), blUsed);
        break;
    case OPK_HIGHPAGE:
        mUsed = addReferencedAddress(rs, static_cast<uint16_t>(0xFF00 + rs.operand8), M_IO,
                                     mUsed);
        break;
    default:
        break;
    }
}

// True when an instruction from rs.currentAddress up to following covers the start of
// another entry after its first byte. Entry 0 is never dropped.
bool runsOverAnotherEntry(const RunState &rs, int b, int blUsed, int32_t following) {
    if (b == 0) {
        return false;
    }
    for (int d = 0; d < blUsed; ++d) {
        const int32_t start = rs.blTable[d].start;
        if (d != b && rs.currentAddress < start && start < following) {
            return true;
        }
    }
    return false;
}

// Traces the block of entry b from the input's position until it ends. Returns false when
// the pass must end at once (a read error or an empty input file).
bool traceBlock(RunState &rs, int b, int &blUsed, int &mUsed) {
    BlEntry &entry = rs.blTable[b];
    for (;;) {
        rs.currentAddress = rs.filePosition + rs.offsetAddress;
        int16_t row = decodeInstruction(rs);
        const int32_t following = rs.filePosition + rs.offsetAddress;

        // The bytes the decoder consumed count here, also when it found no row. Targets
        // that earlier instructions of the dropped block recorded stay in the tables.
        if (runsOverAnotherEntry(rs, b, blUsed, following)) {
            makeLabelOnly(entry);
            printProgress(rs, b);
            return true;
        }

        if (isExcludedAddress(rs, rs.currentAddress)) {
            row = NO_ROW;
        }

        if (row == NO_ROW) {
            if (rs.readError) {
                return false;
            }
            if (rs.instrByteCount == 0 && rs.currentAddress == 0 && rs.endOfInput) {
                rs.zeroLengthInput = 1;
                consoleLine(rs, MSG_EMPTY_INPUT);
                return false;
            }
            // The block ends before this instruction; when it was the first one, the entry
            // holds no bytes.
            entry.end = rs.currentAddress - 1;
            entry.state = entry.end >= entry.start ? BL_BLOCK : BL_LABEL_ONLY;
            printProgress(rs, b);
            return true;
        }

        const OpcodeRow &decoded = instructionTable[row];
        recordOperand(rs, decoded, blUsed, mUsed);

        if (decoded.endsBlock) {
            entry.end = rs.currentAddress + rs.instrByteCount - 1;
            entry.state = BL_BLOCK;
            printProgress(rs, b);
            return true;
        }
    }
}

}  // namespace

bool isExcludedAddress(const RunState &rs, int32_t address) {
    if (!rs.headerMode) {
        return false;
    }
    for (const AddressRange &range : EXCLUDED_RANGES) {
        if (range.from <= address && address <= range.to) {
            return true;
        }
    }
    return false;
}

int selectNextPending(RunState &rs, int b, int blUsed) {
    for (;;) {
        ++b;
        if (b >= BL_CAPACITY || rs.blTable[b].state == BL_FREE) {
            consolePrintf(rs, FMT_CHECK_SUMMARY, b, BL_CAPACITY);
            return -1;
        }
        BlEntry &entry = rs.blTable[b];
        if (entry.state != BL_PENDING) {
            continue;
        }
        rs.currentAddress = entry.start;

        // Outside the address range: a label only, without output.
        if (entry.start < rs.startAddress || entry.start > rs.endAddress) {
            makeLabelOnly(entry);
            continue;
        }

        // Inside the range another entry holds now. A pending entry that no pass has ended
        // has end 0 and covers nothing.
        bool contained = false;
        for (int d = 0; d < blUsed && !contained; ++d) {
            const BlEntry &other = rs.blTable[d];
            contained = d != b && other.start <= entry.start && entry.start <= other.end;
        }
        if (contained) {
            makeLabelOnly(entry);
            printProgress(rs, b);
            continue;
        }

        rs.endOfInput = 0;
        if (!seekInput(rs, entry.start - rs.offsetAddress)) {
            makeLabelOnly(entry);
            printProgress(rs, b);
            continue;
        }
        return b;
    }
}

void traceCode(RunState &rs, int firstEntry, int blUsed, int mUsed) {
    int b = firstEntry;
    while (b >= 0) {
        if (!traceBlock(rs, b, blUsed, mUsed)) {
            return;
        }
        b = selectNextPending(rs, b, blUsed);
    }
}
