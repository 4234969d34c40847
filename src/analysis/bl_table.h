// The BL table as a pass writes it. Every write of an entry's start, end or state goes
// through this view, so that the indexes the pass keeps over the table stay in step with it:
// the start index follows every start, the range index every end and every entry that
// becomes label-only. A pass that keeps no index writes through the view all the same.
#pragma once

#include <cassert>
#include <cstdint>

#include "analysis/index/bl_range_index.h"
#include "analysis/index/bl_start_index.h"
#include "state/run_state.h"

class BlTable {
  public:
    explicit BlTable(AnalysisTables &tables) : tables_(tables) {}

    // The start index, built over entries 0 to used - 1.
    void keepStarts(BlStartIndex &starts, int used) {
        buildStartIndex(starts, tables_, used);
        starts_ = &starts;
    }
    // The range index, already built; entries below limit join it once their range holds
    // an address, unless they are label-only. An entry leaves it when it becomes label-only.
    void keepRanges(BlRangeIndex &ranges, int limit) {
        ranges_ = &ranges;
        rangeLimit_ = limit;
    }

    AnalysisTables &tables() const { return tables_; }
    const BlEntry &operator[](int i) const { return tables_.blTable[i]; }
    const BlStartIndex &starts() const { return *starts_; }

    // Entry i joins the part of the table the indexes cover, as it stands.
    void admit(int i) {
        if (starts_ != nullptr) {
            linkStart(*starts_, tables_, i);
        }
        if (ranges_ != nullptr) {
            rangeLimit_ = i + 1 > rangeLimit_ ? i + 1 : rangeLimit_;
            noteRange(i);
        }
    }

    void setStart(int i, int32_t start) {
        // The range index is keyed by start: no pass moves an entry it holds.
        assert(ranges_ == nullptr || !inRangeIndex(*ranges_, i));
        tables_.blTable[i].start = start;
        if (starts_ != nullptr && starts_->linked[i]) {
            linkStart(*starts_, tables_, i);
        }
    }

    void setEnd(int i, int32_t end) {
        tables_.blTable[i].end = end;
        if (ranges_ != nullptr) {
            noteRange(i);
        }
    }

    void setState(int i, uint8_t state) {
        tables_.blTable[i].state = state;
        if (ranges_ != nullptr && state == BL_LABEL_ONLY) {
            removeRange(*ranges_, i);
        }
    }

    void setNext(int i, int16_t next) { tables_.blTable[i].next = next; }

  private:
    void noteRange(int i) {
        const BlEntry &entry = tables_.blTable[i];
        if (inRangeIndex(*ranges_, i)) {
            setRangeEnd(*ranges_, i, entry.end);
        } else if (i < rangeLimit_ && entry.end >= entry.start && entry.state != BL_LABEL_ONLY) {
            insertRange(*ranges_, i, entry.start, entry.end);
        }
    }

    AnalysisTables &tables_;
    BlStartIndex *starts_ = nullptr;
    BlRangeIndex *ranges_ = nullptr;
    int rangeLimit_ = 0;
};

// Sorts the count entry indexes of entries in ascending order of (start, index).
void sortByStart(const AnalysisTables &tables, int16_t *entries, int count);
