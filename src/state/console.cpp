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

// Hands the collected text to the stream in one write.
void writePending(RunState &rs) {
    if (rs.consolePending > 0) {
        std::fwrite(rs.consoleBuffer, 1, static_cast<size_t>(rs.consolePending), rs.console);
        rs.consolePending = 0;
    }
}

// The bytes of one text, in the order they are printed: collected in the run's buffer after
// bufferConsole (a text that does not fit behind what waits there sends that out first; one
// larger than the whole buffer goes straight to the stream), else written to the stream.
inline void put(RunState &rs, const char *data, size_t length) {
    if (rs.consoleCollecting == 0) {
        std::fwrite(data, 1, length, rs.console);
        return;
    }
    if (length > static_cast<size_t>(CONSOLE_BUFFER_SIZE - rs.consolePending)) {
        writePending(rs);
        if (length > static_cast<size_t>(CONSOLE_BUFFER_SIZE)) {
            std::fwrite(data, 1, length, rs.console);
            return;
        }
    }
    std::memcpy(rs.consoleBuffer + rs.consolePending, data, length);
    rs.consolePending += static_cast<int32_t>(length);
}

void afterWrite(RunState &rs) {
    if (++rs.consoleWritesUnchecked < CONSOLE_CLOCK_INTERVAL) {
        return;
    }
    consolePace(rs);
}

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

namespace {

// The formatted text of one consolePrintf, collected before it goes to the stream in one
// write. A text that does not fit sends the whole call to vfprintf.
struct Output {
    char text[256];
    size_t length = 0;
    bool overflow = false;

    void put(char c) {
        if (length == sizeof text) {
            overflow = true;
            return;
        }
        text[length++] = c;
    }
    void pad(char c, int count) {
        for (; count > 0; --count) {
            put(c);
        }
    }
};

// A number as printf writes it: the sign, then zeros up to the width when the "0" flag is
// given, else spaces in front up to the width. A width never cuts digits off.
template <unsigned BASE>
void putNumber(Output &out, bool negative, unsigned magnitude, bool zero, int width) {
    char digits[16];
    int count = 0;
    do {
        const unsigned d = magnitude % BASE;
        digits[count++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        magnitude /= BASE;
    } while (magnitude != 0);
    const int used = count + (negative ? 1 : 0);
    if (!zero) {
        out.pad(' ', width - used);
    }
    if (negative) {
        out.put('-');
    }
    if (zero) {
        out.pad('0', width - used);
    }
    while (count > 0) {
        out.put(digits[--count]);
    }
}

// Formats the directives the program's texts use: %%, %s, and %d and %x with an optional
// "0" flag and a width of up to three digits. Returns false, having consumed arguments,
// at any other directive or when the text does not fit.
bool formatByHand(Output &out, const char *format, std::va_list args) {
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            out.put('%');
            continue;
        }
        const bool zero = *p == '0';
        if (zero) {
            ++p;
        }
        int width = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
            if (++digits > 3) {
                return false;
            }
            width = width * 10 + (*p - '0');
        }
        if (*p == 'd') {
            const int value = va_arg(args, int);
            // The magnitude in unsigned arithmetic, so that the lowest int has one too.
            const unsigned magnitude =
                value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
            putNumber<10>(out, value < 0, magnitude, zero, width);
        } else if (*p == 'x') {
            putNumber<16>(out, false, va_arg(args, unsigned), zero, width);
        } else if (*p == 's' && !zero) {
            const char *text = va_arg(args, const char *);
            out.pad(' ', width - static_cast<int>(std::strlen(text)));
            for (; *text != '\0'; ++text) {
                out.put(*text);
            }
        } else {
            return false;
        }
    }
    return !out.overflow;
}

}  // namespace

void consoleText(RunState &rs, const char *text) {
    text = consoleEncoded(rs, text);
    put(rs, text, std::strlen(text));
    afterWrite(rs);
}

void consoleLine(RunState &rs, const char *text) {
    text = consoleEncoded(rs, text);
    put(rs, text, std::strlen(text));
    put(rs, "\n", 1);
    afterWrite(rs);
}

// The counters are printed for every listing line and table entry: formatting them here
// instead of through vfprintf writes the same bytes for a fraction of the cost.
void consolePrintf(RunState &rs, const char *format, ...) {
    format = consoleEncoded(rs, format);
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    Output out;
    if (formatByHand(out, format, args)) {
        put(rs, out.text, out.length);
    } else {
        // After the text collected so far, so that the order holds.
        writePending(rs);
        std::vfprintf(rs.console, format, again);
    }
    va_end(again);
    va_end(args);
    afterWrite(rs);
}

namespace {

// The shape of the progress counters: two characters, %04d, two characters, none of them
// part of a directive.
constexpr bool isProgressFormat(const char *f) {
    return f[0] != '\0' && f[0] != '%' && f[1] != '\0' && f[1] != '%' && f[2] == '%' &&
           f[3] == '0' && f[4] == '4' && f[5] == 'd' && f[6] != '\0' && f[6] != '%' &&
           f[7] != '\0' && f[7] != '%' && f[8] == '\0';
}

// The counters that consoleCounter knows by their address have that shape.
static_assert(isProgressFormat(FMT_LINE_PROGRESS) && isProgressFormat(FMT_TRACE_PROGRESS) &&
              isProgressFormat(FMT_ORDER_PROGRESS) && isProgressFormat(FMT_ADDRESS_PROGRESS));

}  // namespace

void consoleCounterText(RunState &rs, const char *format, int value) {
    // A progress counter of up to four digits, not collected straight away by consoleCounter
    // (the buffer is full or not in use, or the text is a copy): its eight bytes.
    if (value >= 0 && value <= 9999 && isProgressFormat(format)) {
        char text[8];
        putProgressCounter(text, format, static_cast<unsigned>(value));
        put(rs, text, sizeof text);
        afterWrite(rs);
        return;
    }
    // The text around the one directive, copied as it comes; the number as putNumber
    // writes it. A format of another shape goes to consolePrintf.
    char text[96];
    int length = 0;
    const char *p = format;
    for (; *p != '%'; ++p) {
        if (*p == '\0' || length == 32) {
            consolePrintf(rs, format, value);
            return;
        }
        text[length++] = *p;
    }
    ++p;
    const bool zero = *p == '0';
    if (zero) {
        ++p;
    }
    int width = 0;
    if (*p >= '1' && *p <= '9') {
        width = *p++ - '0';
    }
    if (*p != 'd' || (width == 0 && zero)) {
        consolePrintf(rs, format, value);
        return;
    }
    ++p;
    if (zero && width == 4 && value >= 0 && value <= 9999) {
        // The usual case, a counter of up to four digits: "0001" to "9999".
        const unsigned v = static_cast<unsigned>(value);
        text[length] = static_cast<char>('0' + v / 1000);
        text[length + 1] = static_cast<char>('0' + v / 100 % 10);
        text[length + 2] = static_cast<char>('0' + v / 10 % 10);
        text[length + 3] = static_cast<char>('0' + v % 10);
        length += 4;
    } else {
        const unsigned magnitude =
            value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        char digits[12];
        int count = 0;
        for (unsigned m = magnitude; count == 0 || m != 0; m /= 10) {
            digits[count++] = static_cast<char>('0' + m % 10);
        }
        int fill = width - count - (value < 0 ? 1 : 0);
        if (!zero) {
            for (; fill > 0; --fill) {
                text[length++] = ' ';
            }
        }
        if (value < 0) {
            text[length++] = '-';
        }
        for (; fill > 0; --fill) {
            text[length++] = '0';
        }
        while (count > 0) {
            text[length++] = digits[--count];
        }
    }
    for (; *p != '\0'; ++p) {
        if (*p == '%' || length == static_cast<int>(sizeof text)) {
            consolePrintf(rs, format, value);
            return;
        }
        text[length++] = *p;
    }
    put(rs, text, static_cast<size_t>(length));
    afterWrite(rs);
}

void bufferConsole(RunState &rs) {
    // The stream keeps no buffer of its own: the text is copied once, into the run's.
    std::setvbuf(rs.console, nullptr, _IONBF, 0);
    rs.consolePending = 0;
    rs.consoleCollecting = 1;
}

void flushConsole(RunState &rs) {
    writePending(rs);
    std::fflush(rs.console);
}

void closeConsole(RunState &rs) {
    if (rs.console != nullptr) {
        flushConsole(rs);
        std::fclose(rs.console);
        rs.console = nullptr;
    }
    rs.consoleCollecting = 0;
    rs.consolePending = 0;
}
