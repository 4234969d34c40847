#include "listing/line_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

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

// A run of lines that differ only in their address, and what stands before it.
struct RunCase {
    const char *name;
    const char *line;  // the line, its address digits at addressAt
    int addressAt;
    uint32_t address;
    uint32_t step;
    int32_t count;
    int32_t lineCountBefore = 0;
    int listingPendingBefore = 0;  // bytes of lines ended before the run
    int consolePendingBefore = 0;  // bytes of console text before the run
    uint16_t writesUncheckedBefore = 0;
    bool collected = true;
    bool fullDevice = false;
};

struct RunOutcome {
    int32_t ended = 0;
    std::string file;
    std::string console;
    std::string line;
    int32_t lineCount = 0;
    uint8_t writeError = 0;
};

// Ends the run's lines as the listing's walk does, many at a time through endRunLines where it
// takes them and one endLine and one putHex a line where it does not, or one at a time
// throughout; then one more line, to show the count goes on from the run's.
RunOutcome endRun(const RunCase &c, bool manyAtATime) {
    auto state = std::make_unique<RunState>();
    RunState &rs = *state;
    TempDir dir;
    const std::string path = c.fullDevice ? "/dev/full" : dir.file("run.lst");
    RunOutcome out;
    {
        ConsoleCapture console(rs);
        bufferConsole(rs.console);
        rs.listing.listingFile = std::fopen(path.c_str(), "wb");
        EXPECT_NE(rs.listing.listingFile, nullptr);
        if (c.collected) {
            collectListingLines(rs.listing);
        }
        for (int left = c.listingPendingBefore; left > 0;) {
            const int text = std::min(left, 64) - 2;
            appendText(rs.listing, std::string(static_cast<size_t>(text), 'x').c_str());
            endLine(rs.listing, rs.console);
            left -= text + 2;
        }
        if (c.consolePendingBefore > 0) {
            consoleText(rs.console,
                        std::string(static_cast<size_t>(c.consolePendingBefore), 'c').c_str());
        }
        rs.console.consoleWritesUnchecked = c.writesUncheckedBefore;
        rs.listing.lineCount = c.lineCountBefore;

        LineCountText shown;
        appendText(rs.listing, c.line);
        putHex(rs.listing.lineBuffer + c.addressAt, 0, c.address & 0xFFFF, 4, 0);
        const int16_t length = rs.listing.lineLength;
        int32_t n = 0;
        while (n < c.count) {
            if (manyAtATime) {
                n +=
                    endRunLines(rs.listing, rs.console, c.addressAt,
                                c.address + c.step * static_cast<uint32_t>(n), c.step, c.count - n);
                if (n == c.count) {
                    break;
                }
            }
            if (!endLine(rs.listing, rs.console, shown)) {
                break;
            }
            ++n;
            putHex(rs.listing.lineBuffer + c.addressAt, 0,
                   (c.address + c.step * static_cast<uint32_t>(n)) & 0xFFFF, 4, 0);
            rs.listing.lineLength = length;
        }
        out.ended = n;
        out.line = lineText(rs);
        endLine(rs.listing, rs.console, shown);
        out.lineCount = rs.listing.lineCount;
        closeListingFile(rs.listing, rs.console);
        out.writeError = rs.listing.writeError;
        flushConsole(rs.console);
        out.console = console.text();
    }
    if (!c.fullDevice) {
        out.file = readFile(path);
    }
    return out;
}

// The lines of a run written many at a time are the bytes of writing them one at a time: the
// listing's and the console's buffers filled and sent out in the middle of a run and at its
// first line, the console paced at every place of its interval, counts across the carries that
// lengthen their text, addresses past FFFFH, lines too long to be copied whole, counts too
// large for a run of counts, a stream that does not collect and a full device.
TEST(EndRunLines, SameBytesAsOneLineAtATime) {
    constexpr const char *DATA = "\tDB   00H,00H,00H,00H\t\t;0150 ....";
    constexpr const char *CODE = "\tRST  38H     \t\t\t;4014 FF";
    const std::string longLine = std::string(57, 'y') + ";0150 ";  // 63 characters and CR LF
    const RunCase cases[] = {
        {"data lines", DATA, 24, 0x150, 4, 3000},
        {"code lines across 10000", CODE, 18, 0x4014, 1, 20000, 9990},
        {"one line", CODE, 18, 0x4014, 1, 1},
        {"listing buffer at its limit", DATA, 24, 0x150, 4, 50, 0, LISTING_BUFFER_SIZE - 64},
        {"listing buffer past its limit", DATA, 24, 0x150, 4, 50, 0, LISTING_BUFFER_SIZE - 40},
        {"listing buffer one line short", CODE, 18, 0x4014, 1, 50, 0,
         LISTING_BUFFER_SIZE - 64 - 26},
        {"console buffer at its limit", CODE, 18, 0x4014, 1, 50, 0, 0,
         CONSOLE_BUFFER_SIZE - COUNTER_TEXT_MAX},
        {"console buffer one count short", CODE, 18, 0x4014, 1, 50, 0, 0,
         CONSOLE_BUFFER_SIZE - COUNTER_TEXT_MAX - 11},
        {"console paced at the first line", CODE, 18, 0x4014, 1, 200, 0, 0, 0, 63},
        {"console paced at the second line", CODE, 18, 0x4014, 1, 200, 0, 0, 0, 62},
        {"addresses past FFFFH", DATA, 24, 0xFFE0, 4, 40},
        {"counts across 99999 and 999999", CODE, 18, 0x4014, 1, 300, 99990},
        {"counts too large for a run", CODE, 18, 0x4014, 1, 30, 99999990},
        {"a line too long to copy whole", longLine.c_str(), 58, 0x150, 1, 30},
        {"a stream that does not collect", DATA, 24, 0x150, 4, 30, 0, 0, 0, 0, false},
        {"a full device", DATA, 24, 0x150, 4, 3000, 0, 0, 0, 0, true, true},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        const RunOutcome many = endRun(c, true);
        const RunOutcome one = endRun(c, false);
        EXPECT_EQ(many.ended, one.ended);
        EXPECT_EQ(many.line, one.line);
        EXPECT_EQ(many.lineCount, one.lineCount);
        EXPECT_EQ(many.writeError, one.writeError);
        EXPECT_TRUE(many.file == one.file) << "listing files differ";
        EXPECT_TRUE(many.console == one.console) << "consoles differ";
    }
}

// A run's counts reach a console on a pipe as each count would: they wait in the buffer while
// the last flush is recent, and go out at the count that reads the clock once it is old.
TEST(EndRunLines, PacesTheConsoleAsEachCount) {
    auto rs = std::make_unique<RunState>();
    PipeConsole consolePipe(*rs);
    ASSERT_TRUE(consolePipe.ready());
    bufferConsole(rs->console);
    rs->listing.listingFile = std::tmpfile();
    collectListingLines(rs->listing);
    appendText(rs->listing, "\tNOP          \t\t\t;0150 00");
    constexpr int AT = 18;
    const auto run = [&](int32_t lines) {
        EXPECT_EQ(endRunLines(rs->listing, rs->console, AT, 0x150, 1, lines), lines);
    };

    rs->console.consoleFlushedAt = INT64_MAX / 2;  // flushed just now, whenever the clock is read
    run(3 * CONSOLE_CLOCK_INTERVAL + 5);
    EXPECT_EQ(consolePipe.drain(), "");
    rs->console.consoleFlushedAt = INT64_MIN / 2;  // long ago
    run(CONSOLE_CLOCK_INTERVAL - 5 - 1);
    EXPECT_EQ(consolePipe.drain(), "");
    run(1);  // the clock is read
    EXPECT_TRUE(consolePipe.drain() == lineProgress(1, 4 * CONSOLE_CLOCK_INTERVAL));

    std::fclose(rs->listing.listingFile);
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
