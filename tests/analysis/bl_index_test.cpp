// The indexes the passes keep over the BL and M tables give what a plain scan of the same
// table gives, after any sequence of the writes the passes make through the table view: on
// seeded random tables with many equal starts, starts below 0 and with equal low 16 bits,
// ranges that hold no address, entries of every state, and full tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "analysis/bl_table.h"
#include "analysis/index/m_address_set.h"

namespace {

const uint8_t STATES[] = {BL_PENDING, BL_BLOCK, BL_LABEL_ONLY, BL_CHAINED, BL_LABELLED, BL_EQU};

// A start from spread values (ties among a few hundred of them, or sparse ranges that rarely
// overlap), sometimes below 0 or 64 KB above another.
int32_t randomStart(std::mt19937 &random, int32_t spread = 300) {
    const int32_t base = 0x150 + static_cast<int32_t>(random() % static_cast<uint32_t>(spread));
    switch (random() % 8) {
    case 0:
        return -base;
    case 1:
        return base + 0x10000;  // the same low 16 bits as base: passes the bit filter
    default:
        return base;
    }
}

void fillRandom(RunState &rs, std::mt19937 &random, int used, int32_t spread = 300) {
    for (int i = 0; i < used; ++i) {
        const int32_t start = randomStart(random, spread);
        const int32_t end =
            random() % 4 == 0 ? start - 1 : start + static_cast<int32_t>(random() % 40);
        rs.tables.blTable[i] = {start, end, STATES[random() % std::size(STATES)], 0};
    }
}

// The lowest index below limit, other than skip, with this start.
int scanStart(const RunState &rs, int32_t start, int limit, int skip) {
    for (int i = 0; i < limit; ++i) {
        if (i != skip && rs.tables.blTable[i].start == start) {
            return i;
        }
    }
    return -1;
}

int usedOf(int round) {
    return round % 5 == 0 ? BL_CAPACITY : 1 + static_cast<int>(round * 397 % BL_CAPACITY);
}

TEST(BlStartIndex, FindsWhatAScanFindsAfterRelinks) {
    std::mt19937 random(1301);
    auto rs = std::make_unique<RunState>();
    auto starts = std::make_unique<BlStartIndex>();
    for (int round = 0; round < 30; ++round) {
        *rs = RunState{};
        const int used = usedOf(round);
        fillRandom(*rs, random, used);
        BlTable bl(rs->tables);
        bl.keepStarts(*starts, used);
        for (int step = 0; step < 400; ++step) {
            if (step % 2 == 0) {
                bl.setStart(static_cast<int>(random() % used), randomStart(random));
            }
            const int32_t start =
                step % 3 == 0 ? randomStart(random) : rs->tables.blTable[random() % used].start;
            const int limit = static_cast<int>(random() % (used + 1));
            const int skip = random() % 2 == 0 ? -1 : static_cast<int>(random() % used);
            ASSERT_EQ(findStart(*starts, rs->tables, start, limit, skip),
                      scanStart(*rs, start, limit, skip))
                << "round " << round << " step " << step << " start " << start;
        }
    }
}

// The range index as the tracer keeps it: built over the entries whose range holds an
// address; an entry below the limit joins when an end written through the view makes its
// range hold one (unless it is label-only), and an entry made label-only leaves it. held and
// active follow those rules; the answers are those of a scan over the present ranges, and an
// entry is in the index exactly when it is held, also after a rebuild over a used index.
// The addresses before the first one the filter may hold a start for are those a test of
// each address finds: filters with few, many and no starts, runs from every place of a word,
// across FFFFH to 0000H, from addresses below 0 and 64 KB above, and counts of 0 to more than
// 64 KB.
TEST(BlStartIndex, StartFreeLengthAsEachAddressTested) {
    std::mt19937 random(2207);
    auto rs = std::make_unique<RunState>();
    auto starts = std::make_unique<BlStartIndex>();
    for (int round = 0; round < 40; ++round) {
        const int used =
            round % 8 == 0 ? 0 : 1 + static_cast<int>(random() % (round % 3 == 0 ? 5 : 600));
        for (int i = 0; i < used; ++i) {
            const auto start = static_cast<int32_t>(random() % 0x10000);
            rs->tables.blTable[i] = {round % 2 == 0 ? start : start - 0x10000, start, BL_BLOCK, 0};
        }
        buildStartIndex(*starts, rs->tables, used);
        for (int query = 0; query < 200; ++query) {
            const int32_t from = static_cast<int32_t>(random() % 0x30000) - 0x10000;
            const int32_t count = query % 10 == 0 ? static_cast<int32_t>(random() % 0x12000)
                                                  : static_cast<int32_t>(random() % 300);
            int32_t expected = 0;
            while (expected < count && !mayHaveStart(*starts, from + expected)) {
                ++expected;
            }
            ASSERT_EQ(startFreeLength(*starts, from, count), expected)
                << "round " << round << " from " << from << " count " << count;
        }
    }
}

TEST(BlRangeIndex, HoldsWhatAScanHoldsAfterEveryWrite) {
    std::mt19937 random(2207);
    auto rs = std::make_unique<RunState>();
    auto ranges = std::make_unique<BlRangeIndex>();
    for (int round = 0; round < 30; ++round) {
        *rs = RunState{};
        const int used = usedOf(round);
        const int limit = round % 3 == 0 ? used : static_cast<int>(random() % (used + 1));
        const int32_t spread = round % 2 == 0 ? 300 : 100000;
        fillRandom(*rs, random, used, spread);
        std::vector<int16_t> holding;
        std::vector<bool> held(BL_CAPACITY, false);
        for (int i = 0; i < used; ++i) {
            if (rs->tables.blTable[i].end >= rs->tables.blTable[i].start) {
                holding.push_back(static_cast<int16_t>(i));
                held[static_cast<size_t>(i)] = true;
            }
        }
        sortByStart(rs->tables, holding.data(), static_cast<int>(holding.size()));
        ASSERT_TRUE(std::is_sorted(holding.begin(), holding.end(), [&](int a, int b) {
            const int32_t sa = rs->tables.blTable[a].start;
            const int32_t sb = rs->tables.blTable[b].start;
            return sa != sb ? sa < sb : a < b;
        }));
        buildRanges(*ranges, rs->tables, holding.data(), static_cast<int>(holding.size()));
        // The index is reused from the round before: what that round inserted is gone.
        for (int i = 0; i < BL_CAPACITY; ++i) {
            ASSERT_EQ(inRangeIndex(*ranges, i), held[static_cast<size_t>(i)])
                << "round " << round << " entry " << i;
        }
        BlTable bl(rs->tables);
        bl.keepRanges(*ranges, limit);
        std::vector<bool> active = held;  // not made label-only through the view since
        for (int step = 0; step < 400; ++step) {
            const size_t i = random() % static_cast<size_t>(used);
            const int entry = static_cast<int>(i);
            const BlEntry &e = rs->tables.blTable[i];
            if (random() % 2 == 0) {
                bl.setEnd(entry, e.start - 1 + static_cast<int32_t>(random() % 60) - 10);
                if (!held[i] && entry < limit && e.end >= e.start && e.state != BL_LABEL_ONLY) {
                    held[i] = active[i] = true;
                }
            } else {
                bl.setState(entry, STATES[random() % std::size(STATES)]);
                active[i] = active[i] && e.state != BL_LABEL_ONLY;
            }
            ASSERT_EQ(inRangeIndex(*ranges, entry), held[i])
                << "round " << round << " step " << step;
            // Near the start of the entry just written, or of any entry, or anywhere.
            const int32_t near =
                random() % 3 == 0
                    ? randomStart(random, spread)
                    : rs->tables.blTable[random() % 2 == 0 ? i : random() % used].start;
            const int32_t address = near + static_cast<int32_t>(random() % 30);
            const int skip = random() % 2 == 0 ? -1 : static_cast<int>(random() % used);
            bool scan = false;
            for (int k = 0; k < used && !scan; ++k) {
                const BlEntry &c = rs->tables.blTable[k];
                scan = k != skip && active[static_cast<size_t>(k)] && c.start <= address &&
                       address <= c.end;
            }
            ASSERT_EQ(rangeHolds(*ranges, address, skip), scan)
                << "round " << round << " step " << step << " address " << address;
        }
    }
}

TEST(MAddressSet, HoldsWhatAScanOfEachClassHolds) {
    std::mt19937 random(3119);
    auto rs = std::make_unique<RunState>();
    auto set = std::make_unique<MAddressSet>();
    const uint8_t kinds[] = {M_DATA, M_IO, M_DATA_CHAINED, M_IO_CHAINED, M_LABELLED};
    for (int round = 0; round < 10; ++round) {
        *rs = RunState{};
        const int used = round % 5 == 0 ? M_CAPACITY : 1 + static_cast<int>(random() % M_CAPACITY);
        for (int i = 0; i < used; ++i) {
            rs->tables.mTable[i] = {static_cast<uint16_t>(0xFF00 + random() % 512),
                                    kinds[random() % 5], 0};
        }
        buildAddressSet(*set, rs->tables, used);
        for (int address = 0xFE00; address <= 0xFFFF; ++address) {
            for (uint8_t kind : {M_DATA, M_IO}) {
                bool scan = false;
                for (int i = 0; i < used && !scan; ++i) {
                    const uint8_t k = rs->tables.mTable[i].kind;
                    scan = rs->tables.mTable[i].address == address &&
                           (kind == M_DATA ? k == M_DATA || k == M_DATA_CHAINED
                                           : k == M_IO || k == M_IO_CHAINED);
                }
                ASSERT_EQ(holdsAddress(*set, static_cast<uint16_t>(address), kind), scan)
                    << std::hex << address << " kind " << int(kind);
            }
        }
    }
}

}  // namespace
