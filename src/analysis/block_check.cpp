#include "analysis/block_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "analysis/appends.h"
#include "analysis/chains.h"
#include "analysis/tracer.h"
#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "state/cartridge.h"
#include "state/console.h"
#include "state/messages.h"

namespace {

// What the walk is doing with the instruction at hand.
enum WalkMode : uint8_t {
    IN_CHAIN_BLOCK = 1,  // inside a chained block; nothing is recorded
    SCAN_GAP,            // in the gap behind a chained block, counting block-ending instructions
    OPEN_BLOCK,          // this instruction starts a new block
    IN_NEW_BLOCK,        // inside a new block, recording its operands
    SKIP_TO_NEXT,        // neither counting nor recording until the next chained block
};

struct BlockWalk {
    explicit BlockWalk(AnalysisTables &tables) : bl(tables) {}
    BlTable bl;
    int mUsed = 0;           // used M entries: where addReferencedAddress appends
    int newBlock = 0;        // entry that receives the next new block
    int freeIndex = 0;       // used BL entries including the reserved one
    BlockChainCursor chain;  // the chained block being walked
    int32_t gapStart = 0;    // first byte behind the walked block's last instruction
    int16_t pending = 0;     // counted block-ending instructions not yet turned into blocks
    WalkMode mode = IN_CHAIN_BLOCK;
    bool blockLoaded = false;
    bool gapRebuilt = false;  // the current gap has been sought back to and decoded again
    uint16_t counter = 0;
    // The address shown for every decoded instruction.
    KeptHexCounter<FMT_CHECK_ADDRESS> addressCounter;
    int32_t unlimitedFrom = 0;  // unlimitedEnd of the run
    // The pass's indexes, built once the counts are known: every entry below freeIndex by
    // its present start (the reserved entry included), for the search of an entry with a
    // new block's start and the duplicate test of the target appends; the M addresses of
    // each class for the M appends.
    BlStartIndex starts;
    MAddressSet addresses;
};

// How the walk goes on after a step.
enum class Next : uint8_t {
    GO_ON,
    FINISH,  // the pass ends with its summary line
    STOP,    // the pass ends at once: a read error or a failed seek has been reported
};

// Counts the used M and BL entries, showing each count, reserves the first free BL entry for
// the first new block and builds the indexes. False when no BL entry is free.
bool countEntries(const AnalysisTables &tables, ConsoleState &console, BlockWalk &walk) {
    int i = 0;
    for (;;) {
        consoleCounter<FMT_CHECK_M_COUNT>(console, i);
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
        consoleCounter<FMT_CHECK_BL_COUNT>(console, walk.counter);
        if (tables.blTable[i].state == BL_FREE) {
            break;
        }
        if (++i == BL_CAPACITY) {
            return false;
        }
    }
    walk.newBlock = i;
    walk.freeIndex = i + 1;
    walk.bl.keepStarts(walk.starts, walk.freeIndex);
    buildAddressSet(walk.addresses, tables, walk.mUsed);
    return true;
}

void loadBlock(const AnalysisTables &tables, BlockWalk &walk) {
    ++walk.counter;
    walk.chain.load(tables);
    walk.blockLoaded = true;
}

// Decodes the instruction at addr, the input's position. Past the end address (an
// instruction that starts at the end address itself still counts) and at an excluded
// address there is no instruction.
int16_t decodeAt(const Settings &settings, InputState &input, DecoderState &decoder,
                 ConsoleState &console, BlockWalk &walk, int32_t addr) {
    walk.addressCounter.write(console, static_cast<uint16_t>(addr));
    int16_t row = decodeInstruction(settings, input, decoder, console, walk.unlimitedFrom);
    if (addr > settings.endAddress) {
        row = NO_ROW;
        input.endOfInput = 1;
    }
    if (isExcludedAddress(settings, addr)) {
        row = NO_ROW;
    }
    return row;
}

// Notes where the gap behind the walked block begins, and whether the next chained block
// follows without one.
void noteGapStart(BlockWalk &walk, int32_t addr, int32_t after) {
    if (after - 1 == walk.chain.blockEnd) {
        if (after == walk.chain.nextStart) {
            walk.blockLoaded = false;
        } else {
            walk.gapStart = after;
        }
    }
    if (walk.mode == IN_CHAIN_BLOCK && addr > walk.chain.blockEnd) {
        walk.mode = SCAN_GAP;
        // The gap begins at the first instruction behind the block. This is the byte after
        // its end whenever the block's instructions meet that end exactly; set here as well
        // so that a block that ran over its end never leaves the gap start of an earlier gap
        // behind.
        walk.gapStart = addr;
    }
}

// No instruction at the address: the pass ends at a read error, or at the end of the input
// or of the chain with nothing counted; otherwise the walk skips to the next chained block.
Next noInstruction(const InputState &input, BlockWalk &walk) {
    if (input.readError) {
        return Next::STOP;
    }
    if (walk.mode == SCAN_GAP && walk.pending == 0 && (input.endOfInput || walk.chain.next == -1)) {
        return Next::FINISH;
    }
    if (walk.mode == OPEN_BLOCK || walk.mode == IN_NEW_BLOCK) {
        // The second decoding of the gap no longer meets what the first one counted (the
        // input changed under the pass): build no more blocks in this gap.
        walk.pending = 0;
    }
    walk.mode = SKIP_TO_NEXT;
    return Next::GO_ON;
}

// A new block starts at addr, in the reserved entry, or in the entry that already has this
// start (the lowest index of those below the reserved one), which gives the reserved entry
// back.
void openBlock(BlockWalk &walk, int32_t addr) {
    const int k = findStart(walk.starts, walk.bl.tables(), addr, walk.newBlock);
    if (k >= 0) {
        walk.freeIndex = walk.newBlock;
        walk.newBlock = k;
    }
    walk.bl.setStart(walk.newBlock, addr);
    walk.bl.setState(walk.newBlock, BL_PENDING);
    walk.mode = IN_NEW_BLOCK;
}

// The new block ends with the instruction before after. The next free entry is reserved for
// the next one; the walk opens it at once while counted blocks are left in the gap.
Next closeNewBlock(BlockWalk &walk, int32_t after) {
    walk.bl.setEnd(walk.newBlock, after - 1);
    walk.bl.setState(walk.newBlock, BL_BLOCK);
    walk.newBlock = walk.freeIndex;
    if (walk.newBlock == BL_CAPACITY) {
        return Next::FINISH;
    }
    ++walk.freeIndex;
    walk.bl.admit(walk.newBlock);
    --walk.pending;
    if (walk.pending > 0) {
        walk.mode = OPEN_BLOCK;
        return Next::GO_ON;
    }
    walk.mode = SKIP_TO_NEXT;
    return walk.chain.next == -1 ? Next::FINISH : Next::GO_ON;
}

// At the next chained block's start or the end of the input: with blocks counted in the gap,
// seeks back to its start to build them (each gap is decoded at most twice); otherwise goes
// on with the next chained block.
Next endOfGap(const Settings &settings, InputState &input, ConsoleState &console, BlockWalk &walk,
              int32_t after, bool endsBlock) {
    if (walk.gapRebuilt && walk.pending >= 1) {
        // Blocks that the second decoding did not meet are not sought for again.
        walk.pending = 0;
    }
    if (!input.endOfInput && after > walk.chain.nextStart) {
        // The instruction runs into the next chained block: it does not count.
        if (walk.mode == SCAN_GAP && walk.pending >= 1 && endsBlock) {
            --walk.pending;
        }
        if (walk.pending == 0 &&
            !seekInputOrReport(input, console, walk.chain.nextStart - settings.offsetAddress)) {
            return Next::STOP;
        }
    }
    if (walk.pending == 0) {
        walk.blockLoaded = false;
        return Next::GO_ON;
    }
    walk.mode = OPEN_BLOCK;
    input.endOfInput = 0;
    walk.gapRebuilt = true;
    return seekInputOrReport(input, console, walk.gapStart - settings.offsetAddress) ? Next::GO_ON
                                                                                     : Next::STOP;
}

// Moves on to the next chained block. The entry of 0100H in header mode may have been
// rejected by the trace; it then holds no link, its next reads as entry 0, and when entry 0
// is not chained either, there is nothing left to walk: following that "link" would walk
// entry 0 forever, so the pass finishes there.
Next moveToNextBlock(const InputState &input, const AnalysisTables &tables, BlockWalk &walk) {
    if (input.endOfInput || walk.chain.next == -1 ||
        tables.blTable[walk.chain.next].state != BL_CHAINED) {
        return Next::FINISH;
    }
    walk.chain.current = walk.chain.next;
    walk.mode = IN_CHAIN_BLOCK;
    walk.gapRebuilt = false;
    return Next::GO_ON;
}

// Behind a NOP or a RST 38H (a fill byte, isFillByte) inside a chained block, in a gap being
// counted or skipped or in a new block: the same byte again is the same instruction, and the
// walk does nothing with it but show its address, as long as it is not the walked block's
// last byte, does not reach the next chained block, lies in no excluded address and not past
// the end address, and the reader delivers it. A run of it is read without decoding, up to
// the first place where one of these holds.
Next walkFillRun(const Settings &settings, InputState &input, DecoderState &decoder,
                 ConsoleState &console, BlockWalk &walk, uint8_t fill) {
    if (input.endOfInput || walk.mode == OPEN_BLOCK) {
        return Next::GO_ON;
    }
    int64_t address = input.filePosition + settings.offsetAddress;
    int64_t limit = std::min<int64_t>({int64_t{settings.endAddress} + 1,
                                       int64_t{walk.chain.nextStart} - 1, int64_t{ADDRESS_LIMIT}});
    if (address <= walk.chain.blockEnd) {
        limit = std::min<int64_t>(limit, walk.chain.blockEnd);
    } else if (walk.mode == IN_CHAIN_BLOCK) {
        return Next::GO_ON;  // the next instruction begins the gap
    }
    if (settings.headerMode && address <= HEADER_LAST_ADDRESS) {
        return Next::GO_ON;
    }
    const int64_t first = address;
    FillRead read = FillRead::FILL_BYTE;
    while (address < limit) {
        // The bytes the stream's buffer holds are compared in place, and the fill among them
        // taken as reading it would take it; the first other byte stays in the input.
        if (const ptrdiff_t held = bufferedCount(input.inputFile); held > 0) {
            const unsigned char *bytes = bufferedInput(input.inputFile, 1);
            const int64_t wanted = std::min<int64_t>(limit - address, held);
            const int64_t taken = fillRunLength(bytes, wanted, fill);
            consumeBuffered(input.inputFile, static_cast<int>(taken));
            input.filePosition += static_cast<int32_t>(taken);
            address += taken;
            if (taken < wanted) {
                read = FillRead::FILL_ENDS;
                break;
            }
            continue;
        }
        if ((read = readFillByte(input, fill)) != FillRead::FILL_BYTE) {
            break;
        }
        ++address;
    }
    // The addresses read, and the one a read failed at, are shown as decoding them would.
    const bool failed = read == FillRead::FILL_FAILED;
    consoleAddressCounters(console, static_cast<int32_t>(first),
                           static_cast<int32_t>(address - first) + (failed ? 1 : 0));
    if (address > first || failed) {
        decoder.currentAddress = static_cast<int32_t>(failed ? address : address - 1);
    }
    if (failed) {
        readByteGaveNone(input, console);
        return Next::STOP;
    }
    return Next::GO_ON;
}

// One instruction of the walk.
Next walkInstruction(const Settings &settings, InputState &input, DecoderState &decoder,
                     AnalysisTables &tables, ConsoleState &console, BlockWalk &walk) {
    if (!walk.blockLoaded) {
        loadBlock(tables, walk);
    }
    const int32_t addr = input.filePosition + settings.offsetAddress;
    decoder.currentAddress = addr;
    const int16_t row = decodeAt(settings, input, decoder, console, walk, addr);
    const int32_t after = input.filePosition + settings.offsetAddress;

    // Most instructions lie inside the walked block, or inside the gap being counted, and
    // neither end the block nor reach the next one nor the end of the input: of the steps
    // below only the count of a gap's block-ending instructions and the fill run apply.
    if (row != NO_ROW && after < walk.chain.nextStart && input.endOfInput == 0 &&
        after - 1 != walk.chain.blockEnd &&
        ((walk.mode == IN_CHAIN_BLOCK && addr <= walk.chain.blockEnd) || walk.mode == SCAN_GAP)) {
        if (walk.mode == SCAN_GAP && instructionTable[row].endsBlock == 1) {
            ++walk.pending;
        }
        return isFillByte(decoder.instrBytes[0])
                   ? walkFillRun(settings, input, decoder, console, walk, decoder.instrBytes[0])
                   : Next::GO_ON;
    }
    const bool endsBlock = row != NO_ROW && instructionTable[row].endsBlock == 1;
    noteGapStart(walk, addr, after);

    if (row == NO_ROW) {
        if (const Next next = noInstruction(input, walk); next != Next::GO_ON) {
            return next;
        }
    }
    if (walk.mode == SCAN_GAP && endsBlock) {
        ++walk.pending;
    }
    if (walk.mode == OPEN_BLOCK) {
        openBlock(walk, addr);
    }
    if (walk.mode == IN_NEW_BLOCK) {
        const OpcodeRow &decoded = instructionTable[row];
        if (operandNamesAddress(decoded.operandKind)) {
            int blUsed = walk.freeIndex;
            recordOperand(decoder, walk.bl, walk.addresses, console, decoded, addr, blUsed,
                          walk.mUsed);
            walk.freeIndex = blUsed;
        }
        if (endsBlock) {
            if (const Next next = closeNewBlock(walk, after); next != Next::GO_ON) {
                return next;
            }
        }
    }
    if (after >= walk.chain.nextStart || input.endOfInput) {
        if (const Next next = endOfGap(settings, input, console, walk, after, endsBlock);
            next != Next::GO_ON) {
            return next;
        }
    }
    if (!walk.blockLoaded) {
        return moveToNextBlock(input, tables, walk);
    }
    if (row != NO_ROW && isFillByte(decoder.instrBytes[0])) {
        return walkFillRun(settings, input, decoder, console, walk, decoder.instrBytes[0]);
    }
    return Next::GO_ON;
}

}  // namespace

void checkBlocks(const Settings &settings, InputState &input, DecoderState &decoder,
                 AnalysisTables &tables, ConsoleState &console) {
    if (tables.blChainHead == NO_CHAIN) {
        return;
    }
    // About 55 KB of walk state and indexes, for this pass only.
    BlockWalk walk(tables);
    walk.unlimitedFrom = unlimitedEnd(settings);
    if (!countEntries(tables, console, walk)) {
        return;  // no free entry to hold a new block
    }
    // In header mode the walk begins with the entry of the program start.
    walk.chain.current = settings.headerMode ? PROGRAM_START_ENTRY : 0;
    Next next = Next::GO_ON;
    while (next == Next::GO_ON) {
        next = walkInstruction(settings, input, decoder, tables, console, walk);
    }
    if (next == Next::FINISH) {
        consolePrintf(console, FMT_CHECK_SUMMARY, walk.counter, BL_CAPACITY);
    }
}
