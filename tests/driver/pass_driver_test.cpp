// The pass driver: seeding, the announcements with the passes' own output between them, the
// file position before every reading pass, the early stops and the reset before the second
// ordering. The real passes run in-process on a fresh RunState.
//
// This binary is linked with fseek wrapped (see CMakeLists.txt): every seek of the input
// image is logged with the console offset at which it was made, so the seeks made right
// before an announcement are the driver's positioning for that pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/pass_driver.h"
#include "listing/listing_file.h"
#include "state/files.h"
#include "state/messages.h"
#include "support/test_support.h"

namespace {

struct SeekEvent {
    long consoleOffset;
    long position;
};

std::FILE *watchedInput = nullptr;
std::FILE *watchedConsole = nullptr;
std::vector<SeekEvent> seekLog;
long failSeeksFrom = -1;  // seeks made once the console holds this many bytes fail

}  // namespace

extern "C" int __real_fseek(std::FILE *stream, long offset, int whence);

extern "C" int __wrap_fseek(std::FILE *stream, long offset, int whence) {
    if (watchedInput != nullptr && stream == watchedInput) {
        const long at = std::ftell(watchedConsole);
        seekLog.push_back({at, offset});
        if (failSeeksFrom >= 0 && at >= failSeeksFrom) {
            return -1;
        }
    }
    return __real_fseek(stream, offset, whence);
}

namespace {

struct DriverRun {
    std::unique_ptr<RunState> rs = std::make_unique<RunState>();
    std::string console;
    std::vector<SeekEvent> seeks;
    RunSummary summary;
};

// Runs runPasses in a scratch directory (the listing is written there) on the image, with
// the settings made by configure, as the entry point leaves them.
DriverRun runDriver(const Bytes &image, const std::function<void(RunState &)> &configure,
                    long failFrom = -1) {
    DriverRun run;
    RunState &rs = *run.rs;
    std::snprintf(rs.settings.inputName, NAME_FIELD, "%s", "GAME.bin");
    std::snprintf(rs.settings.outputName, NAME_FIELD, "%s", "GAME.lst");
    configure(rs);
    TempDir dir;
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    rs.input.inputFile = fixtureFile(image);
    {
        ConsoleCapture capture(rs);
        watchedInput = rs.input.inputFile;
        watchedConsole = rs.console.stream;
        seekLog.clear();
        failSeeksFrom = failFrom;
        runPasses(rs, PROGRAM_PASSES, run.summary);
        watchedInput = nullptr;
        run.seeks = seekLog;
        closeListingFile(rs.listing, rs.console);
        closeInputFile(rs.input);
        run.console = capture.text();
    }
    std::filesystem::current_path(saved);
    return run;
}

// The positions sought right before the announcement of pass number: after all that was
// printed before it.
std::vector<long> seeksBeforePass(const DriverRun &run, int number) {
    const std::string announcement = "* pass" + std::to_string(number) + " *\n";
    const size_t at = run.console.find(announcement);
    std::vector<long> positions;
    if (at == std::string::npos) {
        ADD_FAILURE() << "no announcement of pass " << number;
        return positions;
    }
    for (const SeekEvent &e : run.seeks) {
        if (e.consoleOffset == static_cast<long>(at)) {
            positions.push_back(e.position);
        }
    }
    return positions;
}

std::string lines(const char *format, int first, int last) {
    std::string out;
    char text[40];
    for (int i = first; i <= last; ++i) {
        std::snprintf(text, sizeof text, format, i);
        out += text;
    }
    return out;
}

// The text up to and including the announcement of the last pass; what follows is the
// listing pass's own output.
std::string upToLastPass(const std::string &console, int lastPass) {
    const std::string announcement = "* pass" + std::to_string(lastPass) + " *\n";
    const size_t at = console.find(announcement);
    return at == std::string::npos ? console : console.substr(0, at + announcement.size());
}

// Header-mode image: a return at every vector, NOP and JP 0150H at 0100H, a return at
// 0150H, zero bytes between them.
Bytes headerImage() {
    Bytes image = makeImage(0x151);
    for (int vector = 0x00; vector <= 0x60; vector += 8) {
        putBytes(image, static_cast<size_t>(vector), {0xC9});
    }
    putBytes(image, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    putBytes(image, 0x0150, {0xC9});
    return image;
}

void headerSettings(RunState &) {}  // the entry point's defaults: header mode, end 7FFFH

void detailedHeaderSettings(RunState &rs) { rs.settings.detailedMode = 1; }

// Trace of headerImage: the 13 vector blocks, 0100H-0103H, then the appended 0150H.
const std::string TRACE_HEADER = lines("C[%04d]\r", 0, 14) + " Check block ---- [  15/3000]\n";
// Ordering of it: entry 14 examined by the nesting test, 14 blocks linked behind entry 0,
// the 10 header data addresses chained.
const std::string ORDER_HEADER = "P[0015]\r" + lines("P[%04d]\r", 1, 14) +
                                 " Program block -- [  15/3000]\n" + lines("A[%04d]\r", 0, 9) +
                                 " Address data --- [  10/1500]\n";

TEST(RunPasses, HeaderModeRunsThreePasses) {
    DriverRun run = runDriver(headerImage(), headerSettings);
    const std::string expected =
        "* pass1 *\n" + TRACE_HEADER + "* pass2 *\n" + ORDER_HEADER + "* pass3 *\n";
    EXPECT_EQ(showControl(upToLastPass(run.console, 3)), showControl(expected));
    EXPECT_EQ(run.console.find("* pass4"), std::string::npos);
    EXPECT_EQ(seeksBeforePass(run, 1), std::vector<long>{});
    EXPECT_EQ(seeksBeforePass(run, 2), std::vector<long>{});
    EXPECT_EQ(seeksBeforePass(run, 3), std::vector<long>{0});
    EXPECT_EQ(run.rs->driver.passNumber, 3);
}

TEST(RunPasses, DetailedHeaderModeRunsSixPasses) {
    DriverRun run = runDriver(headerImage(), detailedHeaderSettings);
    // The block check walks 0100H-0103H, skips the cartridge header, walks 0150H and ends
    // at the end of the file.
    const std::string check = lines("M[%4d]\r", 0, 10) + lines("P[%4d]\r", 1, 16) +
                              lines("P[%4x]\r", 0x100, 0x101) + lines("P[%4x]\r", 0x104, 0x151) +
                              " Check block ---- [  18/3000]\n";
    // The second trace traces entry 0 again; every other entry is a block already.
    const std::string retrace = "C[0000]\r Check block ---- [  15/3000]\n";
    const std::string expected = "* pass1 *\n" + TRACE_HEADER + "* pass2 *\n" + ORDER_HEADER +
                                 "* pass3 *\n" + check + "* pass4 *\n" + retrace + "* pass5 *\n" +
                                 ORDER_HEADER + "* pass6 *\n";
    EXPECT_EQ(showControl(upToLastPass(run.console, 6)), showControl(expected));
    EXPECT_EQ(seeksBeforePass(run, 1), std::vector<long>{});
    EXPECT_EQ(seeksBeforePass(run, 3), std::vector<long>{0x100});
    EXPECT_EQ(seeksBeforePass(run, 4), std::vector<long>{0});
    EXPECT_EQ(seeksBeforePass(run, 5), std::vector<long>{});
    EXPECT_EQ(seeksBeforePass(run, 6), std::vector<long>{0});
    EXPECT_EQ(run.rs->driver.passNumber, 6);
}

// Outside header mode: one entry point, no header data, and every reading pass starts at
// the start address's file position.
TEST(RunPasses, FilePositionsFollowStartAndOffset) {
    struct Case {
        const char *name;
        std::function<void(RunState &)> settings;
        Bytes image;
        int lastPass;
        std::vector<long> passOneSeeks;
        std::vector<long> laterSeeks;  // before passes 3, 4 and the listing in detailed mode
    };
    Bytes at4000 = makeImage(0x4001);
    putBytes(at4000, 0x4000, {0xC9});
    const Case cases[] = {
        {"/s8000 /ebfff /o4000 /d",
         [](RunState &rs) {
             rs.settings.startAddress = 0x8000;
             rs.settings.endAddress = 0xBFFF;
             rs.settings.offsetAddress = 0x4000;
             rs.settings.startGiven = rs.settings.endGiven = rs.settings.offsetGiven = 1;
             rs.settings.headerMode = 0;
             rs.settings.detailedMode = 1;
         },
         at4000,
         6,
         {0x4000},
         {0x4000}},
        {"/o100",
         [](RunState &rs) {
             rs.settings.startAddress = 0x0100;
             rs.settings.offsetAddress = 0x0100;
             rs.settings.offsetGiven = 1;
             rs.settings.headerMode = 0;
         },
         {0xC9},
         3,
         {},
         {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run = runDriver(c.image, c.settings);
        // Entry 0 is the start address, a return: traced, ordered alone, checked.
        std::string expected =
            "* pass1 *\nC[0000]\r Check block ---- [   1/3000]\n"
            "* pass2 *\n Program block -- [   1/3000]\n";
        if (c.lastPass == 6) {
            expected +=
                "* pass3 *\nM[   0]\rP[   1]\rP[   2]\rP[8000]\rP[8001]\r"
                " Check block ---- [   3/3000]\n"
                "* pass4 *\nC[0000]\r Check block ---- [   1/3000]\n"
                "* pass5 *\n Program block -- [   1/3000]\n"
                "* pass6 *\n";
        } else {
            expected += "* pass3 *\n";
        }
        EXPECT_EQ(showControl(upToLastPass(run.console, c.lastPass)), showControl(expected));
        EXPECT_EQ(seeksBeforePass(run, 1), c.passOneSeeks);
        if (c.lastPass == 6) {
            EXPECT_EQ(seeksBeforePass(run, 3), c.laterSeeks);
            EXPECT_EQ(seeksBeforePass(run, 4), c.laterSeeks);
        }
        EXPECT_EQ(seeksBeforePass(run, c.lastPass), c.laterSeeks);
        EXPECT_EQ(run.rs->tables.mTable[0].kind, M_FREE);
        EXPECT_EQ(run.rs->tables.blTable[1].state, BL_FREE);
    }
}

// The stops: an empty image and a read error end the run after pass 1; a failed seek ends
// it before the pass it was positioning for.
TEST(RunPasses, EarlyStops) {
    DriverRun empty = runDriver({}, headerSettings);
    EXPECT_EQ(showControl(empty.console),
              showControl(std::string("* pass1 *\n") + MSG_EMPTY_INPUT + "\n"));
    EXPECT_EQ(empty.rs->input.zeroLengthInput, 1);

    const auto offset4000 = [](RunState &rs) {
        rs.settings.startAddress = 0x8000;
        rs.settings.offsetAddress = 0x4000;
        rs.settings.endAddress = 0xBFFF;
        rs.settings.headerMode = 0;
        rs.settings.detailedMode = 1;
    };
    Bytes at4000 = makeImage(0x4001);
    putBytes(at4000, 0x4000, {0xC9});
    DriverRun noPassOne = runDriver(at4000, offset4000, 0);
    EXPECT_EQ(showControl(noPassOne.console), showControl(std::string(MSG_SEEK_ERROR) + "\n"));

    // Every seek from the end of pass 2 on fails: pass 3 is not announced.
    const std::string twoPasses =
        "* pass1 *\nC[0000]\r Check block ---- [   1/3000]\n"
        "* pass2 *\n Program block -- [   1/3000]\n";
    DriverRun noPassThree = runDriver(at4000, offset4000, static_cast<long>(twoPasses.size()));
    EXPECT_EQ(showControl(noPassThree.console), showControl(twoPasses + MSG_SEEK_ERROR + "\n"));
}

// The run's summary holds the figures its console's summary lines show last, -1 for a line
// it never showed: also without code to list (every entry point an opcode that is none, so
// no block heads a chain) and with both tables filled (a chain of routines, each reading its
// own data address and calling the next).
TEST(RunPasses, SummaryHoldsTheFiguresOfTheLastSummaryLines) {
    Bytes noCode = makeImage(0x151, 0xDD);
    Bytes tables = makeImage(0x8000);
    putBytes(tables, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    unsigned at = 0x150;
    for (unsigned i = 0; at + 8 < 0x8000; ++i, at += 7) {
        const unsigned data = 0xA000 + i;
        const unsigned next = at + 7;
        putBytes(tables, at,
                 {0xFA, static_cast<uint8_t>(data), static_cast<uint8_t>(data >> 8), 0xCD,
                  static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8), 0xC9});
    }
    putBytes(tables, at, {0xC9});
    struct Case {
        const char *name;
        Bytes image;
        bool detailed;
        bool full;
    };
    const Case cases[] = {
        {"header mode", headerImage(), false, false},
        {"detailed", headerImage(), true, false},
        {"no code", noCode, false, false},
        {"no code, detailed", noCode, true, false},
        {"tables filled", tables, false, true},
        {"tables filled, detailed", tables, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run = runDriver(c.image, c.detailed ? detailedHeaderSettings : headerSettings);
        auto last = [&](const char *label) {
            const size_t found = run.console.rfind(label);
            return found == std::string::npos
                       ? -1
                       : std::atoi(run.console.c_str() + found + std::strlen(label));
        };
        EXPECT_EQ(run.summary.tracedEntries, last(" Check block ---- ["));
        EXPECT_EQ(run.summary.chainedBlocks, last(" Program block -- ["));
        EXPECT_EQ(run.summary.chainedAddresses, last(" Address data --- ["));
        EXPECT_EQ(run.summary.listingLines, last(" File out line -- ["));
        EXPECT_EQ(run.summary.codeTableFull,
                  run.console.find(MSG_BL_TABLE_FULL) != std::string::npos);
        EXPECT_EQ(run.summary.addressTableFull,
                  run.console.find(MSG_M_TABLE_FULL) != std::string::npos);
        EXPECT_EQ(run.summary.codeTableFull, c.full);
        EXPECT_EQ(run.summary.chainedBlocks < 0, c.image == noCode);
    }
}

TEST(RunPasses, ReadErrorInPassOneEndsTheRun) {
    TempDir dir;
    writeFile(dir.file("img"), Bytes{0xC9});
    auto rs = std::make_unique<RunState>();
    rs->input.inputFile = std::fopen(dir.file("img").c_str(), "ab");  // reading it fails
    ASSERT_NE(rs->input.inputFile, nullptr);
    std::string console;
    {
        ConsoleCapture capture(*rs);
        runPasses(*rs);
        console = capture.text();
    }
    closeListingFile(rs->listing, rs->console);
    closeInputFile(rs->input);
    EXPECT_EQ(showControl(console),
              showControl(std::string("* pass1 *\n") + MSG_READ_ERROR + "\n"));
}

TEST(SeedHeaderEntries, EntryPointsAndHeaderData) {
    auto rs = std::make_unique<RunState>();
    seedHeaderEntries(rs->tables);
    const int32_t starts[14] = {0x0000, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0030,
                                0x0038, 0x0040, 0x0048, 0x0050, 0x0058, 0x0060, 0x0100};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(rs->tables.blTable[i].start, starts[i]) << i;
        EXPECT_EQ(rs->tables.blTable[i].state, BL_PENDING) << i;
        EXPECT_EQ(rs->tables.blTable[i].end, 0) << i;
    }
    EXPECT_EQ(rs->tables.blTable[14].state, BL_FREE);
    const uint16_t addresses[10] = {0x0104, 0x0134, 0x0144, 0x0147, 0x0148,
                                    0x0149, 0x014A, 0x014B, 0x014C, 0x014E};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rs->tables.mTable[i].address, addresses[i]) << i;
        EXPECT_EQ(rs->tables.mTable[i].kind, M_DATA) << i;
    }
    EXPECT_EQ(rs->tables.mTable[10].kind, M_FREE);
}

// Every chained block of the used part is a block again with next 0, whatever the state
// otherwise; chained M kinds drop by 2. Entries behind the first free one are left alone.
TEST(ResetChainCodes, BlocksAndAddressesUnchained) {
    struct BlCase {
        uint8_t state;
        int16_t next;
        uint8_t stateAfter;
        int16_t nextAfter;
    };
    const BlCase bl[] = {
        {BL_CHAINED, 3, BL_BLOCK, 0},    {BL_LABEL_ONLY, 7, BL_LABEL_ONLY, 0},
        {BL_PENDING, -1, BL_PENDING, 0}, {BL_BLOCK, 2, BL_BLOCK, 0},
        {BL_CHAINED, -1, BL_BLOCK, 0},   {BL_FREE, 5, BL_FREE, 5},
        {BL_CHAINED, 1, BL_CHAINED, 1},
    };
    struct MCase {
        uint8_t kind;
        uint8_t kindAfter;
    };
    const MCase m[] = {
        {M_DATA_CHAINED, M_DATA}, {M_IO_CHAINED, M_IO},         {M_DATA, M_DATA}, {M_IO, M_IO},
        {M_FREE, M_FREE},         {M_IO_CHAINED, M_IO_CHAINED},
    };
    auto rs = std::make_unique<RunState>();
    for (size_t i = 0; i < std::size(bl); ++i) {
        rs->tables.blTable[i] = {static_cast<int32_t>(0x100 + i), static_cast<int32_t>(0x100 + i),
                                 bl[i].state, bl[i].next};
    }
    for (size_t i = 0; i < std::size(m); ++i) {
        rs->tables.mTable[i] = {static_cast<uint16_t>(0xC000 + i), m[i].kind, 4};
    }
    resetChainCodes(rs->tables);
    for (size_t i = 0; i < std::size(bl); ++i) {
        EXPECT_EQ(rs->tables.blTable[i].state, bl[i].stateAfter) << i;
        EXPECT_EQ(rs->tables.blTable[i].next, bl[i].nextAfter) << i;
        EXPECT_EQ(rs->tables.blTable[i].start, static_cast<int32_t>(0x100 + i)) << i;
    }
    for (size_t i = 0; i < std::size(m); ++i) {
        EXPECT_EQ(rs->tables.mTable[i].kind, m[i].kindAfter) << i;
    }
}

}  // namespace
