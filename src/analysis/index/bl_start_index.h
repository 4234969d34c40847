// The BL entries by start, for the passes that ask per instruction "which entry has this
// start": a plain scan of the used part would make them quadratic in the table. A fixed
// array sized by BL_CAPACITY in the storage of the pass that uses it: the pass builds it
// when it starts and keeps it in step through its BlTable view.
#pragma once

#include <cstdint>

#include "state/run_state.h"

// Entries by start: a hash table of chains, one chain per bucket. Entry i is linked in the
// bucket of the start it had when it was last linked, and lookups compare the table's own
// starts and indexes, so a lookup is right while every entry below its limit is linked under
// its present start.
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
void buildStartIndex(BlStartIndex &index, const AnalysisTables &tables, int count);

// Links entry under its present start, moving it out of the bucket of an earlier start.
void linkStart(BlStartIndex &index, const AnalysisTables &tables, int entry);

// False when no entry linked so far has a start with the low 16 bits of start's (the
// filter's bit is clear): findStart then gives -1. Inline, for the tests that ask at
// nearly every instruction.
inline bool mayHaveStart(const BlStartIndex &index, int32_t start) {
    const uint16_t low = static_cast<uint16_t>(start);
    return ((index.seen[low >> 6] >> (low & 63)) & 1u) != 0;
}

// How many of the count addresses from start on (by their low 16 bits, past FFFFH to 0000H)
// come before the first one for which mayHaveStart holds: count when it holds for none.
int32_t startFreeLength(const BlStartIndex &index, int32_t start, int32_t count);

// The lowest index below limit, other than skip, whose entry has this start; -1 when none.
int findStart(const BlStartIndex &index, const AnalysisTables &tables, int32_t start, int limit,
              int skip = -1);
