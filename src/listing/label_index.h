// The label lookups of the listing walk, built once when the walk starts. The walk asks at
// every instruction line for the lowest BL index from blChainHead on whose start is the
// line's address, and at every line start and after every data byte for the first
// M_DATA_CHAINED entry of the M chain at an address; scanning the table and the chain for
// each would cost lines times entries. Both are answered from sorted arrays with a forward
// cursor, as the walk's addresses only grow. The walk changes only the entries' states and
// kinds, never a start, an address, a link or which entries are used, so both arrays hold
// for the whole walk; states and kinds are read from the tables at each lookup.
#pragma once

#include <cassert>
#include <climits>
#include <cstdint>

#include "state/run_state.h"

// A position in a sorted array and the keys on either side of it: no element's key lies
// strictly between gapLow and gapHigh, so a key in that gap is answered at once (the first
// element not below it is the one at position, and none has that key). Most of the walk's
// addresses carry no label and fall into the gap they fell into before.
struct Cursor {
    int position = 0;
    int32_t gapLow = 0;  // an empty gap until the first seek
    int32_t gapHigh = 0;
};

struct LabelIndex {
    struct Key {
        int32_t key;
        int16_t index;
    };
    // The used BL entries from blChainHead on (up to the first BL_FREE entry or the end of
    // the table) by (start, index): the first entry with a start is the lowest index with it.
    Key blByStart[BL_CAPACITY];
    int blCount = 0;
    Cursor blCursor;
    // The M chain in chain order, as far as it goes (to -1, to an index outside the table,
    // or for M_CAPACITY steps), by address: the ordering pass links it by address.
    Key mChain[M_CAPACITY];
    int mCount = 0;
    Cursor mCursor;
};

void buildLabelIndex(const AnalysisTables &tables, LabelIndex &ix);

// Moves cursor to the first element whose key is not below key and returns its position.
// Keys come in ascending order (the walk never goes back), so the cursor only steps forward.
inline int seekFirstNotBelow(const LabelIndex::Key *elements, int count, Cursor &cursor,
                             int32_t key) {
    if (cursor.gapLow < key && key < cursor.gapHigh) {
        return cursor.position;
    }
    int c = cursor.position;
    assert(c == 0 || elements[c - 1].key < key);
    while (c < count && elements[c].key < key) {
        ++c;
    }
    cursor.position = c;
    // Without an element on one side, the end of the int32_t range bounds the gap there.
    cursor.gapLow = c > 0 ? elements[c - 1].key : INT32_MIN;
    cursor.gapHigh = c < count ? elements[c].key : INT32_MAX;
    return c;
}

// The BL entry whose code label belongs at address (the lowest index from the chain head
// on with that start, whatever its state), or -1.
inline int findCodeLabel(LabelIndex &ix, int32_t address) {
    const int p = seekFirstNotBelow(ix.blByStart, ix.blCount, ix.blCursor, address);
    return p < ix.blCount && ix.blByStart[p].key == address ? ix.blByStart[p].index : -1;
}

// The M_DATA_CHAINED entry at address, or -1: the first in chain order with that address.
inline int findDataLabel(const AnalysisTables &tables, LabelIndex &ix, int32_t address) {
    // Most addresses fall into the cursor's gap, where the chain has none.
    if (ix.mCursor.gapLow < address && address < ix.mCursor.gapHigh) {
        return -1;
    }
    for (int p = seekFirstNotBelow(ix.mChain, ix.mCount, ix.mCursor, address);
         p < ix.mCount && ix.mChain[p].key == address; ++p) {
        if (tables.mTable[ix.mChain[p].index].kind == M_DATA_CHAINED) {
            return ix.mChain[p].index;
        }
    }
    return -1;
}

// True when address lies in the gaps of both cursors, where neither array has an element
// with that key: no code label and no data label belong there, and findCodeLabel and
// findDataLabel would answer -1 without moving a cursor. Most instruction lines end here.
inline bool noLabelAt(const LabelIndex &ix, int32_t address) {
    return ix.blCursor.gapLow < address && address < ix.blCursor.gapHigh &&
           ix.mCursor.gapLow < address && address < ix.mCursor.gapHigh;
}

// True when no data label lies at the addresses after address and before stop: all of them
// lie in the M cursor's gap, where findDataLabel answers -1 without moving the cursor.
inline bool noDataLabelBetween(const LabelIndex &ix, int32_t address, int32_t stop) {
    return ix.mCursor.gapLow <= address && stop <= ix.mCursor.gapHigh;
}
