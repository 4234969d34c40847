#include "analysis/chains.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

std::vector<int> mChain(RunState &rs) {
    std::vector<int> visited;
    MTable(rs.tables).walk([&](int i) {
        visited.push_back(i);
        return true;
    });
    return visited;
}

// Links as the table may hold them: the walk follows the links in range, stops at -1 or at a
// link outside the table, and takes at most M_CAPACITY steps around a cycle.
TEST(WalkChain, EndsAtMinusOneAtAnOutsideLinkAndAfterCapacitySteps) {
    struct Case {
        const char *name;
        uint16_t head;
        int16_t links[3];  // next of entries 0, 1, 2
        std::vector<int> visited;
    };
    const Case cases[] = {
        {"in order", 0, {1, 2, -1}, {0, 1, 2}},
        {"out of order", 2, {-1, 0, 1}, {2, 1, 0}},
        {"outside link", 0, {1, static_cast<int16_t>(M_CAPACITY), 0}, {0, 1}},
        {"no chain", NO_CHAIN, {1, 2, -1}, {}},
    };
    for (const Case &c : cases) {
        auto rs = std::make_unique<RunState>();
        for (int i = 0; i < 3; ++i) {
            rs->tables.mTable[i].next = c.links[i];
        }
        rs->tables.mChainHead = c.head;
        EXPECT_EQ(mChain(*rs), c.visited) << c.name;
    }
    auto rs = std::make_unique<RunState>();
    rs->tables.mTable[0].next = 1;
    rs->tables.mTable[1].next = 0;
    EXPECT_EQ(mChain(*rs).size(), static_cast<size_t>(M_CAPACITY)) << "cycle";
}

TEST(BlockChainCursor, LoadsTheRangeAndTheNextStart) {
    auto rs = std::make_unique<RunState>();
    rs->tables.blTable[0] = {0x0150, 0x0160, BL_CHAINED, 2};
    rs->tables.blTable[2] = {0x0200, 0x0210, BL_CHAINED, static_cast<int16_t>(BL_CAPACITY)};
    BlockChainCursor chain;
    chain.load(rs->tables);
    EXPECT_EQ(chain.blockStart, 0x0150);
    EXPECT_EQ(chain.blockEnd, 0x0160);
    EXPECT_EQ(chain.next, 2);
    EXPECT_EQ(chain.nextStart, 0x0200);
    chain.moveToNext(rs->tables);
    EXPECT_EQ(chain.current, 2);
    EXPECT_EQ(chain.next, -1);  // a link outside the table ends the chain
    EXPECT_EQ(chain.nextStart, BlockChainCursor::NO_NEXT_START);
}

}  // namespace
