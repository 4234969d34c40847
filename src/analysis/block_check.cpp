#include "analysis/block_check.h"

#include <cstdint>
#include <cstdio>

#include "analysis/tables.h"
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

// next start when the walked block is the last of the chain.
constexpr int32_t NO_NEXT_START = 0x7FFFFFFF;

struct BlockWalk {
    int mUsed = 0;       // used M entries: where addReferencedAddress appends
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
    // The pass's indexes, built once the counts are known: every entry below freeIndex by
    // its present start (the reserved entry included, and relinked whenever the walk writes
    // a start), for the search of an entry with a new block's start and the duplicate test
    // of the target appends; the M addresses of each class for the M appends.
    BlStartIndex starts;
    MAddressSet addresses;
};

void finish(RunState &rs, const BlockWalk &walk) {
    consolePrintf(rs, FMT_CHECK_SUMMARY, walk.counter, BL_CAPACITY);
}

void loadBlock(RunState &rs, BlockWalk &walk) {
    ++walk.counter;
    const BlEntry &block = rs.blTable[walk.chainIndex];
    walk.blockEnd = block.end;
    // A link outside the table cannot come from the ordering pass; it is read as the end
    // of the chain rather than followed.
    walk.nextIndex = (block.next >= 0 && block.next < BL_CAPACITY) ? block.next : -1;
    walk.nextStart = walk.nextIndex == -1 ? NO_NEXT_START : rs.blTable[walk.nextIndex].start;
    walk.blockLoaded = true;
}

// The next chained block is walked only when it really is one. The entry of 0100H in header
// mode may have been rejected by the trace; it then holds no link, its next reads as entry
// 0, and when entry 0 is not chained either, there is nothing left to walk: following that
// "link" would walk entry 0 forever, so the pass finishes there with its summary line.
bool nextIsChained(const RunState &rs, const BlockWalk &walk) {
    return rs.blTable[walk.nextIndex].state == BL_CHAINED;
}

void recordOperand(RunState &rs, BlockWalk &walk, const OpcodeRow &row, int32_t addr) {
    switch (row.operandKind) {
    case OPK_IMM16:
    case OPK_MEM16:
        walk.mUsed = addReferencedAddress(rs, walk.addresses, rs.operand16, M_DATA, walk.mUsed);
        break;
    case OPK_REL8: {
        const int32_t target = addr + 2 + static_cast<int8_t>(rs.operand8);
        walk.freeIndex = addPendingTarget(rs, walk.starts, target, walk.freeIndex);
        break;
    }
    case OPK_JUMP16:
        walk.freeIndex =
            addPendingTarget(rs, walk.starts, static_cast<int32_t>(rs.operand16), walk.freeIndex);
        break;
    case OPK_HIGHPAGE:
        walk.mUsed = addReferencedAddress(rs, walk.addresses,
                                          static_cast<uint16_t>(0xFF00 + rs.operand8), M_IO,
                                          walk.mUsed);
        break;
    default:
        break;
    }
}

}  // namespace

void checkBlocks(RunState &rs) {
    if (rs.blChainHead == NO_CHAIN) {
        return;
    }
    // About 55 KB of walk state and indexes, for this pass only.
    BlockWalk walk;

    int i = 0;
    for (;;) {
        consoleCounter(rs, FMT_CHECK_M_COUNT, i);
        if (rs.mTable[i].kind == M_FREE) {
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
        consoleCounter(rs, FMT_CHECK_BL_COUNT, walk.counter);
        if (rs.blTable[i].state == BL_FREE) {
            break;
        }
        if (++i == BL_CAPACITY) {
            return;  // no free entry to hold a new block
        }
    }
    walk.newBlock = i;
    walk.freeIndex = i + 1;
    buildStartIndex(walk.starts, rs, walk.freeIndex);
    buildAddressSet(walk.addresses, rs, walk.mUsed);
    // In header mode the walk begins with the entry of the program start.
    walk.chainIndex = rs.headerMode ? PROGRAM_START_ENTRY : 0;

    for (;;) {
        if (!walk.blockLoaded) {
            loadBlock(rs, walk);
        }
        const int32_t addr = rs.filePosition + rs.offsetAddress;
        rs.currentAddress = addr;
        consolePrintf(rs, FMT_CHECK_ADDRESS, static_cast<unsigned>(addr & 0xFFFF));

        int16_t row = decodeInstruction(rs);
        if (addr > rs.endAddress) {
            // An instruction that starts at the end address itself still counts.
            row = NO_ROW;
            rs.endOfInput = 1;
        }
        if (isExcludedAddress(rs, addr)) {
            row = NO_ROW;
        }
        const bool endsBlock = row != NO_ROW && instructionTable[row].endsBlock == 1;
        const int32_t after = rs.filePosition + rs.offsetAddress;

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
            if (rs.readError) {
                return;
            }
            if (rs.endOfInput && walk.mode == SCAN_GAP && walk.pending == 0) {
                finish(rs, walk);
                return;
            }
            if (walk.pending == 0 && walk.mode == SCAN_GAP && walk.nextIndex == -1) {
                finish(rs, walk);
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
            const int k = findStart(walk.starts, rs, addr, walk.newBlock);
            if (k >= 0) {
                // An entry with this start already exists (the lowest index of those below
                // the new-block index): it becomes the new block, and the reserved free
                // entry is given back.
                walk.freeIndex = walk.newBlock;
                walk.newBlock = k;
            }
            rs.blTable[walk.newBlock].start = addr;
            linkStart(walk.starts, rs, walk.newBlock);
            rs.blTable[walk.newBlock].state = BL_PENDING;
            walk.mode = IN_NEW_BLOCK;
        }

        if (walk.mode == IN_NEW_BLOCK) {
            recordOperand(rs, walk, instructionTable[row], addr);
            if (endsBlock) {
                rs.blTable[walk.newBlock].end = after - 1;
                rs.blTable[walk.newBlock].state = BL_BLOCK;
                walk.newBlock = walk.freeIndex;
                if (walk.newBlock == BL_CAPACITY) {
                    finish(rs, walk);
                    return;
                }
                ++walk.freeIndex;
                // The entry just reserved is below freeIndex now, so it is linked too.
                linkStart(walk.starts, rs, walk.newBlock);
                --walk.pending;
                if (walk.pending == 0) {
                    walk.mode = SKIP_TO_NEXT;
                    if (walk.nextIndex == -1) {
                        finish(rs, walk);
                        return;
                    }
                } else {
                    walk.mode = OPEN_BLOCK;
                }
            }
        }

        if (after >= walk.nextStart || rs.endOfInput) {
            if (walk.gapRebuilt && walk.pending >= 1) {
                // Each gap is decoded at most twice: blocks that the second decoding did not
                // meet are not sought for again.
                walk.pending = 0;
            }
            if (!rs.endOfInput && after > walk.nextStart) {
                // The instruction runs into the next chained block: it does not count.
                if (walk.mode == SCAN_GAP && walk.pending >= 1 && endsBlock) {
                    --walk.pending;
                }
                if (walk.pending == 0 && !seekInputOrReport(rs, walk.nextStart - rs.offsetAddress)) {
                    return;
                }
            }
            if (walk.pending == 0) {
                walk.blockLoaded = false;
            } else {
                walk.mode = OPEN_BLOCK;
                rs.endOfInput = 0;
                walk.gapRebuilt = true;
                if (!seekInputOrReport(rs, walk.gapStart - rs.offsetAddress)) {
                    return;
                }
            }
        }

        if (!walk.blockLoaded) {
            if (rs.endOfInput || walk.nextIndex == -1 || !nextIsChained(rs, walk)) {
                finish(rs, walk);
                return;
            }
            walk.chainIndex = walk.nextIndex;
            walk.mode = IN_CHAIN_BLOCK;
            walk.gapRebuilt = false;
        }
    }
}
