// Every console text of a run goes through these routines, to the stream the run owns
// (RunState::console). The texts are Shift_JIS bytes (state/messages.h), or their UTF-8 form
// when chooseConsoleEncoding picked UTF-8 for the run. Progress counters end in CR without
// LF. After bufferConsole the texts collect in the run's console buffer and reach the
// unbuffered stream when the buffer fills or, at most 100 ms after the last flush, when the
// routines flush it, so a pass prints thousands of counters without a system call each and
// a terminal still shows them while the pass runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Writes length bytes of data: behind the text collected so far after bufferConsole (a text
// that does not fit sends that out first; one larger than the whole buffer goes straight to
// the stream), else to the stream.
void consolePut(RunState &rs, const char *data, size_t length);

// printf-style output, for the summary lines and the texts with a name.
void consolePrintf(RunState &rs, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Reads the clock every CONSOLE_CLOCK_INTERVAL writes and flushes the console when the last
// flush is 100 ms old (unless the run's console is not paced); resets the count of writes.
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

// "00" to "99".
inline constexpr char COUNTER_DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of v at out, decimal or lower-case hexadecimal, padded to four characters with
// zeros or spaces in front; returns the end.
char *putCounterDigits(char *out, unsigned v, bool zeroPadded, bool hex);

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
    const unsigned v = static_cast<unsigned>(value);
    if (shape.zeroPadded && v <= 9999 && rs.consoleCollecting != 0 &&
        rs.consolePending <= CONSOLE_BUFFER_SIZE - 8) {
        // The usual counter, four digits, straight behind the text collected so far.
        char *out = rs.consoleBuffer + rs.consolePending;
        out[0] = shape.letter;
        out[1] = '[';
        std::memcpy(out + 2, COUNTER_DIGIT_PAIRS + 2 * (v / 100), 2);
        std::memcpy(out + 4, COUNTER_DIGIT_PAIRS + 2 * (v % 100), 2);
        out[6] = ']';
        out[7] = '\r';
        rs.consolePending += 8;
    } else {
        char text[16] = {shape.letter, '['};
        char *end = putCounterDigits(text + 2, v, shape.zeroPadded, shape.hex);
        *end++ = ']';
        *end++ = '\r';
        consolePut(rs, text, static_cast<size_t>(end - text));
    }
    afterConsoleWrite(rs);
}

// Makes the console stream unbuffered and the routines collect the text in the run's fixed
// buffer instead: called before the first message. The routines still flush at least every
// 100 ms while they write, so that the counters show on a terminal.
void bufferConsole(RunState &rs);

// Hands the collected text to the stream and flushes the stream.
void flushConsole(RunState &rs);

// Flushes and closes the console stream; the collected text goes out first.
void closeConsole(RunState &rs);
