// The BL entries' ranges by start, for the passes that ask per entry "which entry's range
// holds this address": a plain scan of the used part would make them quadratic in the
// table. A fixed array sized by BL_CAPACITY in the storage of the pass that uses it: the
// pass builds it when it starts and keeps it in step through its BlTable view.
#pragma once

#include <cstdint>

#include "state/run_state.h"

// Ranges by start: a treap (a binary search tree balanced by fixed pseudo-random
// priorities drawn from the entry index) keyed by (start, index), in which every node carries
// the highest end of its subtree. "Does an entry other than skip hold start <= address <=
// end" then walks one or two paths instead of every entry: a subtree whose highest end is
// below the address holds no such entry, and in one whose starts are all at or below the
// address, any end at or above it is one. The index keeps its own copies of the starts and
// ends; the owning pass reports every end it writes. An entry removed from the index no
// longer holds any address.
struct BlRangeNode {
    int32_t start;
    int32_t end;
    // Highest end of the active entries of the subtree, wide enough for "none" to lie below
    // every address.
    int64_t maxEnd;
    uint32_t priority;  // heap order of the treap: no child above its parent
    int16_t left;
    int16_t right;
    uint8_t active;  // the entry still holds its range
};

struct BlRangeIndex {
    int16_t root;
    // Entry i was inserted. Apart from the nodes, so that a build clears one page instead of
    // writing into every node: a pass then touches only the nodes of the entries it inserts,
    // and a small run leaves most of the index's pages alone.
    uint8_t inTree[BL_CAPACITY];
    // One node per entry, by entry index, valid while inTree is set; a node's fields sit
    // together, so a step down the tree reads one cache line.
    BlRangeNode node[BL_CAPACITY];
};

// True when entry was inserted into the index.
inline bool inRangeIndex(const BlRangeIndex &index, int entry) { return index.inTree[entry] != 0; }

// Fills the index with the count entries of sorted (in ascending (start, index) order,
// distinct) and their present ranges: a perfectly balanced tree, built in linear time. Its
// nodes take the highest priority, so entries inserted later hang below them.
void buildRanges(BlRangeIndex &index, const AnalysisTables &tables, const int16_t *sorted,
                 int count);

// Adds entry (not yet in the index) with its range.
void insertRange(BlRangeIndex &index, int entry, int32_t start, int32_t end);

// Entry's end is now end. Nothing happens for an entry that was never inserted.
void setRangeEnd(BlRangeIndex &index, int entry, int32_t end);

// Entry stays in the tree but holds no address any more (nothing happens for an entry that
// was never inserted).
void removeRange(BlRangeIndex &index, int entry);

// True when an entry of the index other than skip has start <= address <= end.
bool rangeHolds(const BlRangeIndex &index, int32_t address, int skip);
