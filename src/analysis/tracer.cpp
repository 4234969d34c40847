#include "analysis/tracer.h"

#include <cassert>
#include <cstdio>

#include "analysis/tables.h"
#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "state/cartridge.h"
#include "state/console.h"
#include "state/messages.h"

namespace {

static_assert(EXCLUDED_RANGES[0].from == 0x0003 && EXCLUDED_RANGES[13].to == HEADER_LAST_ADDRESS,
              "isExcludedAddress tests 0003H to the header's end first");

// The pass's indexes over the tables, built when it starts (traceCode) and kept in step by
// its BlTable view:
// - starts: every entry below the running count by start, for the duplicate test of the
//   appends and the overlap test.
// - ranges: by (start, index) with its present end, every entry below the running count
//   whose range holds at least one address (end >= start), for the containment test of the
//   selection: an entry with end < start holds no address, so leaving it out changes no
//   answer. An entry joins the index when its range first holds an address (for most
//   entries when their block ends).
// - addresses: the M addresses of each class, for the duplicate test of the M appends.
// Entries at or above the running count (behind the used part the pass was given) take no
// part in the tests until an append reaches them.
struct Trace {
    explicit Trace(RunState &rs) : bl(rs) {}
    BlTable bl;
    BlStartIndex starts;
    BlRangeIndex ranges;
    MAddressSet addresses;
    int blUsed = 0;
    int mUsed = 0;
};

// The entry holds no bytes: only its start serves, as a label.
void makeLabelOnly(Trace &t, int b) {
    t.bl.setEnd(b, t.bl[b].start - 1);
    t.bl.setState(b, BL_LABEL_ONLY);
}

void printProgress(RunState &rs, int b) {
    consoleCounter<FMT_TRACE_PROGRESS>(rs, b);
}

// The most bytes an instruction spans (see the instruction table).
[[maybe_unused]] constexpr int32_t LONGEST_INSTRUCTION = 4;

// True when an instruction from rs.currentAddress up to following covers the start of
// another entry after its first byte. Entry 0 is never dropped. The addresses strictly
// between the two are looked up one by one in the start index; a one-byte instruction has
// none, so it never runs over an entry.
bool runsOverAnotherEntry(const RunState &rs, const Trace &t, int b, int32_t following) {
    // The decoder reads at most one instruction's bytes.
    assert(following - rs.currentAddress <= LONGEST_INSTRUCTION);
    if (b == 0) {
        return false;
    }
    for (int32_t a = rs.currentAddress + 1; a < following; ++a) {
        if (findStart(t.starts, rs, a, t.blUsed, b) >= 0) {
            return true;
        }
    }
    return false;
}

// Traces the block of entry b from the input's position until it ends. Returns false when
// the pass must end at once (a read error or an empty input file).
bool traceBlock(RunState &rs, Trace &t, int b) {
    for (;;) {
        rs.currentAddress = rs.filePosition + rs.offsetAddress;
        int16_t row = decodeInstruction(rs);
        const int32_t following = rs.filePosition + rs.offsetAddress;

        // The bytes the decoder consumed count here, also when it found no row. Targets
        // that earlier instructions of the dropped block recorded stay in the tables.
        if (runsOverAnotherEntry(rs, t, b, following)) {
            makeLabelOnly(t, b);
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
            t.bl.setEnd(b, rs.currentAddress - 1);
            t.bl.setState(b, t.bl[b].end >= t.bl[b].start ? BL_BLOCK : BL_LABEL_ONLY);
            printProgress(rs, b);
            return true;
        }

        const OpcodeRow &decoded = instructionTable[row];
        recordOperand(rs, t.bl, t.addresses, decoded, rs.currentAddress, t.blUsed, t.mUsed);

        if (decoded.endsBlock) {
            t.bl.setEnd(b, rs.currentAddress + rs.instrByteCount - 1);
            t.bl.setState(b, BL_BLOCK);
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

// The one seek of the trace: to the start of the next block to trace, with the end-of-input
// flag cleared for it. The range test keeps every start at or above the start address, and
// so at or above the offset: the position is one the file can have, and a seek there that
// fails is an I/O error, reported and ending the pass as a failed read does (the entry would
// otherwise be listed as data). False when the seek fails.
static bool seekToBlockStart(RunState &rs, int32_t start) {
    rs.endOfInput = 0;
    return seekInputOrReport(rs, start - rs.offsetAddress);
}

// After entry b has ended: finds the next pending entry behind it that lies in the address
// range and inside no other entry, and seeks the input to its start. Entries rejected on the
// way become label-only. Returns its index, or -1 when no entry is left (after printing the
// pass summary) or the seek failed (after the seek-error message, with readError set).
static int selectNextPending(RunState &rs, Trace &t, int b) {
    for (;;) {
        ++b;
        if (b >= BL_CAPACITY || rs.blTable[b].state == BL_FREE) {
            consolePrintf(rs, FMT_CHECK_SUMMARY, b, BL_CAPACITY);
            return -1;
        }
        const BlEntry &entry = rs.blTable[b];
        if (entry.state != BL_PENDING) {
            continue;
        }
        rs.currentAddress = entry.start;

        // Outside the address range: a label only, without output.
        if (entry.start < rs.startAddress || entry.start > rs.endAddress) {
            makeLabelOnly(t, b);
            continue;
        }

        // Inside the range another entry of the used part holds now. A pending entry that no
        // pass has ended has end 0 and covers nothing.
        if (rangeHolds(t.ranges, entry.start, b)) {
            makeLabelOnly(t, b);
            printProgress(rs, b);
            continue;
        }

        if (!seekToBlockStart(rs, entry.start)) {
            return -1;
        }
        return b;
    }
}

void traceCode(RunState &rs, int firstEntry, int blUsed, int mUsed) {
    // About 130 KB of indexes, for this pass only.
    Trace t(rs);
    t.blUsed = blUsed;
    t.mUsed = mUsed;
    t.bl.keepStarts(t.starts, blUsed);
    int16_t holding[BL_CAPACITY];
    int count = 0;
    for (int i = 0; i < blUsed; ++i) {
        if (rs.blTable[i].end >= rs.blTable[i].start) {
            holding[count++] = static_cast<int16_t>(i);
        }
    }
    sortByStart(rs, holding, count);
    buildRanges(t.ranges, rs, holding, count);
    t.bl.keepRanges(t.ranges, blUsed);
    buildAddressSet(t.addresses, rs, mUsed);

    int b = firstEntry;
    while (b >= 0) {
        if (!traceBlock(rs, t, b)) {
            return;
        }
        b = selectNextPending(rs, t, b);
    }
}
