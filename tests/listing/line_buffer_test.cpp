#include "listing/line_buffer.h"

#include <gtest/gtest.h>

#include "listing/listing_test_util.h"
#include "state/messages.h"

namespace {

std::string lineText(const RunState &rs) {
    return std::string(rs.listing.lineBuffer, static_cast<size_t>(rs.listing.lineLength));
}

struct HexCase {
    char prefix;
    uint16_t value;
    char suffix;
    const char *text;
    int count;
};

// A "0" goes in front only of a letter digit; a letter prefix never brings one.
constexpr HexCase HEX16_CASES[] = {
    {'0', 0x9FFF, 'H', "9FFFH", 5},
    {'0', 0xA000, 'H', "0A000H", 6},
    {'0', 0x0150, 'H', "0150H", 5},
    {'0', 0xC000, 'H', "0C000H", 6},
    {'L', 0xFFFF, ':', "LFFFF:", 6},
    {'L', 0x0150, ':', "L0150:", 6},
    {'M', 0xC000, ':', "MC000:", 6},
    {'M', 0xC000, 0, "MC000", 5},
    {'I', 0xFF40, 0, "IFF40", 5},
    {'L', 0x4000, '\t', "L4000\t", 6},
    {';', 0x0150, ' ', ";0150 ", 6},
    {0, 0x0150, 0, "0150", 4},
    {0, 0x0000, 0, "0000", 4},
    {0, 0x09AF, 0, "09AF", 4},
    {0, 0xBCDE, 0, "BCDE", 4},
    {0, static_cast<uint16_t>(0x10150), 0, "0150", 4},  // a wider address by its low bits
};

constexpr HexCase HEX8_CASES[] = {
    {'0', 0x0A, 'H', "0AH", 3},  {'0', 0xA0, 'H', "0A0H", 4}, {'0', 0x00, 'H', "00H", 3},
    {'0', 0xFF, 'H', "0FFH", 4}, {'0', 0x3E, 'H', "3EH", 3},  {0, 0xFF, 'H', "FFH", 3},
    {0, 0x3E, 0, "3E", 2},
};

TEST(WriteHex16, TextAndCount) {
    for (const HexCase &c : HEX16_CASES) {
        RunState rs;
        EXPECT_EQ(writeHex16(rs.listing, c.prefix, c.value, c.suffix), c.count) << c.text;
        EXPECT_EQ(lineText(rs), c.text);
    }
}

TEST(WriteHex8, TextAndCount) {
    for (const HexCase &c : HEX8_CASES) {
        RunState rs;
        EXPECT_EQ(writeHex8(rs.listing, c.prefix, static_cast<uint8_t>(c.value), c.suffix), c.count)
            << c.text;
        EXPECT_EQ(lineText(rs), c.text);
    }
}

TEST(AppendChar, StoresUpTo197Characters) {
    RunState rs;
    for (int i = 0; i < 196; ++i) {
        appendChar(rs.listing, 'x');
    }
    EXPECT_EQ(appendChar(rs.listing, 'y'), 1);  // the 197th
    EXPECT_EQ(appendChar(rs.listing, 'z'), 0);
    EXPECT_EQ(rs.listing.lineLength, 197);
    EXPECT_EQ(rs.listing.lineBuffer[196], 'y');
    EXPECT_EQ(rs.listing.lineBuffer[197], '\0');
}

TEST(WriteHex16, CountIncludesRefusedCharacters) {
    RunState rs;
    for (int i = 0; i < 195; ++i) {
        appendChar(rs.listing, 'x');
    }
    EXPECT_EQ(writeHex16(rs.listing, '0', 0xA000, 'H'), 6);
    EXPECT_EQ(lineText(rs), std::string(195, 'x') + "0A");
}

// A full line loses what does not fit: at 195 characters the zero is refused, at 196 the
// LF too, at 197 the CR as well.
TEST(EndLine, LineEndAtTheLimit) {
    struct Case {
        int length;
        std::string written;
    };
    const Case cases[] = {
        {0, "\r\n"},
        {80, std::string(80, 'x') + "\r\n"},
        {195, std::string(195, 'x') + "\r\n"},
        {196, std::string(196, 'x') + "\r"},
        {197, std::string(197, 'x')},
    };
    for (const Case &c : cases) {
        RunState rs;
        ConsoleCapture console(rs);
        rs.listing.listingFile = std::tmpfile();
        for (int i = 0; i < c.length; ++i) {
            appendChar(rs.listing, 'x');
        }
        EXPECT_EQ(endLine(rs.listing, rs.console), 1) << c.length;
        EXPECT_EQ(rs.listing.lineLength, 0);
        EXPECT_EQ(contents(rs.listing.listingFile), c.written) << c.length;
        std::fclose(rs.listing.listingFile);
    }
}

TEST(EndLine, CountsAndShowsEveryLine) {
    RunState rs;
    ConsoleCapture console(rs);
    rs.listing.listingFile = std::tmpfile();
    appendText(rs.listing, "\tEND");
    EXPECT_EQ(endLine(rs.listing, rs.console), 1);
    EXPECT_EQ(endLine(rs.listing, rs.console), 1);
    EXPECT_EQ(rs.listing.lineCount, 2);
    EXPECT_EQ(console.text(), "F[0001]\rF[0002]\r");
    EXPECT_EQ(contents(rs.listing.listingFile), "\tEND\r\n\r\n");
    std::fclose(rs.listing.listingFile);
}

// The count widens as printf widens, also past 32767 lines.
TEST(EndLine, ProgressBeyondFourDigits) {
    struct Case {
        int32_t before;
        const char *shown;
    };
    for (const Case &c :
         {Case{9999, "F[10000]\r"}, Case{32767, "F[32768]\r"}, Case{99999, "F[100000]\r"}}) {
        RunState rs;
        ConsoleCapture console(rs);
        rs.listing.listingFile = std::tmpfile();
        rs.listing.lineCount = c.before;
        EXPECT_EQ(endLine(rs.listing, rs.console), 1);
        EXPECT_EQ(rs.listing.lineCount, c.before + 1);
        EXPECT_EQ(console.text(), c.shown);
        std::fclose(rs.listing.listingFile);
    }
}

TEST(EndLine, FailedWriteIsReportedPerLineAndNotCounted) {
    RunState rs;
    ConsoleCapture console(rs);
    FailingWriter sink("lost");
    rs.listing.listingFile = sink.stream();
    rs.listing.lineCount = 7;
    appendText(rs.listing, "lost one");
    EXPECT_EQ(endLine(rs.listing, rs.console), 0);
    EXPECT_EQ(rs.listing.lineLength, 0);
    appendText(rs.listing, "kept");
    EXPECT_EQ(endLine(rs.listing, rs.console), 1);
    appendText(rs.listing, "lost two");
    EXPECT_EQ(endLine(rs.listing, rs.console), 0);
    EXPECT_EQ(rs.listing.lineCount, 8);
    EXPECT_EQ(rs.listing.writeError, 1);
    const std::string error = toCp932("ファイルライトエラー！") + "\n";
    EXPECT_EQ(console.text(), error + "F[0008]\r" + error);
    rs.listing.listingFile = nullptr;
    EXPECT_EQ(sink.written(), "kept\r\n");
}

// A full device is learned at the write whose line makes the stream flush.
TEST(EndLine, FullDeviceIsLearned) {
    RunState rs;
    ConsoleCapture console(rs);
    rs.listing.listingFile = std::fopen("/dev/full", "wb");
    ASSERT_NE(rs.listing.listingFile, nullptr);
    int failures = 0;
    for (int i = 0; i < 1000 && failures == 0; ++i) {
        appendText(rs.listing, "\tDB   00H,00H,00H,00H\t\t;0150 ....");
        failures += endLine(rs.listing, rs.console) == 0;
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(rs.listing.writeError, 1);
    std::fclose(rs.listing.listingFile);
}

TEST(WriteRuleLine, SemicolonAndSeventyDashes) {
    RunState rs;
    ConsoleCapture console(rs);
    rs.listing.listingFile = std::tmpfile();
    EXPECT_EQ(writeRuleLine(rs.listing, rs.console), 1);
    EXPECT_EQ(contents(rs.listing.listingFile),
              ";----------------------------------------------------------------------\r\n");
    std::fclose(rs.listing.listingFile);
}

// Behind text already in the line, the rule goes as far as the line has room: whole up to
// 126 characters before it, cut at the line's 197 characters (CR and LF too) beyond.
TEST(WriteRuleLine, BehindTextAsFarAsTheLineHasRoom) {
    for (int before : {0, 125, 126, 127, 190, 196, 197}) {
        SCOPED_TRACE(before);
        RunState rs;
        ConsoleCapture console(rs);
        rs.listing.listingFile = std::tmpfile();
        const std::string text(static_cast<size_t>(before), 'x');
        appendText(rs.listing, text.c_str());
        EXPECT_EQ(writeRuleLine(rs.listing, rs.console), 1);
        const std::string whole =
            text + ";----------------------------------------------------------------------\r\n";
        EXPECT_EQ(contents(rs.listing.listingFile), whole.substr(0, LINE_WRITABLE));
        std::fclose(rs.listing.listingFile);
    }
}

}  // namespace
