// Every console text of a run goes through these routines, to the stream the run owns
// (RunState::console). The texts are Shift_JIS bytes (state/messages.h), or their UTF-8 form
// when chooseConsoleEncoding picked UTF-8 for the run. Progress counters end in CR without
// LF. After bufferConsole the stream is fully buffered in the run's console buffer and
// reaches its file when the buffer fills or, at most 100 ms after the last flush, when the
// routines flush it, so a pass prints thousands of counters without a system call each and
// a terminal still shows them while the pass runs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/messages.h"
#include "state/run_state.h"

// The console's character set. Files, pipes and the scripts that read them get the
// Shift_JIS bytes; a terminal whose locale is UTF-8 would show those garbled, so it gets the
// same texts in UTF-8. ROMSIEVE_CONSOLE=sjis or ROMSIEVE_CONSOLE=utf-8 (in either case)
// decides instead; any other value counts as unset.
enum class ConsoleEncoding { ShiftJis, Utf8 };

// The choice for a setting of ROMSIEVE_CONSOLE (nullptr when unset), whether the console
// stream is a terminal, and the character set of the user's locale (nl_langinfo(CODESET)).
ConsoleEncoding consoleEncodingFor(const char *setting, bool terminal, const char *codeset);

// Decides the run's console encoding, once, before the first message: from
// ROMSIEVE_CONSOLE, isatty on the console stream and the character set of the locale the
// environment names (LC_ALL, LC_CTYPE, LANG). The program itself stays in the "C" locale.
void chooseConsoleEncoding(RunState &rs);

// The bytes to write for text: on a UTF-8 console the UTF-8 form of a console text of
// state/messages.h; text itself otherwise, and for any other text.
const char *consoleEncoded(const RunState &rs, const char *text);

// Writes text exactly as it stands (a console text in the run's encoding).
void consoleText(RunState &rs, const char *text);

// Writes text followed by one line feed.
void consoleLine(RunState &rs, const char *text);

// printf-style output, for the summary lines and the texts with a name.
void consolePrintf(RunState &rs, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Reads the clock every CONSOLE_CLOCK_INTERVAL writes and flushes the console when the last
// flush is 100 ms old; resets the count of writes.
constexpr uint16_t CONSOLE_CLOCK_INTERVAL = 64;
void consolePace(RunState &rs);

inline void afterConsoleWrite(RunState &rs) {
    if (++rs.consoleWritesUnchecked >= CONSOLE_CLOCK_INTERVAL) {
        consolePace(rs);
    }
}

// The shape of a progress counter text (state/messages.h): a letter, "[", one directive
// %04d, %4d or %4x, "]" and CR.
struct CounterShape {
    bool valid;
    char letter;
    bool zeroPadded;
    bool hex;
};

constexpr CounterShape counterShape(const char *f) {
    const bool zero = f[3] == '0';
    const char *w = zero ? f + 4 : f + 3;
    const bool valid = f[0] != '\0' && f[0] != '%' && f[1] == '[' && f[2] == '%' &&
                       w[0] == '4' && (w[1] == 'd' || (w[1] == 'x' && !zero)) && w[2] == ']' &&
                       w[3] == '\r' && w[4] == '\0';
    return {valid, f[0], zero, valid && w[1] == 'x'};
}

// Writes a progress counter, as printf writes FORMAT with value: printed for every listing
// line and table entry, so typed and inline, without a format to read. The counters are
// ASCII, the same in both encodings.
template <const char *FORMAT> inline void consoleCounter(RunState &rs, int value) {
    constexpr CounterShape shape = counterShape(FORMAT);
    static_assert(shape.valid, "a counter is a letter, [, %04d, %4d or %4x, ] and CR");
    if (value < 0) {
        consolePrintf(rs, FORMAT, value);  // no counter goes below 0
        return;
    }
    // The digits from the last one up, then the padding up to four characters.
    char text[16];
    char *p = text + sizeof text;
    *--p = '\r';
    *--p = ']';
    char *const last = p;
    unsigned v = static_cast<unsigned>(value);
    do {
        const unsigned digit = shape.hex ? v & 0xF : v % 10;
        *--p = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
        v = shape.hex ? v >> 4 : v / 10;
    } while (v != 0);
    while (last - p < 4) {
        *--p = shape.zeroPadded ? '0' : ' ';
    }
    *--p = '[';
    *--p = shape.letter;
    for (; p != text + sizeof text; ++p) {
        putc_unlocked(*p, rs.console);
    }
    afterConsoleWrite(rs);
}

// Makes the console stream fully buffered in the run's fixed buffer: called before the
// first message. The routines still flush at least every 100 ms while they write, so that
// the counters show on a terminal.
void bufferConsole(RunState &rs);

// Flushes the console stream.
void flushConsole(RunState &rs);

// Flushes and closes the console stream, before its buffer goes with the run state.
void closeConsole(RunState &rs);
