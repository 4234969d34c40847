// The block check: the walk over the chained blocks and the gaps behind them, the new blocks
// it builds from a gap that decodes up to a jump or return, and its console lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/block_check.h"
#include "analysis/ordering.h"
#include "analysis/tracer.h"
#include "state/cartridge.h"
#include "state/messages.h"
#include "support/test_support.h"

namespace {

BlEntry chained(int32_t start, int32_t end, int16_t next) { return {start, end, BL_CHAINED, next}; }

BlEntry labelOnly(int32_t start) { return {start, start - 1, BL_LABEL_ONLY, 0}; }

// The per-instruction progress line, in lower-case hex.
std::string at(std::initializer_list<int32_t> addresses) {
    std::string out;
    char text[16];
    for (int32_t a : addresses) {
        std::snprintf(text, sizeof text, "P[%4x]\r", a);
        out += text;
    }
    return out;
}

// One progress line for every address from first to last: a run of one-byte instructions.
std::string run(int32_t first, int32_t last) {
    std::string out;
    for (int32_t a = first; a <= last; ++a) {
        out += at({a});
    }
    return out;
}

// The set-up lines: "M[%4d]" for 0 up to the used M entries, "P[%4d]" for 1 up to the used
// BL entries plus one.
std::string countingLines(int mUsed, int blUsed) {
    std::string out;
    char text[16];
    for (int i = 0; i <= mUsed && i < M_CAPACITY; ++i) {
        std::snprintf(text, sizeof text, "M[%4d]\r", i);
        out += text;
    }
    for (int i = 1; i <= blUsed + 1 && i <= BL_CAPACITY; ++i) {
        std::snprintf(text, sizeof text, "P[%4d]\r", i);
        out += text;
    }
    return out;
}

// Runs the pass with the input positioned at file position, as the driver puts it, and
// returns the console; the input is closed afterwards.
std::string checkFrom(RunState &rs, int32_t position) {
    rs.input.filePosition = position;
    std::fseek(rs.input.inputFile, position, SEEK_SET);
    std::string console;
    {
        ConsoleCapture capture(rs);
        checkBlocks(rs.settings, rs.input, rs.decoder, rs.tables, rs.console);
        console = capture.text();
    }
    std::fclose(rs.input.inputFile);
    rs.input.inputFile = nullptr;
    return console;
}

// Header mode's seeded entries as the trace leaves them when it made no block of them.
void labelOnlyVectors(RunState &rs) {
    for (int i = 0; i < VECTOR_COUNT; ++i) {
        rs.tables.blTable[i] = labelOnly(VECTOR_ENTRY_POINTS[i]);
    }
}

struct Walk {
    std::unique_ptr<RunState> rs = std::make_unique<RunState>();
    std::string console;
};

// Runs the pass on an image outside header mode (offset 0, start at the first chained
// block), with the BL table holding exactly table and the chain headed by entry 0, and the
// input positioned where the driver puts it.
Walk runCheck(const Bytes &image, const std::vector<BlEntry> &table, int32_t endAddress = 0x7FFF,
              int32_t offset = 0) {
    Walk w;
    RunState &rs = *w.rs;
    rs.settings.headerMode = 0;
    rs.settings.offsetAddress = offset;
    rs.settings.startAddress = table.at(0).start;
    rs.settings.endAddress = endAddress;
    for (size_t i = 0; i < table.size(); ++i) {
        rs.tables.blTable[i] = table[i];
    }
    rs.tables.blChainHead = 0;
    rs.input.inputFile = fixtureFile(image);
    w.console = checkFrom(rs, rs.settings.startAddress - offset);
    return w;
}

void expectTable(const RunState &rs, const std::vector<BlEntry> &expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
        const BlEntry &got = rs.tables.blTable[i];
        const BlEntry &want = expected[i];
        EXPECT_EQ(got.start, want.start) << "entry " << i;
        EXPECT_EQ(got.end, want.end) << "entry " << i;
        EXPECT_EQ(got.state, want.state) << "entry " << i;
        EXPECT_EQ(got.next, want.next) << "entry " << i;
    }
    EXPECT_EQ(rs.tables.blTable[expected.size()].state, BL_FREE) << "entry " << expected.size();
}

struct WalkCase {
    const char *name;
    Bytes image;
    std::vector<BlEntry> table;  // before the pass; chained from entry 0
    int32_t endAddress;
    std::string walk;             // console after the counting lines
    std::vector<BlEntry> result;  // the used part after the pass
};

// Small images outside header mode. Entry 0 is a chained return at 0000H; the gap behind
// it is what each case is about.
std::vector<WalkCase> walkCases() {
    return {
        {"gap without a block-ending instruction stays data",
         {0xC9, 0x3E, 0x01, 0x3E, 0x02, 0xC9},  // RET; LD A,1; LD A,2 | RET
         {chained(0x0000, 0x0000, 1), chained(0x0005, 0x0005, -1)},
         0x7FFF,
         at({0, 1, 3}) + at({5, 6}) + " Check block ---- [   5/3000]\n",
         {chained(0x0000, 0x0000, 1), chained(0x0005, 0x0005, -1)}},

        {"zero bytes ending in a return become one block",
         {0xC9, 0x00, 0x00, 0x00, 0xC9, 0xC9},  // RET; NOP NOP NOP RET | RET
         {chained(0x0000, 0x0000, 1), chained(0x0005, 0x0005, -1)},
         0x7FFF,
         run(0, 4) + run(1, 4) + at({5, 6}) + " Check block ---- [   5/3000]\n",
         {chained(0x0000, 0x0000, 1), chained(0x0005, 0x0005, -1), {0x0001, 0x0004, BL_BLOCK, 0}}},

        {"call, return, jump, unmatched byte: two blocks, the rest data",
         // RET; CALL 0020H; RET; JP 0030H; D3; NOP x7 | RET
         {0xC9, 0xCD, 0x20, 0x00, 0xC9, 0xC3, 0x30, 0x00, 0xD3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0xC9},
         {chained(0x0000, 0x0000, 1), chained(0x0010, 0x0010, -1)},
         0x7FFF,
         at({0, 1, 4, 5}) + run(8, 15) + at({1, 4, 5}) + run(8, 15) + at({0x10, 0x11}) +
             " Check block ---- [   5/3000]\n",
         {chained(0x0000, 0x0000, 1),
          chained(0x0010, 0x0010, -1),
          {0x0001, 0x0004, BL_BLOCK, 0},
          {0x0020, 0, BL_PENDING, 0},
          {0x0005, 0x0007, BL_BLOCK, 0},
          {0x0030, 0, BL_PENDING, 0}}},

        {"a jump whose last byte lies inside the next chained block does not count",
         // RET; NOP; JP 00C9H, its operand bytes being the next block's RET and the byte after
         {0xC9, 0x00, 0xC3, 0xC9, 0x00},
         {chained(0x0000, 0x0000, 1), chained(0x0003, 0x0003, -1)},
         0x7FFF,
         at({0, 1, 2}) + at({3, 4, 5}) + " Check block ---- [   5/3000]\n",
         {chained(0x0000, 0x0000, 1), chained(0x0003, 0x0003, -1)}},

        {"a label-only entry with the new block's start is re-used",
         {0xC9, 0x00, 0x00, 0x00, 0xC9, 0xC9},
         {chained(0x0000, 0x0000, 1), chained(0x0005, 0x0005, -1), labelOnly(0x0001)},
         0x7FFF,
         run(0, 4) + run(1, 4) + at({5, 6}) + " Check block ---- [   6/3000]\n",
         {chained(0x0000, 0x0000, 1), chained(0x0005, 0x0005, -1), {0x0001, 0x0004, BL_BLOCK, 0}}},

        {"a target appended earlier in the pass becomes the next new block",
         {0xC9, 0x18, 0x00, 0xC9, 0xC9},  // RET; JR 0003H; RET | RET
         {chained(0x0000, 0x0000, 1), chained(0x0004, 0x0004, -1)},
         0x7FFF,
         at({0, 1, 3}) + at({1, 3}) + at({4, 5}) + " Check block ---- [   5/3000]\n",
         {chained(0x0000, 0x0000, 1),
          chained(0x0004, 0x0004, -1),
          {0x0001, 0x0002, BL_BLOCK, 0},
          {0x0003, 0x0003, BL_BLOCK, 0}}},

        {"an instruction starting above the end address ends the counting",
         {0xC9, 0x00, 0x00, 0x00, 0x00, 0xC9},
         {chained(0x0000, 0x0000, -1)},
         0x0004,
         run(0, 5) + " Check block ---- [   3/3000]\n",
         {chained(0x0000, 0x0000, -1)}},

        {"an instruction starting at the end address counts; the last gap ends the pass",
         {0xC9, 0x00, 0x00, 0x00, 0x00, 0xC9},
         {chained(0x0000, 0x0000, -1)},
         0x0005,
         run(0, 6) + run(1, 5) + " Check block ---- [   3/3000]\n",
         {chained(0x0000, 0x0000, -1), {0x0001, 0x0005, BL_BLOCK, 0}}},

        {"a chained block that runs over its end: the gap starts behind that instruction",
         // entry 0 claims 0000H-0001H but holds JP 0010H (three bytes); NOP RET | RET
         {0xC3, 0x10, 0x00, 0x00, 0xC9, 0xC9},
         {chained(0x0000, 0x0001, 1), chained(0x0005, 0x0005, -1)},
         0x7FFF,
         at({0, 3, 4}) + at({3, 4}) + at({5, 6}) + " Check block ---- [   5/3000]\n",
         {chained(0x0000, 0x0001, 1), chained(0x0005, 0x0005, -1), {0x0003, 0x0004, BL_BLOCK, 0}}},
    };
}

TEST(CheckBlocks, WalkCases) {
    for (const WalkCase &c : walkCases()) {
        SCOPED_TRACE(c.name);
        Walk w = runCheck(c.image, c.table, c.endAddress);
        EXPECT_EQ(showControl(w.console),
                  showControl(countingLines(0, static_cast<int>(c.table.size())) + c.walk));
        expectTable(*w.rs, c.result);
        EXPECT_EQ(w.rs->tables.mTable[0].kind, M_FREE);
    }
}

// The example of a 32 KB image in header mode after the first trace and ordering: 13 vector
// returns, 0100H (NOP; JP 0150H), 0150H-0157H (LD A,5; CALL 0200H; JP 0150H), 0200H (RET).
// The tables are set up either directly or by the real first trace and ordering.
void setUpExampleTables(RunState &rs) {
    const int32_t vectors[13] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30,
                                 0x38, 0x40, 0x48, 0x50, 0x58, 0x60};
    for (int i = 0; i < 13; ++i) {
        rs.tables.blTable[i] = chained(vectors[i], vectors[i], static_cast<int16_t>(i + 1));
    }
    rs.tables.blTable[13] = chained(0x0100, 0x0103, 14);
    rs.tables.blTable[14] = chained(0x0150, 0x0157, 15);
    rs.tables.blTable[15] = chained(0x0200, 0x0200, -1);
    rs.tables.blChainHead = 0;
    const uint16_t headerData[10] = {0x0104, 0x0134, 0x0144, 0x0147, 0x0148,
                                     0x0149, 0x014A, 0x014B, 0x014C, 0x014E};
    for (int i = 0; i < 10; ++i) {
        rs.tables.mTable[i] = {headerData[i], M_DATA_CHAINED,
                               static_cast<int16_t>(i == 9 ? -1 : i + 1)};
    }
}

void traceAndOrderExample(RunState &rs) {
    const int32_t seeds[14] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30,
                               0x38, 0x40, 0x48, 0x50, 0x58, 0x60, 0x100};
    for (int i = 0; i < 14; ++i) {
        rs.tables.blTable[i] = {seeds[i], 0, BL_PENDING, 0};
    }
    const uint16_t headerData[10] = {0x0104, 0x0134, 0x0144, 0x0147, 0x0148,
                                     0x0149, 0x014A, 0x014B, 0x014C, 0x014E};
    for (int i = 0; i < 10; ++i) {
        rs.tables.mTable[i] = {headerData[i], M_DATA, 0};
    }
    ConsoleCapture quiet(rs);
    traceCode(rs.settings, rs.input, rs.decoder, rs.tables, rs.console, 0, 14, 10);
    orderTables(rs.settings, rs.tables, rs.console);
    rs.input.endOfInput = 0;
}

TEST(CheckBlocks, HeaderModeExample) {
    Bytes image = makeImage(0x8000);
    for (uint16_t vector :
         {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x58, 0x60}) {
        putBytes(image, vector, {0xC9});
    }
    putBytes(image, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    putBytes(image, 0x0150, {0x3E, 0x05, 0xCD, 0x00, 0x02, 0xC3, 0x50, 0x01});
    putBytes(
        image, 0x0158,
        {0xFA, 0x00, 0xC0, 0xE0, 0x40, 0xC9, 0x21, 0x00, 0xD0, 0xCD, 0x00, 0x03, 0x18, 0xFE, 0xD3});
    putBytes(image, 0x0200, {0xC9});
    putBytes(image, 0x0300, {0xAF, 0xC9});

    for (bool realPasses : {false, true}) {
        SCOPED_TRACE(realPasses ? "tables from the first trace and ordering"
                                : "tables set up directly");
        auto rs = std::make_unique<RunState>();
        rs->input.inputFile = fixtureFile(image);
        if (realPasses) {
            traceAndOrderExample(*rs);
        } else {
            setUpExampleTables(*rs);
        }
        const std::string console = checkFrom(*rs, 0x0100);

        // The first decoding of the gap behind 0150H-0157H counts the RET at 015DH and the JR at
        // 0164H, stops counting at D3H and runs on to 0200H; the second builds the two blocks.
        const std::string gapAfter0150 =
            at({0x158, 0x15B, 0x15D, 0x15E, 0x161, 0x164}) + run(0x166, 0x1FF);
        // The last gap counts the RET at 0301H and runs to the end address; the end of the file
        // at 8000H sends the walk back to 0201H, and the block ending at 0301H ends the pass.
        const std::string expected =
            countingLines(10, 16) + at({0x100, 0x101}) + run(0x104, 0x14F) +  // header excluded
            at({0x150, 0x152, 0x155}) + gapAfter0150 + gapAfter0150 + run(0x200, 0x8000) +
            run(0x201, 0x301) + " Check block ---- [  20/3000]\n";
        EXPECT_EQ(showControl(console), showControl(expected));

        const BlEntry added[5] = {
            {0x0158, 0x015D, BL_BLOCK, 0}, {0x015E, 0x0165, BL_BLOCK, 0},
            {0x0300, 0, BL_PENDING, 0},    {0x0164, 0, BL_PENDING, 0},
            {0x0201, 0x0301, BL_BLOCK, 0},
        };
        for (int i = 0; i < 5; ++i) {
            const BlEntry &got = rs->tables.blTable[16 + i];
            EXPECT_EQ(got.start, added[i].start) << "entry " << 16 + i;
            EXPECT_EQ(got.end, added[i].end) << "entry " << 16 + i;
            EXPECT_EQ(got.state, added[i].state) << "entry " << 16 + i;
        }
        EXPECT_EQ(rs->tables.blTable[21].state, BL_FREE);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(rs->tables.blTable[i].state, BL_CHAINED) << "entry " << i;
        }
        EXPECT_EQ(rs->tables.mTable[10].address, 0xC000);
        EXPECT_EQ(rs->tables.mTable[10].kind, M_DATA);
        EXPECT_EQ(rs->tables.mTable[11].address, 0xFF40);
        EXPECT_EQ(rs->tables.mTable[11].kind, M_IO);
        EXPECT_EQ(rs->tables.mTable[12].address, 0xD000);
        EXPECT_EQ(rs->tables.mTable[12].kind, M_DATA);
        EXPECT_EQ(rs->tables.mTable[13].kind, M_FREE);
    }
}

// Header mode when the trace did not make 0100H a block: that entry holds no link, so the
// walk goes on with entry 0 when entry 0 is chained, and finishes with its summary line
// when it is not.
TEST(CheckBlocks, ProgramStartNotChained) {
    struct Case {
        const char *name;
        bool entry0Chained;
        std::string walk;
    };
    const Case cases[] = {
        {"entry 0 chained", true,
         at({0x100}) + at({0, 1, 2, 3}) + " Check block ---- [  17/3000]\n"},
        {"entry 0 not chained", false, at({0x100}) + " Check block ---- [  16/3000]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = makeImage(0x200);
        putBytes(image, 0x0000, {0xC9});
        putBytes(image, 0x0008, {0xC9});
        putBytes(image, 0x0100, {0xD3});

        auto rs = std::make_unique<RunState>();
        labelOnlyVectors(*rs);
        if (c.entry0Chained) {
            rs->tables.blTable[0] = chained(0x0000, 0x0000, -1);
            rs->tables.blChainHead = 0;
        } else {
            rs->tables.blTable[1] = chained(0x0008, 0x0008, -1);
            rs->tables.blChainHead = 1;
        }
        rs->input.inputFile = fixtureFile(image);
        const std::string console = checkFrom(*rs, 0x0100);
        EXPECT_EQ(showControl(console), showControl(countingLines(0, 14) + c.walk));
        EXPECT_EQ(rs->tables.blTable[14].state, BL_FREE);
    }
}

// Header mode: the cartridge header behind the block of 0100H may not hold instructions, so
// a return and a call decoded there are neither counted nor recorded.
TEST(CheckBlocks, CartridgeHeaderIsNotCounted) {
    Bytes image = makeImage(0x151);
    putBytes(image, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    putBytes(image, 0x0104, {0xC9});
    putBytes(image, 0x0134, {0xCD, 0x00, 0x40});
    putBytes(image, 0x0150, {0xC9});

    auto rs = std::make_unique<RunState>();
    labelOnlyVectors(*rs);
    rs->tables.blTable[13] = chained(0x0100, 0x0103, 14);
    rs->tables.blTable[14] = chained(0x0150, 0x0150, -1);
    rs->tables.blChainHead = 13;
    rs->input.inputFile = fixtureFile(image);
    const std::string console = checkFrom(*rs, 0x0100);
    const std::string expected = countingLines(0, 15) + at({0x100, 0x101}) + run(0x104, 0x134) +
                                 run(0x137, 0x14F) + at({0x150, 0x151}) +
                                 " Check block ---- [  18/3000]\n";
    EXPECT_EQ(showControl(console), showControl(expected));
    EXPECT_EQ(rs->tables.blTable[15].state, BL_FREE);
    EXPECT_EQ(rs->tables.mTable[0].kind, M_FREE);
}

TEST(CheckBlocks, NoChainPrintsNothing) {
    auto rs = std::make_unique<RunState>();
    rs->settings.headerMode = 0;
    rs->tables.blTable[0] = labelOnly(0x0000);
    rs->tables.blChainHead = NO_CHAIN;
    rs->input.inputFile = fixtureFile({0xC9, 0x00, 0xC9});
    EXPECT_EQ(checkFrom(*rs, 0), "");
    EXPECT_EQ(rs->tables.blTable[1].state, BL_FREE);
}

// With no free BL entry there is nowhere to put a new block: only the counting lines.
TEST(CheckBlocks, FullTableGivesOnlyTheCountingLines) {
    auto rs = std::make_unique<RunState>();
    rs->settings.headerMode = 0;
    rs->tables.blTable[0] = chained(0x0000, 0x0000, -1);
    for (int i = 1; i < BL_CAPACITY; ++i) {
        rs->tables.blTable[i] = labelOnly(0x1000 + i);
    }
    rs->tables.blChainHead = 0;
    rs->tables.mTable[0] = {0xC000, M_DATA_CHAINED, -1};
    rs->input.inputFile = fixtureFile({0xC9, 0x00, 0xC9});
    EXPECT_EQ(showControl(checkFrom(*rs, 0)), showControl(countingLines(1, BL_CAPACITY)));
}

// The target that fills the table is stored with its message; the block being built is
// still closed at its return, and the pass ends there with its summary.
TEST(CheckBlocks, TableFilledDuringThePass) {
    std::vector<BlEntry> table = {chained(0x0000, 0x0000, 1), chained(0x0010, 0x0010, -1)};
    for (int i = 2; i < BL_CAPACITY - 2; ++i) {
        table.push_back(labelOnly(0x1000 + i));
    }
    const Bytes image = {0xC9, 0xCD, 0x20, 0x00, 0xC9, 0xC3, 0x30, 0x00, 0xD3,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC9};
    Walk w = runCheck(image, table);
    const std::string expected = countingLines(0, BL_CAPACITY - 2) + at({0, 1, 4, 5}) + run(8, 15) +
                                 at({1}) + MSG_BL_TABLE_FULL + "\n" + at({4}) +
                                 " Check block ---- [3000/3000]\n";
    EXPECT_EQ(showControl(w.console), showControl(expected));
    const BlEntry &block = w.rs->tables.blTable[BL_CAPACITY - 2];
    EXPECT_EQ(block.start, 0x0001);
    EXPECT_EQ(block.end, 0x0004);
    EXPECT_EQ(block.state, BL_BLOCK);
    EXPECT_EQ(w.rs->tables.blTable[BL_CAPACITY - 1].start, 0x0020);
    EXPECT_EQ(w.rs->tables.blTable[BL_CAPACITY - 1].state, BL_PENDING);
}

// A seek that fails ends the pass with the message and without the summary line. Here the
// next chained block lies below the offset address, so its file position is negative.
TEST(CheckBlocks, FailedSeekEndsThePass) {
    Walk w = runCheck({0xC9, 0x00}, {chained(0x0010, 0x0010, 1), chained(0x0005, 0x0005, -1)},
                      0x7FFF, 0x0010);
    EXPECT_EQ(showControl(w.console),
              showControl(countingLines(0, 2) + at({0x10}) + MSG_SEEK_ERROR + "\n"));
    EXPECT_EQ(w.rs->input.readError, 1);  // the driver ends the run
}

// An image that another program rewrites while the pass reads it: the stream serves
// `before` until the pass seeks back to a gap's start, then `after`.
class ChangingImage {
  public:
    ChangingImage(Bytes before, Bytes after)
        : before_(std::move(before)), after_(std::move(after)) {
        cookie_io_functions_t functions{};
        functions.read = &ChangingImage::read;
        functions.seek = &ChangingImage::seek;
        stream_ = fopencookie(this, "r", functions);
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    std::FILE *stream() const { return stream_; }

  private:
    static ssize_t read(void *cookie, char *data, size_t size) {
        auto *self = static_cast<ChangingImage *>(cookie);
        const Bytes &bytes = self->changed_ ? self->after_ : self->before_;
        size_t n = 0;
        while (n < size && self->position_ < static_cast<int64_t>(bytes.size())) {
            data[n++] = static_cast<char>(bytes[static_cast<size_t>(self->position_++)]);
        }
        return static_cast<ssize_t>(n);
    }
    static int seek(void *cookie, off64_t *offset, int whence) {
        auto *self = static_cast<ChangingImage *>(cookie);
        if (whence != SEEK_SET) {
            return -1;
        }
        if (*offset < self->position_) {
            self->changed_ = true;
        }
        self->position_ = *offset;
        return 0;
    }
    Bytes before_;
    Bytes after_;
    int64_t position_ = 0;
    bool changed_ = false;
    std::FILE *stream_;
};

// The second decoding of a gap meets other bytes than the first counted (a return that is
// no longer there, or a byte without a row in its place): no block is closed on bytes that
// do not end one, and the pass finishes with its summary.
TEST(CheckBlocks, GapThatChangesBetweenItsTwoDecodings) {
    struct Case {
        const char *name;
        Bytes after;
    };
    const Bytes before = {0xC9, 0x00, 0xC9, 0xC9};  // RET | NOP, RET | RET
    for (const Case &c : {Case{"return gone", {0xC9, 0x00, 0x00, 0xC9}},
                          Case{"byte without a row", {0xC9, 0xD3, 0x00, 0xC9}}}) {
        SCOPED_TRACE(c.name);
        ChangingImage image(before, c.after);
        auto rs = std::make_unique<RunState>();
        rs->settings.headerMode = 0;
        rs->settings.endAddress = 0x7FFF;
        rs->tables.blTable[0] = chained(0x0000, 0x0000, 1);
        rs->tables.blTable[1] = chained(0x0003, 0x0003, -1);
        rs->tables.blChainHead = 0;
        rs->input.inputFile = image.stream();
        std::string console;
        {
            ConsoleCapture capture(*rs);
            checkBlocks(rs->settings, rs->input, rs->decoder, rs->tables, rs->console);
            console = capture.text();
        }
        std::fclose(rs->input.inputFile);
        EXPECT_TRUE(console.ends_with(" Check block ---- [   5/3000]\n")) << showControl(console);
        for (int i = 2; i < BL_CAPACITY && rs->tables.blTable[i].state != BL_FREE; ++i) {
            EXPECT_NE(rs->tables.blTable[i].state, BL_BLOCK) << "entry " << i;
        }
    }
}

// A read error ends the pass at once: the reader's message, no summary line.
TEST(CheckBlocks, ReadErrorEndsThePass) {
    TempDir dir;
    writeFile(dir.file("img"), Bytes{0xC9});
    auto rs = std::make_unique<RunState>();
    rs->settings.headerMode = 0;
    rs->tables.blTable[0] = chained(0x0000, 0x0000, -1);
    rs->tables.blChainHead = 0;
    rs->input.inputFile = std::fopen(dir.file("img").c_str(), "ab");  // reading it fails
    ASSERT_NE(rs->input.inputFile, nullptr);
    const std::string console = checkFrom(*rs, 0);
    EXPECT_EQ(rs->input.readError, 1);
    EXPECT_EQ(showControl(console),
              showControl(countingLines(0, 1) + at({0}) + MSG_READ_ERROR + "\n"));
}

}  // namespace
