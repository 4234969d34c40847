/*
 * Flattens the BL table and the M chain into arrays of ascending keys and rewinds both cursors for
 * a new walk.
 */
#include "listing/label_index.h"

#include <algorithm>

#include "analysis/bl_table.h"
#include "analysis/chains.h"

void buildLabelIndex(const AnalysisTables &tables, LabelIndex &ix) {
    int16_t entries[BL_CAPACITY];
    ix.blCount = 0;
    // The bound is tested first, as a full table has no BL_FREE entry to stop at.
    for (int i = tables.blChainHead; i < BL_CAPACITY && tables.blTable[i].state != BL_FREE; ++i) {
        entries[ix.blCount++] = static_cast<int16_t>(i);
    }
    sortByStart(tables, entries, ix.blCount);
    for (int n = 0; n < ix.blCount; ++n) {
        ix.blByStart[n] = {tables.blTable[entries[n]].start, entries[n]};
    }
    ix.blCursor = Cursor{};

    ix.mCount = 0;
    walkChain(tables.mTable, tables.mChainHead, [&](int i) {
        ix.mChain[ix.mCount++] = {tables.mTable[i].address, static_cast<int16_t>(i)};
        return true;
    });
    // Equal addresses may repeat, but with 5 before 3 the forward seek for 3 would stop at 5 and
    // miss it.
    assert(std::is_sorted(
        ix.mChain, ix.mChain + ix.mCount,
        [](const LabelIndex::Key &a, const LabelIndex::Key &b) { return a.key < b.key; }));
    ix.mCursor = Cursor{};
}
