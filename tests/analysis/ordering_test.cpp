// The ordering pass: nested blocks become label-only, the blocks are chained by ascending
// start from a head among the seeded entries, and the M entries by ascending address.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ordering.h"
#include "support/test_support.h"

namespace {

constexpr int32_t VECTORS[14] = {0x0000, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0030,
                                 0x0038, 0x0040, 0x0048, 0x0050, 0x0058, 0x0060, 0x0100};

// Header mode with the 14 seeded entries label-only; a test turns some of them into blocks.
std::unique_ptr<RunState> headerState() {
    auto rs = std::make_unique<RunState>();
    rs->settings.headerMode = 1;
    for (int i = 0; i < 14; ++i) {
        rs->tables.blTable[i] = {VECTORS[i], VECTORS[i] - 1, BL_LABEL_ONLY, 0};
    }
    return rs;
}

std::unique_ptr<RunState> startAddressState() {
    auto rs = std::make_unique<RunState>();
    rs->settings.headerMode = 0;
    return rs;
}

void setBlock(RunState &rs, int index, int32_t start, int32_t end, uint8_t state = BL_BLOCK) {
    rs.tables.blTable[index] = {start, end, state, 0};
}

// The block chain as a list of indexes; empty when there is no chain.
std::vector<int> blockChain(const RunState &rs) {
    std::vector<int> chain;
    for (int i = rs.tables.blChainHead == NO_CHAIN ? -1 : rs.tables.blChainHead; i != -1;
         i = rs.tables.blTable[i].next) {
        chain.push_back(i);
        if (chain.size() > BL_CAPACITY) {
            break;
        }
    }
    return chain;
}

std::vector<int> mChain(const RunState &rs) {
    std::vector<int> chain;
    for (int i = rs.tables.mChainHead; i != -1; i = rs.tables.mTable[i].next) {
        chain.push_back(i);
        if (chain.size() > M_CAPACITY) {
            break;
        }
    }
    return chain;
}

// The progress lines of a counter format for the values from..to.
std::string counters(const char *letter, int from, int to) {
    std::string out;
    for (int v = from; v <= to; ++v) {
        char text[16];
        std::snprintf(text, sizeof text, "%s[%04d]\r", letter, v);
        out += text;
    }
    return out;
}

TEST(OrderTables, WorkedExampleOfTwentyTwoEntries) {
    auto rs = headerState();
    setBlock(*rs, 1, 0x0008, 0x000A);
    setBlock(*rs, 8, 0x0040, 0x0042);
    setBlock(*rs, 13, 0x0100, 0x0102);
    setBlock(*rs, 14, 0x0150, 0x0200);
    setBlock(*rs, 15, 0x0180, 0x0190);
    setBlock(*rs, 16, 0x0300, 0x0310);
    setBlock(*rs, 17, 0x0300, 0x0305);
    setBlock(*rs, 18, 0x0250, 0x0260, BL_PENDING);
    setBlock(*rs, 19, 0x0200, 0x0220);
    setBlock(*rs, 20, 0x0201, 0x0220);
    setBlock(*rs, 21, 0x0001, 0x0002);
    ConsoleCapture console(*rs);

    orderTables(rs->settings, rs->tables, rs->console);

    EXPECT_EQ(blockChain(*rs), (std::vector<int>{1, 21, 8, 13, 14, 20, 17}));
    EXPECT_EQ(rs->tables.blTable[17].next, -1);
    for (int i : {1, 21, 8, 13, 14, 20, 17}) {
        EXPECT_EQ(rs->tables.blTable[i].state, BL_CHAINED) << i;
    }
    for (int i : {15, 16, 19}) {
        EXPECT_EQ(rs->tables.blTable[i].state, BL_LABEL_ONLY) << i;
    }
    EXPECT_EQ(rs->tables.blTable[18].state, BL_PENDING);
    // The nested entries keep their range.
    EXPECT_EQ(rs->tables.blTable[15].end, 0x0190);
    // The empty M table adds nothing to the console.
    EXPECT_EQ(console.text(),
              counters("P", 15, 22) + counters("P", 1, 6) + " Program block -- [   7/3000]\n");
}

TEST(OrderBlocks, EntryOnLastByteIsNestedOnePastIsNot) {
    auto rs = headerState();
    setBlock(*rs, 13, 0x0100, 0x0102);
    setBlock(*rs, 14, 0x0100, 0x0110);         // same start as a seeded block
    setBlock(*rs, 15, 0x0102, 0x0105);         // on the seeded block's last byte
    setBlock(*rs, 16, 0x0101, 0, BL_PENDING);  // a pending entry is marked too
    setBlock(*rs, 17, 0x0103, 0x0107);         // one past the end
    ConsoleCapture console(*rs);

    orderBlocks(rs->settings, rs->tables, rs->console);

    for (int i : {14, 15, 16}) {
        EXPECT_EQ(rs->tables.blTable[i].state, BL_LABEL_ONLY) << i;
    }
    EXPECT_EQ(blockChain(*rs), (std::vector<int>{13, 17}));
    EXPECT_EQ(console.text(),
              counters("P", 15, 18) + counters("P", 1, 1) + " Program block -- [   2/3000]\n");
}

TEST(OrderBlocks, HeaderModeWithoutSeededBlockHasNoChain) {
    auto rs = headerState();
    setBlock(*rs, 14, 0x0150, 0x0160);
    ConsoleCapture console(*rs);

    orderBlocks(rs->settings, rs->tables, rs->console);

    EXPECT_EQ(rs->tables.blChainHead, NO_CHAIN);
    EXPECT_EQ(rs->tables.blTable[14].state, BL_BLOCK);
    EXPECT_EQ(console.text(), "P[0015]\r");
}

TEST(OrderBlocks, OnlySeededEntriesPrintNoNestingCounter) {
    auto rs = headerState();
    setBlock(*rs, 13, 0x0100, 0x0102);
    ConsoleCapture console(*rs);

    orderBlocks(rs->settings, rs->tables, rs->console);

    EXPECT_EQ(blockChain(*rs), (std::vector<int>{13}));
    EXPECT_EQ(rs->tables.blTable[13].next, -1);
    EXPECT_EQ(console.text(), " Program block -- [   1/3000]\n");
}

// Outside header mode entry 0 heads the chain whatever its state, unless it is label-only;
// it is first even with a higher start than the blocks behind it.
struct StartEntryCase {
    uint8_t entry0State;
    std::vector<int> chain;
    uint8_t entry1State;
    const char *console;
};

TEST(OrderBlocks, EntryZeroHeadsTheChainOutsideHeaderMode) {
    const StartEntryCase cases[] = {
        {BL_LABEL_ONLY, {}, BL_BLOCK, "P[0002]\r"},
        {BL_PENDING, {0, 1}, BL_CHAINED, "P[0002]\rP[0001]\r Program block -- [   2/3000]\n"},
        {BL_BLOCK, {0, 1}, BL_CHAINED, "P[0002]\rP[0001]\r Program block -- [   2/3000]\n"},
    };
    for (const StartEntryCase &c : cases) {
        auto rs = startAddressState();
        setBlock(*rs, 0, 0x8000, c.entry0State == BL_BLOCK ? 0x8010 : 0x7FFF, c.entry0State);
        setBlock(*rs, 1, 0x7000, 0x7010);
        ConsoleCapture console(*rs);

        orderBlocks(rs->settings, rs->tables, rs->console);

        EXPECT_EQ(blockChain(*rs), c.chain) << int(c.entry0State);
        EXPECT_EQ(rs->tables.blTable[1].state, c.entry1State) << int(c.entry0State);
        EXPECT_EQ(console.text(), c.console) << int(c.entry0State);
        if (c.chain.empty()) {
            EXPECT_EQ(rs->tables.blChainHead, NO_CHAIN);
        }
    }
}

TEST(OrderAddressData, EmptyTableIsAChainOfFreeEntryZero) {
    auto rs = startAddressState();
    rs->tables.mChainHead = 7;
    rs->tables.mTable[0].next = 5;
    ConsoleCapture console(*rs);

    orderAddressData(rs->tables, rs->console);

    EXPECT_EQ(rs->tables.mChainHead, 0);
    EXPECT_EQ(rs->tables.mTable[0].next, -1);
    EXPECT_EQ(rs->tables.mTable[0].kind, M_FREE);
    EXPECT_EQ(console.text(), "");
}

// Unsigned address order (7FFFH before 8000H); at one address data before I/O, whatever
// their indexes.
TEST(OrderAddressData, AscendingAddressDataBeforeIo) {
    auto rs = startAddressState();
    rs->tables.mTable[0] = {0x8000, M_DATA, 0};
    rs->tables.mTable[1] = {0xFF44, M_IO, 0};
    rs->tables.mTable[2] = {0x7FFF, M_DATA, 0};
    rs->tables.mTable[3] = {0xFF44, M_DATA, 0};
    rs->tables.mTable[4] = {0x0104, M_DATA, 0};
    ConsoleCapture console(*rs);

    orderAddressData(rs->tables, rs->console);

    EXPECT_EQ(mChain(*rs), (std::vector<int>{4, 2, 0, 3, 1}));
    EXPECT_EQ(rs->tables.mTable[1].kind, M_IO_CHAINED);
    for (int i : {0, 2, 3, 4}) {
        EXPECT_EQ(rs->tables.mTable[i].kind, M_DATA_CHAINED) << i;
    }
    EXPECT_EQ(console.text(), counters("A", 0, 4) + " Address data --- [   5/1500]\n");
}

// With no free entry the scans stop at the capacity.
TEST(OrderAddressData, FullTableIsChainedWhole) {
    auto rs = startAddressState();
    std::vector<int> expected;
    for (int i = 0; i < M_CAPACITY; ++i) {
        rs->tables.mTable[i] = {static_cast<uint16_t>(0xFFFF - i), M_DATA, 0};
        expected.insert(expected.begin(), i);
    }
    ConsoleCapture console(*rs);

    orderAddressData(rs->tables, rs->console);

    EXPECT_EQ(mChain(*rs), expected);
    EXPECT_EQ(console.text(), counters("A", 0, 1499) + " Address data --- [1500/1500]\n");
}

}  // namespace
