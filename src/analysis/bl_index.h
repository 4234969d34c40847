// Indexes over the BL table for the passes that ask, per instruction or per entry, "which
// entry has this start" or "which entry's range holds this address". A plain scan of the used
// part answers each question in O(n) and makes a pass quadratic in the table; these answer
// the same questions in O(1) and O(log n).
//
// Both are fixed arrays sized by BL_CAPACITY, kept in the storage of the pass that uses
// them: the pass builds them when it starts and keeps them up to date with its own writes
// (appends, starts, ends). Nothing is allocated and nothing lives beyond the pass, so the
// table itself stays the only record of the run.
#pragma once

#include <cstdint>

#include "state/run_state.h"

// Entries by start: a hash table of chains, one chain per bucket. Entry i is linked in the
// bucket of the start it had when it was last linked, and lookups compare the table's own
// starts and indexes. A lookup therefore gives exactly what a scan of the entries below its
// limit gives, provided every entry below that limit is linked under its present start: the
// owning pass links every entry of the used part at its start and relinks an entry whenever
// it writes that entry's start.
//
// In front of the buckets sits a filter of one bit per low 16 bits of a start, set whenever an
// entry is linked and never cleared: a clear bit means no linked entry has a start with those
// low bits, so most lookups (the overlap test asks for addresses where no entry starts) end
// after one bit test.
struct BlStartIndex {
    static constexpr int BUCKETS = 4096;
    uint64_t seen[65536 / 64];
    int16_t head[BUCKETS];             // first entry of each bucket, -1 when empty
    int16_t link[BL_CAPACITY];         // next entry of the same bucket, -1 ends it
    int32_t linkedStart[BL_CAPACITY];  // the start entry i is linked under
    uint8_t linked[BL_CAPACITY];       // entry i is in a bucket
};

// Links entries 0 to count - 1 under their present starts; no other entry is linked.
void buildStartIndex(BlStartIndex &index, const RunState &rs, int count);

// Links entry under its present start, moving it out of the bucket of an earlier start.
void linkStart(BlStartIndex &index, const RunState &rs, int entry);

// The lowest index below limit, other than skip, whose entry has this start; -1 when none.
int findStart(const BlStartIndex &index, const RunState &rs, int32_t start, int limit,
              int skip = -1);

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
    uint8_t inTree;  // the entry was inserted
    uint8_t active;  // ... and still holds its range
};

struct BlRangeIndex {
    int16_t root;
    // One node per entry, by entry index; a node's fields sit together, so a step down the
    // tree reads one cache line.
    BlRangeNode node[BL_CAPACITY];
};

// True when entry was inserted into the index.
inline bool inRangeIndex(const BlRangeIndex &index, int entry) {
    return index.node[entry].inTree != 0;
}

void clearRangeIndex(BlRangeIndex &index);

// Fills the index with the count entries of sorted (in ascending (start, index) order,
// distinct) and their present ranges: a perfectly balanced tree, built in linear time. Its
// nodes take the highest priority, so entries inserted later hang below them.
void buildRanges(BlRangeIndex &index, const RunState &rs, const int16_t *sorted, int count);

// Fills sorted with the entries 0 to count - 1 in ascending (start, index) order.
void sortByStart(const RunState &rs, int count, int16_t *sorted);

// Adds entry (not yet in the index) with its range.
void insertRange(BlRangeIndex &index, int entry, int32_t start, int32_t end);

// Entry's end is now end. Nothing happens for an entry that was never inserted.
void setRangeEnd(BlRangeIndex &index, int entry, int32_t end);

// Entry stays in the tree but holds no address any more (nothing happens for an entry that
// was never inserted).
void removeRange(BlRangeIndex &index, int entry);

// True when an entry of the index other than skip has start <= address <= end.
bool rangeHolds(const BlRangeIndex &index, int32_t address, int skip);
