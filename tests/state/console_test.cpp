// The console routines: the typed counters give the bytes of printf (here the first version,
// which called vfprintf) for every counter of the program and every value; the buffered
// console gives the bytes of printing each text, and is flushed while a pass runs even when
// its buffer is large.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "reference/reference_console.h"
#include "state/console.h"
#include "state/messages.h"
#include "support/test_support.h"

namespace {

// Values around every width the texts use, the signs, the ends of int, and every value
// from -1100 to 11000 (the counters pass 9999 and 99999 on large images).
std::vector<int> sampleValues() {
    std::vector<int> values = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1};
    for (int v = -1100; v <= 11000; ++v) {
        values.push_back(v);
    }
    for (long long p = 10; p <= 1000000000LL; p *= 10) {
        for (long long d : {-1LL, 0LL, 1LL}) {
            values.push_back(static_cast<int>(p + d));
            values.push_back(static_cast<int>(-(p + d)));
        }
    }
    for (int v : {0x7FFF, 0x8000, 0xFFFF, 0x10000, 0xFFFFF, 0x7FFF0000}) {
        values.push_back(v);
        values.push_back(-v);
    }
    return values;
}

// Runs print on a fresh run state through each version, the program's console collected
// in the run's buffer or not, and compares both consoles.
template <typename Print>
void expectSameConsole(Print print) {
    for (bool collected : {true, false}) {
        SCOPED_TRACE(collected ? "collected" : "straight to the stream");
        auto fast = std::make_unique<RunState>();
        auto ref = std::make_unique<RunState>();
        std::string fastText;
        std::string refText;
        {
            ConsoleCapture fastConsole(*fast);
            ConsoleCapture refConsole(*ref);
            if (collected) {
                bufferConsole(fast->console);
            }
            print(*fast, *ref);
            flushConsole(fast->console);
            fastText = fastConsole.text();
            refText = refConsole.text();
        }
        ASSERT_EQ(fastText.size(), refText.size());
        EXPECT_TRUE(fastText == refText) << showControl(fastText.substr(0, 200));
    }
}

template <const char *FORMAT>
void expectCounterLikePrintf(const std::vector<int> &values) {
    SCOPED_TRACE(showControl(FORMAT));
    expectSameConsole([&](RunState &fast, RunState &ref) {
        for (int v : values) {
            consoleCounter<FORMAT>(fast.console, v);
            referenceConsolePrintf(ref.console, FORMAT, v);
        }
    });
}

// Every progress counter of the program gives the bytes of printf for every value.
TEST(ConsoleCounter, EveryCounterLikePrintf) {
    const std::vector<int> values = sampleValues();
    expectCounterLikePrintf<FMT_TRACE_PROGRESS>(values);
    expectCounterLikePrintf<FMT_CHECK_M_COUNT>(values);
    expectCounterLikePrintf<FMT_CHECK_BL_COUNT>(values);
    expectCounterLikePrintf<FMT_CHECK_ADDRESS>(values);
    expectCounterLikePrintf<FMT_ORDER_PROGRESS>(values);
    expectCounterLikePrintf<FMT_ADDRESS_PROGRESS>(values);
    expectCounterLikePrintf<FMT_LINE_PROGRESS>(values);
}

// The address counters of a run of fill bytes give the bytes of one counter per address:
// runs across a multiple of 100H, across FFFFH to 0000H, from addresses above FFFFH, and
// longer than the console buffer.
TEST(ConsoleCounter, AddressRunsLikeOneCounterEach) {
    const std::vector<std::pair<int32_t, int32_t>> runs = {
        {0, 1},      {0, 300},   {0x00FE, 5}, {0x0FF0, 0x40},  {0xFFF0, 0x30},  {0x12345, 0x99},
        {0x7FFE, 3}, {0x150, 0}, {0x1FF, 1},  {0x4000, 20000}, {0x10, 0x10000}, {0xFFFFF, 0x2001},
    };
    expectSameConsole([&](RunState &fast, RunState &ref) {
        for (const auto &[first, count] : runs) {
            consoleAddressCounters(fast.console, first, count);
            for (int32_t i = 0; i < count; ++i) {
                referenceConsolePrintf(ref.console, FMT_CHECK_ADDRESS, (first + i) & 0xFFFF);
            }
            consoleCounter<FMT_LINE_PROGRESS>(fast.console, count);
            referenceConsolePrintf(ref.console, FMT_LINE_PROGRESS, count);
        }
    });
}

// The kept counter text of the listing's line count gives the bytes of printf for runs that
// rise by one across every carry that lengthens the text (9999, 99999, 999999), and for
// values that do not follow the last one: repeated, lower, negative, the end of int.
TEST(ConsoleCounter, RisingCounterLikePrintf) {
    std::vector<int> values;
    for (int from : {0, 99990, 999990, 9999990}) {
        for (int v = from; v <= from + 10020; ++v) {
            values.push_back(v);
        }
    }
    for (int v : {5, 5, 6, 4, -1, 0, 1, 9, 10, 8, INT_MAX - 1, INT_MAX, 0, INT_MIN, 1, 2}) {
        values.push_back(v);
    }
    expectSameConsole([&](RunState &fast, RunState &ref) {
        RisingCounter<FMT_LINE_PROGRESS> counter;
        for (int v : values) {
            counter.write(fast.console, v);
            referenceConsolePrintf(ref.console, FMT_LINE_PROGRESS, v);
        }
    });
}

// The counts written one behind the other by a run give the bytes of printf for runs from
// every kind of start (one below a carry of the last two digits, of the kept part, of the
// text's length) to the last count a run writes.
TEST(ConsoleCounter, CounterRunLikePrintf) {
    using Counts = CounterRun<FMT_LINE_PROGRESS>;
    struct Run {
        unsigned first;
        int count;
    };
    constexpr Run RUNS[] = {{0, 1},
                            {0, 250},
                            {98, 3},
                            {9899, 2},
                            {9990, 30},
                            {99990, 220},
                            {999999, 1},
                            {1234567, 1000},
                            {9999990, 20},
                            {99999990, 10},
                            {Counts::VALUE_LIMIT - 1, 1}};
    expectSameConsole([&](RunState &fast, RunState &ref) {
        for (const Run &run : RUNS) {
            Counts counts(run.first);
            for (int i = 0; i < run.count; ++i) {
                ASSERT_EQ(counts.value(), run.first + static_cast<unsigned>(i));
                char text[Counts::TEXT_MAX];
                consolePut(fast.console, text, static_cast<size_t>(counts.put(text)));
                referenceConsolePrintf(ref.console, FMT_LINE_PROGRESS,
                                       static_cast<int>(run.first) + i);
            }
        }
    });
}

TEST(ConsoleCounter, ShapesOfTheCounterTexts) {
    static_assert(counterShape(FMT_LINE_PROGRESS).valid && counterShape(FMT_CHECK_M_COUNT).valid &&
                  counterShape(FMT_CHECK_ADDRESS).hex && !counterShape(FMT_CHECK_BL_COUNT).hex);
    for (const char *format : {"F[%04d]", "F[%4d]\n", "F[%04x]\r", "F[%5d]\r", "[%04d]\r",
                               "F[%4d]\rx", "F(%4d)\r", "%[%4d]\r"}) {
        EXPECT_FALSE(counterShape(format).valid) << showControl(format);
    }
}

TEST(ConsolePrintf, ExamplesFromTheCounterRules) {
    RunState rs;
    ConsoleCapture console(rs);
    consoleCounter<FMT_LINE_PROGRESS>(rs.console, 1);
    consoleCounter<FMT_LINE_PROGRESS>(rs.console, 10000);
    consolePrintf(rs.console, FMT_LINE_SUMMARY, 24);
    consoleCounter<FMT_CHECK_ADDRESS>(rs.console, 0x150);
    consoleCounter<FMT_CHECK_M_COUNT>(rs.console, 7);
    consolePrintf(rs.console, FMT_BLOCK_SUMMARY, 3, 3000);
    EXPECT_EQ(console.text(),
              "F[0001]\rF[10000]\r File out line -- [    24]\nP[ 150]\rM[   7]\r"
              " Program block -- [   3/3000]\n");
}

// After bufferConsole the stream keeps the texts in the run's buffer and writes them in
// large pieces: the same bytes, in the same order, as the first version printing each text
// to the stream. Counters, summaries, messages and names, a text larger than the whole
// buffer, over several fills of the buffer and right across its end.
TEST(ConsoleBuffering, SameBytesAsPrintingEachText) {
    const std::string huge(CONSOLE_BUFFER_SIZE + 5000, 'h');
    const std::string longName(300, 'n');
    auto fastState = std::make_unique<RunState>();
    auto refState = std::make_unique<RunState>();
    RunState &fast = *fastState;
    RunState &ref = *refState;
    std::string fastText;
    std::string refText;
    {
        ConsoleCapture fastConsole(fast);
        ConsoleCapture refConsole(ref);
        bufferConsole(fast.console);
        for (int round = 0; round < 3; ++round) {
            for (int v = -3; v <= 10003; ++v) {
                consoleCounter<FMT_LINE_PROGRESS>(fast.console, v);
                referenceConsolePrintf(ref.console, FMT_LINE_PROGRESS, v);
                consoleCounter<FMT_CHECK_BL_COUNT>(fast.console, v);
                referenceConsolePrintf(ref.console, FMT_CHECK_BL_COUNT, v);
                if (v % 997 == 0) {
                    consolePrintf(fast.console, FMT_BLOCK_SUMMARY, v, 3000);
                    referenceConsolePrintf(ref.console, FMT_BLOCK_SUMMARY, v, 3000);
                    consoleLine(fast.console, MSG_WRITE_ERROR);
                    referenceConsoleLine(ref.console, MSG_WRITE_ERROR);
                    consoleText(fast.console, "\n");
                    referenceConsoleText(ref.console, "\n");
                    consolePrintf(fast.console, FMT_NO_ANALYSIS, longName.c_str());
                    referenceConsolePrintf(ref.console, FMT_NO_ANALYSIS, longName.c_str());
                }
            }
            consoleText(fast.console, huge.c_str());
            referenceConsoleText(ref.console, huge.c_str());
        }
        flushConsole(fast.console);
        fastText = fastConsole.text();
        refText = refConsole.text();
    }
    ASSERT_EQ(fastText.size(), refText.size());
    EXPECT_TRUE(fastText == refText);
}

// A console stream that keeps every write it is given, and where each ends in the stream.
class RecordingStream {
  public:
    RecordingStream() {
        cookie_io_functions_t functions{};
        functions.write = &RecordingStream::write;
        stream_ = fopencookie(this, "w", functions);
    }
    ~RecordingStream() { std::fclose(stream_); }
    RecordingStream(const RecordingStream &) = delete;
    RecordingStream &operator=(const RecordingStream &) = delete;
    std::FILE *stream() const { return stream_; }
    const std::string &bytes() const { return bytes_; }
    const std::vector<size_t> &ends() const { return ends_; }

  private:
    static ssize_t write(void *cookie, const char *data, size_t size) {
        auto *self = static_cast<RecordingStream *>(cookie);
        self->bytes_.append(data, size);
        self->ends_.push_back(self->bytes_.size());
        return static_cast<ssize_t>(size);
    }
    std::string bytes_;
    std::vector<size_t> ends_;
    std::FILE *stream_;
};

// A full console buffer goes out up to the next multiple of its size in the stream, so that a
// file takes whole blocks at block boundaries: after a flush at any place (a message shown at
// once, a text larger than the buffer), every write of a full buffer ends at such a multiple,
// and the bytes are those of printing each text. Counters, whose fast paths stop short of the
// buffer's end, and texts that cross it.
TEST(ConsoleBuffering, FullBufferGoesOutAtBlockBoundaries) {
    const std::string huge(CONSOLE_BUFFER_SIZE + 300, 'h');
    const std::string piece(100, 'p');
    auto rs = std::make_unique<RunState>();
    RecordingStream recorded;
    rs->console.stream = recorded.stream();
    rs->console.consolePaced = 0;  // no flush by the clock
    bufferConsole(rs->console);
    std::string expected;
    std::vector<size_t> flushedAt;
    const auto flush = [&] {
        flushConsole(rs->console);
        flushedAt.push_back(expected.size());
    };
    const auto text = [&](const std::string &t) {
        consoleText(rs->console, t.c_str());
        expected += t;
    };
    const auto counters = [&](int count) {
        for (int v = 0; v < count; ++v) {
            consoleCounter<FMT_LINE_PROGRESS>(rs->console, v);
            char t[16];
            std::snprintf(t, sizeof t, "F[%04d]\r", v);
            expected += t;
        }
    };
    text(std::string(532, 't'));
    flush();
    counters(30000);
    text(huge);  // straight to the stream, after what is collected
    for (int i = 0; i < 3000; ++i) {
        text(piece);
    }
    counters(30000);
    flushConsole(rs->console);
    rs->console.stream = stdout;

    EXPECT_TRUE(recorded.bytes() == expected);
    const size_t hugeEnd = expected.find(huge) + huge.size();
    int fullWrites = 0;
    for (const size_t end : recorded.ends()) {
        const bool flushed = std::find(flushedAt.begin(), flushedAt.end(), end) != flushedAt.end();
        if (flushed || end == hugeEnd || end == expected.size() || end == expected.find(huge)) {
            continue;
        }
        ++fullWrites;
        EXPECT_EQ(end % CONSOLE_BUFFER_SIZE, 0U) << end;
    }
    EXPECT_GE(fullWrites, 8);
}

// A console on a pipe with the run's large buffer shows a pass's counters while the pass
// runs, although the buffer is far from full: the counters wait in the buffer while the last
// flush is recent, and all of them reach the pipe at the first reading of the clock once it
// is 100 ms old. The clock is set through the time of the last flush.
TEST(ConsoleBuffering, CountersReachThePipeOnceTheLastFlushIsOld) {
    auto rs = std::make_unique<RunState>();
    PipeConsole consolePipe(*rs);
    ASSERT_TRUE(consolePipe.ready());
    bufferConsole(rs->console);
    std::string expected;
    const auto counter = [&](int n) {
        consoleCounter<FMT_TRACE_PROGRESS>(rs->console, n);
        char text[16];
        std::snprintf(text, sizeof text, "C[%04d]\r", n);
        expected += text;
    };

    rs->console.consoleFlushedAt = INT64_MAX / 2;  // flushed just now, whenever the clock is read
    int n = 0;
    while (n < 3 * CONSOLE_CLOCK_INTERVAL + 5) {
        counter(++n);
    }
    EXPECT_EQ(consolePipe.drain(), "");

    rs->console.consoleFlushedAt = INT64_MIN / 2;  // long ago
    while (rs->console.consoleWritesUnchecked != CONSOLE_CLOCK_INTERVAL - 1) {
        counter(++n);
    }
    EXPECT_EQ(consolePipe.drain(), "");
    counter(++n);  // the clock is read
    EXPECT_TRUE(consolePipe.drain() == expected) << n;

    counter(++n);
    closeConsole(rs->console);
    EXPECT_EQ(rs->console.stream, nullptr);
    EXPECT_EQ(consolePipe.drain(), expected.substr(expected.size() - 8));
}

using enum ConsoleEncoding;

// ROMSIEVE_CONSOLE decides when it says sjis or utf-8; otherwise the console is UTF-8 only
// on a terminal whose locale is UTF-8.
TEST(ConsoleEncoding, ChosenFromSettingTerminalAndLocale) {
    struct Case {
        const char *setting;
        bool terminal;
        const char *codeset;
        ConsoleEncoding expected;
    };
    const Case cases[] = {
        {nullptr, true, "UTF-8", Utf8},
        {nullptr, true, "utf8", Utf8},
        {nullptr, false, "UTF-8", ShiftJis},          // a pipe or a file
        {nullptr, true, "ANSI_X3.4-1968", ShiftJis},  // the C locale
        {nullptr, true, "EUC-JP", ShiftJis},
        {nullptr, true, nullptr, ShiftJis},  // the locale named could not be set
        {"sjis", true, "UTF-8", ShiftJis},
        {"SJIS", true, "UTF-8", ShiftJis},
        {"utf-8", false, "ANSI_X3.4-1968", Utf8},
        {"UTF-8", false, nullptr, Utf8},
        // Any other value is ignored.
        {"", true, "UTF-8", Utf8},
        {"", false, "UTF-8", ShiftJis},
        {"utf8", false, "UTF-8", ShiftJis},
        {"cp932", true, "UTF-8", Utf8},
        {"sjis ", true, "UTF-8", Utf8},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(consoleEncodingFor(c.setting, c.terminal, c.codeset), c.expected)
            << (c.setting ? c.setting : "(unset)") << " " << c.terminal << " "
            << (c.codeset ? c.codeset : "(none)");
    }
}

// chooseConsoleEncoding on a file and on a pseudo-terminal, as main calls it; the program
// is in the "C" locale again afterwards.
TEST(ConsoleEncoding, ChosenForTheRunsStream) {
    ScopedEnv lcAll("LC_ALL", "C.UTF-8");
    const auto choose = [](std::FILE *stream, const char *setting) {
        ScopedEnv console("ROMSIEVE_CONSOLE", setting);
        auto rs = std::make_unique<RunState>();
        rs->console.stream = stream;
        chooseConsoleEncoding(rs->console);
        return rs->console.consoleUtf8;
    };
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(choose(file, nullptr), 0);
    EXPECT_EQ(choose(file, "sjis"), 0);
    EXPECT_EQ(choose(file, "utf-8"), 1);
    std::fclose(file);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        GTEST_SKIP() << "no pseudo-terminal to be had here";
    }
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::FILE *terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::fclose(terminal);
        close(master);
        GTEST_SKIP() << "the C.UTF-8 locale is not installed";
    }
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(choose(terminal, nullptr), 1);
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_EQ(choose(terminal, "sjis"), 0);
    EXPECT_EQ(choose(terminal, "latin1"), 1);
    {
        ScopedEnv cLocale("LC_ALL", "C");
        EXPECT_EQ(choose(terminal, nullptr), 0);
        EXPECT_EQ(choose(terminal, "utf-8"), 1);
    }
    std::fclose(terminal);
    close(master);
}

// On a UTF-8 console every console text goes out as its UTF-8 form, which iconv makes of the
// Shift_JIS bytes; a name given to %s, the counters and the summaries go out as they are,
// and the same texts land in the same order as on a Shift_JIS console.
TEST(ConsoleEncoding, Utf8ConsoleWritesTheSameTextsInUtf8) {
    const char *rawName = "\x82\x60.bin";  // bytes of a file name, not a console text
    const auto write = [&](RunState &rs) {
        for (const ConsoleTextPair &t : CONSOLE_TEXT_PAIRS) {
            consoleLine(rs.console, t.sjis);
            consoleText(rs.console, t.sjis);
            consoleCounter<FMT_LINE_PROGRESS>(rs.console, 7);
        }
        consolePrintf(rs.console, FMT_NO_ANALYSIS, "GAME.bin");
        consolePrintf(rs.console, FMT_NO_ANALYSIS, rawName);
        consoleCounter<FMT_CHECK_M_COUNT>(rs.console, 3);
        consoleCounter<FMT_CHECK_ADDRESS>(rs.console, 0x150);
        consolePrintf(rs.console, FMT_BLOCK_SUMMARY, 3, 3000);
        consoleLine(rs.console, "plain");
    };
    auto sjisState = std::make_unique<RunState>();
    auto utf8State = std::make_unique<RunState>();
    utf8State->console.consoleUtf8 = 1;
    std::string sjisText;
    std::string utf8Text;
    {
        ConsoleCapture sjisConsole(*sjisState);
        ConsoleCapture utf8Console(*utf8State);
        bufferConsole(sjisState->console);
        bufferConsole(utf8State->console);
        write(*sjisState);
        write(*utf8State);
        flushConsole(sjisState->console);
        flushConsole(utf8State->console);
        sjisText = sjisConsole.text();
        utf8Text = utf8Console.text();
    }
    std::string expected;
    for (const ConsoleTextPair &t : CONSOLE_TEXT_PAIRS) {
        expected += std::string(t.utf8) + "\n" + t.utf8 + "F[0007]\r";
    }
    const std::string noAnalysis =
        reinterpret_cast<const char *>(u8"のデータ解析ができませんでした！\n");
    expected += "[GAME.bin]" + noAnalysis + "[" + rawName + "]" + noAnalysis +
                "M[   3]\rP[ 150]\r Program block -- [   3/3000]\nplain\n";
    EXPECT_TRUE(utf8Text == expected) << utf8Text;
    const size_t nameAt = sjisText.find(rawName);
    ASSERT_NE(nameAt, std::string::npos);
    EXPECT_EQ(fromCp932(sjisText.substr(0, nameAt)) + rawName +
                  fromCp932(sjisText.substr(nameAt + std::strlen(rawName))),
              utf8Text);
}

}  // namespace
