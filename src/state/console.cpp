#include "state/console.h"

#include <chrono>
#include <cstdarg>
#include <cstring>

namespace {

// The console is flushed when this much time has passed since the last flush, so that a
// progress counter shows on a terminal while a pass runs, however large the stream's
// buffer is; the clock is read only every CLOCK_INTERVAL writes.
constexpr int64_t FLUSH_INTERVAL_MS = 100;
constexpr uint16_t CLOCK_INTERVAL = 64;

void afterWrite(RunState &rs) {
    if (++rs.consoleWritesUnchecked < CLOCK_INTERVAL) {
        return;
    }
    rs.consoleWritesUnchecked = 0;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - rs.consoleFlushedAt >= FLUSH_INTERVAL_MS) {
        std::fflush(rs.console);
        rs.consoleFlushedAt = now;
    }
}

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
    std::fputs(text, rs.console);
    afterWrite(rs);
}

void consoleLine(RunState &rs, const char *text) {
    std::fputs(text, rs.console);
    std::fputc('\n', rs.console);
    afterWrite(rs);
}

// The counters are printed for every listing line and table entry: formatting them here
// instead of through vfprintf writes the same bytes for a fraction of the cost.
void consolePrintf(RunState &rs, const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    Output out;
    if (formatByHand(out, format, args)) {
        std::fwrite(out.text, 1, out.length, rs.console);
    } else {
        std::vfprintf(rs.console, format, again);
    }
    va_end(again);
    va_end(args);
    afterWrite(rs);
}

void consoleCounter(RunState &rs, const char *format, int value) {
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
    std::fwrite(text, 1, static_cast<size_t>(length), rs.console);
    afterWrite(rs);
}

void bufferConsole(RunState &rs) {
    std::setvbuf(rs.console, rs.consoleBuffer, _IOFBF, sizeof rs.consoleBuffer);
}

void closeConsole(RunState &rs) {
    if (rs.console != nullptr) {
        std::fclose(rs.console);
        rs.console = nullptr;
    }
}
