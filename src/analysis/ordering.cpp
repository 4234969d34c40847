#include "analysis/ordering.h"

#include <algorithm>
#include <cstdint>

#include "analysis/bl_index.h"
#include "state/cartridge.h"
#include "state/console.h"
#include "state/messages.h"

// In header mode the seeded entry points (the vectors) are never marked as nested, and the
// chain's head is chosen among them.

// Sort keys that hold the entry index in their low 12 bits (both capacities are below
// 4096), so that equal starts or addresses order by index and no two keys are equal.
static constexpr int KEY_INDEX_BITS = 12;
static constexpr uint32_t KEY_INDEX_MASK = (1u << KEY_INDEX_BITS) - 1;
static_assert(BL_CAPACITY <= (1 << KEY_INDEX_BITS) && M_CAPACITY <= (1 << KEY_INDEX_BITS),
              "entry indexes fit the low bits of a sort key");

// (start signed, index).
static int64_t blockKey(int32_t start, int index) {
    return int64_t{start} * (int64_t{1} << KEY_INDEX_BITS) + index;
}

static int keyIndex(int64_t key) {
    return static_cast<int>(key & KEY_INDEX_MASK);
}

// (address unsigned, kind, index); kind is M_DATA or M_IO.
static uint32_t addressKey(const MEntry &e, int index) {
    return (uint32_t{e.address} << 16) | (uint32_t{e.kind} << KEY_INDEX_BITS) |
           static_cast<uint32_t>(index);
}

// Marks every entry whose start lies inside another BL_BLOCK as BL_LABEL_ONLY. Marking
// happens during the walk, so an entry marked earlier no longer contains later ones: of
// several blocks with one start only the highest index stays a block.
//
// The containers are found through a range index of the used BL_BLOCK entries, by (start,
// index) with their ends (about 80 KB, for this call only). An entry that this walk marks
// is removed from it at once, which is exactly the plain scan's rule: a container is an
// entry that is BL_BLOCK at the moment the entry under test is examined. Entries examined
// later therefore meet the marks at once, seeded entries (never examined) stay containers,
// and the entry under test never contains itself.
static void markNestedBlocks(RunState &rs) {
    const int used = countUsedBlEntries(rs);
    int16_t sorted[BL_CAPACITY];
    sortByStart(rs, used, sorted);
    int count = 0;
    for (int n = 0; n < used; ++n) {
        if (rs.blTable[sorted[n]].state == BL_BLOCK) {
            sorted[count++] = sorted[n];
        }
    }
    BlRangeIndex containers;
    buildRanges(containers, rs, sorted, count);
    const int first = rs.headerMode ? VECTOR_COUNT : 1;
    for (int j = first; j < used; ++j) {
        BlEntry &inner = rs.blTable[j];
        if (inner.state != BL_LABEL_ONLY && rangeHolds(containers, inner.start, j)) {
            inner.state = BL_LABEL_ONLY;
            removeRange(containers, j);
        }
        consoleCounter(rs, FMT_ORDER_PROGRESS, j + 1);
    }
}

// The head of the block chain: in header mode the lowest seeded entry that is a block,
// otherwise entry 0 unless it is label-only. -1 when there is none.
static int chooseHead(const RunState &rs) {
    if (rs.headerMode) {
        for (int i = 0; i < VECTOR_COUNT; ++i) {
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
    // the candidates are the BL_BLOCK entries behind the head. Repeated selection of the
    // lowest (start, index) among the candidates left gives them in the order of one sort
    // by that key, which is unique because the index is part of it.
    const int used = countUsedBlEntries(rs);
    int64_t order[BL_CAPACITY];
    int count = 0;
    for (int i = head + 1; i < used; ++i) {
        if (rs.blTable[i].state == BL_BLOCK) {
            order[count++] = blockKey(rs.blTable[i].start, i);
        }
    }
    std::sort(order, order + count);

    int last = head;
    int length = 1;
    for (int n = 0; n < count; ++n) {
        const int best = keyIndex(order[n]);
        rs.blTable[last].next = static_cast<int16_t>(best);
        rs.blTable[best].state = BL_CHAINED;
        consoleCounter(rs, FMT_ORDER_PROGRESS, length);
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

    // Lowest address (unsigned 16-bit); at equal addresses data (1) before I/O (2); at equal
    // address and kind the lower index first. Repeated selection of the lowest of the
    // entries left, as the chain was first built, gives the order of one sort by this key.
    const int used = countUsedMEntries(rs);
    uint32_t order[M_CAPACITY];
    int count = 0;
    for (int i = 0; i < used; ++i) {
        const MEntry &e = rs.mTable[i];
        if (e.kind == M_DATA || e.kind == M_IO) {
            order[count++] = addressKey(e, i);
        }
    }
    std::sort(order, order + count);

    int last = -1;
    for (int n = 0; n < count; ++n) {
        const int best = static_cast<int>(order[n] & KEY_INDEX_MASK);
        if (last < 0) {
            rs.mChainHead = static_cast<uint16_t>(best);
        } else {
            rs.mTable[last].next = static_cast<int16_t>(best);
        }
        consoleCounter(rs, FMT_ADDRESS_PROGRESS, n);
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
