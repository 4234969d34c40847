#include "state/console.h"

#include <chrono>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

ConsoleEncoding consoleEncodingFor(const char *setting, bool terminal, const char *codeset) {
    if (setting != nullptr && strcasecmp(setting, "sjis") == 0) {
        return ConsoleEncoding::ShiftJis;
    }
    if (setting != nullptr && strcasecmp(setting, "utf-8") == 0) {
        return ConsoleEncoding::Utf8;
    }
    const bool utf8Locale = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 ||
                                                   strcasecmp(codeset, "UTF8") == 0);
    return terminal && utf8Locale ? ConsoleEncoding::Utf8 : ConsoleEncoding::ShiftJis;
}

void chooseConsoleEncoding(RunState &rs) {
    const char *setting = std::getenv("ROMSIEVE_CONSOLE");
    const bool terminal = rs.console != nullptr && isatty(fileno(rs.console)) == 1;
    // The locale is asked for only when it can matter, and the program goes back to the
    // "C" locale at once: nothing else of it depends on the user's locale.
    const char *codeset = nullptr;
    char codesetCopy[32] = {};
    if (terminal) {
        if (std::setlocale(LC_CTYPE, "") != nullptr) {
            std::strncpy(codesetCopy, nl_langinfo(CODESET), sizeof codesetCopy - 1);
            codeset = codesetCopy;
        }
        std::setlocale(LC_CTYPE, "C");
    }
    rs.consoleUtf8 =
        consoleEncodingFor(setting, terminal, codeset) == ConsoleEncoding::Utf8 ? 1 : 0;
}

const char *consoleEncoded(const RunState &rs, const char *text) {
    if (rs.consoleUtf8 != 0) {
        for (const ConsoleTextPair &t : CONSOLE_TEXT_PAIRS) {
            if (t.sjis == text) {
                return t.utf8;
            }
        }
    }
    return text;
}

namespace {

// The console is flushed when this much time has passed since the last flush, so that a
// progress counter shows on a terminal while a pass runs, however large the buffer is; the
// clock is read only every CONSOLE_CLOCK_INTERVAL writes.
constexpr int64_t FLUSH_INTERVAL_MS = 100;

}  // namespace

void consolePace(RunState &rs) {
    rs.consoleWritesUnchecked = 0;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - rs.consoleFlushedAt >= FLUSH_INTERVAL_MS) {
        flushConsole(rs);
        rs.consoleFlushedAt = now;
    }
}

void consoleText(RunState &rs, const char *text) {
    std::fputs(consoleEncoded(rs, text), rs.console);
    afterConsoleWrite(rs);
}

void consoleLine(RunState &rs, const char *text) {
    std::fputs(consoleEncoded(rs, text), rs.console);
    std::fputc('\n', rs.console);
    afterConsoleWrite(rs);
}

void consolePrintf(RunState &rs, const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(rs.console, consoleEncoded(rs, format), args);
    va_end(args);
    afterConsoleWrite(rs);
}

void bufferConsole(RunState &rs) {
    std::setvbuf(rs.console, rs.consoleBuffer, _IOFBF, sizeof rs.consoleBuffer);
}

void flushConsole(RunState &rs) {
    std::fflush(rs.console);
}

void closeConsole(RunState &rs) {
    if (rs.console != nullptr) {
        std::fclose(rs.console);
        rs.console = nullptr;
    }
}
