// The code tracer on small images, in header mode and from a start address: where blocks end,
// which targets and addresses are recorded, which entries become label-only, and the exact
// console output.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/appends.h"
#include "analysis/tracer.h"
#include "state/messages.h"
#include "support/test_support.h"

namespace {

constexpr int32_t VECTORS[14] = {0x0000, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0030,
                                 0x0038, 0x0040, 0x0048, 0x0050, 0x0058, 0x0060, 0x0100};
constexpr uint16_t HEADER_DATA[10] = {0x0104, 0x0134, 0x0144, 0x0147, 0x0148,
                                      0x0149, 0x014A, 0x014B, 0x014C, 0x014E};

struct TraceSettings {
    bool header = true;
    int32_t start = 0;
    int32_t offset = 0;
    int32_t end = 0x7FFF;
    bool endGiven = false;
};

// TraceSettings of a run from a start address: /s (and /o) given, header mode off.
TraceSettings fromAddress(int32_t start, int32_t offset) {
    TraceSettings s;
    s.header = false;
    s.start = start;
    s.offset = offset;
    return s;
}

// The tables seeded and the input positioned as the pass driver leaves them before pass 1,
// on the given stream; the caller runs the trace.
std::unique_ptr<RunState> preparedState(std::FILE *input, const TraceSettings &s) {
    auto rs = std::make_unique<RunState>();
    rs->settings.headerMode = s.header ? 1 : 0;
    rs->settings.startAddress = s.start;
    rs->settings.offsetAddress = s.offset;
    rs->settings.endAddress = s.end;
    rs->settings.endGiven = s.endGiven ? 1 : 0;
    rs->input.inputFile = input;
    if (s.header) {
        for (int i = 0; i < 14; ++i) {
            rs->tables.blTable[i] = {VECTORS[i], 0, BL_PENDING, 0};
        }
        for (int i = 0; i < 10; ++i) {
            rs->tables.mTable[i] = {HEADER_DATA[i], M_DATA, 0};
        }
    } else {
        rs->tables.blTable[0] = {s.start, 0, BL_PENDING, 0};
    }
    rs->input.filePosition = s.start - s.offset;
    if (rs->input.filePosition > 0) {
        std::fseek(input, rs->input.filePosition, SEEK_SET);
    }
    return rs;
}

void runPassOne(RunState &rs) {
    if (rs.settings.headerMode) {
        traceCode(rs.settings, rs.input, rs.decoder, rs.tables, rs.console, 0, 14, 10);
    } else {
        traceCode(rs.settings, rs.input, rs.decoder, rs.tables, rs.console, 0, 1, 0);
    }
}

std::string counters(int from, int to) {
    std::string out;
    for (int v = from; v <= to; ++v) {
        char text[16];
        std::snprintf(text, sizeof text, "C[%04d]\r", v);
        out += text;
    }
    return out;
}

std::string summary(int index) {
    char text[40];
    std::snprintf(text, sizeof text, " Check block ---- [%4d/3000]\n", index);
    return text;
}

struct ExpectedEntry {
    int index;
    int32_t start;
    int32_t end;
    uint8_t state;
};

struct ExpectedAddress {
    int index;
    uint16_t address;
    uint8_t kind;
};

// In a zero-filled header-mode image each vector slot decodes three NOPs up to the excluded
// tail, and 0100H four NOPs up to the cartridge header.
std::vector<ExpectedEntry> zeroFilledVectors(int from) {
    std::vector<ExpectedEntry> out;
    for (int i = from; i < 13; ++i) {
        out.push_back({i, VECTORS[i], VECTORS[i] + 2, BL_BLOCK});
    }
    out.push_back({13, 0x0100, 0x0103, BL_BLOCK});
    return out;
}

struct TraceCase {
    const char *name;
    TraceSettings settings;
    size_t imageSize;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> code;  // file position, bytes
    std::vector<ExpectedEntry> bl;
    int blUsed;
    std::vector<ExpectedAddress> m;
    int mUsed;
    std::string console;
};

std::vector<TraceCase> traceCases() {
    std::vector<TraceCase> cases;
    auto add = [&](TraceCase c, bool withVectors) {
        if (withVectors) {
            auto vectors = zeroFilledVectors(1);
            c.bl.insert(c.bl.end(), vectors.begin(), vectors.end());
        }
        cases.push_back(std::move(c));
    };

    TraceSettings endGiven;
    endGiven.endGiven = true;

    add({"jump to 0150H is traced after the 13 other seeds",
         TraceSettings{},
         0x151,
         {{0x0000, {0xC3, 0x50, 0x01}}, {0x0150, {0xC9}}},
         {{0, 0x0000, 0x0002, BL_BLOCK}, {14, 0x0150, 0x0150, BL_BLOCK}},
         15,
         {},
         10,
         counters(0, 14) + summary(15)},
        true);
    add({"zero bytes at 0000H end at 0002H before the excluded 0003H",
         TraceSettings{},
         0x150,
         {},
         {{0, 0x0000, 0x0002, BL_BLOCK}},
         14,
         {},
         10,
         counters(0, 13) + summary(14)},
        true);
    add({"a three-byte instruction at 0002H is decoded whole",
         TraceSettings{},
         0x150,
         {{0x0002, {0x01, 0x34, 0x12}}},
         {{0, 0x0000, 0x0004, BL_BLOCK}},
         14,
         {{10, 0x1234, M_DATA}},
         11,
         counters(0, 13) + summary(14)},
        true);
    add({"a relative jump below 0000H is recorded and rejected by the range test silently",
         TraceSettings{},
         0x150,
         {{0x0000, {0x18, 0x80}}},
         {{0, 0x0000, 0x0001, BL_BLOCK}, {14, -126, -127, BL_LABEL_ONLY}},
         15,
         {},
         10,
         counters(0, 13) + summary(15)},
        false);
    add({"jumps into the cartridge header and into a vector tail",
         TraceSettings{},
         0x150,
         {{0x0000, {0xC3, 0x20, 0x01}}, {0x0008, {0xC3, 0x05, 0x00}}},
         {{0, 0x0000, 0x0002, BL_BLOCK},
          {1, 0x0008, 0x000A, BL_BLOCK},
          {14, 0x0120, 0x011F, BL_LABEL_ONLY},
          {15, 0x0005, 0x0004, BL_LABEL_ONLY}},
         16,
         {},
         10,
         counters(0, 15) + summary(16)},
        false);
    add({"without /e a zero operand past the end address ends the block before it",
         TraceSettings{},
         0x8003,
         {{0x0000, {0xC3, 0xF8, 0x7F}},
          {0x7FF8, {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x3E, 0x00, 0xC9}}},
         {{0, 0x0000, 0x0002, BL_BLOCK}, {14, 0x7FF8, 0x7FFF, BL_BLOCK}},
         15,
         {},
         10,
         counters(0, 14) + summary(15)},
        true);
    add({"with /e the same zero bytes decode on",
         endGiven,
         0x8003,
         {{0x0000, {0xC3, 0xF8, 0x7F}},
          {0x7FF8, {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x3E, 0x00, 0xC9}}},
         {{0, 0x0000, 0x0002, BL_BLOCK}, {14, 0x7FF8, 0x8002, BL_BLOCK}},
         15,
         {},
         10,
         counters(0, 14) + summary(15)},
        true);

    // From 0FF0H: entry 1 (0FFCH) records 1100H, then reaches LDH A,[44H] at 1000H while
    // entry 2 starts at 1001H: entry 1 is dropped and FF44H is not recorded. 1100H lies
    // behind the end of the file.
    add({"a block running over another entry's start is dropped",
         fromAddress(0x0FF0, 0x0FF0),
         0x13,
         {{0x00, {0x20, 0x0A, 0x28, 0x0D, 0xC9}},
          {0x0C, {0xC2, 0x00, 0x11, 0x00, 0xF0, 0x44, 0xC9}}},
         {{0, 0x0FF0, 0x0FF4, BL_BLOCK},
          {1, 0x0FFC, 0x0FFB, BL_LABEL_ONLY},
          {2, 0x1001, 0x1002, BL_BLOCK},
          {3, 0x1100, 0x10FF, BL_LABEL_ONLY}},
         4,
         {},
         0,
         counters(0, 3) + summary(4)},
        false);
    // 0FF0H JR to 0FF4H (entry 1); 0FF4H JR NZ to 0FF7H (entry 2); 0FF6H ED 00 has no row
    // but its two bytes cover 0FF7H, so entry 1 is dropped rather than ended before it.
    add({"an undecodable instruction over another entry's start drops the block",
         fromAddress(0x0FF0, 0x0FF0),
         0x09,
         {{0x00, {0x18, 0x02, 0x00, 0x00, 0x20, 0x01, 0xED, 0x00, 0xC9}}},
         {{0, 0x0FF0, 0x0FF1, BL_BLOCK},
          {1, 0x0FF4, 0x0FF3, BL_LABEL_ONLY},
          {2, 0x0FF7, 0x0FF8, BL_BLOCK}},
         3,
         {},
         0,
         counters(0, 2) + summary(3)},
        false);
    add({"entry 0 is never dropped",
         fromAddress(0x0FF0, 0x0FF0),
         0x13,
         {{0x00, {0x20, 0x0F}}, {0x10, {0xF0, 0x44, 0xC9}}},
         {{0, 0x0FF0, 0x1002, BL_BLOCK}, {1, 0x1001, 0x1000, BL_LABEL_ONLY}},
         2,
         {{0, 0xFF44, M_IO}},
         1,
         counters(0, 1) + summary(2)},
        false);
    // 0200H NOP; 0201H JR NZ to 0200H (its own start: nothing); 0203H JR NZ to 0201H;
    // 0205H CALL C000H (beyond the end address); 0208H RET.
    add({"a jump back inside the block and a call beyond the end address",
         fromAddress(0x0200, 0x0200),
         0x09,
         {{0x00, {0x00, 0x20, 0xFD, 0x20, 0xFC, 0xCD, 0x00, 0xC0, 0xC9}}},
         {{0, 0x0200, 0x0208, BL_BLOCK},
          {1, 0x0201, 0x0200, BL_LABEL_ONLY},
          {2, 0xC000, 0xBFFF, BL_LABEL_ONLY}},
         3,
         {},
         0,
         counters(0, 1) + summary(3)},
        false);
    add({"a start address whose first byte cannot be decoded",
         fromAddress(0x0200, 0x0200),
         0x02,
         {{0x00, {0xD3, 0xC9}}},
         {{0, 0x0200, 0x01FF, BL_LABEL_ONLY}},
         1,
         {},
         0,
         counters(0, 0) + summary(1)},
        false);
    add({"an empty file read from a start address other than 0",
         fromAddress(0x0100, 0x0000),
         0,
         {},
         {{0, 0x0100, 0x00FF, BL_LABEL_ONLY}},
         1,
         {},
         0,
         counters(0, 0) + summary(1)},
        false);
    return cases;
}

void expectTables(const RunState &rs, const TraceCase &c) {
    for (const ExpectedEntry &e : c.bl) {
        const BlEntry &got = rs.tables.blTable[e.index];
        EXPECT_EQ(got.start, e.start) << c.name << ", entry " << e.index;
        EXPECT_EQ(got.end, e.end) << c.name << ", entry " << e.index;
        EXPECT_EQ(got.state, e.state) << c.name << ", entry " << e.index;
    }
    EXPECT_EQ(countUsedBlEntries(rs.tables), c.blUsed) << c.name;
    for (const ExpectedAddress &e : c.m) {
        EXPECT_EQ(rs.tables.mTable[e.index].address, e.address)
            << c.name << ", M entry " << e.index;
        EXPECT_EQ(rs.tables.mTable[e.index].kind, e.kind) << c.name << ", M entry " << e.index;
    }
    EXPECT_EQ(countUsedMEntries(rs.tables), c.mUsed) << c.name;
}

TEST(TraceCode, BlocksTargetsAndConsole) {
    for (const TraceCase &c : traceCases()) {
        Bytes image = makeImage(c.imageSize);
        for (const auto &[position, bytes] : c.code) {
            for (size_t i = 0; i < bytes.size(); ++i) {
                image.at(position + i) = bytes[i];
            }
        }
        auto rs = preparedState(fixtureFile(image), c.settings);
        {
            ConsoleCapture console(*rs);
            runPassOne(*rs);
            EXPECT_EQ(showControl(console.text()), showControl(c.console)) << c.name;
        }
        EXPECT_EQ(rs->input.zeroLengthInput, 0) << c.name;
        expectTables(*rs, c);
        std::fclose(rs->input.inputFile);
    }
}

TEST(TraceCode, EmptyFileInHeaderModeEndsThePass) {
    auto rs = preparedState(fixtureFile({}), TraceSettings{});
    ConsoleCapture console(*rs);
    runPassOne(*rs);
    EXPECT_EQ(console.text(), std::string(MSG_EMPTY_INPUT) + "\n");
    EXPECT_EQ(rs->input.zeroLengthInput, 1);
    EXPECT_EQ(rs->tables.blTable[0].state, BL_PENDING);
    EXPECT_EQ(rs->tables.blTable[1].state, BL_PENDING);
    std::fclose(rs->input.inputFile);
}

// A directory opens for reading but every read fails: the reader reports it and the pass
// ends at once, with no progress line and no summary.
TEST(TraceCode, ReadErrorEndsThePassAtOnce) {
    TempDir dir;
    std::FILE *input = std::fopen(dir.path().c_str(), "rb");
    ASSERT_NE(input, nullptr);
    auto rs = preparedState(input, TraceSettings{});
    ConsoleCapture console(*rs);
    runPassOne(*rs);
    EXPECT_EQ(console.text(), std::string(MSG_READ_ERROR) + "\n");
    EXPECT_EQ(rs->input.readError, 1);
    EXPECT_EQ(rs->input.zeroLengthInput, 0);
    EXPECT_EQ(rs->tables.blTable[0].state, BL_PENDING);
    EXPECT_EQ(rs->tables.blTable[0].end, 0);
    std::fclose(input);
}

// A pipe cannot be sought: entry 0 is read where the stream stands, and the seek to the call
// target behind it, a position the file could have, fails as an I/O error. The pass ends
// there with the seek-error message and readError set (so the run ends), no summary line,
// and the target still pending rather than turned into a label.
TEST(TraceCode, FailedSeekEndsThePassAsAnInputError) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint8_t code[] = {0xCD, 0x10, 0x80, 0xC9};  // 8000H CALL 8010H; RET
    ASSERT_EQ(write(fds[1], code, sizeof code), static_cast<ssize_t>(sizeof code));
    close(fds[1]);
    std::FILE *input = fdopen(fds[0], "rb");
    ASSERT_NE(input, nullptr);
    TraceSettings s = fromAddress(0x8000, 0x8000);
    s.end = 0xBFFF;
    s.endGiven = true;
    auto rs = preparedState(input, s);
    ConsoleCapture console(*rs);
    runPassOne(*rs);
    EXPECT_EQ(console.text(), counters(0, 0) + std::string(MSG_SEEK_ERROR) + "\n");
    EXPECT_EQ(rs->input.readError, 1);
    EXPECT_EQ(rs->tables.blTable[0].end, 0x8003);
    EXPECT_EQ(rs->tables.blTable[0].state, BL_BLOCK);
    EXPECT_EQ(rs->tables.blTable[1].start, 0x8010);
    EXPECT_EQ(rs->tables.blTable[1].state, BL_PENDING);
    std::fclose(input);
}

// The target that fills BL entry 2999 and the address that fills M entry 1499 are stored,
// each message printed once; the targets and addresses after them are dropped.
TEST(TraceCode, FullTablesDropLaterTargetsAndAddresses) {
    const Bytes image = {
        0xCD, 0x10, 0x40,  // 4000H CALL 4010H  -> entry 2999
        0xCD, 0x20, 0x40,  // 4003H CALL 4020H  -> dropped
        0xFA, 0x00, 0xC0,  // 4006H LD A,[C000H] -> M entry 1499
        0xFA, 0x01, 0xC0,  // 4009H LD A,[C001H] -> dropped
        0xC9, 0x00, 0x00, 0x00,
        0xC9,  // 4010H RET
    };
    auto rs = preparedState(fixtureFile(image), fromAddress(0x4000, 0x4000));
    // Earlier entries that hold no bytes, far from the code.
    for (int i = 1; i < BL_CAPACITY - 1; ++i) {
        rs->tables.blTable[i] = {0x10000 + i, 0x10000 + i - 1, BL_LABEL_ONLY, 0};
    }
    for (int i = 0; i < M_CAPACITY - 1; ++i) {
        rs->tables.mTable[i] = {static_cast<uint16_t>(0xD000 + i), M_DATA, 0};
    }
    ConsoleCapture console(*rs);
    traceCode(rs->settings, rs->input, rs->decoder, rs->tables, rs->console, 0, BL_CAPACITY - 1,
              M_CAPACITY - 1);

    EXPECT_EQ(console.text(), std::string(MSG_BL_TABLE_FULL) + "\n" + MSG_M_TABLE_FULL + "\n" +
                                  "C[0000]\rC[2999]\r Check block ---- [3000/3000]\n");
    EXPECT_EQ(rs->tables.blTable[0].end, 0x400C);
    EXPECT_EQ(rs->tables.blTable[BL_CAPACITY - 1].start, 0x4010);
    EXPECT_EQ(rs->tables.blTable[BL_CAPACITY - 1].end, 0x4010);
    EXPECT_EQ(rs->tables.blTable[BL_CAPACITY - 1].state, BL_BLOCK);
    EXPECT_EQ(rs->tables.mTable[M_CAPACITY - 1].address, 0xC000);
    std::fclose(rs->input.inputFile);
}

// A second trace: entry 0 is traced again, a chained block is not, and a label-only entry
// that kept the range of a nested block still contains a pending entry.
TEST(TraceCode, SecondPassKeepsChainedBlocksAndNestedRanges) {
    Bytes image = makeImage(0x40);
    putBytes(image, 0x00, {0xC9});  // 0100H RET
    putBytes(image, 0x39, {0xC9});  // 0139H RET
    auto rs = preparedState(fixtureFile(image), fromAddress(0x0100, 0x0100));
    rs->tables.blTable[0] = {0x0100, 0x0110, BL_CHAINED, 1};
    rs->tables.blTable[1] = {0x0120, 0x0130, BL_CHAINED, -1};
    // Nested in entry 1 and running past its end: only this range holds 0134H.
    rs->tables.blTable[2] = {0x0128, 0x0138, BL_LABEL_ONLY, 0};
    rs->tables.blTable[3] = {0x0134, 0, BL_PENDING, 0};
    rs->tables.blTable[4] = {0x0139, 0, BL_PENDING, 0};
    ConsoleCapture console(*rs);
    traceCode(rs->settings, rs->input, rs->decoder, rs->tables, rs->console, 0, 5, 0);

    EXPECT_EQ(console.text(), "C[0000]\rC[0003]\rC[0004]\r" + summary(5));
    EXPECT_EQ(rs->tables.blTable[0].end, 0x0100);
    EXPECT_EQ(rs->tables.blTable[0].state, BL_BLOCK);
    EXPECT_EQ(rs->tables.blTable[1].state, BL_CHAINED);
    EXPECT_EQ(rs->tables.blTable[3].end, 0x0133);
    EXPECT_EQ(rs->tables.blTable[3].state, BL_LABEL_ONLY);
    EXPECT_EQ(rs->tables.blTable[4].end, 0x0139);
    EXPECT_EQ(rs->tables.blTable[4].state, BL_BLOCK);
    std::fclose(rs->input.inputFile);
}

struct ExcludedCase {
    int32_t address;
    bool excluded;
};
constexpr ExcludedCase EXCLUDED_CASES[] = {
    {-1, false},      {0x0002, false}, {0x0003, true},  {0x0007, true},  {0x0008, false},
    {0x000B, true},   {0x003F, true},  {0x0040, false}, {0x0042, false}, {0x0043, true},
    {0x005F, true},   {0x0060, false}, {0x0062, false}, {0x0063, true},  {0x00FF, true},
    {0x0100, false},  {0x0103, false}, {0x0104, true},  {0x014F, true},  {0x0150, false},
    {0x10003, false},
};

TEST(IsExcludedAddress, VectorTailsAndHeaderInHeaderModeOnly) {
    RunState header;
    header.settings.headerMode = 1;
    RunState fromStart;
    fromStart.settings.headerMode = 0;
    for (const ExcludedCase &c : EXCLUDED_CASES) {
        EXPECT_EQ(isExcludedAddress(header.settings, c.address), c.excluded)
            << std::hex << c.address;
        EXPECT_FALSE(isExcludedAddress(fromStart.settings, c.address)) << std::hex << c.address;
    }
}

}  // namespace
