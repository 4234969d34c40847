// The chains the ordering pass links through the tables' next fields, and the M table as the
// later passes read it. A link outside its table ends a chain (the ordering pass never
// writes one), and a walk takes at most as many steps as the table has entries, so every
// walk ends whatever the links hold.
#pragma once

#include <cstdint>

#include "state/run_state.h"

// The entry a link leads to, or -1 when it ends the chain.
template <int CAPACITY>
constexpr int chainLink(int next) {
    return next >= 0 && next < CAPACITY ? next : -1;
}

// Calls visit(i) for each entry of the chain from head, in chain order, until visit returns
// false or the chain ends.
template <typename Entry, int CAPACITY, typename Visit>
void walkChain(const Entry (&table)[CAPACITY], int head, Visit visit) {
    for (int i = chainLink<CAPACITY>(head), steps = 0; i >= 0 && steps < CAPACITY;
         i = chainLink<CAPACITY>(table[i].next), ++steps) {
        if (!visit(i)) {
            return;
        }
    }
}

// Where a walk stands in the block chain: the block it is in or before, that block's range
// and the start of the block after it.
struct BlockChainCursor {
    // nextStart of the last block of the chain: greater than any address of a walk.
    static constexpr int32_t NO_NEXT_START = 0x7FFFFFFF;

    int current = 0;  // the block
    int next = -1;    // the block after it, -1 at the end of the chain
    int32_t blockStart = 0;
    int32_t blockEnd = 0;
    int32_t nextStart = NO_NEXT_START;

    // Reloads range, next and nextStart of the current block.
    void load(const AnalysisTables &tables) {
        const BlEntry &block = tables.blTable[current];
        blockStart = block.start;
        blockEnd = block.end;
        next = chainLink<BL_CAPACITY>(block.next);
        nextStart = next >= 0 ? tables.blTable[next].start : NO_NEXT_START;
    }

    void moveToNext(const AnalysisTables &tables) {
        current = next;
        load(tables);
    }
};

// The M table of a run: its entries, the used part, the chain, and the one change the later
// passes make, an entry's kind.
class MTable {
  public:
    explicit MTable(AnalysisTables &tables) : tables_(tables) {}

    const MEntry &operator[](int i) const { return tables_.mTable[i]; }
    void setKind(int i, uint8_t kind) { tables_.mTable[i].kind = kind; }

    // Calls visit(i) for each entry of the M chain; see walkChain.
    template <typename Visit>
    void walk(Visit visit) const {
        walkChain(tables_.mTable, tables_.mChainHead, visit);
    }

  private:
    AnalysisTables &tables_;
};
