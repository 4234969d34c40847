// The console routines: consolePrintf formats the program's directives itself and must give
// the bytes of printf (here the first version, which called vfprintf) for every text of the
// program and every value; the console is flushed while a pass runs even when its buffer
// is large.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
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

// Runs print on a fresh run state through each version and returns both consoles.
template <typename Print> void expectSameConsole(Print print) {
    RunState fast;
    RunState ref;
    std::string fastText;
    std::string refText;
    {
        ConsoleCapture fastConsole(fast);
        ConsoleCapture refConsole(ref);
        print(fast, ref);
        fastText = fastConsole.text();
        refText = refConsole.text();
    }
    ASSERT_EQ(fastText.size(), refText.size());
    EXPECT_TRUE(fastText == refText) << showControl(fastText.substr(0, 200));
}

TEST(ConsolePrintf, EveryCounterAndSummaryLikePrintf) {
    const std::vector<int> values = sampleValues();
    for (const char *format : {FMT_PASS, FMT_TRACE_PROGRESS, FMT_CHECK_M_COUNT,
                               FMT_CHECK_BL_COUNT, FMT_CHECK_ADDRESS, FMT_ORDER_PROGRESS,
                               FMT_ADDRESS_PROGRESS, FMT_LINE_PROGRESS, FMT_LINE_SUMMARY}) {
        SCOPED_TRACE(showControl(format));
        expectSameConsole([&](RunState &fast, RunState &ref) {
            for (int v : values) {
                consolePrintf(fast, format, v);
                referenceConsolePrintf(ref, format, v);
            }
        });
    }
}

// consoleCounter, for the formats with one int: the bytes of printf for every value, also
// for the shapes it hands on to consolePrintf (%4x, a text before the directive longer
// than it copies).
TEST(ConsoleCounter, EveryOneNumberTextLikePrintf) {
    const std::vector<int> values = sampleValues();
    const std::string longPrefix = std::string(40, '=') + "[%04d]\r";
    for (const char *format : {FMT_PASS, FMT_TRACE_PROGRESS, FMT_CHECK_M_COUNT,
                               FMT_CHECK_BL_COUNT, FMT_CHECK_ADDRESS, FMT_ORDER_PROGRESS,
                               FMT_ADDRESS_PROGRESS, FMT_LINE_PROGRESS, FMT_LINE_SUMMARY,
                               "%d", "[%9d]", longPrefix.c_str()}) {
        SCOPED_TRACE(showControl(format));
        expectSameConsole([&](RunState &fast, RunState &ref) {
            for (int v : values) {
                consoleCounter(fast, format, v);
                referenceConsolePrintf(ref, format, v);
            }
        });
    }
}

TEST(ConsolePrintf, TwoNumberSummariesLikePrintf) {
    const std::vector<int> values = sampleValues();
    for (const char *format : {FMT_CHECK_SUMMARY, FMT_BLOCK_SUMMARY, FMT_ADDRESS_SUMMARY}) {
        SCOPED_TRACE(format);
        expectSameConsole([&](RunState &fast, RunState &ref) {
            for (size_t i = 0; i < values.size(); ++i) {
                const int second = values[values.size() - 1 - i];
                consolePrintf(fast, format, values[i], second);
                referenceConsolePrintf(ref, format, values[i], second);
            }
        });
    }
}

// %s with the input name, an empty name and a long one; %%; formats with directives the
// routine leaves to vfprintf (other flags, a precision, a length modifier, a wide field).
TEST(ConsolePrintf, TextsAndOtherDirectivesLikePrintf) {
    const std::string longName(300, 'x');
    const char *names[] = {"", "GAME.bin", "ABCDEFGH.BIN", longName.c_str()};
    expectSameConsole([&](RunState &fast, RunState &ref) {
        for (const char *name : names) {
            consolePrintf(fast, FMT_NO_ANALYSIS, name);
            referenceConsolePrintf(ref, FMT_NO_ANALYSIS, name);
            consolePrintf(fast, "[%s|%5s|%1s]%%\n", name, name, name);
            referenceConsolePrintf(ref, "[%s|%5s|%1s]%%\n", name, name, name);
        }
        for (int v : {-12345, -1, 0, 7, 99999}) {
            consolePrintf(fast, "%-6d|%+d|% d|%.3d|%ld|%06x|%1000d|%c\n", v, v, v, v,
                          static_cast<long>(v), static_cast<unsigned>(v), v, 'A');
            referenceConsolePrintf(ref, "%-6d|%+d|% d|%.3d|%ld|%06x|%1000d|%c\n", v, v, v, v,
                                   static_cast<long>(v), static_cast<unsigned>(v), v, 'A');
            consolePrintf(fast, "%4x|%x|%d%d%d|%04x\n", static_cast<unsigned>(v),
                          static_cast<unsigned>(v), v, v, v, static_cast<unsigned>(v));
            referenceConsolePrintf(ref, "%4x|%x|%d%d%d|%04x\n", static_cast<unsigned>(v),
                                   static_cast<unsigned>(v), v, v, v, static_cast<unsigned>(v));
        }
    });
}

TEST(ConsolePrintf, ExamplesFromTheCounterRules) {
    RunState rs;
    ConsoleCapture console(rs);
    consolePrintf(rs, FMT_LINE_PROGRESS, 1);
    consolePrintf(rs, FMT_LINE_PROGRESS, 10000);
    consolePrintf(rs, FMT_LINE_SUMMARY, 24);
    consolePrintf(rs, FMT_CHECK_ADDRESS, 0x150);
    consolePrintf(rs, FMT_BLOCK_SUMMARY, 3, 3000);
    EXPECT_EQ(console.text(), "F[0001]\rF[10000]\r File out line -- [    24]\nP[ 150]\r"
                              " Program block -- [   3/3000]\n");
}

// A console on a pipe with the run's large buffer: writeCounter(n) is called once a
// millisecond for up to 400 ms, until the first bytes reach the reading end. A terminal then
// shows a pass's progress although the buffer is still far from full (at most a few hundred
// counters of 8 bytes against its 64 KB). Returns what had arrived, the number of counters
// written and, after the console is closed, the rest.
struct PipeRun {
    std::string received;
    std::string rest;
    int count = 0;
    bool closed = false;
};

template <typename WriteCounter> PipeRun runCountersOnAPipe(WriteCounter writeCounter) {
    PipeRun run;
    int fds[2];
    if (pipe(fds) != 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    auto rs = std::make_unique<RunState>();
    rs->console = fdopen(fds[1], "w");
    if (rs->console == nullptr) {
        ADD_FAILURE() << "fdopen failed";
        return run;
    }
    bufferConsole(*rs);

    char chunk[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until && run.received.empty()) {
        writeCounter(*rs, ++run.count);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n > 0) {
            run.received.assign(chunk, static_cast<size_t>(n));
        }
    }
    closeConsole(*rs);
    run.closed = rs->console == nullptr;
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
        run.rest.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    return run;
}

TEST(ConsoleBuffering, CountersReachThePipeWhileThePassRuns) {
    PipeRun run = runCountersOnAPipe(
        [](RunState &rs, int n) { consolePrintf(rs, FMT_LINE_PROGRESS, n); });
    EXPECT_FALSE(run.received.empty()) << run.count << " counters written";
    EXPECT_TRUE(run.received.starts_with("F[0001]\rF[0002]\r")) << showControl(run.received);
    EXPECT_TRUE(run.closed);
}

// After bufferConsole the texts collect in the run's buffer and reach the stream in large
// writes: the same bytes, in the same order, as the first version printing each text to the
// stream. Counters by the program's texts and by copies of them, summaries, messages and
// names, a text larger than the whole buffer, formats left to vfprintf, over several fills
// of the buffer and right across its end.
TEST(ConsoleCollecting, SameBytesAsPrintingEachText) {
    const std::string copyOfLineProgress = FMT_LINE_PROGRESS;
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
        bufferConsole(fast);
        for (int round = 0; round < 3; ++round) {
            for (int v = -3; v <= 10003; ++v) {
                for (const char *format : {FMT_LINE_PROGRESS, FMT_TRACE_PROGRESS,
                                           FMT_ORDER_PROGRESS, FMT_ADDRESS_PROGRESS,
                                           copyOfLineProgress.c_str(), FMT_CHECK_BL_COUNT}) {
                    consoleCounter(fast, format, v);
                    referenceConsolePrintf(ref, format, v);
                }
                if (v % 997 == 0) {
                    consolePrintf(fast, FMT_BLOCK_SUMMARY, v, 3000);
                    referenceConsolePrintf(ref, FMT_BLOCK_SUMMARY, v, 3000);
                    consoleLine(fast, MSG_WRITE_ERROR);
                    referenceConsoleLine(ref, MSG_WRITE_ERROR);
                    consoleText(fast, "\n");
                    referenceConsoleText(ref, "\n");
                    consolePrintf(fast, FMT_NO_ANALYSIS, longName.c_str());
                    referenceConsolePrintf(ref, FMT_NO_ANALYSIS, longName.c_str());
                    consolePrintf(fast, "%-6d|%+d\n", v, v);
                    referenceConsolePrintf(ref, "%-6d|%+d\n", v, v);
                }
            }
            consoleText(fast, huge.c_str());
            referenceConsoleText(ref, huge.c_str());
        }
        flushConsole(fast);
        fastText = fastConsole.text();
        refText = refConsole.text();
    }
    ASSERT_EQ(fastText.size(), refText.size());
    EXPECT_TRUE(fastText == refText);
}

// The counters written through consoleCounter also reach a pipe while the pass runs, and
// what is still collected goes out when the console is closed.
TEST(ConsoleBuffering, CollectedCountersReachThePipeWhileThePassRuns) {
    PipeRun run = runCountersOnAPipe(
        [](RunState &rs, int n) { consoleCounter(rs, FMT_TRACE_PROGRESS, n); });
    EXPECT_FALSE(run.received.empty()) << run.count << " counters written";
    EXPECT_TRUE(run.received.starts_with("C[0001]\rC[0002]\r")) << showControl(run.received);
    std::string expected;
    char counter[16];
    for (int i = 1; i <= run.count; ++i) {
        std::snprintf(counter, sizeof counter, "C[%04d]\r", i);
        expected += counter;
    }
    EXPECT_TRUE(run.received + run.rest == expected) << run.count;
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
        {nullptr, false, "UTF-8", ShiftJis},           // a pipe or a file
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
        rs->console = stream;
        chooseConsoleEncoding(*rs);
        return rs->consoleUtf8;
    };
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(choose(file, nullptr), 0);
    EXPECT_EQ(choose(file, "sjis"), 0);
    EXPECT_EQ(choose(file, "utf-8"), 1);
    std::fclose(file);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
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
            consoleLine(rs, t.sjis);
            consoleText(rs, t.sjis);
            consoleCounter(rs, FMT_LINE_PROGRESS, 7);
        }
        consolePrintf(rs, FMT_NO_ANALYSIS, "GAME.bin");
        consolePrintf(rs, FMT_NO_ANALYSIS, rawName);
        consoleCounter(rs, FMT_CHECK_M_COUNT, 3);
        consolePrintf(rs, FMT_CHECK_ADDRESS, 0x150u);
        consolePrintf(rs, FMT_BLOCK_SUMMARY, 3, 3000);
        consoleLine(rs, "plain");
    };
    auto sjisState = std::make_unique<RunState>();
    auto utf8State = std::make_unique<RunState>();
    utf8State->consoleUtf8 = 1;
    std::string sjisText;
    std::string utf8Text;
    {
        ConsoleCapture sjisConsole(*sjisState);
        ConsoleCapture utf8Console(*utf8State);
        bufferConsole(*sjisState);
        bufferConsole(*utf8State);
        write(*sjisState);
        write(*utf8State);
        flushConsole(*sjisState);
        flushConsole(*utf8State);
        sjisText = sjisConsole.text();
        utf8Text = utf8Console.text();
    }
    std::string expected;
    for (const ConsoleTextPair &t : CONSOLE_TEXT_PAIRS) {
        expected += std::string(t.utf8) + "\n" + t.utf8 + "F[0007]\r";
    }
    const std::string noAnalysis = reinterpret_cast<const char *>(u8"のデータ解析ができませんでした！\n");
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
