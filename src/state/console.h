// Every console text of a run goes through these routines, to the stream the run owns
// (ConsoleState::stream). The texts are Shift_JIS bytes (state/messages.h), or their UTF-8 form
// when chooseConsoleEncoding picked UTF-8 for the run. Progress counters end in CR without
// LF. After bufferConsole the texts collect in the run's console buffer and reach the
// unbuffered stream when the buffer fills or, at most 100 ms after the last flush, when the
// routines flush it, so a pass prints thousands of counters without a system call each and
// a terminal still shows them while the pass runs.
#pragma once

#include <array>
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
void chooseConsoleEncoding(ConsoleState &console);

// The bytes to write for text: on a UTF-8 console the UTF-8 form of a console text of
// state/messages.h; text itself otherwise, and for any other text.
const char *consoleEncoded(const ConsoleState &console, const char *text);

// Writes text exactly as it stands (a console text in the run's encoding).
void consoleText(ConsoleState &console, const char *text);

// Writes text followed by one line feed.
void consoleLine(ConsoleState &console, const char *text);

// Writes length bytes of data: behind the text collected so far after bufferConsole (a text
// that does not fit fills the buffer, which goes out up to the next multiple of its size in
// the stream, and the rest starts the buffer again; one larger than the whole buffer goes
// straight to the stream, after what is collected), else to the stream.
void consolePut(ConsoleState &console, const char *data, size_t length);

// printf-style output, for the summary lines and the texts with a name.
void consolePrintf(ConsoleState &console, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Reads the clock every CONSOLE_CLOCK_INTERVAL writes and flushes the console when the last
// flush is 100 ms old (unless the run's console is not paced); resets the count of writes.
constexpr uint16_t CONSOLE_CLOCK_INTERVAL = 64;
void consolePace(ConsoleState &console);

inline void afterConsoleWrite(ConsoleState &console) {
    if (++console.consoleWritesUnchecked >= CONSOLE_CLOCK_INTERVAL) {
        consolePace(console);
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
    const bool valid = f[0] != '\0' && f[0] != '%' && f[1] == '[' && f[2] == '%' && w[0] == '4' &&
                       (w[1] == 'd' || (w[1] == 'x' && !zero)) && w[2] == ']' && w[3] == '\r' &&
                       w[4] == '\0';
    return {valid, f[0], zero, valid && w[1] == 'x'};
}

// "00" to "99", and "00" to "ff": the digit pairs of the counters.
inline constexpr char COUNTER_DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline constexpr char COUNTER_HEX_PAIRS[] =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
    "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
    "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
    "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
    "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
    "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// The longest counter text: a letter, "[", the ten digits of the largest int, "]" and CR.
constexpr int COUNTER_TEXT_MAX = 14;

// The same pairs with a leading zero as a space (" 0" to " 9", " a" to " f"): the last two
// places of a space-padded counter whose value has at most two digits, and the first two of
// one whose high pair is below ten (or 10H).
inline constexpr std::array<char, 200> COUNTER_BLANKED_DIGIT_PAIRS = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 200; ++i) {
        pairs[static_cast<size_t>(i)] = i < 20 && i % 2 == 0 ? ' ' : COUNTER_DIGIT_PAIRS[i];
    }
    return pairs;
}();
inline constexpr std::array<char, 512> COUNTER_BLANKED_HEX_PAIRS = [] {
    std::array<char, 512> pairs{};
    for (int i = 0; i < 512; ++i) {
        pairs[static_cast<size_t>(i)] = i < 32 && i % 2 == 0 ? ' ' : COUNTER_HEX_PAIRS[i];
    }
    return pairs;
}();

// Writes the four places of v (below 10000, or 10000H for hex) at out: digits with leading
// zeros, or with leading spaces and the last digit always a digit.
template <bool HEX, bool ZERO_PADDED>
[[gnu::always_inline]] inline void putFourPlaces(char *out, unsigned v) {
    const char *pairs = HEX ? COUNTER_HEX_PAIRS : COUNTER_DIGIT_PAIRS;
    const char *blanked =
        HEX ? COUNTER_BLANKED_HEX_PAIRS.data() : COUNTER_BLANKED_DIGIT_PAIRS.data();
    const unsigned high = HEX ? v >> 8 : v / 100;
    const unsigned low = HEX ? v & 0xFF : v % 100;
    if (ZERO_PADDED) {
        std::memcpy(out, pairs + 2 * high, 2);
        std::memcpy(out + 2, pairs + 2 * low, 2);
    } else if (high != 0) {
        std::memcpy(out, blanked + 2 * high, 2);
        std::memcpy(out + 2, pairs + 2 * low, 2);
    } else {
        std::memcpy(out, "  ", 2);
        std::memcpy(out + 2, blanked + 2 * low, 2);
    }
}

// Writes the text of the counter FORMAT with value v at out, as printf writes it; returns
// its length. Up to four digits (every address, and every count below 10000) take two table
// reads; up to eight take four, the high part without its leading zeros.
template <const char *FORMAT>
inline int putCounter(char *out, unsigned v) {
    constexpr CounterShape shape = counterShape(FORMAT);
    out[0] = shape.letter;
    out[1] = '[';
    constexpr unsigned split = shape.hex ? 0x10000u : 10000u;
    int length;
    if (v < split) {
        putFourPlaces<shape.hex, shape.zeroPadded>(out + 2, v);
        length = 6;
    } else if (shape.hex || v < 100000000u) {
        // The high part without leading zeros, then the low four digits.
        const char *pairs = shape.hex ? COUNTER_HEX_PAIRS : COUNTER_DIGIT_PAIRS;
        constexpr unsigned base = shape.hex ? 16 : 10;
        const unsigned high = shape.hex ? v >> 16 : v / 10000;
        char *p = out + 2;
        if (high >= base * base * base) {
            std::memcpy(p, pairs + 2 * (shape.hex ? high >> 8 : high / 100), 2);
            std::memcpy(p + 2, pairs + 2 * (shape.hex ? high & 0xFF : high % 100), 2);
            p += 4;
        } else if (high >= base * base) {
            *p++ = pairs[2 * (shape.hex ? high >> 8 : high / 100) + 1];
            std::memcpy(p, pairs + 2 * (shape.hex ? high & 0xFF : high % 100), 2);
            p += 2;
        } else if (high >= base) {
            std::memcpy(p, pairs + 2 * high, 2);
            p += 2;
        } else {
            *p++ = pairs[2 * high + 1];
        }
        putFourPlaces<shape.hex, true>(p, shape.hex ? v & 0xFFFF : v - high * 10000);
        length = static_cast<int>(p - out) + 4;
    } else {
        // Nine or ten decimal digits (eight hexadecimal digits hold every value): no counter
        // of a run gets there.
        char digits[10];
        int count = 0;
        while (v > 0) {
            digits[9 - count++] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        std::memcpy(out + 2, digits + 10 - count, static_cast<size_t>(count));
        length = 2 + count;
    }
    out[length] = ']';
    out[length + 1] = '\r';
    return length + 2;
}

// Writes a progress counter, as printf writes FORMAT with value: printed for every listing
// line, table entry and checked instruction, so typed and inline, without a format to read,
// straight behind the text collected so far. The counters are ASCII, the same in both
// encodings.
template <const char *FORMAT>
[[gnu::always_inline]] inline void consoleCounter(ConsoleState &console, int value) {
    constexpr CounterShape shape = counterShape(FORMAT);
    static_assert(shape.valid, "a counter is a letter, [, %04d, %4d or %4x, ] and CR");
    if (value < 0) {
        consolePrintf(console, FORMAT, value);  // no counter goes below 0
        return;
    }
    const unsigned v = static_cast<unsigned>(value);
    if (console.consoleCollecting != 0 &&
        console.consolePending <= CONSOLE_BUFFER_SIZE - COUNTER_TEXT_MAX) {
        console.consolePending +=
            putCounter<FORMAT>(console.consoleBuffer + console.consolePending, v);
    } else {
        char text[COUNTER_TEXT_MAX];
        consolePut(console, text, static_cast<size_t>(putCounter<FORMAT>(text, v)));
    }
    afterConsoleWrite(console);
}

// A counter FORMAT with leading zeros (%04d) whose value mostly goes up by one from one
// write to the next, as the listing's line count does: its text is kept between writes and
// its last digits counted up in place. Any other value, and a carry that would make the text
// longer, writes the text anew with putCounter.
template <const char *FORMAT>
class RisingCounter {
    static constexpr CounterShape SHAPE = counterShape(FORMAT);
    static_assert(SHAPE.valid && SHAPE.zeroPadded && !SHAPE.hex, "a counter of %04d");

  public:
    // Writes the counter with value, as consoleCounter<FORMAT> does.
    void write(ConsoleState &console, int value) {
        if (value < 0) {
            consoleCounter<FORMAT>(console, value);
            return;
        }
        const unsigned v = static_cast<unsigned>(value);
        if (length_ == 0 || v != value_ + 1 || !countUp()) {
            length_ = putCounter<FORMAT>(text_, v);
        }
        value_ = v;
        if (console.consoleCollecting != 0 &&
            console.consolePending <= CONSOLE_BUFFER_SIZE - COUNTER_TEXT_MAX) {
            std::memcpy(console.consoleBuffer + console.consolePending, text_, COUNTER_TEXT_MAX);
            console.consolePending += length_;
        } else {
            consolePut(console, text_, static_cast<size_t>(length_));
        }
        afterConsoleWrite(console);
    }

  private:
    // Adds one to the digits between "[" and "]"; false when every digit was 9.
    bool countUp() {
        for (char *d = text_ + length_ - 3; *d != '['; --d) {
            if (*d != '9') {
                ++*d;
                return true;
            }
            *d = '0';
        }
        return false;
    }

    char text_[COUNTER_TEXT_MAX] = {};
    int length_ = 0;  // 0 until the first write
    unsigned value_ = 0;
};

// "00]\r" to "99]\r": the last two digits of a decimal counter and the end of its text.
inline constexpr std::array<char, 400> COUNTER_LAST_PLACES = [] {
    std::array<char, 400> places{};
    for (int i = 0; i < 100; ++i) {
        places[static_cast<size_t>(4 * i)] = COUNTER_DIGIT_PAIRS[2 * i];
        places[static_cast<size_t>(4 * i + 1)] = COUNTER_DIGIT_PAIRS[2 * i + 1];
        places[static_cast<size_t>(4 * i + 2)] = ']';
        places[static_cast<size_t>(4 * i + 3)] = '\r';
    }
    return places;
}();

// The counts of FORMAT (%04d) from a first value on, each one above the last, written one
// behind the other straight into a buffer, as consoleCounter writes each: all of a text but
// its last two digits is kept in one word and stored whole, the last two digits and the end
// come from COUNTER_LAST_PLACES, and the kept part is written anew where the last two digits
// carry. A writer of many counts at a time keeps the run in a local, so that the stores into
// the buffer cannot touch it.
template <const char *FORMAT>
class CounterRun {
    static constexpr CounterShape SHAPE = counterShape(FORMAT);
    static_assert(SHAPE.valid && SHAPE.zeroPadded && !SHAPE.hex, "a counter of %04d");

  public:
    // The longest text a run writes, with eight digits: put stores at most this many bytes.
    static constexpr int TEXT_MAX = 12;
    static constexpr unsigned VALUE_LIMIT = 100000000u;

    // Starts at first, below VALUE_LIMIT.
    explicit CounterRun(unsigned first) { restart(first); }

    // Writes the text of the current count at out, moves on to the next count and returns
    // the text's length. Only below VALUE_LIMIT.
    int put(char *out) {
        std::memcpy(out, &head_, sizeof head_);
        std::memcpy(out + lastAt_, COUNTER_LAST_PLACES.data() + 4 * low_, 4);
        const int length = lastAt_ + 4;
        if (++low_ == 100) {
            restart(hundreds_ + 100);
        }
        return length;
    }

    // The count put writes next.
    unsigned value() const { return hundreds_ + low_; }

  private:
    void restart(unsigned first) {
        char text[COUNTER_TEXT_MAX];
        lastAt_ = putCounter<FORMAT>(text, first) - 4;
        std::memcpy(&head_, text, sizeof head_);
        low_ = first % 100;
        hundreds_ = first - low_;
    }

    uint64_t head_ = 0;  // the first eight characters of the text
    int lastAt_ = 0;     // where the last two digits begin
    unsigned hundreds_ = 0;
    unsigned low_ = 0;  // the value of the last two digits
};

// A counter FORMAT of %4x for 16-bit values whose high two places mostly stay from one write
// to the next, as the block check's address does: its text (always eight characters) is
// kept between writes, and only the last two places are written anew while the high byte
// stays. Writes as consoleCounter<FORMAT> does.
template <const char *FORMAT>
class KeptHexCounter {
    static constexpr CounterShape SHAPE = counterShape(FORMAT);
    static_assert(SHAPE.valid && SHAPE.hex, "a counter of %4x");
    static constexpr int TEXT = 8;

  public:
    void write(ConsoleState &console, uint16_t value) {
        const unsigned high = value >> 8;
        if (high != high_) {
            high_ = high;
            putFourPlaces<true, false>(text_ + 2, value);
            // Below 100H the third place is a space for a single digit.
            lowPairs_ = high != 0 ? COUNTER_HEX_PAIRS : COUNTER_BLANKED_HEX_PAIRS.data();
        } else {
            std::memcpy(text_ + 4, lowPairs_ + 2 * (value & 0xFF), 2);
        }
        if (console.consoleCollecting != 0 &&
            console.consolePending <= CONSOLE_BUFFER_SIZE - TEXT) {
            std::memcpy(console.consoleBuffer + console.consolePending, text_, TEXT);
            console.consolePending += TEXT;
        } else {
            consolePut(console, text_, TEXT);
        }
        afterConsoleWrite(console);
    }

  private:
    char text_[TEXT] = {SHAPE.letter, '[', ' ', ' ', ' ', ' ', ']', '\r'};
    unsigned high_ = 0x100;  // no high byte: the first write fills the places
    const char *lowPairs_ = COUNTER_HEX_PAIRS;
};

// Writes the counter FMT_CHECK_ADDRESS ("P[%4x]\r") for count consecutive addresses from
// first (each by its low 16 bits), as count calls of consoleCounter would: the block check
// shows every address of a run of fill bytes.
void consoleAddressCounters(ConsoleState &console, int32_t first, int32_t count);

// Makes the console stream unbuffered and the routines collect the text in the run's fixed
// buffer instead: called before the first message. The routines still flush at least every
// 100 ms while they write, so that the counters show on a terminal.
void bufferConsole(ConsoleState &console);

// Hands the collected text to the stream and flushes the stream.
void flushConsole(ConsoleState &console);

// Flushes and closes the console stream; the collected text goes out first.
void closeConsole(ConsoleState &console);
