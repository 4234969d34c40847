#include "analysis/tracer.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "analysis/appends.h"
#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "state/cartridge.h"
#include "state/console.h"
#include "state/messages.h"

namespace {

// What the pass has learned of the run from an entry's start: the run of instructions is a
// function of its first address alone (the bytes, the excluded addresses and where the
// end-of-input flag rises all follow from the addresses), so a run that reaches, at an
// instruction boundary, the start of a run decoded before goes on exactly as that one did,
// and its operands are in the tables already. What can differ is only the overlap test: an
// entry added since may start inside one of its instructions. `since` tells which entries
// the run was checked against: those below it that start inside the run start at one of its
// instructions. A run that ends records how (its end), a run that was dropped records the
// instruction that dropped it; both record the decoder's position behind the run's last
// instruction, which a run that takes the known run over is left at.
enum RunOutcome : uint8_t {
    RUN_UNKNOWN = 0,
    RUN_ENDS,     // the block ends at end
    RUN_DROPPED,  // the instruction at last runs over another entry's start
};

struct KnownRuns {
    uint8_t outcome[BL_CAPACITY];  // RUN_*, cleared when the pass starts
    int16_t since[BL_CAPACITY];
    uint8_t endOfInput[BL_CAPACITY];
    int32_t end[BL_CAPACITY];    // RUN_ENDS: the block's last byte
    int32_t last[BL_CAPACITY];   // address of the run's last instruction
    int32_t limit[BL_CAPACITY];  // address behind the bytes that instruction read
    int count;                   // runs recorded
};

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
// - runs: the runs decoded so far, so that no run is decoded twice.
// Entries at or above the running count (behind the used part the pass was given) take no
// part in the tests until an append reaches them.
struct Trace {
    explicit Trace(AnalysisTables &tables) : bl(tables) {}
    BlTable bl;
    BlStartIndex starts;
    BlRangeIndex ranges;
    MAddressSet addresses;
    KnownRuns runs;
    int blUsed = 0;
    int mUsed = 0;
    // The decoder's fields were set from a known run without reading: the input's position
    // is not filePosition until the next seek.
    bool inputBehind = false;
    int32_t unlimitedFrom = 0;  // unlimitedEnd of the run
};

// The entry holds no bytes: only its start serves, as a label.
void makeLabelOnly(Trace &t, int b) {
    t.bl.setEnd(b, t.bl[b].start - 1);
    t.bl.setState(b, BL_LABEL_ONLY);
}

void printProgress(ConsoleState &console, int b) { consoleCounter<FMT_TRACE_PROGRESS>(console, b); }

// True when an instruction from decoder.currentAddress up to following covers the start of
// another entry after its first byte. Entry 0 is never dropped. The addresses strictly
// between the two are looked up one by one in the start index; a one-byte instruction has
// none, so it never runs over an entry.
bool runsOverAnotherEntry(const DecoderState &decoder, const AnalysisTables &tables, const Trace &t,
                          int b, int32_t following) {
    // The decoder reads at most one instruction's bytes.
    assert(following - decoder.currentAddress <= LONGEST_INSTRUCTION);
    if (b == 0) {
        return false;
    }
    for (int32_t a = decoder.currentAddress + 1; a < following; ++a) {
        if (mayHaveStart(t.starts, a) && findStart(t.starts, tables, a, t.blUsed, b) >= 0) {
            return true;
        }
    }
    return false;
}

// Records how the run of entry b, checked against the entries below since, ended: the
// decoder is behind its last instruction.
void recordRun(const Settings &settings, const InputState &input, const DecoderState &decoder,
               Trace &t, int b, RunOutcome outcome, int since) {
    KnownRuns &runs = t.runs;
    runs.outcome[b] = outcome;
    runs.since[b] = static_cast<int16_t>(since);
    runs.endOfInput[b] = input.endOfInput;
    runs.end[b] = t.bl[b].end;
    runs.last[b] = decoder.currentAddress;
    runs.limit[b] = input.filePosition + settings.offsetAddress;
    ++runs.count;
}

// The run of entry b was dropped, decoded from its start up to upTo. Every entry below since
// (other than b) that starts after b's start and at or before upTo starts at one of its
// instructions, so its own run is the rest of b's and is dropped by the same instruction.
void markDroppedRuns(Trace &t, int b, int32_t upTo, int since) {
    const int32_t from = t.bl[b].start;
    KnownRuns &runs = t.runs;
    for (int i = 0; i < since; ++i) {
        const int32_t start = t.bl[i].start;
        if (i != b && start > from && start <= upTo) {
            runs.outcome[i] = RUN_DROPPED;
            runs.since[i] = static_cast<int16_t>(since);
            runs.endOfInput[i] = runs.endOfInput[b];
            runs.last[i] = runs.last[b];
            runs.limit[i] = runs.limit[b];
        }
    }
}

// True when an entry from index `from` up to the running count, other than skip, starts
// after low and before high.
bool entryStartsBetween(const Trace &t, int from, int skip, int32_t low, int32_t high) {
    for (int i = from; i < t.blUsed; ++i) {
        const int32_t start = t.bl[i].start;
        if (i != skip && start > low && start < high) {
            return true;
        }
    }
    return false;
}

// The decoder's fields as decoding the known run of entry e would leave them, behind its
// last instruction; the input itself stays where it is until the next seek.
void leaveDecoderBehind(const Settings &settings, InputState &input, DecoderState &decoder,
                        Trace &t, int e) {
    const KnownRuns &runs = t.runs;
    decoder.currentAddress = runs.last[e];
    input.filePosition = runs.limit[e] - settings.offsetAddress;
    input.endOfInput = runs.endOfInput[e];
    decoder.instrByteCount = static_cast<uint8_t>(runs.limit[e] - runs.last[e]);
    t.inputBehind = true;
}

// Entry b's run is at address, an instruction boundary, where the known run of entry e
// starts. The run goes on as e's did unless an entry that e's run was not checked against
// starts inside one of its instructions (before the instruction that dropped it, for a
// dropped run): then it is decoded. Entry 0 is never dropped: a dropped run does not tell
// how its run goes on. True when b's run ended here, taken over from e's; since is the
// count b's run was checked against.
bool takeKnownRun(const Settings &settings, InputState &input, DecoderState &decoder,
                  ConsoleState &console, Trace &t, int b, int e, int32_t address, int since) {
    const KnownRuns &runs = t.runs;
    const RunOutcome outcome = static_cast<RunOutcome>(runs.outcome[e]);
    if (outcome == RUN_DROPPED && b == 0) {
        return false;
    }
    const int32_t checked = outcome == RUN_ENDS ? runs.limit[e] : runs.last[e];
    if (b != 0 && entryStartsBetween(t, runs.since[e], b, address, checked)) {
        return false;
    }
    leaveDecoderBehind(settings, input, decoder, t, e);
    if (outcome == RUN_ENDS) {
        t.bl.setEnd(b, runs.end[e]);
        t.bl.setState(b, t.bl[b].end >= t.bl[b].start ? BL_BLOCK : BL_LABEL_ONLY);
    } else {
        makeLabelOnly(t, b);
    }
    printProgress(console, b);
    recordRun(settings, input, decoder, t, b, outcome, since);
    if (outcome == RUN_DROPPED) {
        markDroppedRuns(t, b, address, since);
    }
    return true;
}

// Behind a NOP or a RST 38H, one-byte instructions that neither end the block nor name
// anything: the same byte again is the same instruction, which the trace passes over in the
// same way, so a run of it (a fill of 00H or FFH) is read without decoding. It stops where the
// trace must look: at the start of an entry other than b (a known run may start there), in the
// excluded addresses, and where the reader would raise the end flag or deliver no byte. Where
// only the low 16 bits of an entry's start match (the start filter holds them), the trace
// would decode the fill instruction there as any other, so the run goes on over it. The bytes
// the stream's buffer holds are compared in place, as many at a time as lie before the first
// stop; the others are read one at a time. False when the pass must end (a failed read).
bool readFillRun(const Settings &settings, InputState &input, DecoderState &decoder,
                 const AnalysisTables &tables, ConsoleState &console, Trace &t, int b,
                 uint8_t fill) {
    const bool endFlag = settings.headerMode == 1 && settings.endGiven == 0;
    const auto entryStartsAt = [&](int32_t address) {
        return mayHaveStart(t.starts, address) &&
               findStart(t.starts, tables, address, t.blUsed, b) >= 0;
    };
    for (;;) {
        const int32_t position = input.filePosition;
        const int32_t address = position + settings.offsetAddress;
        if (position >= ADDRESS_LIMIT - settings.offsetAddress ||
            (endFlag && position > settings.endAddress) ||
            (settings.headerMode && address <= HEADER_LAST_ADDRESS) || entryStartsAt(address)) {
            return true;
        }
        // The addresses from here on stay above the excluded ones, and the reader's limits
        // come at the first of these bounds.
        int64_t bound =
            std::min<int64_t>(bufferedCount(input.inputFile),
                              int64_t{ADDRESS_LIMIT} - settings.offsetAddress - position);
        if (endFlag) {
            bound = std::min<int64_t>(bound, int64_t{settings.endAddress} + 1 - position);
        }
        if (bound > 1) {
            const unsigned char *const bytes = bufferedInput(input.inputFile, 1);
            const auto limit = static_cast<int32_t>(bound);
            int32_t same = 0;
            for (;;) {
                const int32_t free = startFreeLength(t.starts, address + same, limit - same);
                const auto run = static_cast<int32_t>(fillRunLength(bytes + same, free, fill));
                same += run;
                // Behind the run: another byte, a limit, or an address the filter holds,
                // passed over when no entry starts there and its byte is fill too.
                if (run < free || same == limit || bytes[same] != fill ||
                    entryStartsAt(address + same)) {
                    break;
                }
                ++same;
            }
            if (same > 0) {
                consumeBuffered(input.inputFile, same);
                input.filePosition += same;
                decoder.currentAddress = address + same - 1;
                continue;
            }
        }
        decoder.currentAddress = address;
        const FillRead read = readFillByte(input, fill);
        if (read == FillRead::FILL_FAILED) {
            readByteGaveNone(input, console);
            return false;
        }
        if (read == FillRead::FILL_ENDS) {
            return true;
        }
    }
}

// Traces the block of entry b from the input's position until it ends. Returns false when
// the pass must end at once (a read error or an empty input file).
bool traceBlock(const Settings &settings, InputState &input, DecoderState &decoder,
                AnalysisTables &tables, ConsoleState &console, Trace &t, int b) {
    // The entries the overlap test of this run sees from its first instruction on.
    const int since = b == 0 ? 0 : t.blUsed;
    const int32_t start = t.bl[b].start;
    for (;;) {
        decoder.currentAddress = input.filePosition + settings.offsetAddress;
        if (t.runs.count > 0 && decoder.currentAddress != start &&
            mayHaveStart(t.starts, decoder.currentAddress)) {
            const int e = findStart(t.starts, tables, decoder.currentAddress, t.blUsed, b);
            if (e >= 0 && t.runs.outcome[e] != RUN_UNKNOWN &&
                takeKnownRun(settings, input, decoder, console, t, b, e, decoder.currentAddress,
                             since)) {
                return true;
            }
        }
        int16_t row = decodeInstruction(settings, input, decoder, console, t.unlimitedFrom);
        const int32_t following = input.filePosition + settings.offsetAddress;

        // The bytes the decoder consumed count here, also when it found no row. Targets
        // that earlier instructions of the dropped block recorded stay in the tables.
        if (runsOverAnotherEntry(decoder, tables, t, b, following)) {
            makeLabelOnly(t, b);
            printProgress(console, b);
            recordRun(settings, input, decoder, t, b, RUN_DROPPED, since);
            markDroppedRuns(t, b, decoder.currentAddress, since);
            return true;
        }

        if (isExcludedAddress(settings, decoder.currentAddress)) {
            row = NO_ROW;
        }

        if (row == NO_ROW) {
            if (input.readError) {
                return false;
            }
            if (decoder.instrByteCount == 0 && decoder.currentAddress == 0 && input.endOfInput) {
                input.zeroLengthInput = 1;
                consoleLine(console, MSG_EMPTY_INPUT);
                return false;
            }
            // The block ends before this instruction; when it was the first one, the entry
            // holds no bytes.
            t.bl.setEnd(b, decoder.currentAddress - 1);
            t.bl.setState(b, t.bl[b].end >= t.bl[b].start ? BL_BLOCK : BL_LABEL_ONLY);
            printProgress(console, b);
            recordRun(settings, input, decoder, t, b, RUN_ENDS, since);
            return true;
        }

        const OpcodeRow &decoded = instructionTable[row];
        if (operandNamesAddress(decoded.operandKind)) {
            recordOperand(decoder, t.bl, t.addresses, console, decoded, decoder.currentAddress,
                          t.blUsed, t.mUsed);
        }

        if (decoded.endsBlock) {
            t.bl.setEnd(b, decoder.currentAddress + decoder.instrByteCount - 1);
            t.bl.setState(b, BL_BLOCK);
            printProgress(console, b);
            recordRun(settings, input, decoder, t, b, RUN_ENDS, since);
            return true;
        }
        if (isFillByte(decoder.instrBytes[0]) &&
            !readFillRun(settings, input, decoder, tables, console, t, b, decoder.instrBytes[0])) {
            return false;
        }
    }
}

// A pending entry that starts inside a run dropped before, at one of its instructions: its
// run is dropped by the same instruction, unless an entry that run was not checked against
// starts inside one of its instructions. True when the entry was dropped here.
bool dropKnownRun(const Settings &settings, InputState &input, DecoderState &decoder,
                  ConsoleState &console, Trace &t, int b) {
    const KnownRuns &runs = t.runs;
    if (runs.outcome[b] != RUN_DROPPED ||
        entryStartsBetween(t, runs.since[b], b, t.bl[b].start, runs.last[b])) {
        return false;
    }
    leaveDecoderBehind(settings, input, decoder, t, b);
    makeLabelOnly(t, b);
    printProgress(console, b);
    return true;
}

}  // namespace

// The one seek of the trace: to the start of the next block to trace, with the end-of-input
// flag cleared for it. The range test keeps every start at or above the start address, and
// so at or above the offset: the position is one the file can have, and a seek there that
// fails is an I/O error, reported and ending the pass as a failed read does (the entry would
// otherwise be listed as data). False when the seek fails.
static bool seekToBlockStart(const Settings &settings, InputState &input, ConsoleState &console,
                             int32_t start) {
    input.endOfInput = 0;
    return seekInputOrReport(input, console, start - settings.offsetAddress);
}

// After entry b has ended: finds the next pending entry behind it that lies in the address
// range and inside no other entry, and seeks the input to its start. Entries rejected on the
// way become label-only. Returns its index, or -1 when no entry is left (after printing the
// pass summary) or the seek failed (after the seek-error message, with readError set).
static int selectNextPending(const Settings &settings, InputState &input, DecoderState &decoder,
                             AnalysisTables &tables, ConsoleState &console, Trace &t, int b) {
    for (;;) {
        ++b;
        if (b >= BL_CAPACITY || tables.blTable[b].state == BL_FREE) {
            consolePrintf(console, FMT_CHECK_SUMMARY, b, BL_CAPACITY);
            return -1;
        }
        const BlEntry &entry = tables.blTable[b];
        if (entry.state != BL_PENDING) {
            continue;
        }
        decoder.currentAddress = entry.start;

        // Outside the address range: a label only, without output.
        if (entry.start < settings.startAddress || entry.start > settings.endAddress) {
            makeLabelOnly(t, b);
            continue;
        }

        // Inside the range another entry of the used part holds now. A pending entry that no
        // pass has ended has end 0 and covers nothing.
        if (rangeHolds(t.ranges, entry.start, b)) {
            makeLabelOnly(t, b);
            printProgress(console, b);
            continue;
        }

        if (dropKnownRun(settings, input, decoder, console, t, b)) {
            continue;
        }
        t.inputBehind = false;
        if (!seekToBlockStart(settings, input, console, entry.start)) {
            return -1;
        }
        return b;
    }
}

void traceCode(const Settings &settings, InputState &input, DecoderState &decoder,
               AnalysisTables &tables, ConsoleState &console, int firstEntry, int blUsed,
               int mUsed) {
    // About 180 KB of indexes, for this pass only.
    Trace t(tables);
    std::memset(t.runs.outcome, RUN_UNKNOWN, sizeof t.runs.outcome);
    t.runs.count = 0;
    t.blUsed = blUsed;
    t.mUsed = mUsed;
    t.unlimitedFrom = unlimitedEnd(settings);
    t.bl.keepStarts(t.starts, blUsed);
    int16_t holding[BL_CAPACITY];
    int count = 0;
    for (int i = 0; i < blUsed; ++i) {
        if (tables.blTable[i].end >= tables.blTable[i].start) {
            holding[count++] = static_cast<int16_t>(i);
        }
    }
    sortByStart(tables, holding, count);
    buildRanges(t.ranges, tables, holding, count);
    t.bl.keepRanges(t.ranges, blUsed);
    buildAddressSet(t.addresses, tables, mUsed);

    int b = firstEntry;
    while (b >= 0) {
        if (!traceBlock(settings, input, decoder, tables, console, t, b)) {
            return;
        }
        b = selectNextPending(settings, input, decoder, tables, console, t, b);
    }
    if (t.inputBehind) {
        // The last runs were taken over without reading: the input goes where reading them
        // would have left it.
        seekInput(input, input.filePosition);
    }
}
