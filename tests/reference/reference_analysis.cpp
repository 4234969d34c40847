// Literal copies of the analysis passes and the pass driver's sequence as they stood before
// the passes got their indexes: every duplicate, overlap, containment and nesting test is a
// linear scan of the table, and both chains are built by repeated selection. Only the names
// differ (reference...), and each copy calls the other copies.
#include "reference/reference_analysis.h"

#include <cstdint>
#include <cstdio>

#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "driver/pass_driver.h"
#include "listing/body.h"
#include "state/console.h"
#include "state/messages.h"

// ---- tables ----------------------------------------------------------------------------

int referenceAddPendingTarget(AnalysisTables &tables, ConsoleState &console, int32_t target,
                              int used) {
    // A full table drops every further target without a word; the message was printed
    // when the last entry was filled.
    if (used >= BL_CAPACITY) {
        return used;
    }
    // Whatever its state (even label-only), an entry with this start already stands for it.
    for (int i = 0; i < used; ++i) {
        if (tables.blTable[i].start == target) {
            return used;
        }
    }
    tables.blTable[used].start = target;
    tables.blTable[used].state = BL_PENDING;
    ++used;
    if (used == BL_CAPACITY) {
        consoleLine(console, MSG_BL_TABLE_FULL);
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

int referenceAddReferencedAddress(AnalysisTables &tables, ConsoleState &console, uint16_t address,
                                  uint8_t kind, int used) {
    if (used == 0) {
        tables.mTable[0].address = address;
        tables.mTable[0].kind = kind;
        return 1;
    }
    if (used >= M_CAPACITY) {
        return used;
    }
    for (int i = 0; i < used; ++i) {
        if (tables.mTable[i].address == address && sameClass(tables.mTable[i].kind, kind)) {
            return used;
        }
    }
    tables.mTable[used].address = address;
    tables.mTable[used].kind = kind;
    ++used;
    if (used == M_CAPACITY) {
        consoleLine(console, MSG_M_TABLE_FULL);
    }
    return used;
}

// ---- tracer ----------------------------------------------------------------------------

namespace tracer_reference {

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

void printProgress(ConsoleState &console, int b) { consolePrintf(console, FMT_TRACE_PROGRESS, b); }

// Records the operand of the instruction just decoded at decoder.currentAddress.
void recordOperand(DecoderState &decoder, AnalysisTables &tables, ConsoleState &console,
                   const OpcodeRow &row, int &blUsed, int &mUsed) {
    switch (row.operandKind) {
    case OPK_IMM16:
    case OPK_MEM16:
        mUsed = referenceAddReferencedAddress(tables, console, decoder.operand16, M_DATA, mUsed);
        break;
    case OPK_REL8: {
        // Computed in 32 bits: a jump near 0000H may aim below 0, and that target is kept.
        const int32_t target = decoder.currentAddress + 2 + static_cast<int8_t>(decoder.operand8);
        blUsed = referenceAddPendingTarget(tables, console, target, blUsed);
        break;
    }
    case OPK_JUMP16:
        blUsed = referenceAddPendingTarget(tables, console, static_cast<int32_t>(decoder.operand16),
                                           blUsed);
        break;
    case OPK_HIGHPAGE:
        mUsed = referenceAddReferencedAddress(
            tables, console, static_cast<uint16_t>(0xFF00 + decoder.operand8), M_IO, mUsed);
        break;
    default:
        break;
    }
}

// True when an instruction from rs.decoder.currentAddress up to following covers the start of
// another entry after its first byte. Entry 0 is never dropped.
bool runsOverAnotherEntry(const DecoderState &decoder, const AnalysisTables &tables, int b,
                          int blUsed, int32_t following) {
    if (b == 0) {
        return false;
    }
    for (int d = 0; d < blUsed; ++d) {
        const int32_t start = tables.blTable[d].start;
        if (d != b && decoder.currentAddress < start && start < following) {
            return true;
        }
    }
    return false;
}

// Traces the block of entry b from the input's position until it ends. Returns false when
// the pass must end at once (a read error or an empty input file).
bool traceBlock(const Settings &settings, InputState &input, DecoderState &decoder,
                AnalysisTables &tables, ConsoleState &console, int b, int &blUsed, int &mUsed) {
    BlEntry &entry = tables.blTable[b];
    for (;;) {
        decoder.currentAddress = input.filePosition + settings.offsetAddress;
        int16_t row = decodeInstruction(settings, input, decoder, console);
        const int32_t following = input.filePosition + settings.offsetAddress;

        // The bytes the decoder consumed count here, also when it found no row. Targets
        // that earlier instructions of the dropped block recorded stay in the tables.
        if (runsOverAnotherEntry(decoder, tables, b, blUsed, following)) {
            makeLabelOnly(entry);
            printProgress(console, b);
            return true;
        }

        if (referenceIsExcludedAddress(settings, decoder.currentAddress)) {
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
            entry.end = decoder.currentAddress - 1;
            entry.state = entry.end >= entry.start ? BL_BLOCK : BL_LABEL_ONLY;
            printProgress(console, b);
            return true;
        }

        const OpcodeRow &decoded = instructionTable[row];
        recordOperand(decoder, tables, console, decoded, blUsed, mUsed);

        if (decoded.endsBlock) {
            entry.end = decoder.currentAddress + decoder.instrByteCount - 1;
            entry.state = BL_BLOCK;
            printProgress(console, b);
            return true;
        }
    }
}

}  // namespace tracer_reference

using namespace tracer_reference;

bool referenceIsExcludedAddress(const Settings &settings, int32_t address) {
    if (!settings.headerMode) {
        return false;
    }
    for (const tracer_reference::AddressRange &range : tracer_reference::EXCLUDED_RANGES) {
        if (range.from <= address && address <= range.to) {
            return true;
        }
    }
    return false;
}

int referenceSelectNextPending(const Settings &settings, InputState &input, DecoderState &decoder,
                               AnalysisTables &tables, ConsoleState &console, int b, int blUsed) {
    for (;;) {
        ++b;
        if (b >= BL_CAPACITY || tables.blTable[b].state == BL_FREE) {
            consolePrintf(console, FMT_CHECK_SUMMARY, b, BL_CAPACITY);
            return -1;
        }
        BlEntry &entry = tables.blTable[b];
        if (entry.state != BL_PENDING) {
            continue;
        }
        decoder.currentAddress = entry.start;

        // Outside the address range: a label only, without output.
        if (entry.start < settings.startAddress || entry.start > settings.endAddress) {
            makeLabelOnly(entry);
            continue;
        }

        // Inside the range another entry holds now. A pending entry that no pass has ended
        // has end 0 and covers nothing.
        bool contained = false;
        for (int d = 0; d < blUsed && !contained; ++d) {
            const BlEntry &other = tables.blTable[d];
            contained = d != b && other.start <= entry.start && entry.start <= other.end;
        }
        if (contained) {
            makeLabelOnly(entry);
            printProgress(console, b);
            continue;
        }

        input.endOfInput = 0;
        if (!seekInput(input, entry.start - settings.offsetAddress)) {
            makeLabelOnly(entry);
            printProgress(console, b);
            continue;
        }
        return b;
    }
}

void referenceTraceCode(const Settings &settings, InputState &input, DecoderState &decoder,
                        AnalysisTables &tables, ConsoleState &console, int firstEntry, int blUsed,
                        int mUsed) {
    int b = firstEntry;
    while (b >= 0) {
        if (!traceBlock(settings, input, decoder, tables, console, b, blUsed, mUsed)) {
            return;
        }
        b = referenceSelectNextPending(settings, input, decoder, tables, console, b, blUsed);
    }
}

// ---- ordering --------------------------------------------------------------------------

// Number of seeded entry points in header mode: the 13 vector slots and 0100H. They are
// never marked as nested, and the chain's head is chosen among them.
static constexpr int SEEDED_ENTRIES = 14;

static bool blInUse(const AnalysisTables &tables, int index) {
    return index < BL_CAPACITY && tables.blTable[index].state != BL_FREE;
}

static bool mInUse(const AnalysisTables &tables, int index) {
    return index < M_CAPACITY && tables.mTable[index].kind != M_FREE;
}

// Marks every entry whose start lies inside another BL_BLOCK as BL_LABEL_ONLY. Marking
// happens during the walk, so an entry marked earlier no longer contains later ones: of
// several blocks with one start only the highest index stays a block.
static void markNestedBlocks(const Settings &settings, AnalysisTables &tables,
                             ConsoleState &console) {
    const int first = settings.headerMode ? SEEDED_ENTRIES : 1;
    for (int j = first; blInUse(tables, j); ++j) {
        BlEntry &inner = tables.blTable[j];
        for (int k = 0; blInUse(tables, k) && inner.state != BL_LABEL_ONLY; ++k) {
            const BlEntry &outer = tables.blTable[k];
            if (outer.state == BL_BLOCK && k != j && outer.start <= inner.start &&
                inner.start <= outer.end) {
                inner.state = BL_LABEL_ONLY;
            }
        }
        consolePrintf(console, FMT_ORDER_PROGRESS, j + 1);
    }
}

// The head of the block chain: in header mode the lowest seeded entry that is a block,
// otherwise entry 0 unless it is label-only. -1 when there is none.
static int chooseHead(const Settings &settings, const AnalysisTables &tables) {
    if (settings.headerMode) {
        for (int i = 0; i < SEEDED_ENTRIES; ++i) {
            if (tables.blTable[i].state == BL_BLOCK) {
                return i;
            }
        }
        return -1;
    }
    return tables.blTable[0].state == BL_LABEL_ONLY ? -1 : 0;
}

void referenceOrderBlocks(const Settings &settings, AnalysisTables &tables, ConsoleState &console) {
    markNestedBlocks(settings, tables, console);

    tables.blChainHead = NO_CHAIN;
    const int head = chooseHead(settings, tables);
    if (head < 0) {
        return;
    }
    tables.blChainHead = static_cast<uint16_t>(head);
    tables.blTable[head].state = BL_CHAINED;

    // The head comes first whatever its start; the rest follow by ascending start, the
    // lowest index winning among equal starts. No entry below the head is a BL_BLOCK, so
    // each selection scans from the head onward.
    int last = head;
    int length = 1;
    for (;;) {
        int best = -1;
        for (int i = head + 1; blInUse(tables, i); ++i) {
            if (tables.blTable[i].state == BL_BLOCK &&
                (best < 0 || tables.blTable[i].start < tables.blTable[best].start)) {
                best = i;
            }
        }
        if (best < 0) {
            break;
        }
        tables.blTable[last].next = static_cast<int16_t>(best);
        tables.blTable[best].state = BL_CHAINED;
        consolePrintf(console, FMT_ORDER_PROGRESS, length);
        ++length;
        last = best;
    }
    tables.blTable[last].next = -1;
    consolePrintf(console, FMT_BLOCK_SUMMARY, length, BL_CAPACITY);
}

void referenceOrderAddressData(AnalysisTables &tables, ConsoleState &console) {
    tables.mChainHead = 0;
    // An empty table still has a chain to walk: free entry 0, ending at once.
    if (tables.mTable[0].kind == M_FREE) {
        tables.mTable[0].next = -1;
        return;
    }

    int last = -1;
    int count = 0;
    for (;;) {
        // First candidate: the lowest-index entry not yet chained.
        int best = -1;
        for (int i = 0; mInUse(tables, i); ++i) {
            if (tables.mTable[i].kind == M_DATA || tables.mTable[i].kind == M_IO) {
                best = i;
                break;
            }
        }
        if (best < 0) {
            break;
        }
        // Lowest address (unsigned 16-bit); at equal addresses data (1) before I/O (2);
        // at equal address and kind the lower index stays.
        for (int i = best + 1; mInUse(tables, i); ++i) {
            const MEntry &e = tables.mTable[i];
            if (e.kind != M_DATA && e.kind != M_IO) {
                continue;
            }
            const MEntry &b = tables.mTable[best];
            if (e.address < b.address || (e.address == b.address && e.kind < b.kind)) {
                best = i;
            }
        }
        if (last < 0) {
            tables.mChainHead = static_cast<uint16_t>(best);
        } else {
            tables.mTable[last].next = static_cast<int16_t>(best);
        }
        consolePrintf(console, FMT_ADDRESS_PROGRESS, count);
        ++count;
        tables.mTable[best].kind = static_cast<uint8_t>(tables.mTable[best].kind + 2);
        last = best;
    }
    if (last >= 0) {
        tables.mTable[last].next = -1;
    }
    consolePrintf(console, FMT_ADDRESS_SUMMARY, count, M_CAPACITY);
}

void referenceOrderTables(const Settings &settings, AnalysisTables &tables, ConsoleState &console) {
    referenceOrderBlocks(settings, tables, console);
    referenceOrderAddressData(tables, console);
}

// ---- block check -----------------------------------------------------------------------

namespace block_check_reference {

// What the walk is doing with the instruction at hand.
enum WalkMode : uint8_t {
    IN_CHAIN_BLOCK = 1,  // inside a chained block; nothing is recorded
    SCAN_GAP,            // in the gap behind a chained block, counting block-ending instructions
    OPEN_BLOCK,          // this instruction starts a new block
    IN_NEW_BLOCK,        // inside a new block, recording its operands
    SKIP_TO_NEXT,        // neither counting nor recording until the next chained block
};

// next start when the walked block is the last of the chain.
constexpr int32_t NO_NEXT_START = 0x7FFFFFFF;

struct BlockWalk {
    int mUsed = 0;       // used M entries: where referenceAddReferencedAddress appends
    int newBlock = 0;    // entry that receives the next new block
    int freeIndex = 0;   // used BL entries including the reserved one
    int chainIndex = 0;  // chained block being walked
    int32_t blockEnd = 0;
    int nextIndex = -1;  // its next, -1 for the last block
    int32_t nextStart = NO_NEXT_START;
    int32_t gapStart = 0;  // first byte behind the walked block's last instruction
    int16_t pending = 0;   // counted block-ending instructions not yet turned into blocks
    WalkMode mode = IN_CHAIN_BLOCK;
    bool blockLoaded = false;
    bool gapRebuilt = false;  // the current gap has been sought back to and decoded again
    uint16_t counter = 0;
};

void finish(ConsoleState &console, const BlockWalk &walk) {
    consolePrintf(console, FMT_CHECK_SUMMARY, walk.counter, BL_CAPACITY);
}

void loadBlock(AnalysisTables &tables, BlockWalk &walk) {
    ++walk.counter;
    const BlEntry &block = tables.blTable[walk.chainIndex];
    walk.blockEnd = block.end;
    // A link outside the table cannot come from the ordering pass; it is read as the end
    // of the chain rather than followed.
    walk.nextIndex = (block.next >= 0 && block.next < BL_CAPACITY) ? block.next : -1;
    walk.nextStart = walk.nextIndex == -1 ? NO_NEXT_START : tables.blTable[walk.nextIndex].start;
    walk.blockLoaded = true;
}

// The next chained block is walked only when it really is one. The entry of 0100H in header
// mode may have been rejected by the trace; it then holds no link, its next reads as entry
// 0, and when entry 0 is not chained either, there is nothing left to walk: following that
// "link" would walk entry 0 forever, so the pass finishes there with its summary line.
bool nextIsChained(const AnalysisTables &tables, const BlockWalk &walk) {
    return tables.blTable[walk.nextIndex].state == BL_CHAINED;
}

void recordOperand(DecoderState &decoder, AnalysisTables &tables, ConsoleState &console,
                   BlockWalk &walk, const OpcodeRow &row, int32_t addr) {
    switch (row.operandKind) {
    case OPK_IMM16:
    case OPK_MEM16:
        walk.mUsed =
            referenceAddReferencedAddress(tables, console, decoder.operand16, M_DATA, walk.mUsed);
        break;
    case OPK_REL8: {
        const int32_t target = addr + 2 + static_cast<int8_t>(decoder.operand8);
        walk.freeIndex = referenceAddPendingTarget(tables, console, target, walk.freeIndex);
        break;
    }
    case OPK_JUMP16:
        walk.freeIndex = referenceAddPendingTarget(
            tables, console, static_cast<int32_t>(decoder.operand16), walk.freeIndex);
        break;
    case OPK_HIGHPAGE:
        walk.mUsed = referenceAddReferencedAddress(
            tables, console, static_cast<uint16_t>(0xFF00 + decoder.operand8), M_IO, walk.mUsed);
        break;
    default:
        break;
    }
}

}  // namespace block_check_reference

using namespace block_check_reference;

void referenceCheckBlocks(const Settings &settings, InputState &input, DecoderState &decoder,
                          AnalysisTables &tables, ConsoleState &console) {
    if (tables.blChainHead == NO_CHAIN) {
        return;
    }
    BlockWalk walk;

    int i = 0;
    for (;;) {
        consolePrintf(console, FMT_CHECK_M_COUNT, i);
        if (tables.mTable[i].kind == M_FREE) {
            break;
        }
        if (++i == M_CAPACITY) {
            break;
        }
    }
    walk.mUsed = i;

    i = 0;
    for (;;) {
        ++walk.counter;
        consolePrintf(console, FMT_CHECK_BL_COUNT, walk.counter);
        if (tables.blTable[i].state == BL_FREE) {
            break;
        }
        if (++i == BL_CAPACITY) {
            return;  // no free entry to hold a new block
        }
    }
    walk.newBlock = i;
    walk.freeIndex = i + 1;
    walk.chainIndex = settings.headerMode ? PROGRAM_START_ENTRY : 0;

    for (;;) {
        if (!walk.blockLoaded) {
            loadBlock(tables, walk);
        }
        const int32_t addr = input.filePosition + settings.offsetAddress;
        decoder.currentAddress = addr;
        consolePrintf(console, FMT_CHECK_ADDRESS, static_cast<unsigned>(addr & 0xFFFF));

        int16_t row = decodeInstruction(settings, input, decoder, console);
        if (addr > settings.endAddress) {
            // An instruction that starts at the end address itself still counts.
            row = NO_ROW;
            input.endOfInput = 1;
        }
        if (referenceIsExcludedAddress(settings, addr)) {
            row = NO_ROW;
        }
        const bool endsBlock = row != NO_ROW && instructionTable[row].endsBlock == 1;
        const int32_t after = input.filePosition + settings.offsetAddress;

        if (after - 1 == walk.blockEnd) {
            if (after == walk.nextStart) {
                walk.blockLoaded = false;  // the next chained block follows without a gap
            } else {
                walk.gapStart = after;
            }
        }
        if (walk.mode == IN_CHAIN_BLOCK && addr > walk.blockEnd) {
            walk.mode = SCAN_GAP;
            // The gap begins at the first instruction behind the block. This is the byte
            // after its end whenever the block's instructions meet that end exactly; set
            // here as well so that a block that ran over its end never leaves the gap start
            // of an earlier gap behind.
            walk.gapStart = addr;
        }

        if (row == NO_ROW) {
            if (input.readError) {
                return;
            }
            if (input.endOfInput && walk.mode == SCAN_GAP && walk.pending == 0) {
                finish(console, walk);
                return;
            }
            if (walk.pending == 0 && walk.mode == SCAN_GAP && walk.nextIndex == -1) {
                finish(console, walk);
                return;
            }
            if (walk.mode == OPEN_BLOCK || walk.mode == IN_NEW_BLOCK) {
                // The second decoding of the gap no longer meets what the first one counted
                // (the input changed under the pass): build no more blocks in this gap.
                walk.pending = 0;
            }
            walk.mode = SKIP_TO_NEXT;
        }

        if (walk.mode == SCAN_GAP && endsBlock) {
            ++walk.pending;
        }

        if (walk.mode == OPEN_BLOCK) {
            for (int k = 0; k < walk.newBlock; ++k) {
                if (tables.blTable[k].start == addr) {
                    // An entry with this start already exists: it becomes the new block, and
                    // the reserved free entry is given back.
                    walk.freeIndex = walk.newBlock;
                    walk.newBlock = k;
                    break;
                }
            }
            tables.blTable[walk.newBlock].start = addr;
            tables.blTable[walk.newBlock].state = BL_PENDING;
            walk.mode = IN_NEW_BLOCK;
        }

        if (walk.mode == IN_NEW_BLOCK) {
            recordOperand(decoder, tables, console, walk, instructionTable[row], addr);
            if (endsBlock) {
                tables.blTable[walk.newBlock].end = after - 1;
                tables.blTable[walk.newBlock].state = BL_BLOCK;
                walk.newBlock = walk.freeIndex;
                if (walk.newBlock == BL_CAPACITY) {
                    finish(console, walk);
                    return;
                }
                ++walk.freeIndex;
                --walk.pending;
                if (walk.pending == 0) {
                    walk.mode = SKIP_TO_NEXT;
                    if (walk.nextIndex == -1) {
                        finish(console, walk);
                        return;
                    }
                } else {
                    walk.mode = OPEN_BLOCK;
                }
            }
        }

        if (after >= walk.nextStart || input.endOfInput) {
            if (walk.gapRebuilt && walk.pending >= 1) {
                // Each gap is decoded at most twice: blocks that the second decoding did not
                // meet are not sought for again.
                walk.pending = 0;
            }
            if (!input.endOfInput && after > walk.nextStart) {
                // The instruction runs into the next chained block: it does not count.
                if (walk.mode == SCAN_GAP && walk.pending >= 1 && endsBlock) {
                    --walk.pending;
                }
                if (walk.pending == 0 &&
                    !seekInputOrReport(input, console, walk.nextStart - settings.offsetAddress)) {
                    return;
                }
            }
            if (walk.pending == 0) {
                walk.blockLoaded = false;
            } else {
                walk.mode = OPEN_BLOCK;
                input.endOfInput = 0;
                walk.gapRebuilt = true;
                if (!seekInputOrReport(input, console, walk.gapStart - settings.offsetAddress)) {
                    return;
                }
            }
        }

        if (!walk.blockLoaded) {
            if (input.endOfInput || walk.nextIndex == -1 || !nextIsChained(tables, walk)) {
                finish(console, walk);
                return;
            }
            walk.chainIndex = walk.nextIndex;
            walk.mode = IN_CHAIN_BLOCK;
            walk.gapRebuilt = false;
        }
    }
}

// ---- pass driver -----------------------------------------------------------------------

void referenceRunPasses(RunState &rs) {
    runPasses(rs,
              Passes{referenceTraceCode, referenceOrderTables, referenceCheckBlocks, writeListing});
}
