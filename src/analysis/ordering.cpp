#include "analysis/ordering.h"

#include "state/console.h"
#include "state/messages.h"

// Number of seeded entry points in header mode: the 13 vector slots and 0100H. They are
// never marked as nested, and the chain's head is chosen among them.
static constexpr int SEEDED_ENTRIES = 14;

static bool blInUse(const RunState &rs, int index) {
    return index < BL_CAPACITY && rs.blTable[index].state != BL_FREE;
}

static bool mInUse(const RunState &rs, int index) {
    return index < M_CAPACITY && rs.mTable[index].kind != M_FREE;
}

// Marks every entry whose start lies inside another BL_BLOCK as BL_LABEL_ONLY. Marking
// happens during the walk, so an entry marked earlier no longer contains later ones: of
// several blocks with one start only the highest index stays a block.
static void markNestedBlocks(RunState &rs) {
    const int first = rs.headerMode ? SEEDED_ENTRIES : 1;
    for (int j = first; blInUse(rs, j); ++j) {
        BlEntry &inner = rs.blTable[j];
        for (int k = 0; blInUse(rs, k) && inner.state != BL_LABEL_ONLY; ++k) {
            const BlEntry &outer = rs.blTable[k];
            if (outer.state == BL_BLOCK && k != j && outer.start <= inner.start &&
                inner.start <= outer.end) {
                inner.state = BL_LABEL_ONLY;
            }
        }
        consolePrintf(rs, FMT_ORDER_PROGRESS, j + 1);
    }
}

// The head of the block chain: in header mode the lowest seeded entry that is a block,
// otherwise entry 0 unless it is label-only. -1 when there is none.
static int chooseHead(const RunState &rs) {
    if (rs.headerMode) {
        for (int i = 0; i < SEEDED_ENTRIES; ++i) {
            if (rs.blTable[i].state == BL_BLOCK) {
                return i;
            }
        }
        return -1;
    }
    return rs.blTable[0].state == BL_LABEL_ONLY ? -1 : 0;
}

void orderBlocks(RunState &rs) {
    markNestedBlocks(rs);

    rs.blChainHead = NO_CHAIN;
    const int head = chooseHead(rs);
    if (head < 0) {
        return;
    }
    rs.blChainHead = static_cast<uint16_t>(head);
    rs.blTable[head].state = BL_CHAINED;

    // The head comes first whatever its start; the rest follow by ascending start, the
    // lowest index winning among equal starts. No entry below the head is a BL_BLOCK, so
    // each selection scans from the head onward.
    int last = head;
    int length = 1;
    for (;;) {
        int best = -1;
        for (int i = head + 1; blInUse(rs, i); ++i) {
            if (rs.blTable[i].state == BL_BLOCK &&
                (best < 0 || rs.blTable[i].start < rs.blTable[best].start)) {
                best = i;
            }
        }
        if (best < 0) {
            break;
        }
        rs.blTable[last].next = static_cast<int16_t>(best);
        rs.blTable[best].state = BL_CHAINED;
        consolePrintf(rs, FMT_ORDER_PROGRESS, length);
        ++length;
        last = best;
    }
    rs.blTable[last].next = -1;
    consolePrintf(rs, FMT_BLOCK_SUMMARY, length, BL_CAPACITY);
}

void orderAddressData(RunState &rs) {
    rs.mChainHead = 0;
    // An empty table still has a chain to walk: free entry 0, ending at once.
    if (rs.mTable[0].kind == M_FREE) {
        rs.mTable[0].next = -1;
        return;
    }

    int last = -1;
    int count = 0;
    for (;;) {
        // First candidate: the lowest-index entry not yet chained.
        int best = -1;
        for (int i = 0; mInUse(rs, i); ++i) {
            if (rs.mTable[i].kind == M_DATA || rs.mTable[i].kind == M_IO) {
                best = i;
                break;
            }
        }
        if (best < 0) {
            break;
        }
        // Lowest address (unsigned 16-bit); at equal addresses data (1) before I/O (2);
        // at equal address and kind the lower index stays.
        for (int i = best + 1; mInUse(rs, i); ++i) {
            const MEntry &e = rs.mTable[i];
            if (e.kind != M_DATA && e.kind != M_IO) {
                continue;
            }
            const MEntry &b = rs.mTable[best];
            if (e.address < b.address || (e.address == b.address && e.kind < b.kind)) {
                best = i;
            }
        }
        if (last < 0) {
            rs.mChainHead = static_cast<uint16_t>(best);
        } else {
            rs.mTable[last].next = static_cast<int16_t>(best);
        }
        consolePrintf(rs, FMT_ADDRESS_PROGRESS, count);
        ++count;
        rs.mTable[best].kind = static_cast<uint8_t>(rs.mTable[best].kind + 2);
        last = best;
    }
    if (last >= 0) {
        rs.mTable[last].next = -1;
    }
    consolePrintf(rs, FMT_ADDRESS_SUMMARY, count, M_CAPACITY);
}

void orderTables(RunState &rs) {
    orderBlocks(rs);
    orderAddressData(rs);
}
