#include "analysis/bl_table.h"

#include <algorithm>

void sortByStart(const AnalysisTables &tables, int16_t *entries, int count) {
    // (start, index) in one 64-bit key, the index in the low 12 bits: all keys are
    // distinct, so the order is total and needs no stable sort.
    static_assert(BL_CAPACITY <= 4096, "an entry index fits 12 bits");
    int64_t keys[BL_CAPACITY];
    for (int n = 0; n < count; ++n) {
        keys[n] = int64_t{tables.blTable[entries[n]].start} * 4096 + entries[n];
    }
    std::sort(keys, keys + count);
    for (int n = 0; n < count; ++n) {
        entries[n] = static_cast<int16_t>(keys[n] & 4095);
    }
}
