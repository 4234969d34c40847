#include "listing/header.h"

#include <gtest/gtest.h>

#include "listing/listing_test_util.h"

namespace {

TEST(WriteTitleBlock, NamesTheInputBetweenRules) {
    RunState rs;
    ConsoleCapture console(rs);
    rs.listingFile = std::tmpfile();
    setName(rs.inputName, "GAME.bin");
    EXPECT_EQ(writeTitleBlock(rs), 1);
    EXPECT_EQ(contents(rs.listingFile),
              ";----------------------------------------------------------------------\r\n"
              ";\r\n"
              ";\t\t\t**  GAME.bin  **\r\n"
              ";\r\n"
              ";----------------------------------------------------------------------\r\n"
              "\r\n");
    EXPECT_EQ(rs.lineCount, 6);
    std::fclose(rs.listingFile);
}

// A full field has no terminator: exactly its 13 characters are written.
TEST(WriteTitleBlock, FullNameField) {
    RunState rs;
    ConsoleCapture console(rs);
    rs.listingFile = std::tmpfile();
    setName(rs.inputName, "ABCDEFGHI.BIN");
    setName(rs.outputName, "XYZ");
    EXPECT_EQ(writeTitleBlock(rs), 1);
    EXPECT_EQ(contents(rs.listingFile), titleBlock("ABCDEFGHI.BIN"));
    std::fclose(rs.listingFile);
}

TEST(WriteTitleBlock, StopsAtTheFirstFailedLine) {
    RunState rs;
    ConsoleCapture console(rs);
    FailingWriter sink("**");
    rs.listingFile = sink.stream();
    setName(rs.inputName, "GAME.bin");
    EXPECT_EQ(writeTitleBlock(rs), 0);
    EXPECT_EQ(console.text(), "F[0001]\rF[0002]\r" + toCp932("ファイルライトエラー！") + "\n");
    rs.listingFile = nullptr;
    EXPECT_EQ(sink.written(), crlfLines({RULE, ";"}));
}

TEST(WriteOriginLines, OrgOrStartLineThenEmptyLine) {
    struct Case {
        int32_t offset;
        int32_t start;
        std::string lines;
    };
    const Case cases[] = {
        {0, 0, "\r\n"},  // header mode
        {0x4000, 0x4000, "\tORG  4000H\r\n\r\n"},
        {0xC000, 0xC000, "\tORG  0C000H\r\n\r\n"},
        {0, 0x0150, ";start_addles\t\t0150H\r\n\r\n"},
        {0, 0x10150, ";start_addles\t\t0150H\r\n\r\n"},
        {0x0100, 0x0101, ";start_addles\t\t0101H\r\n\r\n"},
        {0x4000, 0xA000, ";start_addles\t\t0A000H\r\n\r\n"},
    };
    for (const Case &c : cases) {
        RunState rs;
        ConsoleCapture console(rs);
        rs.listingFile = std::tmpfile();
        rs.offsetAddress = c.offset;
        rs.startAddress = c.start;
        EXPECT_EQ(writeOriginLines(rs), 1);
        EXPECT_EQ(contents(rs.listingFile), c.lines) << showControl(c.lines);
        std::fclose(rs.listingFile);
    }
}

TEST(WriteOriginLines, FailedOrgLineEndsThem) {
    RunState rs;
    ConsoleCapture console(rs);
    FailingWriter sink("ORG");
    rs.listingFile = sink.stream();
    rs.offsetAddress = rs.startAddress = 0x4000;
    EXPECT_EQ(writeOriginLines(rs), 0);
    rs.listingFile = nullptr;
    EXPECT_EQ(sink.written(), "");
}

}  // namespace
