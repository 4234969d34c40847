#include "analysis/ordering.h"

#include <algorithm>
#include <cstdint>

#include "analysis/bl_table.h"
#include "state/cartridge.h"
#include "state/console.h"
#include "state/messages.h"

// The M sort key holds the entry index in its low 12 bits, so that equal addresses and
// kinds order by index and no two keys are equal.
static constexpr int KEY_INDEX_BITS = 12;
static constexpr uint32_t KEY_INDEX_MASK = (1u << KEY_INDEX_BITS) - 1;
static_assert(M_CAPACITY <= (1 << KEY_INDEX_BITS), "entry indexes fit the low bits of a sort key");

// (address unsigned, kind, index); kind is M_DATA or M_IO.
static uint32_t addressKey(const MEntry &e, int index) {
    return (uint32_t{e.address} << 16) | (uint32_t{e.kind} << KEY_INDEX_BITS) |
           static_cast<uint32_t>(index);
}

// The BL_BLOCK entries from index from to used - 1, in ascending order of (start, index);
// returns their number.
static int collectBlocks(const AnalysisTables &tables, int from, int used, int16_t *blocks) {
    int count = 0;
    for (int i = from; i < used; ++i) {
        if (tables.blTable[i].state == BL_BLOCK) {
            blocks[count++] = static_cast<int16_t>(i);
        }
    }
    sortByStart(tables, blocks, count);
    return count;
}

// Marks every entry whose start lies inside another BL_BLOCK as BL_LABEL_ONLY, in index
// order. A container is an entry that is BL_BLOCK when the entry under test is examined, so
// an entry marked earlier no longer contains later ones: of several blocks with one start
// only the highest index stays a block. In header mode the seeded entry points are never
// examined. The containers are found through a range index of the BL_BLOCK entries (about
// 80 KB, for this call only), which the marks leave at once through the table view.
static void markNestedBlocks(const Settings &settings, AnalysisTables &tables,
                             ConsoleState &console) {
    const int used = countUsedBlEntries(tables);
    int16_t blocks[BL_CAPACITY];
    const int count = collectBlocks(tables, 0, used, blocks);
    BlRangeIndex containers;
    buildRanges(containers, tables, blocks, count);
    BlTable bl(tables);
    bl.keepRanges(containers, 0);
    const int first = settings.headerMode ? VECTOR_COUNT : 1;
    for (int j = first; j < used; ++j) {
        if (bl[j].state != BL_LABEL_ONLY && rangeHolds(containers, bl[j].start, j)) {
            bl.setState(j, BL_LABEL_ONLY);
        }
        consoleCounter<FMT_ORDER_PROGRESS>(console, j + 1);
    }
}

// The head of the block chain: in header mode the lowest seeded entry that is a block,
// otherwise entry 0 unless it is label-only. -1 when there is none.
static int chooseHead(const Settings &settings, const AnalysisTables &tables) {
    if (settings.headerMode) {
        for (int i = 0; i < VECTOR_COUNT; ++i) {
            if (tables.blTable[i].state == BL_BLOCK) {
                return i;
            }
        }
        return -1;
    }
    return tables.blTable[0].state == BL_LABEL_ONLY ? -1 : 0;
}

void orderBlocks(const Settings &settings, AnalysisTables &tables, ConsoleState &console) {
    markNestedBlocks(settings, tables, console);

    tables.blChainHead = NO_CHAIN;
    const int head = chooseHead(settings, tables);
    if (head < 0) {
        return;
    }
    tables.blChainHead = static_cast<uint16_t>(head);
    BlTable bl(tables);
    bl.setState(head, BL_CHAINED);

    // The head comes first whatever its start; the rest follow by ascending start, the
    // lowest index winning among equal starts. No entry below the head is a BL_BLOCK, so
    // the candidates are the BL_BLOCK entries behind the head.
    int16_t blocks[BL_CAPACITY];
    const int count = collectBlocks(tables, head + 1, countUsedBlEntries(tables), blocks);
    int last = head;
    int length = 1;
    for (int n = 0; n < count; ++n) {
        bl.setNext(last, blocks[n]);
        bl.setState(blocks[n], BL_CHAINED);
        consoleCounter<FMT_ORDER_PROGRESS>(console, length);
        ++length;
        last = blocks[n];
    }
    bl.setNext(last, -1);
    consolePrintf(console, FMT_BLOCK_SUMMARY, length, BL_CAPACITY);
}

void orderAddressData(AnalysisTables &tables, ConsoleState &console) {
    tables.mChainHead = 0;
    // An empty table still has a chain to walk: free entry 0, ending at once.
    if (tables.mTable[0].kind == M_FREE) {
        tables.mTable[0].next = -1;
        return;
    }

    // Lowest address (unsigned 16-bit) first; at equal addresses data (1) before I/O (2); at
    // equal address and kind the lower index first.
    const int used = countUsedMEntries(tables);
    uint32_t order[M_CAPACITY];
    int count = 0;
    for (int i = 0; i < used; ++i) {
        const MEntry &e = tables.mTable[i];
        if (e.kind == M_DATA || e.kind == M_IO) {
            order[count++] = addressKey(e, i);
        }
    }
    std::sort(order, order + count);

    int last = -1;
    for (int n = 0; n < count; ++n) {
        const int best = static_cast<int>(order[n] & KEY_INDEX_MASK);
        if (last < 0) {
            tables.mChainHead = static_cast<uint16_t>(best);
        } else {
            tables.mTable[last].next = static_cast<int16_t>(best);
        }
        consoleCounter<FMT_ADDRESS_PROGRESS>(console, n);
        tables.mTable[best].kind = static_cast<uint8_t>(tables.mTable[best].kind + 2);
        last = best;
    }
    if (last >= 0) {
        tables.mTable[last].next = -1;
    }
    consolePrintf(console, FMT_ADDRESS_SUMMARY, count, M_CAPACITY);
}

void orderTables(const Settings &settings, AnalysisTables &tables, ConsoleState &console) {
    orderBlocks(settings, tables, console);
    orderAddressData(tables, console);
}
