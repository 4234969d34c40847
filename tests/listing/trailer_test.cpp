/*
 * Checks the closing part of a listing: EQU lines for labels the body did not place, in a code, a
 * data and an I/O section, then an empty line and END. The tests fill the block and address tables
 * by hand in the state the body would leave, run writeTrailer on a temporary or failing stream,
 * and compare the bytes written, the console text and the resulting state. The block chain is
 * rebuilt by the trailer itself, whereas the address chain is taken as linked, so address entries
 * need correct next values and a correct head.
 */
#include "listing/trailer.h"

#include <gtest/gtest.h>

#include "listing/listing_test_util.h"

namespace {

// Entries 0 to 4: one labelled by the body, then two with one start, a chained block at the
// labelled one's start, and a target below 0.
void setUnplacedLabels(RunState &rs) {
    setBlock(rs, 0, 0x0300, 0x0310, BL_LABELLED, 1);
    setBlock(rs, 1, 0x0200, 0, BL_PENDING, 2);
    // An end one below the start marks an entry without bytes: 01FFH is 0200H - 1, and -127 below
    // is -126 - 1.
    setBlock(rs, 2, 0x0200, 0x01FF, BL_LABEL_ONLY, 3);
    setBlock(rs, 3, 0x0300, 0x0302, BL_CHAINED, -1);
    setBlock(rs, 4, -126, -127, BL_LABEL_ONLY, 0);
}

// Runs the trailer on a temporary listing; returns what it wrote.
std::string trailerOf(RunState &rs) {
    rs.listing.listingFile = std::tmpfile();
    writeTrailer(rs.tables, rs.listing, rs.console);
    // The text must be read before the close, because closing a tmpfile stream deletes its file.
    std::string out = contents(rs.listing.listingFile);
    std::fclose(rs.listing.listingFile);
    rs.listing.listingFile = nullptr;
    return out;
}

// The tables of the 0150H-0162H example after its body: every BL entry labelled, the data
// address C000H and the I/O address FF44H left.
void exampleTablesAfterBody(RunState &rs) {
    setBlock(rs, 0, 0x0150, 0x0159, BL_LABELLED, 1);
    setBlock(rs, 1, 0x0160, 0x0162, BL_LABELLED, -1);
    setBlock(rs, 2, 0x0158, 0x0157, BL_LABELLED, 0);
    setMEntry(rs, 0, 0xC000, M_DATA_CHAINED, 1);
    setMEntry(rs, 1, 0xFF44, M_IO_CHAINED, -1);
}

TEST(WriteTrailer, ExampleAfterTheBody) {
    RunState rs;
    ConsoleCapture console(rs);
    exampleTablesAfterBody(rs);
    rs.listing.lineCount = 18;
    // No code section and no rule for it appear, since the body labelled all three block entries.
    // The six lines written continue the count from 18, hence progress 19 to 24 and a total of 24.
    EXPECT_EQ(trailerOf(rs), crlfLines({RULE, "MC000\tEQU  0C000H\t\t\t;", RULE,
                                        "IFF44\tEQU  44H\t\t\t;", "", "\tEND"}));
    EXPECT_EQ(console.text(), lineProgress(19, 24) + " File out line -- [    24]\n");
    EXPECT_EQ(rs.tables.blChainHead, NO_CHAIN);
    EXPECT_EQ(rs.listing.listingComplete, 1);
}

TEST(WriteTrailer, TargetsLeftWithoutLabels) {
    RunState rs;
    ConsoleCapture console(rs);
    exampleTablesAfterBody(rs);
    setBlock(rs, 3, 0x4000, 0, BL_PENDING, 0);
    setBlock(rs, 4, 0x0200, 0x01FF, BL_LABEL_ONLY, 0);
    EXPECT_EQ(
        trailerOf(rs),
        crlfLines({RULE, "L0200\tEQU  0200H\t\t\t;", "L4000\tEQU  4000H\t\t\t;", RULE,
                   "MC000\tEQU  0C000H\t\t\t;", RULE, "IFF44\tEQU  44H\t\t\t;", "", "\tEND"}));
    // Each progress item is 8 characters, so 16 cover the two chained labels and show that
    // chaining comes before the first line is written.
    EXPECT_EQ(console.text().substr(0, 16), "P[0000]\rP[0001]\r");
}

// Ascending signed starts, equal starts by index, labelled entries never, a target below 0
// by its low 16 bits.
TEST(ChainEquLabels, OrdersUnplacedLabels) {
    RunState rs;
    ConsoleCapture console(rs);
    setUnplacedLabels(rs);
    // A plain block the body did not label is chained as well, not just pending, label-only and
    // chained entries.
    setBlock(rs, 5, 0x0100, 0x0120, BL_BLOCK, 0);
    chainEquLabels(rs.tables, rs.console);
    // The number counts links from 0; it is not the table index, which would give 4, 5, 1, 2, 3
    // here.
    EXPECT_EQ(console.text(), "P[0000]\rP[0001]\rP[0002]\rP[0003]\rP[0004]\r");
    EXPECT_EQ(rs.tables.blChainHead, 4);
    // The starts in this order are -126, 0100H, 0200H, 0200H and 0300H. Entry 0 also starts at
    // 0300H but is labelled, so only entry 3 stands for that address.
    const int order[] = {4, 5, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rs.tables.blTable[order[i]].next, order[i + 1]);
    }
    EXPECT_EQ(rs.tables.blTable[3].next, -1);
    for (int i : order) {
        EXPECT_EQ(rs.tables.blTable[i].state, BL_EQU) << i;
    }
    EXPECT_EQ(rs.tables.blTable[0].state, BL_LABELLED);
}

TEST(WriteTrailer, CodeSectionWithDuplicatesAndNegativeTarget) {
    RunState rs;
    ConsoleCapture console(rs);
    setUnplacedLabels(rs);
    // C3A0H is a positive 32-bit start and sorts last; compared as signed 16 bits it would come
    // before 0200H. The target -126 sorts first although it prints as 10000H - 126 = FF82H.
    setBlock(rs, 5, 0xC3A0, 0xC39F, BL_LABEL_ONLY, 0);
    EXPECT_EQ(trailerOf(rs),
              crlfLines({RULE, "LFF82\tEQU  0FF82H\t\t\t;", "L0200\tEQU  0200H\t\t\t;",
                         "L0200\tEQU  0200H\t\t\t;", "L0300\tEQU  0300H\t\t\t;",
                         "LC3A0\tEQU  0C3A0H\t\t\t;", "", "\tEND"}));
}

TEST(WriteTrailer, EmptyTablesGiveOnlyTheEnd) {
    RunState rs;
    ConsoleCapture console(rs);
    setBlock(rs, 0, 0x0150, 0x0150, BL_LABELLED, -1);
    rs.tables.mChainHead = 0;  // entry 0 free, next -1
    rs.tables.mTable[0].next = -1;
    EXPECT_EQ(trailerOf(rs), crlfLines({"", "\tEND"}));
    // Two lines are still counted, from 0: the empty line and END. Neither empty section
    // contributes a rule.
    EXPECT_EQ(console.text(), lineProgress(1, 2) + summary(2));
    EXPECT_EQ(rs.tables.blChainHead, NO_CHAIN);
}

// FF44H named by a 16-bit memory operand and by a high-page operand stands once in each
// class; a data label the body wrote is left out.
TEST(WriteTrailer, DataAndIoSections) {
    RunState rs;
    ConsoleCapture console(rs);
    setBlock(rs, 0, 0x0150, 0x0150, BL_LABELLED, -1);
    setMEntry(rs, 0, 0xFF44, M_DATA_CHAINED, 1);
    setMEntry(rs, 1, 0xFF44, M_IO_CHAINED, 2);
    setMEntry(rs, 2, 0xFFFF, M_IO_CHAINED, -1);
    setMEntry(rs, 3, 0xC000, M_LABELLED, 0);
    // The chain begins at the labelled entry, so the walk must skip its line yet follow its link
    // to entry 0.
    rs.tables.mChainHead = 3;
    EXPECT_EQ(trailerOf(rs),
              crlfLines({RULE, "MFF44\tEQU  0FF44H\t\t\t;", RULE, "IFF44\tEQU  44H\t\t\t;",
                         "IFFFF\tEQU  0FFH\t\t\t;", "", "\tEND"}));
}

// A failed write ends only its own section; the summary comes in every case.
TEST(WriteTrailer, FailureEndsOnlyItsSection) {
    // marker selects the line whose write fails, as a substring or, with exact, as the whole line;
    // failures is the number of error messages expected.
    struct Case {
        const char *marker;
        bool exact;
        std::string written;
        int failures;
    };
    // A failed entry leaves its section's rule in place and drops the entries after it. A marker
    // matching the rules fails all three sections, giving three messages. The lone CR LF needs
    // exact because every line contains it; its failure also suppresses END, so those two lines
    // form one section.
    const Case cases[] = {
        {"L0200", false,
         crlfLines({RULE, RULE, "MC000\tEQU  0C000H\t\t\t;", "MD000\tEQU  0D000H\t\t\t;", RULE,
                    "IFF44\tEQU  44H\t\t\t;", "IFF47\tEQU  47H\t\t\t;", "", "\tEND"}),
         1},
        {"MC000", false,
         crlfLines({RULE, "L0200\tEQU  0200H\t\t\t;", "L4000\tEQU  4000H\t\t\t;", RULE, RULE,
                    "IFF44\tEQU  44H\t\t\t;", "IFF47\tEQU  47H\t\t\t;", "", "\tEND"}),
         1},
        {"IFF44", false,
         crlfLines({RULE, "L0200\tEQU  0200H\t\t\t;", "L4000\tEQU  4000H\t\t\t;", RULE,
                    "MC000\tEQU  0C000H\t\t\t;", "MD000\tEQU  0D000H\t\t\t;", RULE, "", "\tEND"}),
         1},
        {";---", false, crlfLines({"", "\tEND"}), 3},
        {"\r\n", true,
         crlfLines({RULE, "L0200\tEQU  0200H\t\t\t;", "L4000\tEQU  4000H\t\t\t;", RULE,
                    "MC000\tEQU  0C000H\t\t\t;", "MD000\tEQU  0D000H\t\t\t;", RULE,
                    "IFF44\tEQU  44H\t\t\t;", "IFF47\tEQU  47H\t\t\t;"}),
         1},
        {"END", false,
         crlfLines({RULE, "L0200\tEQU  0200H\t\t\t;", "L4000\tEQU  4000H\t\t\t;", RULE,
                    "MC000\tEQU  0C000H\t\t\t;", "MD000\tEQU  0D000H\t\t\t;", RULE,
                    "IFF44\tEQU  44H\t\t\t;", "IFF47\tEQU  47H\t\t\t;", ""}),
         1},
    };
    const std::string error = toCp932("ファイルライトエラー！") + "\n";
    for (const Case &c : cases) {
        RunState rs;
        ConsoleCapture console(rs);
        // The higher start has the lower index, so the expected L0200 before L4000 depends on
        // sorting.
        setBlock(rs, 0, 0x4000, 0, BL_PENDING, 0);
        setBlock(rs, 1, 0x0200, 0, BL_PENDING, 0);
        setMEntry(rs, 0, 0xC000, M_DATA_CHAINED, 1);
        setMEntry(rs, 1, 0xD000, M_DATA_CHAINED, 2);
        setMEntry(rs, 2, 0xFF44, M_IO_CHAINED, 3);
        setMEntry(rs, 3, 0xFF47, M_IO_CHAINED, -1);
        FailingWriter sink(c.marker, c.exact);
        rs.listing.listingFile = sink.stream();
        writeTrailer(rs.tables, rs.listing, rs.console);
        // The stream belongs to sink, and written() closes it, so the state lets go of the pointer
        // first.
        rs.listing.listingFile = nullptr;
        std::string written = sink.written();
        EXPECT_EQ(written, c.written) << showControl(c.marker);
        int lines = 0;
        // Counts the lines that reached the stream; the step of 2 moves past the CR LF just found.
        for (size_t at = 0; (at = written.find("\r\n", at)) != std::string::npos; at += 2) {
            ++lines;
        }
        std::string text = console.text();
        int failures = 0;
        for (size_t at = 0; (at = text.find(error, at)) != std::string::npos; at += error.size()) {
            ++failures;
        }
        EXPECT_EQ(failures, c.failures) << showControl(c.marker);
        // Failed lines are not counted: with L0200 failing, nine lines arrive and the summary says
        // nine.
        EXPECT_TRUE(text.ends_with(summary(lines))) << fromCp932(showControl(text));
        EXPECT_EQ(rs.listing.lineCount, lines);
        // The error flag stays set even though later sections write successfully, and it keeps the
        // listing from being marked complete.
        EXPECT_EQ(rs.listing.writeError, 1);
        EXPECT_EQ(rs.listing.listingComplete, 0);
    }
}

}  // namespace
