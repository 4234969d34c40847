// The listing pass finds its labels through arrays built when the walk starts (the BL
// entries sorted by start, the M chain in order), writes its lines' fields straight into the
// line buffer and its counters through the typed writer. These tests run it beside the first
// version (plain scans of the table and the chain, one appendChar per character, vfprintf) on the
// same run state and compare the listing bytes, the console bytes, both tables, the chain
// heads and every other field the pass writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
#include "listing/body.h"
#include "listing/line_buffer.h"
#include "listing/listing_file.h"
#include "listing/trailer.h"
#include "listing/listing_test_util.h"
#include "reference/reference_listing.h"
#include "state/files.h"

namespace {

constexpr const char *IMAGE_NAME = "IMG.GB";

// The run state as the pass driver hands it to the listing pass: settings from the command
// line, the analysis passes run (with /d all five), the input positioned at the listing's
// first byte. Runs in the current directory, where the image is IMG.GB.
std::unique_ptr<RunState> stateBeforeListing(const std::vector<const char *> &options) {
    auto rs = std::make_unique<RunState>();
    std::vector<const char *> argv = {"romsieve"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(IMAGE_NAME);
    {
        ConsoleCapture quiet(*rs);
        if (prepareRun(rs->settings, rs->input, rs->listing, rs->console,
                       static_cast<int>(argv.size()), argv.data()) != RUN_READY) {
            ADD_FAILURE() << "the command line was refused";
            return nullptr;
        }
        if (rs->settings.headerMode) {
            seedHeaderEntries(rs->tables);
        } else {
            rs->tables.blTable[0].start = rs->settings.startAddress;
            rs->tables.blTable[0].state = BL_PENDING;
        }
        rs->input.endOfInput = 0;
        EXPECT_TRUE(seekInput(rs->input, rs->settings.startAddress - rs->settings.offsetAddress));
        traceCode(rs->settings, rs->input, rs->decoder, rs->tables, rs->console, 0,
                  rs->settings.headerMode ? 14 : 1, rs->settings.headerMode ? 10 : 0);
        orderTables(rs->settings, rs->tables, rs->console);
        if (rs->settings.detailedMode) {
            rs->input.endOfInput = 0;
            int32_t position = rs->settings.startAddress > 0
                                   ? rs->settings.startAddress - rs->settings.offsetAddress
                               : rs->settings.headerMode ? 0x0100
                                                         : 0;
            EXPECT_TRUE(seekInput(rs->input, position));
            checkBlocks(rs->settings, rs->input, rs->decoder, rs->tables, rs->console);
            const int blUsed = countUsedBlEntries(rs->tables);
            const int mUsed = countUsedMEntries(rs->tables);
            EXPECT_TRUE(
                seekInput(rs->input, rs->settings.startAddress - rs->settings.offsetAddress));
            rs->input.endOfInput = 0;
            traceCode(rs->settings, rs->input, rs->decoder, rs->tables, rs->console, 0, blUsed,
                      mUsed);
            resetChainCodes(rs->tables);
            orderTables(rs->settings, rs->tables, rs->console);
        }
    }
    std::fclose(rs->input.inputFile);
    rs->input.inputFile = nullptr;
    rs->input.endOfInput = 0;
    rs->input.filePosition =
        rs->settings.startAddress > 0 ? rs->settings.startAddress - rs->settings.offsetAddress : 0;
    return rs;
}

struct ListingRun {
    std::string listing;
    std::string console;
};

// One listing pass on a copy of the state, with its own input stream and listing file,
// then the entry point's closing of the files.
// inputBuffer, when not 0, is the size of the input stream's buffer.
template <typename Pass>
ListingRun runPass(RunState &rs, const char *outputName, Pass pass, size_t inputBuffer = 0) {
    rs.input.inputFile = std::fopen(IMAGE_NAME, "rb");
    EXPECT_NE(rs.input.inputFile, nullptr);
    // glibc takes the size only with a buffer given; it outlives the stream, closed below.
    std::vector<char> buffer(inputBuffer);
    if (inputBuffer != 0) {
        EXPECT_EQ(std::setvbuf(rs.input.inputFile, buffer.data(), _IOFBF, inputBuffer), 0);
    }
    EXPECT_EQ(std::fseek(rs.input.inputFile, rs.input.filePosition, SEEK_SET), 0);
    setName(rs.settings.outputName, outputName);
    ListingRun run;
    {
        ConsoleCapture console(rs);
        pass(rs);
        closeListingFile(rs.listing, rs.console);
        closeInputFile(rs.input);
        run.console = console.text();
    }
    if (std::filesystem::is_regular_file(outputName)) {
        run.listing = readFile(outputName);
    }
    return run;
}

// First difference of two texts, for the failure message.
std::string firstDifference(const std::string &a, const std::string &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    const size_t from = i > 120 ? i - 120 : 0;
    return "at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" +
           std::to_string(b.size()) + ":\n" + showControl(a.substr(from, 200)) + "\n---\n" +
           showControl(b.substr(from, 200));
}

// How expectSameListing runs the passes: the input stream's buffer size (0: the C
// library's), and whether the line buffer is compared whole or only its text up to the zero
// behind the last line (the writers may leave different bytes behind it, which no line
// ever shows).
struct PassSetup {
    size_t inputBuffer = 0;
    bool wholeLineBuffer = true;
};

// Every field the listing pass writes, the same in both states; the line buffer whole or
// only its text.
void expectSamePassFields(const RunState &fast, const RunState &ref, bool wholeLineBuffer) {
    EXPECT_EQ(0, std::memcmp(fast.tables.blTable, ref.tables.blTable, sizeof fast.tables.blTable));
    EXPECT_EQ(0, std::memcmp(fast.tables.mTable, ref.tables.mTable, sizeof fast.tables.mTable));
    EXPECT_EQ(fast.tables.blChainHead, ref.tables.blChainHead);
    EXPECT_EQ(fast.tables.mChainHead, ref.tables.mChainHead);
    EXPECT_EQ(fast.listing.lineCount, ref.listing.lineCount);
    EXPECT_EQ(fast.listing.lineLength, ref.listing.lineLength);
    if (wholeLineBuffer) {
        EXPECT_EQ(0, std::memcmp(fast.listing.lineBuffer, ref.listing.lineBuffer,
                                 sizeof fast.listing.lineBuffer));
    } else {
        EXPECT_EQ(std::string(fast.listing.lineBuffer,
                              strnlen(fast.listing.lineBuffer, sizeof fast.listing.lineBuffer)),
                  std::string(ref.listing.lineBuffer,
                              strnlen(ref.listing.lineBuffer, sizeof ref.listing.lineBuffer)));
    }
    EXPECT_EQ(fast.listing.listingComplete, ref.listing.listingComplete);
    EXPECT_EQ(fast.listing.writeError, ref.listing.writeError);
    EXPECT_EQ(fast.input.filePosition, ref.input.filePosition);
    EXPECT_EQ(fast.decoder.currentAddress, ref.decoder.currentAddress);
    EXPECT_EQ(fast.input.endOfInput, ref.input.endOfInput);
    EXPECT_EQ(fast.input.readError, ref.input.readError);
    EXPECT_EQ(fast.decoder.instrByteCount, ref.decoder.instrByteCount);
    EXPECT_EQ(0, std::memcmp(fast.decoder.instrBytes, ref.decoder.instrBytes,
                             sizeof fast.decoder.instrBytes));
    EXPECT_EQ(fast.decoder.operand8, ref.decoder.operand8);
    EXPECT_EQ(fast.decoder.operand16, ref.decoder.operand16);
}

// Runs both versions of the listing pass on copies of the state and compares everything.
void expectSameListing(const RunState &before, const std::string &what, PassSetup setup = {}) {
    SCOPED_TRACE(what);
    auto fast = std::make_unique<RunState>(before);
    auto ref = std::make_unique<RunState>(before);
    ListingRun f = runPass(
        *fast, "FAST.LST",
        [](RunState &rs) {
            writeListing(rs.settings, rs.input, rs.decoder, rs.tables, rs.listing, rs.console);
        },
        setup.inputBuffer);
    ListingRun r = runPass(
        *ref, "REF.LST",
        [](RunState &rs) {
            referenceWriteListing(rs.settings, rs.input, rs.decoder, rs.tables, rs.listing,
                                  rs.console);
        },
        setup.inputBuffer);

    EXPECT_FALSE(r.listing.empty());
    EXPECT_TRUE(f.listing == r.listing) << firstDifference(f.listing, r.listing);
    EXPECT_TRUE(f.console == r.console) << firstDifference(f.console, r.console);
    expectSamePassFields(*fast, *ref, setup.wholeLineBuffer);
}

// The image in a scratch directory that is the working directory meanwhile.
class Scratch {
  public:
    explicit Scratch(const Bytes &image) : cwd_(dir_.path()) {
        writeFile(dir_.file(IMAGE_NAME), image);
    }

  private:
    TempDir dir_;
    WorkingDirectory cwd_;
};

void expectSameListing(const Bytes &image, const std::vector<const char *> &options,
                       const std::string &what, PassSetup setup = {}) {
    Scratch scratch(image);
    auto before = stateBeforeListing(options);
    ASSERT_NE(before, nullptr);
    expectSameListing(*before, what, setup);
}

std::string describe(const std::string &name, const std::vector<const char *> &options) {
    std::string text = name;
    for (const char *o : options) {
        text += std::string(" ") + o;
    }
    return text;
}

// The bench's generated images: dense code with many labels, tables filled to capacity
// (more targets and addresses than entries), an exact number of BL entries, and an image
// beyond 64 KB whose addresses pass FFFFH.
TEST(ListingEquivalence, GeneratedImages) {
    struct Case {
        const char *name;
        Bytes image;
        std::vector<const char *> options;
    };
    const Case cases[] = {
        {"dense", bench::makeStructuredImage(bench::BANK_SIZE), {}},
        {"dense", bench::makeStructuredImage(bench::BANK_SIZE), {"/d"}},
        {"tables", bench::makeTablesImage(), {}},
        {"tables", bench::makeTablesImage(), {"/d"}},
        {"blcount 3000", bench::makeBlCountImage(3000), {}},
        {"blcount 100", bench::makeBlCountImage(100), {"/e3FFF"}},
        {"structured 160 KB", bench::makeStructuredImage(160 * 1024), {"/eFFFFF", "/d"}},
        {"dense from 0150H", bench::makeStructuredImage(bench::BANK_SIZE), {"/s150"}},
        {"dense at 4000H", bench::makeStructuredImage(bench::BANK_SIZE), {"/o4000", "/d"}},
    };
    for (const Case &c : cases) {
        expectSameListing(c.image, c.options, describe(c.name, c.options));
    }
}

// The real ROMs beside the repository and the demo cartridge, plain and detailed.
TEST(ListingEquivalence, RealRoms) {
    std::vector<std::string> paths = {std::string(ROMSIEVE_SOURCE_DIR) + "/demo/DEMO.GB"};
    const std::string roms = sharedRomsDir();
    if (!roms.empty()) {
        for (const auto &entry : std::filesystem::directory_iterator(roms)) {
            if (entry.path().extension() == ".GB") {
                paths.push_back(entry.path().string());
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string &path : paths) {
        const std::string bytes = readFile(path);
        const Bytes image(bytes.begin(), bytes.end());
        for (const std::vector<const char *> &options :
             {std::vector<const char *>{}, std::vector<const char *>{"/d"},
              std::vector<const char *>{"/eFFFFF"}}) {
            expectSameListing(image, options, describe(path, options));
        }
    }
}

// A run state for tables set up by hand over IMG.GB, outside header mode: the image starts
// at 0150H (/s150 /o150) and is listed up to endAddress.
std::unique_ptr<RunState> handMadeState(int32_t endAddress) {
    auto rs = std::make_unique<RunState>();
    rs->settings.startAddress = rs->settings.offsetAddress = 0x150;
    rs->settings.startGiven = rs->settings.offsetGiven = 1;
    rs->settings.headerMode = 0;
    rs->settings.endAddress = endAddress;
    setName(rs->settings.inputName, IMAGE_NAME);
    return rs;
}

// Runs of 00H and FFH, which the walk writes many lines at a time (data lines of four equal
// bytes in a gap, NOP and RST 38H lines in a block): runs of every length up to nine and
// runs across the stream's buffer, data labels and code labels inside them and right behind
// them, blocks that start and end inside them, the end address and the origin cutting them,
// and stream buffers of 5 to 7 bytes whose ends fall at every place of a line.
Bytes fillRunImage() {
    Bytes image = makeImage(0x8000);
    // Header: NOP; JP 0150H.
    putBytes(image, 0x100, {0x00, 0xC3, 0x50, 0x01});
    // 0150H: loads from inside the runs (data labels), calls into them (code labels), a jump
    // into an FFH run, and the end.
    size_t at = 0x150;
    auto code = [&image, &at](std::initializer_list<uint8_t> bytes) {
        putBytes(image, at, bytes);
        at += bytes.size();
    };
    code({0xFA, 0x03, 0x20});  // LD A,[2003H]
    code({0xFA, 0x0A, 0x20});  // LD A,[200AH]
    code({0xFA, 0x01, 0x50});  // LD A,[5001H]
    code({0xCD, 0x05, 0x30});  // CALL 3005H, inside a zero run: NOPs up to the RET
    code({0xCD, 0x02, 0x31});  // CALL 3102H: NOPs, a label behind, RET
    code({0xC3, 0x07, 0x40});  // JP 4007H: into an FFH run
    code({0xC9});
    // Short runs of both bytes between single other bytes.
    at = 0x1000;
    for (int length = 1; length <= 9; ++length) {
        for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
            for (int i = 0; i < length; ++i) {
                image[at++] = fill;
            }
            image[at++] = 0x27;
        }
    }
    putBytes(image, 0x3040, {0xC9});            // the end of the block from 3005H
    putBytes(image, 0x3110, {0xC9});            // ... and of the one from 3102H
    putBytes(image, 0x3108, {0x18, 0x00});      // JR 310AH in it: a label behind NOPs
    image[0x3121] = 0x3E;                       // LD A,00H behind the block
    for (size_t i = 0x4000; i < 0x5800; ++i) {  // FFH across the buffer, RST 38H from 4007H
        image[i] = 0xFF;
    }
    putBytes(image, 0x4500, {0xC9});
    for (size_t i = 0x7000; i < 0x8000; ++i) {
        image[i] = 0xFF;
    }
    return image;
}

const std::vector<std::vector<const char *>> FILL_RUN_OPTIONS = {
    {}, {"/d"}, {"/e7FFD"}, {"/s151", "/e4502", "/d"}, {"/o3", "/d"}, {"/o3", "/e5FFE"},
};

TEST(ListingEquivalence, FillRuns) {
    const Bytes image = fillRunImage();
    for (const auto &options : FILL_RUN_OPTIONS) {
        for (size_t buffer : {size_t{0}, size_t{5}, size_t{6}, size_t{7}}) {
            expectSameListing(image, options,
                              describe("fill runs", options) + " buffer " + std::to_string(buffer),
                              PassSetup{buffer, false});
        }
        // A zero image, where the data lines run from the first block's end to the end.
        expectSameListing(makeImage(0x10000), options, describe("zeros", options),
                          PassSetup{0, false});
    }
}

// Runs of fill bytes under hand-made chains: a block that starts inside the one before it,
// inside a run of NOPs and inside a run of RST 38H (the walk writes a rule line there and
// moves on), data labels inside a run and right before a block's start, and gaps of data lines
// between blocks, ended by the end address or by the next block's start at every place of a line.
TEST(ListingEquivalence, FillRunsUnderHandMadeChains) {
    // 0150H: 24 bytes 00H, 16 bytes FFH, 7 bytes 00H, RET (0177H), then 00H to 017FH.
    Bytes image = makeImage(0x30);
    for (size_t i = 0x18; i < 0x28; ++i) {
        image[i] = 0xFF;
    }
    image[0x27 + 8] = 0xC9;
    for (int shape = 0; shape < 4; ++shape) {
        Scratch scratch(image);
        auto rs = handMadeState(shape == 3 ? 0x17D : 0x17F);
        if (shape < 2) {
            // Blocks from 0150H, 0158H (inside the first) and 016CH (inside the second, in
            // the FFH run); the later two lie below the chain head in the table, so no code
            // label marks their starts.
            setBlock(*rs, 2, 0x150, 0x160, BL_CHAINED, 0);
            setBlock(*rs, 0, 0x158, 0x170, BL_CHAINED, 1);
            setBlock(*rs, 1, 0x16C, 0x177, BL_CHAINED, -1);
            rs->tables.blChainHead = 2;
        } else {
            // Gaps of data lines: 0153H to 015EH, 0166H to 016AH, from 0170H to the end.
            setBlock(*rs, 0, 0x150, 0x152, BL_CHAINED, 1);
            setBlock(*rs, 1, 0x15F, 0x165, BL_CHAINED, 2);
            setBlock(*rs, 2, 0x16B, 0x16F, BL_CHAINED, -1);
            rs->tables.blChainHead = 0;
        }
        // A label right before the second block's start (the line there is written on its
        // own, and the run behind it must not pass the start), or inside a run.
        setMEntry(*rs, 0, shape == 0 ? 0x0157 : shape == 1 ? 0x015D : 0x0156, M_DATA_CHAINED, 1);
        setMEntry(*rs, 1, 0x0179, M_DATA_CHAINED, -1);
        rs->input.filePosition = 0;
        // Small stream buffers end runs at every place, so that a run also begins right
        // before a block's start.
        for (size_t buffer : {size_t{0}, size_t{5}, size_t{6}, size_t{7}}) {
            expectSameListing(
                *rs, "shape " + std::to_string(shape) + " buffer " + std::to_string(buffer),
                PassSetup{buffer, false});
        }
    }
}

// A listing whose every write fails (the device /dev/full) stops at the same line, with the
// same messages, counters and fields, whether the runs of fill lines are written many at a
// time or, with a stream buffer of one byte, line by line.
TEST(ListingEquivalence, FillRunsIntoAFullDevice) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const Bytes image = fillRunImage();
    for (const auto &options : FILL_RUN_OPTIONS) {
        SCOPED_TRACE(describe("fill runs", options));
        Scratch scratch(image);
        auto before = stateBeforeListing(options);
        ASSERT_NE(before, nullptr);
        auto runs = std::make_unique<RunState>(*before);
        auto lines = std::make_unique<RunState>(*before);
        auto pass = [](RunState &rs) {
            writeListing(rs.settings, rs.input, rs.decoder, rs.tables, rs.listing, rs.console);
        };
        const ListingRun r = runPass(*runs, "/dev/full", pass);
        const ListingRun l = runPass(*lines, "/dev/full", pass, 1);
        EXPECT_NE(r.console.find(MSG_WRITE_ERROR), std::string::npos);
        EXPECT_TRUE(r.console == l.console) << firstDifference(r.console, l.console);
        expectSamePassFields(*runs, *lines, false);
    }
}

// Label ties and chain shapes the analysis passes rarely leave, set up by hand on a traced
// and ordered dense image: BL entries below the chain head whose starts are instruction
// addresses (the scan starts at the head and never sees them), several entries with one
// start above the head (the lowest index gets the label), a BL_FREE entry inside the table
// (the scan stops there), M entries with equal addresses in every kind, and an M chain
// whose addresses go down somewhere (the walk stops at the first greater address).
TEST(ListingEquivalence, TiesAndChainShapes) {
    const Bytes image = bench::makeStructuredImage(bench::BANK_SIZE);
    Scratch scratch(image);
    auto traced = stateBeforeListing({});
    ASSERT_NE(traced, nullptr);
    const int blUsed = countUsedBlEntries(traced->tables);
    const int mUsed = countUsedMEntries(traced->tables);
    ASSERT_GT(blUsed, 100);
    ASSERT_LT(blUsed, BL_CAPACITY - 200);

    // The chained blocks' starts and the addresses inside them, from the chain.
    std::vector<int32_t> starts;
    std::vector<int32_t> inside;
    for (int i = traced->tables.blChainHead, n = 0; i >= 0 && n < BL_CAPACITY;
         i = traced->tables.blTable[i].next, ++n) {
        starts.push_back(traced->tables.blTable[i].start);
        if (traced->tables.blTable[i].end > traced->tables.blTable[i].start) {
            inside.push_back(traced->tables.blTable[i].start + 1);
        }
    }
    ASSERT_GT(starts.size(), 50u);

    std::mt19937 random(77);
    auto pick = [&random](const std::vector<int32_t> &from) {
        return from[random() % from.size()];
    };

    for (int round = 0; round < 12; ++round) {
        auto rs = std::make_unique<RunState>(*traced);
        // Duplicates of block starts, interior addresses and gap addresses above the used
        // part, in the states 1 to 4 and out of the chain.
        int used = blUsed;
        const int extra = 20 + static_cast<int>(random() % 150);
        for (int k = 0; k < extra && used < BL_CAPACITY; ++k, ++used) {
            const unsigned r = random() % 4;
            const int32_t start = r == 0   ? pick(starts)
                                  : r == 1 ? pick(inside)
                                  : r == 2 ? static_cast<int32_t>(random() % 0x8000)
                                           : traced->tables.blTable[random() % blUsed].start;
            rs->tables.blTable[used] =
                BlEntry{start, start - 1, static_cast<uint8_t>(BL_PENDING + random() % 4), 0};
        }
        if (round % 3 == 1) {
            // A free entry inside the table: the scan ends there, the trailer too.
            rs->tables.blTable[blUsed + extra / 2].state = BL_FREE;
        }
        if (round % 4 == 2) {
            // Fill the table to the last entry: the scan ends at index 3000.
            for (; used < BL_CAPACITY; ++used) {
                const int32_t start = pick(starts);
                rs->tables.blTable[used] = BlEntry{start, start - 1, BL_LABEL_ONLY, 0};
            }
        }

        // The M chain rebuilt over the old entries and new ones with equal addresses:
        // sorted by address (as the ordering pass links it), equal addresses in random
        // order.
        int mCount = mUsed;
        const int mExtra =
            round % 4 == 3 ? M_CAPACITY - mUsed : 40 + static_cast<int>(random() % 200);
        for (int k = 0; k < mExtra && mCount < M_CAPACITY; ++k, ++mCount) {
            const unsigned r = random() % 3;
            const int32_t address = r == 0   ? pick(starts)
                                    : r == 1 ? pick(inside)
                                             : rs->tables.mTable[random() % mUsed].address;
            const uint8_t kinds[] = {M_DATA_CHAINED, M_IO_CHAINED, M_LABELLED, M_DATA_CHAINED};
            rs->tables.mTable[mCount] =
                MEntry{static_cast<uint16_t>(address), kinds[random() % 4], 0};
        }
        std::vector<int> order(static_cast<size_t>(mCount));
        for (int i = 0; i < mCount; ++i) {
            order[static_cast<size_t>(i)] = i;
        }
        std::shuffle(order.begin(), order.end(), random);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return rs->tables.mTable[a].address < rs->tables.mTable[b].address;
        });
        for (size_t i = 0; i < order.size(); ++i) {
            rs->tables.mTable[order[i]].next =
                i + 1 < order.size() ? static_cast<int16_t>(order[i + 1]) : -1;
        }
        rs->tables.mChainHead = static_cast<uint16_t>(order[0]);

        expectSameListing(*rs, "round " + std::to_string(round));
        if (testing::Test::HasFailure()) {
            return;
        }
    }
}

// The chain head above index 0, with entries below it that start where the blocks do, and
// an M chain that ends or leaves the table: outside header mode, from hand-made tables over
// a small image.
TEST(ListingEquivalence, HeadAboveZeroAndBrokenMChains) {
    // 0150H: LD A,0AH; JR 0158H; DB 4 bytes; 0158H: LD [C000H],A; RET; data to 0163H.
    Bytes image = makeImage(0x14, 0x41);
    putBytes(image, 0x00, {0x3E, 0x0A, 0x18, 0x04});
    putBytes(image, 0x08, {0xEA, 0x00, 0xC0, 0xC9});
    for (int shape = 0; shape < 2; ++shape) {
        Scratch scratch(image);
        auto rs = handMadeState(0x163);
        // Entries 0 to 2 below the head, starting at the blocks' instructions.
        setBlock(*rs, 0, 0x150, 0x14F, BL_LABEL_ONLY, 0);
        setBlock(*rs, 1, 0x158, 0x157, BL_PENDING, 0);
        setBlock(*rs, 2, 0x15B, 0x15A, BL_LABEL_ONLY, 0);
        setBlock(*rs, 3, 0x150, 0x153, BL_CHAINED, 4);
        setBlock(*rs, 4, 0x158, 0x15B, BL_CHAINED, -1);
        setBlock(*rs, 5, 0x152, 0x151, BL_LABEL_ONLY, 0);
        setBlock(*rs, 6, 0x152, 0x151, BL_PENDING, 0);
        setBlock(*rs, 7, 0x15B, 0x15A, BL_LABEL_ONLY, 0);
        rs->tables.blChainHead = 3;
        setMEntry(*rs, 0, 0x0154, M_DATA_CHAINED, 1);
        setMEntry(*rs, 1, 0x0156, M_IO_CHAINED, 2);
        setMEntry(*rs, 2, 0x0156, M_DATA_CHAINED, 3);
        setMEntry(*rs, 3, 0x0156, M_DATA_CHAINED, 4);
        setMEntry(*rs, 4, 0x015B, M_DATA_CHAINED, 5);
        setMEntry(*rs, 5, 0x0160, M_DATA_CHAINED, 6);
        setMEntry(*rs, 6, 0xC000, M_DATA_CHAINED, -1);
        if (shape == 1) {
            rs->tables.mTable[3].next = 2000;  // an index outside the table ends the chain
        }
        rs->input.filePosition = 0;
        expectSameListing(*rs, "shape " + std::to_string(shape));
    }
}

// chainEquLabels sorts the entries to link once instead of selecting them one scan at a
// time: on seeded random tables (every state, starts with many ties and below 0, a free
// entry ending the used part or a full table) the same chain, states, head and counters.
TEST(TrailerEquivalence, ChainEquLabelsOnRandomTables) {
    std::mt19937 random(4242);
    auto fast = std::make_unique<RunState>();
    auto ref = std::make_unique<RunState>();
    for (int round = 0; round < 40; ++round) {
        RunState &f = *fast;
        const int used =
            round % 5 == 0 ? BL_CAPACITY : 1 + static_cast<int>(random() % BL_CAPACITY);
        const int spread = round % 3 == 0 ? 8 : round % 3 == 1 ? 500 : 0x20000;
        for (int i = 0; i < BL_CAPACITY; ++i) {
            const int32_t start =
                static_cast<int32_t>(random() % spread) - (round % 4 == 0 ? 200 : 0);
            const uint8_t state = i < used ? static_cast<uint8_t>(1 + random() % 6) : BL_FREE;
            f.tables.blTable[i] =
                BlEntry{start, start + 3, state, static_cast<int16_t>(random() % 50)};
        }
        if (round % 7 == 3 && used > 10) {
            f.tables.blTable[used / 2].state = BL_FREE;  // the used part ends here
        }
        f.tables.blChainHead = static_cast<uint16_t>(random() % 3000);
        *ref = f;
        std::string fastConsole;
        std::string refConsole;
        {
            ConsoleCapture fc(*fast);
            ConsoleCapture rc(*ref);
            chainEquLabels(fast->tables, fast->console);
            referenceChainEquLabels(ref->tables, ref->console);
            fastConsole = fc.text();
            refConsole = rc.text();
        }
        ASSERT_EQ(
            0, std::memcmp(fast->tables.blTable, ref->tables.blTable, sizeof fast->tables.blTable))
            << round;
        ASSERT_EQ(fast->tables.blChainHead, ref->tables.blChainHead) << round;
        ASSERT_TRUE(fastConsole == refConsole) << round;
    }
}

// The hex writers at every line length, up to and past its end, for every prefix and suffix
// the listing uses: the same characters, length and count as the first version.
TEST(LineBufferEquivalence, HexWritersAtEveryLineLength) {
    const char prefixes[] = {0, '0', 'L', 'M', 'I', ';'};
    const char suffixes[] = {0, 'H', ':', ' ', '\t'};
    const uint16_t values[] = {0x0000, 0x0009, 0x000A, 0x009F, 0x00A0, 0x00FF,
                               0x0100, 0x1234, 0x9FFF, 0xA000, 0xC3A0, 0xFFFF};
    auto fastState = std::make_unique<RunState>();
    auto refState = std::make_unique<RunState>();
    RunState &fast = *fastState;
    RunState &ref = *refState;
    for (int length = 0; length <= LINE_WRITABLE; ++length) {
        for (char prefix : prefixes) {
            for (char suffix : suffixes) {
                for (uint16_t v : values) {
                    for (int width : {2, 4}) {
                        std::memset(fast.listing.lineBuffer, '.', LINE_WRITABLE);
                        std::memset(ref.listing.lineBuffer, '.', LINE_WRITABLE);
                        fast.listing.lineLength = ref.listing.lineLength =
                            static_cast<int16_t>(length);
                        const int16_t a = width == 4 ? writeHex16(fast.listing, prefix, v, suffix)
                                                     : writeHex8(fast.listing, prefix,
                                                                 static_cast<uint8_t>(v), suffix);
                        const int16_t b = width == 4
                                              ? referenceWriteHex16(ref.listing, prefix, v, suffix)
                                              : referenceWriteHex8(ref.listing, prefix,
                                                                   static_cast<uint8_t>(v), suffix);
                        ASSERT_EQ(a, b) << length << " " << int(prefix) << " " << v;
                        ASSERT_EQ(fast.listing.lineLength, ref.listing.lineLength);
                        ASSERT_EQ(0, std::memcmp(fast.listing.lineBuffer, ref.listing.lineBuffer,
                                                 LINE_BUFFER_SIZE));
                    }
                }
            }
        }
    }
}

// Lines of every length up to past the limit, ended and counted: the same bytes in the
// file, the same counters on the console (past 9999 lines too), the same buffer after.
TEST(LineBufferEquivalence, EndLineAtEveryLength) {
    TempDir dir;
    RunState fast;
    RunState ref;
    fast.listing.listingFile = std::fopen(dir.file("F").c_str(), "wb");
    ref.listing.listingFile = std::fopen(dir.file("R").c_str(), "wb");
    std::string fastConsole;
    std::string refConsole;
    {
        ConsoleCapture fc(fast);
        ConsoleCapture rc(ref);
        for (int n = 0; n < 10100; ++n) {
            const int length = n % 205;
            for (int i = 0; i < length; ++i) {
                appendChar(fast.listing, static_cast<char>('A' + (i + n) % 26));
                referenceAppendChar(ref.listing, static_cast<char>('A' + (i + n) % 26));
            }
            ASSERT_EQ(endLine(fast.listing, fast.console),
                      referenceEndLine(ref.listing, ref.console));
        }
        fastConsole = fc.text();
        refConsole = rc.text();
    }
    std::fclose(fast.listing.listingFile);
    std::fclose(ref.listing.listingFile);
    EXPECT_EQ(fast.listing.lineCount, ref.listing.lineCount);
    EXPECT_EQ(0, std::memcmp(fast.listing.lineBuffer, ref.listing.lineBuffer, LINE_BUFFER_SIZE));
    EXPECT_TRUE(fastConsole == refConsole) << firstDifference(fastConsole, refConsole);
    const std::string f = readFile(dir.file("F"));
    const std::string r = readFile(dir.file("R"));
    EXPECT_TRUE(f == r) << firstDifference(f, r);
}

// One line of the tests below: n % 205 characters, past the limit for some.
void appendTestLine(RunState &fast, RunState &ref, int n) {
    const int length = n % 205;
    for (int i = 0; i < length; ++i) {
        const char c = static_cast<char>('A' + (i + n) % 26);
        appendChar(fast.listing, c);
        referenceAppendChar(ref.listing, c);
    }
}

// The listing pass collects its lines in the run's buffer and writes whole buffers: lines of
// every length up to past the limit, over many fills of the
// buffer give the same file, console and line buffer as the first version's one fwrite per
// line, and closeListingFile writes the rest.
TEST(LineBufferEquivalence, CollectedLinesAtEveryLength) {
    TempDir dir;
    auto fastState = std::make_unique<RunState>();
    auto refState = std::make_unique<RunState>();
    RunState &fast = *fastState;
    RunState &ref = *refState;
    fast.listing.listingFile = std::fopen(dir.file("F").c_str(), "wb");
    ref.listing.listingFile = std::fopen(dir.file("R").c_str(), "wb");
    ASSERT_NE(fast.listing.listingFile, nullptr);
    ASSERT_NE(ref.listing.listingFile, nullptr);
    collectListingLines(fast.listing);
    std::string fastConsole;
    std::string refConsole;
    {
        ConsoleCapture fc(fast);
        ConsoleCapture rc(ref);
        for (int n = 0; n < 10100; ++n) {
            appendTestLine(fast, ref, n);
            ASSERT_EQ(endLine(fast.listing, fast.console),
                      referenceEndLine(ref.listing, ref.console))
                << n;
            ASSERT_EQ(
                0, std::memcmp(fast.listing.lineBuffer, ref.listing.lineBuffer, LINE_BUFFER_SIZE))
                << n;
        }
        closeListingFile(fast.listing, fast.console);
        closeInputFile(fast.input);
        std::fclose(ref.listing.listingFile);
        fastConsole = fc.text();
        refConsole = rc.text();
    }
    EXPECT_EQ(fast.listing.lineCount, ref.listing.lineCount);
    EXPECT_EQ(fast.listing.writeError, 0);
    EXPECT_TRUE(fastConsole == refConsole) << firstDifference(fastConsole, refConsole);
    const std::string f = readFile(dir.file("F"));
    const std::string r = readFile(dir.file("R"));
    EXPECT_GT(f.size(), 25u * LISTING_BUFFER_SIZE);
    EXPECT_TRUE(f == r) << firstDifference(f, r);
}

// A listing stream whose writes number failFrom and later fail (0: none fails) or, when
// failOnce is set, only write number failFrom. A failed write takes the first `takes` bytes
// (kept) and reports them, as a file's write that meets a full device reports what it
// wrote; the stream's error indicator is then set. The other writes keep all.
class CountingWriter {
  public:
    CountingWriter(int failFrom, bool failOnce, size_t takes)
        : failFrom_(failFrom), failOnce_(failOnce), takes_(takes) {
        cookie_io_functions_t functions{};
        functions.write = &CountingWriter::write;
        stream_ = fopencookie(this, "w", functions);
    }
    std::FILE *stream() const { return stream_; }
    const std::string &kept() const { return kept_; }
    int writes() const { return writes_; }

  private:
    static ssize_t write(void *cookie, const char *data, size_t size) {
        auto *self = static_cast<CountingWriter *>(cookie);
        const int number = ++self->writes_;
        if (self->failFrom_ > 0 &&
            (self->failOnce_ ? number == self->failFrom_ : number >= self->failFrom_)) {
            const size_t taken = std::min(size, self->takes_);
            self->kept_.append(data, taken);
            return static_cast<ssize_t>(taken);
        }
        self->kept_.append(data, size);
        return static_cast<ssize_t>(size);
    }
    int failFrom_;
    bool failOnce_;
    size_t takes_;
    int writes_ = 0;
    std::string kept_;
    std::FILE *stream_;
};

// A failing device is learned at the same lines as with a stream buffered in the run's
// LISTING_BUFFER_SIZE bytes (as the listing was written before the lines were collected):
// the line whose bytes fill the buffer reports the failure, the rest of the buffer's lines
// are lost, the count stays, and a failure of the last write is reported by closeListingFile.
// The same messages, counters, kept bytes and flags, for a failure at the first, a middle
// and the last write, for one failed write and for every write from there on, with nothing
// or part of the buffer taken.
TEST(LineBufferEquivalence, WriteFailuresAtTheSameLines) {
    struct Case {
        int failFrom;
        bool failOnce;
        size_t takes;
    };
    constexpr int LINES = 3000;  // about 300 KB: nine writes of the buffer and a last one
    for (const Case &c :
         {Case{0, false, 0}, Case{1, false, 0}, Case{1, true, 0}, Case{4, true, 1000},
          Case{6, false, 0}, Case{6, false, 32767}, Case{9, true, 0}, Case{10, true, 0},
          Case{10, true, 7}, Case{11, true, 0}}) {
        SCOPED_TRACE(testing::Message() << "failFrom " << c.failFrom << " once " << c.failOnce
                                        << " takes " << c.takes);
        auto fastState = std::make_unique<RunState>();
        auto refState = std::make_unique<RunState>();
        RunState &fast = *fastState;
        RunState &ref = *refState;
        CountingWriter fastSink(c.failFrom, c.failOnce, c.takes);
        CountingWriter refSink(c.failFrom, c.failOnce, c.takes);
        fast.listing.listingFile = fastSink.stream();
        ref.listing.listingFile = refSink.stream();
        collectListingLines(fast.listing);
        std::setvbuf(ref.listing.listingFile, ref.listing.listingBuffer, _IOFBF,
                     sizeof ref.listing.listingBuffer);
        std::string fastConsole;
        std::string refConsole;
        {
            ConsoleCapture fc(fast);
            ConsoleCapture rc(ref);
            for (int n = 0; n < LINES; ++n) {
                appendTestLine(fast, ref, n);
                ASSERT_EQ(endLine(fast.listing, fast.console),
                          referenceEndLine(ref.listing, ref.console))
                    << n;
            }
            closeListingFile(fast.listing, fast.console);
            closeInputFile(fast.input);
            closeListingFile(ref.listing, ref.console);
            closeInputFile(ref.input);
            fastConsole = fc.text();
            refConsole = rc.text();
        }
        EXPECT_EQ(fast.listing.lineCount, ref.listing.lineCount);
        EXPECT_EQ(fast.listing.writeError, ref.listing.writeError);
        EXPECT_EQ(fast.listing.writeError,
                  c.failFrom > 0 && c.failFrom <= fastSink.writes() ? 1 : 0);
        EXPECT_TRUE(fastConsole == refConsole) << firstDifference(fastConsole, refConsole);
        EXPECT_TRUE(fastSink.kept() == refSink.kept())
            << firstDifference(fastSink.kept(), refSink.kept());
    }
}

}  // namespace
