// Every console text of a run goes through these routines, to the stream the run owns
// (RunState::console). The texts are Shift_JIS bytes (state/messages.h), or their UTF-8 form
// when chooseConsoleEncoding picked UTF-8 for the run. Progress counters
// end in CR without LF. After bufferConsole the texts collect in the run's console buffer
// and reach the stream when the buffer fills or, at most 100 ms after the last flush, when
// the routines flush it, so a pass prints thousands of counters without a system call each
// and a terminal still shows them while the pass runs.
#pragma once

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

// printf-style output, for the counters and summary lines. The directives %d and %x with an
// optional "0" flag and width, %s and %% are formatted here; any other format goes to
// vfprintf. The bytes are those of printf either way.
void consolePrintf(RunState &rs, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The same as consolePrintf for a format with one %d directive, with or without a "0"
// flag and a one-digit width, such as the progress counters ("F[%04d]\r"): printed for
// every listing line and table entry, so without a variable argument list. Any other
// format goes to consolePrintf. The counters are ASCII, the same in both encodings.
inline void consoleCounter(RunState &rs, const char *format, int value);

// consoleCounter for any text and value: formats the number by hand for the shapes above.
void consoleCounterText(RunState &rs, const char *format, int value);

// Reads the clock every CONSOLE_CLOCK_INTERVAL writes and flushes the console when the last
// flush is 100 ms old; resets the count of writes.
constexpr uint16_t CONSOLE_CLOCK_INTERVAL = 64;
void consolePace(RunState &rs);

// "00" to "99".
inline constexpr char TWO_DIGITS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight bytes of a progress counter of the shape "C[%04d]\r" for a value of 0 to 9999:
// format[0], format[1], the four digits, format[6], format[7].
inline void putProgressCounter(char *out, const char *format, unsigned value) {
    const unsigned high = value / 100;
    const unsigned low = value % 100;
    out[0] = format[0];
    out[1] = format[1];
    std::memcpy(out + 2, TWO_DIGITS + 2 * high, 2);
    std::memcpy(out + 4, TWO_DIGITS + 2 * low, 2);
    out[6] = format[6];
    out[7] = format[7];
}

inline void consoleCounter(RunState &rs, const char *format, int value) {
    // The progress counters of the listing and the passes (known by their address; their
    // shape is checked when console.cpp is compiled) with up to four digits go straight
    // behind the text collected so far. Inline: with the format a constant of the caller,
    // this is a handful of instructions per listing line.
    if ((format == FMT_LINE_PROGRESS || format == FMT_TRACE_PROGRESS ||
         format == FMT_ORDER_PROGRESS || format == FMT_ADDRESS_PROGRESS) &&
        value >= 0 && value <= 9999 && rs.consoleCollecting != 0 &&
        rs.consolePending <= CONSOLE_BUFFER_SIZE - 8) {
        putProgressCounter(rs.consoleBuffer + rs.consolePending, format,
                           static_cast<unsigned>(value));
        rs.consolePending += 8;
        if (++rs.consoleWritesUnchecked >= CONSOLE_CLOCK_INTERVAL) {
            consolePace(rs);
        }
        return;
    }
    consoleCounterText(rs, format, value);
}

// Makes the console stream unbuffered and the routines collect the text in the run's fixed
// buffer instead: called before the first message. The routines still flush at least every
// 100 ms while they write, so that the counters show on a terminal.
void bufferConsole(RunState &rs);

// Hands the collected text to the stream and flushes the stream.
void flushConsole(RunState &rs);

// Flushes and closes the console stream; the collected text goes out first.
void closeConsole(RunState &rs);
