/*
 * Finds table entries by start address through a bit filter followed by hashed chains. Linking an
 * entry updates both, and a lookup consults the filter before walking a chain. An entry whose
 * start changes must be linked again, or lookups search the wrong bucket for it.
 */
#include "analysis/index/bl_start_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Starts are nearly consecutive addresses; Fibonacci hashing spreads them over the buckets.
int bucketOf(int32_t start) {
    // The top 12 bits of the 32-bit product pick the bucket: starts 0, 1 and 2 land in buckets 0,
    // 2531 and 966.
    return static_cast<int>((static_cast<uint32_t>(start) * 2654435761u) >> 20);
}
static_assert(BlStartIndex::BUCKETS == 1 << 12, "bucketOf yields 12 bits");

// Uses the remembered start because the table may already hold the new one. The entry must be
// linked, or the walk would run off the chain's end.
void unlink(BlStartIndex &index, int entry) {
    int16_t *at = &index.head[bucketOf(index.linkedStart[entry])];
    while (*at != entry) {
        at = &index.link[*at];
    }
    *at = index.link[entry];
    index.linked[entry] = 0;
}

}  // namespace

int32_t startFreeLength(const BlStartIndex &index, int32_t start, int32_t count) {
    // A word of the filter at a time: the bits from the address's own on, then whole words.
    uint32_t low = static_cast<uint16_t>(start);
    int32_t free = 0;
    while (free < count) {
        const uint64_t bits = index.seen[low >> 6] >> (low & 63);
        if (bits != 0) {
            // The set bit may lie beyond the requested span, hence the cap. From 3EH with only 43H
            // marked, the first word yields 2 free addresses and the next 3 more, giving 5.
            return std::min(count, free + std::countr_zero(bits));
        }
        const auto rest = static_cast<int32_t>(64 - (low & 63));
        free += rest;
        low = (low + static_cast<uint32_t>(rest)) & 0xFFFF;
    }
    return count;
}

void buildStartIndex(BlStartIndex &index, const AnalysisTables &tables, int count) {
    std::memset(index.seen, 0, sizeof index.seen);
    // Filling with FFH bytes makes each 16-bit head -1, the empty mark.
    std::memset(index.head, 0xFF, sizeof index.head);
    std::memset(index.linked, 0, sizeof index.linked);
    for (int i = 0; i < count; ++i) {
        linkStart(index, tables, i);
    }
}

void linkStart(BlStartIndex &index, const AnalysisTables &tables, int entry) {
    const int32_t start = tables.blTable[entry].start;
    if (index.linked[entry]) {
        if (index.linkedStart[entry] == start) {
            return;
        }
        unlink(index, entry);
    }
    const int bucket = bucketOf(start);
    index.link[entry] = index.head[bucket];
    index.head[bucket] = static_cast<int16_t>(entry);
    index.linkedStart[entry] = start;
    index.linked[entry] = 1;
    const uint16_t low = static_cast<uint16_t>(start);
    index.seen[low >> 6] |= uint64_t{1} << (low & 63);
}

int findStart(const BlStartIndex &index, const AnalysisTables &tables, int32_t start, int limit,
              int skip) {
    if (!mayHaveStart(index, start)) {
        return -1;
    }
    int found = -1;
    // New entries go to the front of a chain, so it is not in index order and must be walked whole
    // to find the lowest match.
    for (int i = index.head[bucketOf(start)]; i >= 0; i = index.link[i]) {
        if (i < limit && i != skip && tables.blTable[i].start == start &&
            (found < 0 || i < found)) {
            found = i;
        }
    }
    return found;
}
