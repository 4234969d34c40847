// The append operations of the BL and M tables as the passes call them: duplicate rules, the
// used-part count, and the table-full messages printed once when the last entry is filled.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analysis/appends.h"
#include "state/messages.h"
#include "support/test_support.h"

namespace {

std::unique_ptr<RunState> freshState() { return std::make_unique<RunState>(); }

// The appends as the passes call them: through a table view that keeps a start index over
// the used BL entries, and with an address set built over the used M entries.
struct Appends {
    Appends(RunState &rs, int blUsed, int mUsed) : bl(rs.tables), console(rs.console) {
        bl.keepStarts(*starts, blUsed);
        buildAddressSet(*addresses, rs.tables, mUsed);
    }
    int target(int32_t start, int used) { return addPendingTarget(bl, console, start, used); }
    int address(uint16_t address, uint8_t kind, int used) {
        return addReferencedAddress(bl.tables(), console, *addresses, address, kind, used);
    }
    std::unique_ptr<BlStartIndex> starts = std::make_unique<BlStartIndex>();
    std::unique_ptr<MAddressSet> addresses = std::make_unique<MAddressSet>();
    BlTable bl;
    ConsoleState &console;
};

// A target equal to the start of any used entry, whatever its state, is not appended.
struct TargetCase {
    uint8_t existingState;
    int32_t existingStart;
    int32_t target;
    int expectedUsed;
};
constexpr TargetCase TARGET_CASES[] = {
    {BL_PENDING, 0x0150, 0x0150, 2},    {BL_BLOCK, 0x0150, 0x0150, 2},
    {BL_LABEL_ONLY, 0x0150, 0x0150, 2}, {BL_CHAINED, 0x0150, 0x0150, 2},
    {BL_BLOCK, 0x0150, 0x0151, 3},      {BL_LABEL_ONLY, -126, -126, 2},
    {BL_BLOCK, 0x0150, -126, 3},
};

TEST(AddPendingTarget, AppendsOnlyNewStarts) {
    for (const TargetCase &c : TARGET_CASES) {
        auto rs = freshState();
        rs->tables.blTable[0] = {0x0000, 0x0002, BL_BLOCK, 0};
        rs->tables.blTable[1] = {c.existingStart, c.existingStart - 1, c.existingState, 0};
        Appends appends(*rs, 2, 0);
        EXPECT_EQ(appends.target(c.target, 2), c.expectedUsed) << c.target;
        if (c.expectedUsed == 3) {
            EXPECT_EQ(rs->tables.blTable[2].start, c.target);
            EXPECT_EQ(rs->tables.blTable[2].state, BL_PENDING);
            EXPECT_EQ(rs->tables.blTable[2].end, 0);
            EXPECT_EQ(rs->tables.blTable[2].next, 0);
        } else {
            EXPECT_EQ(rs->tables.blTable[2].state, BL_FREE);
        }
    }
}

TEST(AddPendingTarget, FillingTheLastEntryPrintsOnceThenDropsSilently) {
    auto rs = freshState();
    for (int i = 0; i < BL_CAPACITY - 1; ++i) {
        rs->tables.blTable[i] = {0x1000 + i, 0, BL_PENDING, 0};
    }
    Appends appends(*rs, BL_CAPACITY - 1, 0);
    ConsoleCapture console(*rs);
    // A duplicate at 2999 used entries changes nothing and says nothing.
    EXPECT_EQ(appends.target(0x1000, BL_CAPACITY - 1), BL_CAPACITY - 1);
    EXPECT_EQ(console.text(), "");
    // The target that fills entry 2999 is stored, and the message follows.
    EXPECT_EQ(appends.target(0x0150, BL_CAPACITY - 1), BL_CAPACITY);
    EXPECT_EQ(rs->tables.blTable[BL_CAPACITY - 1].start, 0x0150);
    EXPECT_EQ(rs->tables.blTable[BL_CAPACITY - 1].state, BL_PENDING);
    EXPECT_EQ(console.text(), std::string(MSG_BL_TABLE_FULL) + "\n");
    // Every later target is dropped without a message.
    EXPECT_EQ(appends.target(0x0160, BL_CAPACITY), BL_CAPACITY);
    EXPECT_EQ(rs->tables.blTable[BL_CAPACITY - 1].start, 0x0150);
    EXPECT_EQ(console.text(), std::string(MSG_BL_TABLE_FULL) + "\n");
}

// The data class is M_DATA and M_DATA_CHAINED, the I/O class M_IO and M_IO_CHAINED: one
// address may stand once in each.
struct AddressCase {
    uint8_t existingKind;
    uint16_t existingAddress;
    uint16_t address;
    uint8_t kind;
    int expectedUsed;
};
// clang-format off
constexpr AddressCase ADDRESS_CASES[] = {
    {M_DATA, 0xFF44, 0xFF44, M_DATA, 2},         {M_DATA, 0xFF44, 0xFF44, M_IO, 3},
    {M_IO, 0xFF44, 0xFF44, M_IO, 2},             {M_IO, 0xFF44, 0xFF44, M_DATA, 3},
    {M_DATA_CHAINED, 0xC000, 0xC000, M_DATA, 2}, {M_IO_CHAINED, 0xFF40, 0xFF40, M_IO, 2},
    {M_IO_CHAINED, 0xFF40, 0xFF40, M_DATA, 3},   {M_DATA_CHAINED, 0xFF40, 0xFF40, M_IO, 3},
    {M_DATA, 0xC000, 0xC001, M_DATA, 3},
};
// clang-format on

TEST(AddReferencedAddress, DuplicateRuleByClass) {
    for (const AddressCase &c : ADDRESS_CASES) {
        auto rs = freshState();
        rs->tables.mTable[0] = {0x0104, M_DATA, 0};
        rs->tables.mTable[1] = {c.existingAddress, c.existingKind, 0};
        Appends appends(*rs, 0, 2);
        EXPECT_EQ(appends.address(c.address, c.kind, 2), c.expectedUsed)
            << std::hex << c.address << " kind " << int(c.kind) << " over " << int(c.existingKind);
        if (c.expectedUsed == 3) {
            EXPECT_EQ(rs->tables.mTable[2].address, c.address);
            EXPECT_EQ(rs->tables.mTable[2].kind, c.kind);
        } else {
            EXPECT_EQ(rs->tables.mTable[2].kind, M_FREE);
        }
    }
}

TEST(AddReferencedAddress, EmptyTableTakesEntryZero) {
    auto rs = freshState();
    Appends appends(*rs, 0, 0);
    EXPECT_EQ(appends.address(0xFF00, M_IO, 0), 1);
    EXPECT_EQ(rs->tables.mTable[0].address, 0xFF00);
    EXPECT_EQ(rs->tables.mTable[0].kind, M_IO);
}

TEST(AddReferencedAddress, FillingTheLastEntryPrintsOnceThenDropsSilently) {
    auto rs = freshState();
    for (int i = 0; i < M_CAPACITY - 1; ++i) {
        rs->tables.mTable[i] = {static_cast<uint16_t>(0xC000 + i), M_DATA, 0};
    }
    Appends appends(*rs, 0, M_CAPACITY - 1);
    ConsoleCapture console(*rs);
    EXPECT_EQ(appends.address(0xC000, M_DATA, M_CAPACITY - 1), M_CAPACITY - 1);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(appends.address(0xFF44, M_IO, M_CAPACITY - 1), M_CAPACITY);
    EXPECT_EQ(rs->tables.mTable[M_CAPACITY - 1].address, 0xFF44);
    EXPECT_EQ(rs->tables.mTable[M_CAPACITY - 1].kind, M_IO);
    EXPECT_EQ(console.text(), std::string(MSG_M_TABLE_FULL) + "\n");
    EXPECT_EQ(appends.address(0xFF45, M_IO, M_CAPACITY), M_CAPACITY);
    EXPECT_EQ(rs->tables.mTable[M_CAPACITY - 1].address, 0xFF44);
    EXPECT_EQ(console.text(), std::string(MSG_M_TABLE_FULL) + "\n");
}

// The used part ends at the first free entry; entries behind it do not count.
TEST(CountUsedEntries, FirstFreeEntryOrCapacity) {
    auto rs = freshState();
    EXPECT_EQ(countUsedBlEntries(rs->tables), 0);
    EXPECT_EQ(countUsedMEntries(rs->tables), 0);

    rs->tables.blTable[0].state = BL_BLOCK;
    rs->tables.blTable[1].state = BL_LABEL_ONLY;
    rs->tables.blTable[3].state = BL_PENDING;
    rs->tables.mTable[0].kind = M_IO_CHAINED;
    rs->tables.mTable[2].kind = M_DATA;
    EXPECT_EQ(countUsedBlEntries(rs->tables), 2);
    EXPECT_EQ(countUsedMEntries(rs->tables), 1);

    for (BlEntry &e : rs->tables.blTable) {
        e.state = BL_CHAINED;
    }
    for (MEntry &e : rs->tables.mTable) {
        e.kind = M_DATA;
    }
    EXPECT_EQ(countUsedBlEntries(rs->tables), BL_CAPACITY);
    EXPECT_EQ(countUsedMEntries(rs->tables), M_CAPACITY);
}

}  // namespace
