#include "listing/body.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <gtest/gtest.h>
#include <vector>

#include "listing/header.h"
#include "listing/listing_file.h"
#include "listing/listing_test_util.h"
#include "state/files.h"

namespace {

const std::string NAME = "GAME.bin";
const std::string LISTING = "GAME.lst";
const std::string WRITE_ERROR = toCp932("ファイルライトエラー！") + "\n";
const std::string OPEN_ERROR = toCp932("出力ファイルがオープンできません！") + "\n";
const std::string END_LINES = crlfLines({"", "\tEND"});

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &line : lines) {
        out += line + "\r\n";
    }
    return out;
}

struct ListingResult {
    std::string listing;
    std::string console;
    bool fileExists = false;
};

// The listing pass in a scratch directory, then the entry point's closing of all files.
// prepare runs in that directory first (for files the case needs there).
template <typename Prepare>
ListingResult runListing(RunState &rs, Prepare prepare) {
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    prepare();
    ListingResult result;
    {
        ConsoleCapture console(rs);
        writeListing(rs.settings, rs.input, rs.decoder, rs.tables, rs.listing, rs.console);
        closeListingFile(rs.listing, rs.console);
        closeInputFile(rs.input);
        result.console = console.text();
    }
    result.fileExists = fileExists(rs.settings.outputName);
    std::error_code ec;
    if (std::filesystem::is_regular_file(rs.settings.outputName, ec)) {  // not /dev/full
        result.listing = readFile(rs.settings.outputName);
    }
    return result;
}

ListingResult runListing(RunState &rs) {
    return runListing(rs, [] {});
}

void noMEntries(RunState &rs) {
    rs.tables.mChainHead = 0;
    rs.tables.mTable[0].next = -1;
}

// Outside header mode with the file's first byte at address (/o and /s equal).
void imageAt(RunState &rs, const Bytes &image, int32_t address, int32_t end) {
    rs.settings.headerMode = 0;
    rs.settings.offsetAddress = rs.settings.startAddress = address;
    rs.settings.offsetGiven = rs.settings.startGiven = rs.settings.endGiven = 1;
    rs.settings.endAddress = end;
    setName(rs.settings.inputName, NAME);
    setName(rs.settings.outputName, LISTING);
    openImage(rs, image, 0);
    noMEntries(rs);
}

// Title block and origin lines of a listing whose file starts at an address above 0.
std::string orgHeader(const std::string &org) {
    return titleBlock(NAME) + crlfLines({"\tORG  " + org, ""});
}

// The body example: outside header mode, /s150 /e162, the tables as the tracer and the
// ordering leave them.
void exampleRun(RunState &rs) {
    Bytes image = makeImage(0x163);
    putBytes(image, 0x150,
             {0x3E, 0x0A, 0xEA, 0x00, 0xC0, 0xCD, 0x60, 0x01, 0x18, 0xFE, 0x48, 0x69, 0x21, 0x00,
              0xFF, 0x7F, 0xF0, 0x44, 0xC9});
    rs.settings.headerMode = 0;
    rs.settings.startAddress = 0x150;
    rs.settings.endAddress = 0x162;
    rs.settings.startGiven = rs.settings.endGiven = 1;
    setName(rs.settings.inputName, NAME);
    setName(rs.settings.outputName, LISTING);
    openImage(rs, image, 0x150);
    setBlock(rs, 0, 0x0150, 0x0159, BL_CHAINED, 1);
    setBlock(rs, 1, 0x0160, 0x0162, BL_CHAINED, -1);
    setBlock(rs, 2, 0x0158, 0x0157, BL_LABEL_ONLY, 0);
    rs.tables.blChainHead = 0;
    setMEntry(rs, 0, 0xC000, M_DATA_CHAINED, 1);
    setMEntry(rs, 1, 0xFF44, M_IO_CHAINED, -1);
    rs.tables.mChainHead = 0;
}

const std::string EXAMPLE_LISTING =
    titleBlock(NAME) +
    crlfLines({";start_addles\t\t0150H", "", "L0150:\tLD   A,0AH     \t\t\t;0150 3E0A\t<0AH>",
               "\tLD   [MC000],A   \t\t;0152 EA00C0\t<MC000>",
               "\tCALL L0160       \t\t;0155 CD6001\t<L0160>",
               "L0158:\tJR   L0158       \t\t;0158 18FE\t<L0158>", RULE,
               "\tDB   48H,69H,21H,00H\t\t;015A Hi!.", "\tDB   0FFH,7FH\t\t\t;015E ..", RULE,
               "L0160:\tLDH  A,[IFF44]   \t\t;0160 F044\t<IFF44>", "\tRET          \t\t\t;0162 C9",
               RULE, "MC000\tEQU  0C000H\t\t\t;", RULE, "IFF44\tEQU  44H\t\t\t;", "", "\tEND"});

TEST(WriteListing, BodyAndTrailerExample) {
    RunState rs;
    exampleRun(rs);
    ListingResult result = runListing(rs);
    EXPECT_EQ(result.listing, EXAMPLE_LISTING) << showControl(result.listing);
    EXPECT_EQ(result.console, lineProgress(1, 24) + " File out line -- [    24]\n");
    EXPECT_EQ(rs.listing.lineCount, 24);
    EXPECT_EQ(rs.listing.listingComplete, 1);
    EXPECT_EQ(rs.listing.writeError, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rs.tables.blTable[i].state, BL_LABELLED) << i;
    }
    EXPECT_EQ(rs.tables.mTable[0].kind, M_DATA_CHAINED);
    EXPECT_EQ(rs.tables.mTable[1].kind, M_IO_CHAINED);
}

// Header mode, from 00FCH to 0107H. The chain head is entry 1, so the data line before it
// has no rule line and one is written at its start. 0100H is both a block start and a
// data address: only the code label is placed. 0102H lies inside an instruction, 0105H in
// a data gap, 0150H beyond the end: all three go to the trailer, with the vector 0000H.
TEST(WriteListing, HeaderModeProgramStart) {
    RunState rs;
    Bytes image = makeImage(0x108);
    putBytes(image, 0x100, {0x00, 0xC3, 0x50, 0x01, 0xCE, 0xED, 0x66, 0x66});
    rs.settings.endAddress = 0x107;
    setName(rs.settings.inputName, NAME);
    setName(rs.settings.outputName, LISTING);
    openImage(rs, image, 0xFC);
    setBlock(rs, 0, 0x0000, -1, BL_LABEL_ONLY, 0);
    setBlock(rs, 1, 0x0100, 0x0103, BL_CHAINED, -1);
    setBlock(rs, 2, 0x0150, 0, BL_PENDING, 0);
    setBlock(rs, 3, 0x0102, 0x0101, BL_LABEL_ONLY, 0);
    setBlock(rs, 4, 0x0105, 0, BL_PENDING, 0);
    rs.tables.blChainHead = 1;
    setMEntry(rs, 0, 0x0100, M_DATA_CHAINED, 1);
    setMEntry(rs, 1, 0x0104, M_DATA_CHAINED, 2);
    setMEntry(rs, 2, 0x0144, M_DATA_CHAINED, -1);
    rs.tables.mChainHead = 0;
    ListingResult result = runListing(rs);
    const std::string expected =
        titleBlock(NAME) +
        crlfLines({"", "\tDB   00H,00H,00H,00H\t\t;00FC ....", RULE,
                   "L0100:\tNOP          \t\t\t;0100 00\tPrgoram Start ",
                   "\tJP   L0150       \t\t;0101 C35001\t<L0150>", RULE,
                   "M0104:\tDB   0CEH,0EDH,66H,66H\t\t;0104 ..ff\tNintendo char ", RULE,
                   "L0000\tEQU  0000H\t\t\t;", "L0102\tEQU  0102H\t\t\t;",
                   "L0105\tEQU  0105H\t\t\t;", "L0150\tEQU  0150H\t\t\t;", RULE,
                   "M0100\tEQU  0100H\t\t\t;", "M0144\tEQU  0144H\t\t\t;", "", "\tEND"});
    EXPECT_EQ(result.listing, expected) << showControl(result.listing);
    EXPECT_EQ(rs.tables.mTable[0].kind, M_DATA_CHAINED);
    EXPECT_EQ(rs.tables.mTable[1].kind, M_LABELLED);
}

// Header mode, 0144H to 0148H, the walk behind the head block (entry 0): the first data
// line of the gap gets the rule line; data lines stop before each seeded data address; the
// texts of 0147H and 0148H get one more TAB.
TEST(WriteListing, HeaderModeCartridgeBytes) {
    RunState rs;
    Bytes image = makeImage(0x149);
    putBytes(image, 0x147, {0x01});
    rs.settings.endAddress = 0x148;
    setName(rs.settings.inputName, NAME);
    setName(rs.settings.outputName, LISTING);
    openImage(rs, image, 0x144);
    setBlock(rs, 0, 0x0100, 0x0103, BL_CHAINED, -1);
    rs.tables.blChainHead = 0;
    setMEntry(rs, 0, 0x0144, M_DATA_CHAINED, 1);
    setMEntry(rs, 1, 0x0147, M_DATA_CHAINED, 2);
    setMEntry(rs, 2, 0x0148, M_DATA_CHAINED, -1);
    rs.tables.mChainHead = 0;
    ListingResult result = runListing(rs);
    const std::string expected =
        titleBlock(NAME) + crlfLines({"", RULE, "M0144:\tDB   00H,00H,00H\t\t;0144 ...\t----- ",
                                      "M0147:\tDB   01H\t\t\t;0147 .\t\tCartridge Type ",
                                      "M0148:\tDB   00H\t\t\t;0148 .\t\tROM size ", RULE,
                                      "L0100\tEQU  0100H\t\t\t;", "", "\tEND"});
    EXPECT_EQ(result.listing, expected) << showControl(result.listing);
}

// One instruction as a block of its own at the file's first byte.
TEST(WriteListing, InstructionLines) {
    struct Case {
        uint8_t headerMode;
        int32_t address;
        Bytes bytes;
        const char *org;  // "" when the listing starts at 0
        const char *line;
    };
    const Case cases[] = {
        // 15-character field: three TABs; 16 characters: two.
        {0, 0x150, {0x3E, 0x0A}, "0150H", "L0150:\tLD   A,0AH     \t\t\t;0150 3E0A\t<0AH>"},
        {0, 0x150, {0x3E, 0xFF}, "0150H", "L0150:\tLD   A,0FFH     \t\t;0150 3EFF\t<FFH>"},
        // STOP loses its asterisk and has no annotation.
        {0, 0x150, {0x10}, "0150H", "L0150:\tSTOP        \t\t\t;0150 10"},
        {0,
         0x150,
         {0x01, 0x34, 0x12},
         "0150H",
         "L0150:\tLD   BC,M1234    \t\t;0150 013412\t<M1234>"},
        {0,
         0x150,
         {0xED, 0x43, 0x34, 0x12},
         "0150H",
         "L0150:\tLD   [M1234],BC  \t\t;0150 ED433412\t<M1234>"},
        {0, 0x150, {0xCB, 0x37}, "0150H", "L0150:\tSWAP A       \t\t\t;0150 CB37"},
        {0, 0x160, {0xF0, 0x44}, "0160H", "L0160:\tLDH  A,[IFF44]   \t\t;0160 F044\t<IFF44>"},
        // Relative targets: to itself, backwards, below address 0.
        {0, 0x158, {0x18, 0xFE}, "0158H", "L0158:\tJR   L0158       \t\t;0158 18FE\t<L0158>"},
        {0, 0x150, {0x18, 0x80}, "0150H", "L0150:\tJR   L00D2       \t\t;0150 1880\t<L00D2>"},
        {0, 0x000, {0x18, 0x80}, "", "L0000:\tJR   LFF82       \t\t;0000 1880\t<LFF82>"},
        // Header comments: no TAB before "<" after one; one more TAB from 0147H to 014BH;
        // none outside header mode.
        {1,
         0x100,
         {0xC3, 0x50, 0x01},
         "0100H",
         "L0100:\tJP   L0150       \t\t;0100 C35001\tPrgoram Start <L0150>"},
        {0,
         0x100,
         {0xC3, 0x50, 0x01},
         "0100H",
         "L0100:\tJP   L0150       \t\t;0100 C35001\t<L0150>"},
        {1,
         0x147,
         {0x3E, 0x0A},
         "0147H",
         "L0147:\tLD   A,0AH     \t\t\t;0147 3E0A\t\tCartridge Type <0AH>"},
        {1, 0x040, {0x00}, "0040H", "L0040:\tNOP          \t\t\t;0040 00\tirq_VBlank "},
    };
    for (const Case &c : cases) {
        RunState rs;
        imageAt(rs, c.bytes, c.address, c.address + static_cast<int32_t>(c.bytes.size()) - 1);
        rs.settings.headerMode = c.headerMode;
        setBlock(rs, 0, c.address, c.address + static_cast<int32_t>(c.bytes.size()) - 1, BL_CHAINED,
                 -1);
        rs.tables.blChainHead = 0;
        ListingResult result = runListing(rs);
        std::string header =
            std::string(c.org).empty() ? titleBlock(NAME) + "\r\n" : orgHeader(c.org);
        EXPECT_EQ(result.listing, header + c.line + "\r\n" + END_LINES)
            << showControl(result.listing);
    }
}

// A gap between a RET at 0150H and a RET at the next block's start.
TEST(WriteListing, DataLinesBetweenBlocks) {
    struct Case {
        Bytes gap;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // Five bytes: a line of four, a line of one; the ASCII column.
        {{0x1F, 0x20, 0x7E, 0x7F, 0x80},
         {"\tDB   1FH,20H,7EH,7FH\t\t;0151 . ~.", "\tDB   80H\t\t\t;0155 ."}},
        // Value fields of 3 to 10 characters: three TABs; 11 to 18: two; 19: one.
        {{0x41}, {"\tDB   41H\t\t\t;0151 A"}},
        {{0xFF}, {"\tDB   0FFH\t\t\t;0151 ."}},
        {{0xFF, 0x41}, {"\tDB   0FFH,41H\t\t\t;0151 .A"}},
        {{0x00, 0x00, 0x00}, {"\tDB   00H,00H,00H\t\t;0151 ..."}},
        {{0xFF, 0xFF, 0xFF}, {"\tDB   0FFH,0FFH,0FFH\t\t;0151 ..."}},
        {{0xFF, 0xFF, 0xFF, 0x7F}, {"\tDB   0FFH,0FFH,0FFH,7FH\t\t;0151 ...."}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, {"\tDB   0FFH,0FFH,0FFH,0FFH\t;0151 ...."}},
    };
    for (const Case &c : cases) {
        RunState rs;
        Bytes image(1 + c.gap.size(), 0xC9);  // the RET, then the gap
        std::copy(c.gap.begin(), c.gap.end(), image.begin() + 1);
        image.push_back(0xC9);
        int32_t last = 0x150 + static_cast<int32_t>(image.size()) - 1;
        imageAt(rs, image, 0x150, last);
        setBlock(rs, 0, 0x150, 0x150, BL_CHAINED, 1);
        setBlock(rs, 1, last, last, BL_CHAINED, -1);
        rs.tables.blChainHead = 0;
        ListingResult result = runListing(rs);
        char lastLine[64];
        std::snprintf(lastLine, sizeof lastLine, "L%04X:\tRET          \t\t\t;%04X C9", last, last);
        std::string expected = orgHeader("0150H") +
                               crlfLines({"L0150:\tRET          \t\t\t;0150 C9", RULE}) +
                               joined(c.lines) + crlfLines({RULE, lastLine}) + END_LINES;
        EXPECT_EQ(result.listing, expected) << showControl(result.listing);
    }
}

// A RET at 0150H, then a gap to the end: data lines stop at a data label, at the end
// address, at the end of the input.
TEST(WriteListing, DataLinesToTheEnd) {
    struct Case {
        Bytes gap;
        int32_t end;
        int32_t dataLabel;  // -1: none
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{0x41, 0x42, 0x43, 0x44},
         0x154,
         0x153,
         {RULE, "\tDB   41H,42H\t\t\t;0151 AB", "M0153:\tDB   43H,44H\t\t\t;0153 CD"}},
        {{0x41, 0x42, 0x43, 0x44, 0x45}, 0x152, -1, {RULE, "\tDB   41H,42H\t\t\t;0151 AB"}},
        // The input ends inside a line: it is written with the bytes read.
        {{0x41, 0x42}, 0x7FFF, -1, {RULE, "\tDB   41H,42H\t\t\t;0151 AB"}},
        // The input ends right after a full line, or right after the block: an empty line.
        {{0x41, 0x42, 0x43, 0x44}, 0x7FFF, -1, {RULE, "\tDB   41H,42H,43H,44H\t\t;0151 ABCD", ""}},
        {{}, 0x7FFF, -1, {""}},
    };
    for (const Case &c : cases) {
        RunState rs;
        Bytes image(1 + c.gap.size(), 0xC9);  // the RET, then the gap
        std::copy(c.gap.begin(), c.gap.end(), image.begin() + 1);
        imageAt(rs, image, 0x150, c.end);
        setBlock(rs, 0, 0x150, 0x150, BL_CHAINED, -1);
        rs.tables.blChainHead = 0;
        if (c.dataLabel >= 0) {
            setMEntry(rs, 0, static_cast<uint16_t>(c.dataLabel), M_DATA_CHAINED, -1);
        }
        ListingResult result = runListing(rs);
        std::string expected = orgHeader("0150H") +
                               crlfLines({"L0150:\tRET          \t\t\t;0150 C9"}) +
                               joined(c.lines) + END_LINES;
        EXPECT_EQ(result.listing, expected) << showControl(result.listing);
        EXPECT_EQ(rs.listing.listingComplete, 1);
    }
}

// Bytes of a block that decode to no row are written as data lines, and the walk goes on
// behind them.
TEST(WriteListing, UndecodableBytesInsideABlock) {
    RunState rs;
    imageAt(rs, {0xD3, 0xED, 0x00, 0xC9}, 0x150, 0x153);
    setBlock(rs, 0, 0x150, 0x153, BL_CHAINED, -1);
    rs.tables.blChainHead = 0;
    ListingResult result = runListing(rs);
    EXPECT_EQ(result.listing,
              orgHeader("0150H") +
                  crlfLines({"L0150:\tDB   0D3H\t\t\t;0150 .", "\tDB   0EDH,00H\t\t\t;0151 ..",
                             "\tRET          \t\t\t;0153 C9"}) +
                  END_LINES)
        << showControl(result.listing);
    EXPECT_EQ(rs.listing.listingComplete, 1);
}

// An instruction that runs over the next block's start: the walk moves along the chain and
// writes every later byte once, in its gap or its block.
TEST(WriteListing, InstructionOverlappingTheNextBlock) {
    struct Case {
        Bytes image;
        std::vector<BlEntry> blocks;
        std::vector<std::string> body;
    };
    const std::string jp = "L0150:\tJP   L1234       \t\t;0150 C33412\t<L1234>";
    const Case cases[] = {
        {{0xC3, 0x34, 0x12, 0x41, 0xC9},
         {{0x150, 0x150, BL_CHAINED, 1},
          {0x151, 0x151, BL_CHAINED, 2},
          {0x154, 0x154, BL_CHAINED, -1}},
         {jp, RULE, "\tDB   41H\t\t\t;0153 A", RULE, "L0154:\tRET          \t\t\t;0154 C9"}},
        {{0xC3, 0x34, 0x12, 0x00, 0xC9},
         {{0x150, 0x150, BL_CHAINED, 1}, {0x151, 0x154, BL_CHAINED, -1}},
         {jp, "\tNOP          \t\t\t;0153 00", "\tRET          \t\t\t;0154 C9"}},
    };
    for (const Case &c : cases) {
        RunState rs;
        imageAt(rs, c.image, 0x150, 0x154);
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            rs.tables.blTable[i] = c.blocks[i];
        }
        rs.tables.blChainHead = 0;
        ListingResult result = runListing(rs);
        EXPECT_EQ(result.listing, orgHeader("0150H") + joined(c.body) +
                                      crlfLines({RULE, "L0151\tEQU  0151H\t\t\t;"}) + END_LINES)
            << showControl(result.listing);
    }
}

// A read error stops the walk: the bytes read before it are kept, there is no trailer (no
// END line), and the summary shows the lines written.
TEST(WriteListing, ReadErrorStopsTheWalk) {
    struct Case {
        Bytes readable;
        std::vector<BlEntry> blocks;
        std::vector<std::string> body;
        int linesBeforeError;
    };
    const Case cases[] = {
        // The error at the next instruction: nothing of it is written.
        {{0x3E, 0x0A},
         {{0x150, 0x152, BL_CHAINED, -1}},
         {"L0150:\tLD   A,0AH     \t\t\t;0150 3E0A\t<0AH>"},
         9},
        // The error at the third byte of a data line: the line keeps the two bytes read.
        {{0xC9, 0x41, 0x42},
         {{0x150, 0x150, BL_CHAINED, 1}, {0x158, 0x158, BL_CHAINED, -1}},
         {"L0150:\tRET          \t\t\t;0150 C9", RULE, "\tDB   41H,42H\t\t\t;0151 AB"},
         10},
    };
    for (const Case &c : cases) {
        RunState rs;
        imageAt(rs, {}, 0x150, 0x158);
        std::fclose(rs.input.inputFile);
        rs.input.inputFile = failingReader(c.readable);
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            rs.tables.blTable[i] = c.blocks[i];
        }
        rs.tables.blChainHead = 0;
        ListingResult result = runListing(rs);
        EXPECT_EQ(result.listing, orgHeader("0150H") + joined(c.body))
            << showControl(result.listing);
        int lines = 8 + static_cast<int>(c.body.size());
        EXPECT_EQ(result.console, lineProgress(1, c.linesBeforeError) +
                                      toCp932("ファイルリードエラー！") + "\n" +
                                      lineProgress(c.linesBeforeError + 1, lines) + summary(lines));
        EXPECT_EQ(rs.listing.listingComplete, 0);
    }
}

TEST(WriteListing, NoBlockChain) {
    struct Case {
        const char *inputName;
        const char *shown;
    };
    for (const Case &c : {Case{"GAME.bin", "GAME.bin"}, Case{"ABCDEFGHI.BIN", "ABCDEFGHI.BIN"}}) {
        RunState rs;
        setName(rs.settings.inputName, c.inputName);
        setName(rs.settings.outputName, LISTING);
        rs.tables.blChainHead = NO_CHAIN;
        ListingResult result = runListing(rs);
        EXPECT_EQ(result.console,
                  toCp932(std::string("[") + c.shown + "]のデータ解析ができませんでした！\n" +
                          "スタートアドレスを探して下さい。\n"));
        EXPECT_FALSE(result.fileExists);
    }
}

// The listing is never opened over the image being read: by the same name (romsieve
// game.lst), through a symbolic link or a hard link.
TEST(WriteListing, OutputThatIsTheInputIsRefused) {
    struct Case {
        const char *inputName;
        const char *outputName;
        const char *link;  // nullptr, "symlink" or "hardlink": output made as a link to input
    };
    const Case cases[] = {
        {"game.lst", "game.lst", nullptr},
        {"GAME.bin", "link.lst", "symlink"},
        {"GAME.bin", "hard.lst", "hardlink"},
    };
    for (const Case &c : cases) {
        RunState rs;
        exampleRun(rs);
        setName(rs.settings.inputName, c.inputName);
        setName(rs.settings.outputName, c.outputName);
        const std::string image = "the image bytes";
        ListingResult result = runListing(rs, [&] {
            writeFile(c.inputName, image);
            const std::string link = c.link != nullptr ? c.link : "";
            if (link == "symlink") {
                std::filesystem::create_symlink(c.inputName, c.outputName);
            } else if (link == "hardlink") {
                std::filesystem::create_hard_link(c.inputName, c.outputName);
            }
        });
        EXPECT_EQ(result.listing, image) << c.outputName;
        EXPECT_EQ(result.console, OPEN_ERROR);
        EXPECT_EQ(rs.input.inputFile, nullptr);
        EXPECT_EQ(rs.listing.listingFile, nullptr);
        EXPECT_EQ(rs.listing.listingComplete, 0);
    }
}

// An existing listing that is another file is replaced.
TEST(WriteListing, ExistingListingIsReplaced) {
    RunState rs;
    exampleRun(rs);
    ListingResult result = runListing(rs, [] {
        writeFile(NAME, "another file");
        writeFile(LISTING, std::string(5000, 'x'));
    });
    EXPECT_EQ(result.listing, EXAMPLE_LISTING);
}

TEST(WriteListing, ListingThatCannotBeOpened) {
    RunState rs;
    exampleRun(rs);
    setName(rs.settings.outputName, "nodir/G.lst");
    ListingResult result = runListing(rs);
    EXPECT_EQ(result.console, OPEN_ERROR);
    EXPECT_EQ(rs.input.inputFile, nullptr);
    EXPECT_FALSE(result.fileExists);
}

// A short listing on a full device fits the stream's buffer: the walk and the trailer end
// normally, and the failure is learned when the entry point closes the files.
TEST(WriteListing, FullDeviceLearnedAtClose) {
    RunState rs;
    exampleRun(rs);
    setName(rs.settings.outputName, "/dev/full");
    ListingResult result = runListing(rs);
    EXPECT_EQ(result.console, lineProgress(1, 24) + summary(24) + WRITE_ERROR);
    EXPECT_EQ(rs.listing.writeError, 1);
    EXPECT_EQ(rs.listing.listingComplete, 0);
}

// A long listing on a full device fails inside the body: the walk stops there, without
// trailer, and the summary follows the message.
TEST(WriteListing, FullDeviceStopsTheBody) {
    RunState rs;
    Bytes image = makeImage(0x2001, 0x41);
    image[0] = 0xC9;
    imageAt(rs, image, 0x150, 0x7FFF);
    setBlock(rs, 0, 0x150, 0x150, BL_CHAINED, -1);
    rs.tables.blChainHead = 0;
    setName(rs.settings.outputName, "/dev/full");
    ListingResult result = runListing(rs);
    size_t error = result.console.find(WRITE_ERROR);
    ASSERT_NE(error, std::string::npos);
    // 8 header lines, the RET, a rule line and 2048 data lines would follow.
    EXPECT_LT(rs.listing.lineCount, 8 + 1 + 1 + 2048);
    EXPECT_EQ(result.console.substr(0, error), lineProgress(1, rs.listing.lineCount));
    EXPECT_TRUE(
        result.console.substr(error).starts_with(WRITE_ERROR + summary(rs.listing.lineCount)))
        << fromCp932(showControl(result.console.substr(error)));
    EXPECT_EQ(rs.listing.listingComplete, 0);
}

// The listing buffer fills at whatever line crosses 32 KB, so on a full device any line of
// the walk can be the one that fails, a rule line included: before the head block (when the
// chain does not begin with entry 0), before a later block and before the first data line
// of a gap. Whichever it is, the walk stops there: the message once, then the summary with
// the lines written before it, no trailer. The image: a run of data bytes, then 200 one-byte
// blocks (RET) each followed by a one-byte gap, so that every other line is a rule line;
// the length of the leading run moves the 32 KB point over the lines.
TEST(WriteListing, FullDeviceStopsTheWalkAtAnyLine) {
    constexpr int32_t BASE = 0x1000;
    constexpr int PAIRS = 200;
    int headRules = 0;
    int blockRules = 0;
    int gapRules = 0;
    std::vector<int> leads;
    for (int lead = 0; lead <= 48; ++lead) {
        leads.push_back(lead);
    }
    for (int lead = 3680; lead <= 3780; ++lead) {
        leads.push_back(lead);
    }
    for (int lead : leads) {
        SCOPED_TRACE(lead);
        Bytes image(static_cast<size_t>(lead), 0x41);
        for (int i = 0; i < PAIRS; ++i) {
            image.push_back(0xC9);
            image.push_back(0x41);
        }
        auto prepare = [&](RunState &rs, const std::string &output) {
            imageAt(rs, image, BASE, BASE + static_cast<int32_t>(image.size()) - 1);
            // Entry 0 is a label in the first gap; the chain begins with entry 1.
            setBlock(rs, 0, BASE + lead + 1, BASE + lead, BL_LABEL_ONLY, 0);
            for (int i = 0; i < PAIRS; ++i) {
                const int32_t start = BASE + lead + 2 * i;
                setBlock(rs, i + 1, start, start, BL_CHAINED,
                         static_cast<int16_t>(i + 1 < PAIRS ? i + 2 : -1));
            }
            rs.tables.blChainHead = 1;
            setName(rs.settings.outputName, output);
        };
        auto whole = std::make_unique<RunState>();
        prepare(*whole, LISTING);
        const std::string listing = runListing(*whole).listing;
        ASSERT_GT(listing.size(), static_cast<size_t>(LISTING_BUFFER_SIZE));

        auto full = std::make_unique<RunState>();
        prepare(*full, "/dev/full");
        ListingResult result = runListing(*full);
        const int written = full->listing.lineCount;
        EXPECT_EQ(result.console, lineProgress(1, written) + WRITE_ERROR + summary(written))
            << fromCp932(showControl(result.console.substr(result.console.size() - 80)));
        EXPECT_EQ(full->listing.writeError, 1);
        EXPECT_EQ(full->listing.listingComplete, 0);

        // The failed line, and the one after it, in the listing written whole.
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = listing.find("\r\n", at)) != std::string::npos;
             at = end + 2) {
            lines.push_back(listing.substr(at, end - at));
        }
        ASSERT_LT(static_cast<size_t>(written + 1), lines.size());
        if (lines[written] == RULE) {
            const bool firstOfBody = std::find(lines.begin() + 6, lines.begin() + written, RULE) ==
                                     lines.begin() + written;
            if (lines[written + 1].starts_with("\tDB")) {
                ++gapRules;
            } else if (firstOfBody) {
                ++headRules;
            } else {
                ++blockRules;
            }
        }
    }
    EXPECT_GT(headRules, 0);
    EXPECT_GT(blockRules, 0);
    EXPECT_GT(gapRules, 0);
}

TEST(HeaderComment, OnlyInHeaderModeAndAtTheListedAddresses) {
    struct Case {
        uint8_t headerMode;
        int32_t address;
        const char *text;  // nullptr: none
    };
    const Case cases[] = {
        {1, 0x0000, "\tRST_00 "},     {1, 0x0060, "\tirq_HiLo "},
        {1, 0x0134, "\tGame Titlo "}, {1, 0x0146, nullptr},
        {1, 0x0149, "\t\tRAM size "}, {1, 0x014B, "\t\tComplement check "},
        {1, 0x014C, "\tchecksum "},   {1, 0x014E, "\tManufacturer code "},
        {0, 0x0100, nullptr},         {1, 0x10100, nullptr},
    };
    for (const Case &c : cases) {
        RunState rs;
        rs.settings.headerMode = c.headerMode;
        {
            LineWriter line(rs.listing);
            EXPECT_EQ(headerComment(line, rs.settings, c.address), c.text != nullptr) << c.address;
        }
        EXPECT_EQ(std::string(rs.listing.lineBuffer, static_cast<size_t>(rs.listing.lineLength)),
                  c.text != nullptr ? c.text : "");
    }
}

}  // namespace
