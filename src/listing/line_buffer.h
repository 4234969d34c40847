// The listing's one line buffer, its CR LF line end, and the written form of hexadecimal
// numbers and labels.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "state/console.h"
#include "state/messages.h"
#include "state/run_state.h"

// Short lines are copied into the listing buffer as a block of this many bytes.
constexpr size_t LISTING_COPY_BLOCK = 64;
static_assert(LISTING_COPY_BLOCK <= LINE_BUFFER_SIZE);

// Stores c; returns 1, or 0 when the line is full (197 characters).
inline int appendChar(RunState &rs, char c) {
    // Positions 197..199 are never written, so the text always ends by position 197.
    if (rs.lineLength >= LINE_WRITABLE) {
        return 0;
    }
    rs.lineBuffer[rs.lineLength] = c;
    rs.lineLength = static_cast<int16_t>(rs.lineLength + 1);
    if (c == '\0') {
        rs.lineHoldsZero = 1;
    }
    return 1;
}

// Appends the characters of a zero-terminated text, each through appendChar.
inline void appendText(RunState &rs, const char *text) {
    for (; *text != '\0'; ++text) {
        appendChar(rs, *text);
    }
}

// Makes the open listing stream unbuffered and endLine collect the lines in the run's
// listing buffer, which goes to the stream a full buffer at a time (closeAllFiles writes the
// rest): called by the listing pass right after it opens the file.
void collectListingLines(RunState &rs);

// endLine for the lines its inline part does not take: writes the text of length bytes
// (the line is already ended and lineLength is 0) and counts it; returns 1, or 0 when the
// write failed.
int writeEndedLine(RunState &rs, size_t length);

// Ends the line with CR LF, writes it, counts it; returns 1, or 0 when the write failed.
// Inline for the usual line: a short one, without a zero byte, collected for the listing
// file with room to spare in the buffer.
inline int endLine(RunState &rs) {
    const int stored = rs.lineLength;
    if (stored <= LINE_WRITABLE - 3) {
        char *end = rs.lineBuffer + stored;
        end[0] = '\r';
        end[1] = '\n';
        end[2] = '\0';
    } else {
        // CR and LF as far as they fit; the zero does not fit, and the one at position 197
        // ends the text.
        appendChar(rs, '\r');
        appendChar(rs, '\n');
    }
    rs.lineLength = 0;
    // The text reaches up to its first zero byte: the one just stored (or the one at 197),
    // unless the line holds one of its own.
    size_t length = static_cast<size_t>(stored + 2 < LINE_WRITABLE ? stored + 2 : LINE_WRITABLE);
    if (rs.lineHoldsZero != 0) {
        rs.lineHoldsZero = 0;
        length = std::strlen(rs.lineBuffer);
    }
    // A line of up to LISTING_COPY_BLOCK bytes with as much room left in the buffer is
    // copied as one fixed block; the bytes behind the line are overwritten by the next
    // lines and never written out.
    if (rs.listingCollecting != 0 && length <= LISTING_COPY_BLOCK &&
        rs.listingPending <= LISTING_BUFFER_SIZE - static_cast<int>(LISTING_COPY_BLOCK) &&
        rs.listingFile != nullptr) {
        std::memcpy(rs.listingBuffer + rs.listingPending, rs.lineBuffer, LISTING_COPY_BLOCK);
        rs.listingPending += static_cast<int32_t>(length);
        rs.lineCount += 1;
        consoleCounter(rs, FMT_LINE_PROGRESS, static_cast<int>(rs.lineCount));
        return 1;
    }
    return writeEndedLine(rs, length);
}

// The four upper-case hexadecimal digits of v, most significant first.
std::array<char, 4> hexDigits4(uint16_t v);

// Character by character through appendChar, for a number that may meet the end of the
// line; writeHex16 and writeHex8 use it only then.
int16_t writeHexDigitsNearTheLimit(RunState &rs, char prefix, uint16_t v, int width,
                                   char suffix);

// Appends [prefix] digits [suffix]; a prefix or suffix of 0 means none, a prefix of '0'
// writes a "0" only in front of a letter digit. Returns the number of characters produced.
// With room for the longest form (prefix, "0", four digits, suffix) the characters go
// straight into the buffer: the same characters and count as one appendChar each.
inline int16_t writeHexDigits(RunState &rs, char prefix, uint16_t v, int width, char suffix) {
    if (rs.lineLength + 7 > LINE_WRITABLE) {
        return writeHexDigitsNearTheLimit(rs, prefix, v, width, suffix);
    }
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    char *out = rs.lineBuffer + rs.lineLength;
    char *const begin = out;
    if (prefix != 0 && prefix != '0') {
        *out++ = prefix;
    }
    // The first digit shown is the group of bits 4 * width - 1 down.
    const unsigned firstDigit = (v >> (4 * (width - 1))) & 0xF;
    if (prefix == '0' && firstDigit >= 10) {
        *out++ = '0';
    }
    for (int shift = 4 * (width - 1); shift >= 0; shift -= 4) {
        *out++ = DIGITS[(v >> shift) & 0xF];
    }
    if (suffix != 0) {
        *out++ = suffix;
    }
    const int count = static_cast<int>(out - begin);
    rs.lineLength = static_cast<int16_t>(rs.lineLength + count);
    return static_cast<int16_t>(count);
}

inline int16_t writeHex16(RunState &rs, char prefix, uint16_t v, char suffix) {
    return writeHexDigits(rs, prefix, v, 4, suffix);
}

inline int16_t writeHex8(RunState &rs, char prefix, uint8_t v, char suffix) {
    return writeHexDigits(rs, prefix, v, 2, suffix);
}

// ";" and 70 "-"; returns the result of endLine.
int writeRuleLine(RunState &rs);
