#include "analysis/tracer.h"

#include <cstdio>

#include "analysis/tables.h"
#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "state/cartridge.h"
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
    {0x0053, 0x0057}, {0x005B, 0x005F}, {0x0063, 0x00FF}, {0x0104, HEADER_LAST_ADDRESS},
};
static_assert(EXCLUDED_RANGES[0].from == 0x0003 && EXCLUDED_RANGES[13].to == HEADER_LAST_ADDRESS,
              "isExcludedAddress tests 0003H to the header's end first");

// The pass's own indexes over the tables, built when it starts (traceCode) and kept up to
// date by its appends and end writes:
// - starts: every entry below the running count by start, for the duplicate test of the
//   appends and the overlap test. The tracer never changes a start, and each append links
//   the entry it writes, so the index always holds the whole used part.
// - ranges: by (start, index) with its present end, every entry below the running count
//   whose range holds at least one address (end >= start), for the containment test of the
//   selection: an entry with end < start holds no address, so leaving it out changes no
//   answer. Each end the pass writes goes through setEnd, and an entry joins the index when
//   its range first holds an address (for most entries when their block ends).
// - addresses: the M addresses of each class, for the duplicate test of the M appends.
// used follows the running count of BL entries: entries at or above it (behind the used
// part the pass was given) take no part in the tests until an append reaches them.
struct TraceIndexes {
    BlStartIndex starts;
    BlRangeIndex ranges;
    MAddressSet addresses;
    int used;
};

// Keeps entry b's range in the index after its end or a new entry was written.
void noteRange(RunState &rs, TraceIndexes &ix, int b) {
    const BlEntry &entry = rs.blTable[b];
    if (inRangeIndex(ix.ranges, b)) {
        setRangeEnd(ix.ranges, b, entry.end);
    } else if (b < ix.used && entry.end >= entry.start) {
        insertRange(ix.ranges, b, entry.start, entry.end);
    }
}

void setEnd(RunState &rs, TraceIndexes &ix, int b, int32_t end) {
    rs.blTable[b].end = end;
    noteRange(rs, ix, b);
}

// The entry holds no bytes: only its start serves, as a label.
void makeLabelOnly(RunState &rs, TraceIndexes &ix, int b) {
    setEnd(rs, ix, b, rs.blTable[b].start - 1);
    rs.blTable[b].state = BL_LABEL_ONLY;
}

// Appends a target. The new entry's end is 0, so its range holds addresses only when its
// start is 0 or below.
int addTarget(RunState &rs, TraceIndexes &ix, int32_t target, int blUsed) {
    const int count = addPendingTarget(rs, ix.starts, target, blUsed);
    if (count > blUsed) {
        ix.used = count;
        noteRange(rs, ix, blUsed);
    }
    return count;
}

void printProgress(RunState &rs, int b) {
    consoleCounter(rs, FMT_TRACE_PROGRESS, b);
}

// Records the operand of the instruction just decoded at rs.currentAddress.
void recordOperand(RunState &rs, TraceIndexes &ix, const OpcodeRow &row, int &blUsed,
                   int &mUsed) {
    switch (row.operandKind) {
    case OPK_IMM16:
    case OPK_MEM16:
        mUsed = addReferencedAddress(rs, ix.addresses, rs.operand16, M_DATA, mUsed);
        break;
    case OPK_REL8: {
        // Computed in 32 bits: a jump near 0000H may aim below 0, and that target is kept.
        const int32_t target = rs.currentAddress + 2 + static_cast<int8_t>(rs.operand8);
        blUsed = addTarget(rs, ix, target, blUsed);
        break;
    }
    case OPK_JUMP16:
        blUsed = addTarget(rs, ix, static_cast<int32_t>(rs.operand16), blUsed);
        break;
    case OPK_HIGHPAGE:
        mUsed = addReferencedAddress(rs, ix.addresses, static_cast<uint16_t>(0xFF00 + rs.operand8),
                                     M_IO, mUsed);
        break;
    default:
        break;
    }
}

// Instructions span at most this many bytes; a longer span (which no decoder here yields) is
// tested by the plain scan.
constexpr int64_t LOOKUP_SPAN = 8;

// True when an instruction from rs.currentAddress up to following covers the start of
// another entry after its first byte. Entry 0 is never dropped. The addresses strictly
// between the two are looked up one by one in the start index; a one-byte instruction has
// none, so it never runs over an entry.
bool runsOverAnotherEntry(const RunState &rs, const TraceIndexes &ix, int b, int blUsed,
                          int32_t following) {
    if (b == 0) {
        return false;
    }
    const int64_t span = int64_t{following} - rs.currentAddress;
    if (span <= 1) {
        return false;
    }
    if (span <= LOOKUP_SPAN) {
        for (int32_t a = rs.currentAddress + 1; a < following; ++a) {
            if (findStart(ix.starts, rs, a, blUsed, b) >= 0) {
                return true;
            }
        }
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
bool traceBlock(RunState &rs, TraceIndexes &ix, int b, int &blUsed, int &mUsed) {
    BlEntry &entry = rs.blTable[b];
    for (;;) {
        rs.currentAddress = rs.filePosition + rs.offsetAddress;
        int16_t row = decodeInstruction(rs);
        const int32_t following = rs.filePosition + rs.offsetAddress;

        // The bytes the decoder consumed count here, also when it found no row. Targets
        // that earlier instructions of the dropped block recorded stay in the tables.
        if (runsOverAnotherEntry(rs, ix, b, blUsed, following)) {
            makeLabelOnly(rs, ix, b);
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
            setEnd(rs, ix, b, rs.currentAddress - 1);
            entry.state = entry.end >= entry.start ? BL_BLOCK : BL_LABEL_ONLY;
            printProgress(rs, b);
            return true;
        }

        const OpcodeRow &decoded = instructionTable[row];
        recordOperand(rs, ix, decoded, blUsed, mUsed);

        if (decoded.endsBlock) {
            setEnd(rs, ix, b, rs.currentAddress + rs.instrByteCount - 1);
            entry.state = BL_BLOCK;
            printProgress(rs, b);
            return true;
        }
    }
}

}  // namespace

bool isExcludedAddress(const RunState &rs, int32_t address) {
    // Every range lies within 0003H to 014FH; most instructions start outside it.
    if (!rs.headerMode || address < EXCLUDED_RANGES[0].from || address > HEADER_LAST_ADDRESS) {
        return false;
    }
    for (const AddressRange &range : EXCLUDED_RANGES) {
        if (range.from <= address && address <= range.to) {
            return true;
        }
    }
    return false;
}

// After entry b has ended: finds the next pending entry behind it that lies in the address
// range and inside no other entry, and seeks the input to its start. Entries rejected on the
// way become label-only. Returns its index, or -1 when no entry is left, after printing the
// pass summary.
static int selectNextPending(RunState &rs, TraceIndexes &ix, int b) {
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
            makeLabelOnly(rs, ix, b);
            continue;
        }

        // Inside the range another entry of the used part holds now. A pending entry that no
        // pass has ended has end 0 and covers nothing.
        if (rangeHolds(ix.ranges, entry.start, b)) {
            makeLabelOnly(rs, ix, b);
            printProgress(rs, b);
            continue;
        }

        rs.endOfInput = 0;
        if (!seekInput(rs, entry.start - rs.offsetAddress)) {
            makeLabelOnly(rs, ix, b);
            printProgress(rs, b);
            continue;
        }
        return b;
    }
}

void traceCode(RunState &rs, int firstEntry, int blUsed, int mUsed) {
    // About 130 KB of indexes, for this pass only.
    TraceIndexes ix;
    buildStartIndex(ix.starts, rs, blUsed);
    int16_t sorted[BL_CAPACITY];
    sortByStart(rs, blUsed, sorted);
    int holding = 0;
    for (int n = 0; n < blUsed; ++n) {
        if (rs.blTable[sorted[n]].end >= rs.blTable[sorted[n]].start) {
            sorted[holding++] = sorted[n];
        }
    }
    buildRanges(ix.ranges, rs, sorted, holding);
    buildAddressSet(ix.addresses, rs, mUsed);
    ix.used = blUsed;

    int b = firstEntry;
    while (b >= 0) {
        if (!traceBlock(rs, ix, b, blUsed, mUsed)) {
            return;
        }
        b = selectNextPending(rs, ix, b);
    }
}
