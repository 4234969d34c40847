// The analysis passes against their straightforward first versions (tests/reference): both
// run on the same inputs, and every BL and M entry, both chain heads, the decoder fields, the
// console bytes and (for whole runs) the listing bytes must be the same. The inputs are
// chosen to reach the rules the fast versions must keep: equal starts, nested and
// overlapping blocks, entries of every state, negative and huge starts, full tables, and
// whole runs on the generated bench images, random images and the real ROMs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/block_check.h"
#include "analysis/ordering.h"
#include "analysis/tracer.h"
#include "cli/command_line.h"
#include "decode/decoder.h"
#include "driver/pass_driver.h"
#include "images.h"
#include "listing/listing_file.h"
#include "reference/reference_analysis.h"
#include "state/files.h"
#include "support/test_support.h"

namespace {

using State = std::unique_ptr<RunState>;

// Every field of both tables and the run-state fields the passes write; the first
// difference is named.
void expectSameState(const RunState &fast, const RunState &ref) {
    for (int i = 0; i < BL_CAPACITY; ++i) {
        const BlEntry &a = fast.tables.blTable[i];
        const BlEntry &b = ref.tables.blTable[i];
        ASSERT_TRUE(a.start == b.start && a.end == b.end && a.state == b.state && a.next == b.next)
            << "BL entry " << i << ": fast {" << a.start << ", " << a.end << ", " << int(a.state)
            << ", " << a.next << "}, reference {" << b.start << ", " << b.end << ", "
            << int(b.state) << ", " << b.next << "}";
    }
    for (int i = 0; i < M_CAPACITY; ++i) {
        const MEntry &a = fast.tables.mTable[i];
        const MEntry &b = ref.tables.mTable[i];
        ASSERT_TRUE(a.address == b.address && a.kind == b.kind && a.next == b.next)
            << "M entry " << i << ": fast {" << a.address << ", " << int(a.kind) << ", " << a.next
            << "}, reference {" << b.address << ", " << int(b.kind) << ", " << b.next << "}";
    }
    EXPECT_EQ(fast.tables.blChainHead, ref.tables.blChainHead);
    EXPECT_EQ(fast.tables.mChainHead, ref.tables.mChainHead);
    EXPECT_EQ(fast.input.zeroLengthInput, ref.input.zeroLengthInput);
    EXPECT_EQ(fast.input.filePosition, ref.input.filePosition);
    EXPECT_EQ(fast.decoder.currentAddress, ref.decoder.currentAddress);
    EXPECT_EQ(fast.input.endOfInput, ref.input.endOfInput);
    EXPECT_EQ(fast.input.readError, ref.input.readError);
    EXPECT_EQ(fast.listing.lineCount, ref.listing.lineCount);
    EXPECT_EQ(fast.listing.listingComplete, ref.listing.listingComplete);
}

void expectSameConsole(const std::string &fast, const std::string &ref) {
    if (fast == ref) {
        return;
    }
    size_t at = 0;
    while (at < fast.size() && at < ref.size() && fast[at] == ref[at]) {
        ++at;
    }
    const size_t from = at < 40 ? 0 : at - 40;
    ADD_FAILURE() << "console differs at byte " << at << " of " << fast.size() << "/" << ref.size()
                  << "\nfast: " << showControl(fast.substr(from, 120))
                  << "\nreference: " << showControl(ref.substr(from, 120));
}

// Runs the fast and the reference version of one operation on copies of the same state
// (each with its own copy of the input image when there is one) and compares the results.
template <typename Fast, typename Reference>
void expectSameRun(const RunState &start, const Bytes *image, Fast fast, Reference reference) {
    State a = std::make_unique<RunState>(start);
    State b = std::make_unique<RunState>(start);
    if (image != nullptr) {
        a->input.inputFile = fixtureFile(*image);
        b->input.inputFile = fixtureFile(*image);
        std::fseek(a->input.inputFile, start.input.filePosition, SEEK_SET);
        std::fseek(b->input.inputFile, start.input.filePosition, SEEK_SET);
    }
    std::string fastText;
    std::string refText;
    {
        ConsoleCapture capture(*a);
        fast(*a);
        fastText = capture.text();
    }
    {
        ConsoleCapture capture(*b);
        reference(*b);
        refText = capture.text();
    }
    if (image != nullptr) {
        EXPECT_EQ(std::ftell(a->input.inputFile), std::ftell(b->input.inputFile));
        std::fclose(a->input.inputFile);
        std::fclose(b->input.inputFile);
    }
    expectSameState(*a, *b);
    expectSameConsole(fastText, refText);
}

// ---- whole runs -----------------------------------------------------------------------

struct WholeRun {
    int status = 0;
    std::string console;
    std::string listing;
    State state;
};

// One run of the program on image with args, in a fresh directory: the command line,
// the banner, every pass (the program's own, or the reference analysis with the program's
// listing pass) and the closing of the files.
WholeRun runWhole(const Bytes &image, const std::vector<std::string> &args, bool reference) {
    TempDir dir;
    writeFile(dir.file("IMAGE.GB"), image);
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    WholeRun run;
    run.state = std::make_unique<RunState>();
    RunState &rs = *run.state;
    {
        ConsoleCapture capture(rs);
        std::vector<const char *> argv{"romsieve", "IMAGE.GB"};
        for (const std::string &a : args) {
            argv.push_back(a.c_str());
        }
        run.status = prepareRun(rs.settings, rs.input, rs.listing, rs.console,
                                static_cast<int>(argv.size()), argv.data());
        if (run.status == RUN_READY) {
            if (reference) {
                referenceRunPasses(rs);
            } else {
                runPasses(rs);
            }
            closeListingFile(rs.listing, rs.console);
            closeInputFile(rs.input);
        }
        std::fflush(rs.console.stream);
        run.console = capture.text();
    }
    std::filesystem::current_path(saved);
    if (fileExists(dir.file("IMAGE.lst"))) {
        run.listing = readFile(dir.file("IMAGE.lst"));
    }
    return run;
}

void expectSameWholeRun(const Bytes &image, const std::vector<std::string> &args,
                        bool listingExpected = true) {
    SCOPED_TRACE(::testing::PrintToString(args));
    WholeRun fast = runWhole(image, args, false);
    WholeRun ref = runWhole(image, args, true);
    EXPECT_EQ(fast.status, ref.status);
    expectSameState(*fast.state, *ref.state);
    expectSameConsole(fast.console, ref.console);
    EXPECT_EQ(fast.listing.size(), ref.listing.size());
    EXPECT_TRUE(fast.listing == ref.listing) << "the listings differ";
    EXPECT_EQ(!ref.listing.empty(), listingExpected);
}

Bytes toBytes(const std::vector<uint8_t> &v) { return Bytes(v.begin(), v.end()); }

// Random code: instructions drawn with a bias toward jumps, calls, returns, data and I/O
// references and prefixed instructions, their targets near each other and often inside other
// instructions, so that blocks overlap, nest, share starts and run over each other's starts.
Bytes randomCode(uint32_t size, uint32_t seed, uint32_t targetSpan) {
    std::mt19937 rng(seed);
    Bytes image(size, 0x00);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    uint32_t pc = 0;
    auto put = [&](uint32_t v) {
        if (pc < size) {
            image[pc++] = static_cast<uint8_t>(v);
        }
    };
    while (pc < size) {
        const uint32_t here = pc;
        const uint32_t target = (here + size + pick(2 * targetSpan) - targetSpan) % size;
        switch (pick(16)) {
        case 0:
            put(0x18);  // JR e
            put(pick(256));
            break;
        case 1:
            put(0x20 + 8 * pick(4));  // JR cc,e
            put(pick(256));
            break;
        case 2:
            put(0xC3);  // JP nn
            put(target & 0xFF);
            put(target >> 8);
            break;
        case 3:
            put(0xC2 + 8 * pick(4));  // JP cc,nn
            put(target & 0xFF);
            put(target >> 8);
            break;
        case 4:
            put(0xCD);  // CALL nn
            put(target & 0xFF);
            put(target >> 8);
            break;
        case 5:
            put(pick(2) ? 0xC9 : 0xD9);  // RET, RETI
            break;
        case 6:
            put(pick(2) ? 0xFA : 0xEA);  // LD A,[nn] / LD [nn],A
            put(pick(256));
            put(pick(2) ? 0xC0 + pick(8) : pick(256));
            break;
        case 7:
            put(pick(2) ? 0xE0 : 0xF0);  // LDH
            put(pick(256));
            break;
        case 8:
            put(0x01 + 0x10 * pick(4));  // LD rr,nn
            put(pick(256));
            put(pick(256));
            break;
        case 9:
            put(0xCB);
            put(pick(256));
            break;
        case 10:
            put(pick(256));  // anything, undefined opcodes included
            break;
        case 11:
            put(0xE9);  // JP [HL]
            break;
        default:
            put(pick(0x40) + 0x40);  // register loads and arithmetic, one byte each
            break;
        }
    }
    return image;
}

std::vector<std::vector<std::string>> optionSets(uint32_t size) {
    std::vector<std::vector<std::string>> sets = {{}, {"/d"}};
    if (size > 0x8000) {
        sets.push_back({"/eFFFFF", "/d"});
    }
    sets.push_back({"/s150", "/d"});
    sets.push_back({"/s0", "/e3FFF", "/d"});
    return sets;
}

TEST(WholeRunEquivalence, GeneratedBenchImages) {
    const std::vector<std::pair<std::string, Bytes>> images = {
        {"dense", toBytes(bench::makeStructuredImage(0x8000))},
        {"tables", toBytes(bench::makeTablesImage())},
        {"blcount 3000", toBytes(bench::makeBlCountImage(3000))},
        {"blcount 1500", toBytes(bench::makeBlCountImage(1500))},
        {"structured 128 KB", toBytes(bench::makeStructuredImage(0x20000))},
    };
    for (const auto &[name, image] : images) {
        SCOPED_TRACE(name);
        for (const auto &args : optionSets(static_cast<uint32_t>(image.size()))) {
            expectSameWholeRun(image, args);
        }
    }
}

TEST(WholeRunEquivalence, RandomCode) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const uint32_t span = seed % 3 == 0 ? 0x8000 : (seed % 3 == 1 ? 0x200 : 0x40);
        const Bytes image = randomCode(seed % 4 == 0 ? 0x10000 : 0x8000, seed, span);
        for (const auto &args : optionSets(static_cast<uint32_t>(image.size()))) {
            expectSameWholeRun(image, args);
        }
    }
}

// Fan-out: from 0150H calls to many targets in one stretch of code, in descending,
// ascending or shuffled order, so that runs reach the starts of runs traced before them,
// start inside runs dropped before them and are dropped themselves. The stretch mixes runs
// of NOPs, of three-byte loads and of prefixed pairs with relative jumps back and forth,
// calls into the stretch, returns, undefined opcodes and the end of the file.
Bytes fanOutImage(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const uint32_t size = seed % 2 == 0 ? 0x6000 : 0x9000;
    const uint32_t low = 0x2000;
    const uint32_t high = size - 0x40;
    Bytes image(size, 0x00);
    putBytes(image, 0x100, {0x00, 0xC3, 0x50, 0x01});
    uint32_t pc = low;
    auto put = [&](uint32_t v) {
        if (pc < size) {
            image[pc++] = static_cast<uint8_t>(v);
        }
    };
    while (pc < high) {
        const uint32_t length = 1 + pick(seed % 3 == 0 ? 400 : 60);
        const uint32_t kind = pick(12);
        for (uint32_t i = 0; i < length && pc < high; ++i) {
            switch (kind) {
            case 0:
            case 1:
            case 2:
                put(0x00);
                break;
            case 3:
                put(0x01);  // LD BC,nn
                put(pick(256));
                put(pick(256));
                break;
            case 4:
                put(0xCB);
                put(pick(256));
                break;
            case 5:
                put(0x40 + pick(0x40));
                break;
            default:
                break;
            }
        }
        const uint32_t target = low + pick(high - low);
        switch (kind) {
        case 6:
            put(0x20 + 8 * pick(4));  // JR cc,e
            put(pick(256));
            break;
        case 7:
            put(0xCD);
            put(target & 0xFF);
            put(target >> 8);
            break;
        case 8:
            put(pick(3) == 0 ? 0xC9 : 0x18);  // RET, or JR e
            put(pick(256));
            break;
        case 9:
            put(pick(2) ? 0xD3 : 0xC3);  // no instruction, or JP nn
            put(target & 0xFF);
            put(target >> 8);
            break;
        default:
            break;
        }
    }
    std::vector<uint32_t> targets;
    const uint32_t count = 50 + pick(600);
    const uint32_t order = pick(3);
    uint32_t at = order == 1 ? low + pick(0x400) : high - pick(0x400);
    for (uint32_t i = 0; i < count && at >= low && at < high; ++i) {
        targets.push_back(order == 2 ? low + pick(high - low) : at);
        at = order == 1 ? at + 1 + pick(8) : at - 1 - pick(8);
    }
    pc = 0x150;
    for (uint32_t t : targets) {
        if (pc + 4 >= low) {
            break;
        }
        put(0xCD);
        put(t & 0xFF);
        put(t >> 8);
    }
    put(0xC9);
    return image;
}

TEST(WholeRunEquivalence, FanOutImages) {
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Bytes image = fanOutImage(seed);
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {}, {"/e7FFF"}, {"/eFFFF", "/d"}, {"/s150", "/d"}}) {
            expectSameWholeRun(image, args);
        }
    }
}

// A trace that runs through a fill of 00H or FFH passes over it many bytes at a time, up to
// where it must look: the end header mode sets without /e in a file that goes on behind it,
// the starts of entries inside the fill (calls to every place of a filter word, before and
// after the run that passes them is traced), their low 16 bits again 64 KB above, the end of
// the file and the ends of the stream's buffer.
TEST(WholeRunEquivalence, FillRunsThroughTheTracesStops) {
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        for (const uint32_t size : {0x8000u, 0x9000u, 0x10003u, 0x14000u}) {
            SCOPED_TRACE(::testing::Message() << "fill " << int{fill} << ", size " << size);
            Bytes image(size, fill);
            putBytes(image, 0x100, {0x00, 0xC3, 0x50, 0x01});
            std::vector<uint8_t> code;
            for (const uint32_t target : {0x7F3Fu, 0x6000u, 0x7F40u, 0x7F41u, 0x7FC1u, 0x7FF8u,
                                          0x7FFFu, 0x4FFFu, 0x5000u, 0x63FFu}) {
                code.insert(code.end(), {0xCD, static_cast<uint8_t>(target & 0xFF),
                                         static_cast<uint8_t>(target >> 8)});
            }
            code.insert(code.end(), {0xC3, 0x00, 0x40});  // and on into the fill from 4000H
            std::copy(code.begin(), code.end(), image.begin() + 0x150);
            for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                     {}, {"/d"}, {"/eFFFF"}, {"/e7FFF", "/d"}, {"/s150", "/d"}}) {
                expectSameWholeRun(image, args);
            }
        }
    }
}

TEST(WholeRunEquivalence, RealRoms) {
    const std::string dir = sharedRomsDir();
    if (dir.empty()) {
        GTEST_SKIP() << "no shared ROM folder";
    }
    int seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".GB") {
            continue;
        }
        ++seen;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = readFile(entry.path().string());
        const Bytes image(text.begin(), text.end());
        expectSameWholeRun(image, {});
        expectSameWholeRun(image, {"/d"});
        expectSameWholeRun(image, {"/eFFFFF", "/d"});
    }
    EXPECT_GT(seen, 0);
}

TEST(WholeRunEquivalence, SmallAndOddInputs) {
    expectSameWholeRun(Bytes{}, {}, false);
    expectSameWholeRun(Bytes{0xC9}, {"/d"});
    expectSameWholeRun(Bytes(0x8000, 0x00), {"/d"});
    expectSameWholeRun(Bytes(0x8000, 0xFF), {"/d"});
    // A relative jump at 0000H aiming below 0, from a start address.
    Bytes below(0x400, 0x00);
    putBytes(below, 0, {0x18, 0x80, 0x20, 0xFE, 0xC9});
    expectSameWholeRun(below, {"/s0", "/d"});
    expectSameWholeRun(below, {"/o100", "/d"});
}

// ---- single operations on prepared tables --------------------------------------------

// A BL table of used entries with starts from a narrow range (many equal starts and nested
// ranges), every state, ends below, at and above the start; header or start-address mode.
void randomBlTable(RunState &rs, std::mt19937 &rng, int used, int32_t lo, int32_t span) {
    for (int i = 0; i < used; ++i) {
        BlEntry &e = rs.tables.blTable[i];
        e.start = lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(span));
        switch (rng() % 8) {
        case 0:
            e.end = e.start - 1;
            break;
        case 1:
            e.end = 0;
            break;
        case 2:
            e.end = e.start;
            break;
        default:
            e.end = e.start + static_cast<int32_t>(rng() % 64);
            break;
        }
        static constexpr uint8_t STATES[] = {BL_PENDING, BL_BLOCK,    BL_BLOCK,
                                             BL_BLOCK,   BL_BLOCK,    BL_LABEL_ONLY,
                                             BL_CHAINED, BL_LABELLED, BL_EQU};
        e.state = STATES[rng() % (sizeof STATES)];
        e.next = static_cast<int16_t>(rng() % 5);
    }
}

void randomMTable(RunState &rs, std::mt19937 &rng, int used, uint32_t span) {
    for (int i = 0; i < used; ++i) {
        MEntry &e = rs.tables.mTable[i];
        const uint32_t r = rng() % span;
        // Both ends of the unsigned range and the signed boundary are drawn often.
        static constexpr uint16_t EDGES[] = {0x0000, 0x7FFF, 0x8000, 0xFFFF};
        e.address = rng() % 4 == 0 ? EDGES[rng() % 4] : static_cast<uint16_t>(0x7F00 + r);
        static constexpr uint8_t KINDS[] = {M_DATA, M_IO, M_DATA, M_IO, M_DATA_CHAINED, M_LABELLED};
        e.kind = KINDS[rng() % (rng() % 5 == 0 ? 6 : 4)];
        e.next = static_cast<int16_t>(rng() % 7);
    }
}

TEST(OrderingEquivalence, RandomTablesWithTiesAndNesting) {
    std::mt19937 rng(20240601);
    const int usedCounts[] = {0, 1, 2, 14, 15, 40, 300, 1499, 2999, BL_CAPACITY};
    for (int used : usedCounts) {
        for (int header = 0; header <= 1; ++header) {
            for (int round = 0; round < 4; ++round) {
                SCOPED_TRACE("used " + std::to_string(used) + " header " + std::to_string(header) +
                             " round " + std::to_string(round));
                RunState rs;
                rs.settings.headerMode = static_cast<uint8_t>(header);
                const int32_t span = round == 0 ? 8 : (round == 1 ? 200 : 0x10000);
                randomBlTable(rs, rng, used, round == 3 ? -100 : 0, span);
                const int mUsed = used > M_CAPACITY ? M_CAPACITY : used;
                randomMTable(rs, rng, mUsed, round == 0 ? 4 : 0x200);
                rs.tables.blChainHead = 7;
                rs.tables.mChainHead = 9;
                expectSameRun(
                    rs, nullptr, [](RunState &s) { orderTables(s.settings, s.tables, s.console); },
                    [](RunState &s) { referenceOrderTables(s.settings, s.tables, s.console); });
            }
        }
    }
}

TEST(OrderingEquivalence, OrderedAndReversedStarts) {
    for (int reversed = 0; reversed <= 1; ++reversed) {
        for (int header = 0; header <= 1; ++header) {
            RunState rs;
            rs.settings.headerMode = static_cast<uint8_t>(header);
            for (int i = 0; i < BL_CAPACITY; ++i) {
                const int32_t start = (reversed ? BL_CAPACITY - i : i) * 4;
                // Each block covers the start of its neighbour on one side.
                rs.tables.blTable[i] = {start, start + 4, BL_BLOCK, 0};
            }
            for (int i = 0; i < M_CAPACITY; ++i) {
                rs.tables.mTable[i] = {static_cast<uint16_t>(reversed ? 0xFFFF - i / 2 : i / 2),
                                       static_cast<uint8_t>(i % 2 ? M_DATA : M_IO), 0};
            }
            expectSameRun(
                rs, nullptr, [](RunState &s) { orderTables(s.settings, s.tables, s.console); },
                [](RunState &s) { referenceOrderTables(s.settings, s.tables, s.console); });
        }
    }
}

// Tables traced from a prepared state: pending entries with random starts over the image
// (many inside other entries' ranges or instructions), blocks of earlier passes, label-only
// entries with and without ranges, and a table close to full.
TEST(TracerEquivalence, PreparedTables) {
    std::mt19937 rng(77);
    const Bytes image = randomCode(0x8000, 5, 0x100);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RunState rs;
        rs.settings.headerMode = static_cast<uint8_t>(round % 2);
        rs.settings.startAddress = 0;
        rs.settings.endAddress = round % 3 == 0 ? 0x3FFF : 0x7FFF;
        const int used = round < 8 ? 20 + round * 30 : (round < 16 ? 2900 + round : 2990);
        randomBlTable(rs, rng, used, round % 4 == 3 ? -300 : 0, 0x8000);
        for (int i = 0; i < used; ++i) {
            // Pending entries of a pass have end 0 unless a block check re-opened them.
            if (rs.tables.blTable[i].state == BL_EQU || rs.tables.blTable[i].state == BL_LABELLED ||
                rng() % 2 == 0) {
                rs.tables.blTable[i].state = BL_PENDING;
                if (rng() % 4 != 0) {
                    rs.tables.blTable[i].end = 0;
                }
            }
        }
        const int mUsed = round % 5 == 0 ? M_CAPACITY - 3 : 10;
        randomMTable(rs, rng, mUsed, 0x200);
        rs.tables.blTable[0].state = BL_PENDING;
        rs.input.filePosition = rs.tables.blTable[0].start < 0 ? 0 : rs.tables.blTable[0].start;
        rs.tables.blTable[0].start = rs.input.filePosition;
        // Now and then the pass is told of fewer used entries than the table holds.
        const int told = round % 6 == 5 ? used - 7 : used;
        expectSameRun(
            rs, &image,
            [&](RunState &s) {
                traceCode(s.settings, s.input, s.decoder, s.tables, s.console, 0, told, mUsed);
            },
            [&](RunState &s) {
                referenceTraceCode(s.settings, s.input, s.decoder, s.tables, s.console, 0, told,
                                   mUsed);
            });
    }
}

// A target appended below 0 holds the addresses from its start to 0 (its end is 0 until it
// is selected), so a pending entry at 0 selected after it is inside it: label-only, with its
// progress line.
TEST(TracerEquivalence, TargetBelowZeroHoldsAPendingEntryAtZero) {
    Bytes image(0x40, 0x00);
    putBytes(image, 0x10, {0x18, 0x80, 0xC9});  // JR -128 (target -110), RET
    RunState rs;
    rs.settings.headerMode = 0;
    rs.settings.startAddress = 0;
    rs.settings.endAddress = 0x7FFF;
    rs.tables.blTable[0] = {0x10, 0, BL_PENDING, 0};
    rs.tables.blTable[1] = {0x00, 0, BL_PENDING, 0};
    rs.input.filePosition = 0x10;
    expectSameRun(
        rs, &image,
        [](RunState &s) {
            traceCode(s.settings, s.input, s.decoder, s.tables, s.console, 0, 2, 0);
        },
        [](RunState &s) {
            referenceTraceCode(s.settings, s.input, s.decoder, s.tables, s.console, 0, 2, 0);
        });

    State fast = std::make_unique<RunState>(rs);
    fast->input.inputFile = fixtureFile(image);
    std::fseek(fast->input.inputFile, 0x10, SEEK_SET);
    {
        ConsoleCapture capture(*fast);
        traceCode(fast->settings, fast->input, fast->decoder, fast->tables, fast->console, 0, 2, 0);
        EXPECT_EQ(capture.text(), std::string("C[0000]\rC[0001]\r Check block ---- [   3/3000]\n"));
    }
    std::fclose(fast->input.inputFile);
    EXPECT_EQ(fast->tables.blTable[1].state, BL_LABEL_ONLY);
    EXPECT_EQ(fast->tables.blTable[1].end, -1);
    EXPECT_EQ(fast->tables.blTable[2].start, -110);
    EXPECT_EQ(fast->tables.blTable[2].state, BL_LABEL_ONLY);  // below the start address
}

// The tests of the pass count only the entries below the count it is given (and those it
// appends): a block traced from an entry behind that count contains nothing.
TEST(TracerEquivalence, EntriesBehindTheGivenCountTakeNoPart) {
    Bytes image(0x40, 0x00);
    putBytes(image, 0x10, {0xC9});                 // RET
    putBytes(image, 0x20, {0, 0, 0, 0, 0, 0xC9});  // five NOPs, RET
    RunState rs;
    rs.settings.headerMode = 0;
    rs.settings.startAddress = 0;
    rs.settings.endAddress = 0x7FFF;
    rs.tables.blTable[0] = {0x10, 0, BL_PENDING, 0};
    rs.tables.blTable[1] = {0x20, 0, BL_PENDING, 0};
    rs.tables.blTable[2] = {0x22, 0, BL_PENDING, 0};
    rs.input.filePosition = 0x10;
    expectSameRun(
        rs, &image,
        [](RunState &s) {
            traceCode(s.settings, s.input, s.decoder, s.tables, s.console, 0, 1, 0);
        },
        [](RunState &s) {
            referenceTraceCode(s.settings, s.input, s.decoder, s.tables, s.console, 0, 1, 0);
        });

    RunState fast = rs;
    fast.input.inputFile = fixtureFile(image);
    std::fseek(fast.input.inputFile, 0x10, SEEK_SET);
    {
        ConsoleCapture capture(fast);
        traceCode(fast.settings, fast.input, fast.decoder, fast.tables, fast.console, 0, 1, 0);
    }
    std::fclose(fast.input.inputFile);
    EXPECT_EQ(fast.tables.blTable[1].state, BL_BLOCK);
    EXPECT_EQ(fast.tables.blTable[2].state, BL_BLOCK);
    EXPECT_EQ(fast.tables.blTable[2].end, 0x25);
}

// Header-mode tables as the first trace and ordering (the reference passes) leave them on
// image, with change applied between the two, and the input where the block check begins.
template <typename Change>
void tracedAndOrdered(RunState &rs, const Bytes &image, Change change) {
    rs.settings.headerMode = 1;
    rs.settings.endAddress = 0x7FFF;
    rs.input.inputFile = fixtureFile(image);
    seedHeaderEntries(rs.tables);
    {
        ConsoleCapture capture(rs);
        referenceTraceCode(rs.settings, rs.input, rs.decoder, rs.tables, rs.console, 0, 14, 10);
        change(rs);
        referenceOrderTables(rs.settings, rs.tables, rs.console);
    }
    std::fclose(rs.input.inputFile);
    rs.input.inputFile = nullptr;
    rs.input.endOfInput = 0;
    rs.input.filePosition = 0x100;
}

// The block check on the tables of a real first trace and ordering (by the reference
// passes), with the BL table filled up to a few entries below capacity, so that the check's
// own appends and re-used entries fill it.
TEST(BlockCheckEquivalence, AfterFirstPassesWithTablesNearlyFull) {
    const Bytes images[] = {randomCode(0x8000, 9, 0x80),
                            toBytes(bench::makeStructuredImage(0x8000))};
    for (const Bytes &image : images) {
        for (int fillTo : {0, 2950, 2995, 2999}) {
            SCOPED_TRACE("fill to " + std::to_string(fillTo));
            RunState rs;
            tracedAndOrdered(rs, image, [fillTo](RunState &traced) {
                for (int i = countUsedBlEntries(traced.tables); i < fillTo; ++i) {
                    // Label-only entries at fresh addresses above the image.
                    traced.tables.blTable[i] = {0x10000 + i, 0x10000 + i - 1, BL_LABEL_ONLY, 0};
                }
            });
            expectSameRun(
                rs, &image,
                [](RunState &s) {
                    checkBlocks(s.settings, s.input, s.decoder, s.tables, s.console);
                },
                [](RunState &s) {
                    referenceCheckBlocks(s.settings, s.input, s.decoder, s.tables, s.console);
                });
        }
    }
}

// The block check's search for an entry with a new block's start takes the lowest index
// below the new-block index. Two label-only entries with the start of every gap (and of the
// byte after it) make that choice visible.
TEST(BlockCheckEquivalence, EntriesWithEqualStartsAtTheGaps) {
    const Bytes image = randomCode(0x8000, 9, 0x80);
    RunState rs;
    tracedAndOrdered(rs, image, [](RunState &) {});
    int used = countUsedBlEntries(rs.tables);
    const int chained = used;
    for (int i = 0; i < chained && used + 4 <= BL_CAPACITY - 100; ++i) {
        if (rs.tables.blTable[i].state != BL_CHAINED) {
            continue;
        }
        const int32_t gap = rs.tables.blTable[i].end + 1;
        for (int32_t start : {gap, gap, gap + 1, gap + 1}) {
            rs.tables.blTable[used++] = {start, start - 1, BL_LABEL_ONLY, 0};
        }
    }
    expectSameRun(
        rs, &image,
        [](RunState &s) { checkBlocks(s.settings, s.input, s.decoder, s.tables, s.console); },
        [](RunState &s) {
            referenceCheckBlocks(s.settings, s.input, s.decoder, s.tables, s.console);
        });
}

}  // namespace
