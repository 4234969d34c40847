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
    const bool utf8Locale = codeset != nullptr &&
                            (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    return terminal && utf8Locale ? ConsoleEncoding::Utf8 : ConsoleEncoding::ShiftJis;
}

void chooseConsoleEncoding(ConsoleState &console) {
    const char *setting = std::getenv("ROMSIEVE_CONSOLE");
    const bool terminal = console.stream != nullptr && isatty(fileno(console.stream)) == 1;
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
    console.consoleUtf8 =
        consoleEncodingFor(setting, terminal, codeset) == ConsoleEncoding::Utf8 ? 1 : 0;
}

const char *consoleEncoded(const ConsoleState &console, const char *text) {
    if (console.consoleUtf8 != 0) {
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

void consolePace(ConsoleState &console) {
    console.consoleWritesUnchecked = 0;
    if (console.consolePaced == 0) {
        return;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - console.consoleFlushedAt >= FLUSH_INTERVAL_MS) {
        flushConsole(console);
        console.consoleFlushedAt = now;
    }
}

namespace {

// Hands the collected text to the stream in one write.
void writePending(ConsoleState &console) {
    if (console.consolePending > 0) {
        std::fwrite(console.consoleBuffer, 1, static_cast<size_t>(console.consolePending),
                    console.stream);
        console.consoleWritten += console.consolePending;
        console.consolePending = 0;
    }
}

}  // namespace

void consolePut(ConsoleState &console, const char *data, size_t length) {
    constexpr auto SIZE = static_cast<size_t>(CONSOLE_BUFFER_SIZE);
    if (console.consoleCollecting == 0) {
        std::fwrite(data, 1, length, console.stream);
        return;
    }
    if (length > SIZE) {
        writePending(console);
        std::fwrite(data, 1, length, console.stream);
        console.consoleWritten += static_cast<int64_t>(length);
        return;
    }
    // A text that does not fit fills the buffer, which goes out up to the next multiple of
    // its size in the stream; the rest of the buffer, and then of the text, starts it again.
    while (length > SIZE - static_cast<size_t>(console.consolePending)) {
        const size_t room = SIZE - static_cast<size_t>(console.consolePending);
        std::memcpy(console.consoleBuffer + console.consolePending, data, room);
        data += room;
        length -= room;
        const size_t out = SIZE - static_cast<size_t>(console.consoleWritten % CONSOLE_BUFFER_SIZE);
        std::fwrite(console.consoleBuffer, 1, out, console.stream);
        console.consoleWritten += static_cast<int64_t>(out);
        std::memmove(console.consoleBuffer, console.consoleBuffer + out, SIZE - out);
        console.consolePending = static_cast<int32_t>(SIZE - out);
    }
    std::memcpy(console.consoleBuffer + console.consolePending, data, length);
    console.consolePending += static_cast<int32_t>(length);
}

namespace {

static_assert(counterShape(FMT_CHECK_ADDRESS).hex && !counterShape(FMT_CHECK_ADDRESS).zeroPadded &&
                  counterShape(FMT_CHECK_ADDRESS).letter == 'P',
              "the address counter is P[%4x] and CR");

// The address counters of every low byte, in order, eight characters each: "P[", two blank
// places for the high byte, the low byte's two places, "]" and CR. With the high byte's
// places written in, the digits' form is the counter of an address of high byte 1 to FFH;
// the blanked form (a space where %4x leaves one) is the counter of an address below 100H
// as it stands.
constexpr int ADDRESS_TEXT = 8;
struct AddressTexts {
    char digits[256 * ADDRESS_TEXT];
    char blanked[256 * ADDRESS_TEXT];
};
constexpr AddressTexts ADDRESS_TEXTS = [] {
    AddressTexts texts{};
    for (int i = 0; i < 256; ++i) {
        char *digits = texts.digits + ADDRESS_TEXT * i;
        char *blanked = texts.blanked + ADDRESS_TEXT * i;
        for (char *text : {digits, blanked}) {
            text[0] = 'P';
            text[1] = '[';
            text[2] = text[3] = ' ';
            text[6] = ']';
            text[7] = '\r';
        }
        for (int k = 0; k < 2; ++k) {
            digits[4 + k] = COUNTER_HEX_PAIRS[2 * i + k];
            blanked[4 + k] = COUNTER_BLANKED_HEX_PAIRS[static_cast<size_t>(2 * i + k)];
        }
    }
    return texts;
}();

}  // namespace

void consoleAddressCounters(ConsoleState &console, int32_t first, int32_t count) {
    constexpr int32_t TEXT = ADDRESS_TEXT;
    uint32_t address = static_cast<uint32_t>(first) & 0xFFFF;
    while (count > 0) {
        if (console.consoleCollecting == 0 || console.consolePending > CONSOLE_BUFFER_SIZE - TEXT) {
            consoleCounter<FMT_CHECK_ADDRESS>(console, static_cast<int>(address));
            address = (address + 1) & 0xFFFF;
            --count;
            continue;
        }
        // As many counters as fit, up to the next multiple of 100H, where the first half of
        // the text changes.
        const int32_t room = (CONSOLE_BUFFER_SIZE - console.consolePending) / TEXT;
        int32_t n = static_cast<int32_t>(0x100 - (address & 0xFF));
        n = n < count ? n : count;
        n = n < room ? n : room;
        // The run's counters copied whole, then the high byte's places written in.
        const uint32_t high = address >> 8;
        const uint32_t low = address & 0xFF;
        char *const out = console.consoleBuffer + console.consolePending;
        std::memcpy(out, (high != 0 ? ADDRESS_TEXTS.digits : ADDRESS_TEXTS.blanked) + TEXT * low,
                    static_cast<size_t>(TEXT * n));
        if (high != 0) {
            const char *const places = COUNTER_BLANKED_HEX_PAIRS.data() + 2 * high;
            for (int32_t i = 0; i < n; ++i) {
                std::memcpy(out + TEXT * i + 2, places, 2);
            }
        }
        console.consolePending += n * TEXT;
        address = (address + static_cast<uint32_t>(n)) & 0xFFFF;
        count -= n;
        // The clock is read as often as the single counters would read it.
        const int32_t writes = console.consoleWritesUnchecked + n;
        console.consoleWritesUnchecked = static_cast<uint16_t>(writes < 0xFFFF ? writes : 0xFFFF);
        if (console.consoleWritesUnchecked >= CONSOLE_CLOCK_INTERVAL) {
            consolePace(console);
        }
    }
}

void consoleText(ConsoleState &console, const char *text) {
    text = consoleEncoded(console, text);
    consolePut(console, text, std::strlen(text));
    afterConsoleWrite(console);
}

void consoleLine(ConsoleState &console, const char *text) {
    text = consoleEncoded(console, text);
    consolePut(console, text, std::strlen(text));
    consolePut(console, "\n", 1);
    afterConsoleWrite(console);
}

void consolePrintf(ConsoleState &console, const char *format, ...) {
    format = consoleEncoded(console, format);
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    char text[256];
    const int length = std::vsnprintf(text, sizeof text, format, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
        consolePut(console, text, static_cast<size_t>(length));
    } else {
        // Longer than the text buffer: straight to the stream, after what is collected.
        writePending(console);
        const int written = std::vfprintf(console.stream, format, again);
        console.consoleWritten += written > 0 ? written : 0;
    }
    va_end(again);
    va_end(args);
    afterConsoleWrite(console);
}

void bufferConsole(ConsoleState &console) {
    // The stream keeps no buffer of its own: the text is copied once, into the run's.
    std::setvbuf(console.stream, nullptr, _IONBF, 0);
    console.consolePending = 0;
    console.consoleWritten = 0;
    console.consoleCollecting = 1;
}

void flushConsole(ConsoleState &console) {
    writePending(console);
    std::fflush(console.stream);
}

void closeConsole(ConsoleState &console) {
    if (console.stream != nullptr) {
        flushConsole(console);
        std::fclose(console.stream);
        console.stream = nullptr;
    }
    console.consoleCollecting = 0;
    console.consolePending = 0;
}
