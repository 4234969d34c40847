// The listing's one line buffer, its CR LF line end, the written form of hexadecimal
// numbers and labels, and the writer that puts the fields of a line straight into the buffer.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "listing/listing_file.h"
#include "state/console.h"
#include "state/hex.h"
#include "state/messages.h"
#include "state/run_state.h"

// Stores c; returns 1, or 0 when the line is full (197 characters). No text of the listing
// holds a zero byte: the text of a line is its characters and the line end.
inline int appendChar(ListingState &listing, char c) {
    assert(c != '\0');
    // Positions 197..199 are never written, so the text always ends by position 197.
    if (listing.lineLength >= LINE_WRITABLE) {
        return 0;
    }
    listing.lineBuffer[listing.lineLength] = c;
    listing.lineLength = static_cast<int16_t>(listing.lineLength + 1);
    return 1;
}

// Appends the characters of a zero-terminated text, each through appendChar.
inline void appendText(ListingState &listing, const char *text) {
    for (; *text != '\0'; ++text) {
        appendChar(listing, *text);
    }
}

// Ends the line with CR LF, writes it to the listing file, counts it and shows the count
// through showCount; returns 1, or 0 when the write failed (reported by the listing file).
template <typename ShowCount>
inline int endLineShowing(ListingState &listing, ConsoleState &console, ShowCount showCount) {
    const int stored = listing.lineLength;
    if (stored <= LINE_WRITABLE - 3) {
        char *end = listing.lineBuffer + stored;
        end[0] = '\r';
        end[1] = '\n';
        end[2] = '\0';
    } else {
        // CR and LF as far as they fit; the zero does not fit, and the one at position 197
        // ends the text.
        appendChar(listing, '\r');
        appendChar(listing, '\n');
    }
    listing.lineLength = 0;
    const size_t length =
        static_cast<size_t>(stored + 2 < LINE_WRITABLE ? stored + 2 : LINE_WRITABLE);
    if (!writeListingLine(listing, console, length)) {
        return 0;
    }
    listing.lineCount += 1;
    showCount(static_cast<int>(listing.lineCount));
    return 1;
}

// endLineShowing with the count through consoleCounter.
inline int endLine(ListingState &listing, ConsoleState &console) {
    return endLineShowing(listing, console, [&console](int count) {
        consoleCounter<FMT_LINE_PROGRESS>(console, count);
    });
}

// endLineShowing with the count through the text kept in shown: for the walk's lines, each
// one count above the last.
using LineCountText = RisingCounter<FMT_LINE_PROGRESS>;
inline int endLine(ListingState &listing, ConsoleState &console, LineCountText &shown) {
    return endLineShowing(listing, console,
                          [&console, &shown](int count) { shown.write(console, count); });
}

// The lines of a run that differ only in the four hexadecimal digits of an address at
// addressAt, the line in the line buffer showing address: ends that line as endLine does,
// sets the digits to address + step and ends the next, and so on, for up to count lines, the
// last begun left in the buffer for the caller, as one endLine and one putHex a line would
// leave them. It goes on only while the lines and their counts go into the listing's and the
// console's buffers with room to spare, where no write can fail, and paces the console as
// each count would. Returns how many lines it ended; the caller ends the next one itself. A
// LineCountText that showed the count before writes its next text anew, as it does for any
// count that is not one above its last.
int32_t endRunLines(ListingState &listing, ConsoleState &console, int addressAt, uint32_t address,
                    uint32_t step, int32_t count);

// Appends what putHex writes, each character through appendChar; returns the number of
// characters produced, those that appendChar refused included.
inline int16_t writeHexDigits(ListingState &listing, char prefix, unsigned v, int width,
                              char suffix) {
    char text[8];
    const char *const end = putHex(text, prefix, v, width, suffix);
    for (const char *c = text; c != end; ++c) {
        appendChar(listing, *c);
    }
    return static_cast<int16_t>(end - text);
}

inline int16_t writeHex16(ListingState &listing, char prefix, uint16_t v, char suffix) {
    return writeHexDigits(listing, prefix, v, 4, suffix);
}

inline int16_t writeHex8(ListingState &listing, char prefix, uint8_t v, char suffix) {
    return writeHexDigits(listing, prefix, v, 2, suffix);
}

// ";" and 70 "-"; returns the result of endLine.
int writeRuleLine(ListingState &listing, ConsoleState &console);

// The fields of a line after its label, put straight into the line buffer and the length
// set once at the end. Only for a line with room for the longest rest (an instruction with
// a header comment and an annotation is 63 characters), where appendChar would store every
// character: the labels that come first are short, so every line of the walk has it.
constexpr int LINE_REST_MAX = 80;

class LineWriter {
  public:
    explicit LineWriter(ListingState &listing)
        : listing_(listing), out_(listing.lineBuffer + listing.lineLength) {
        assert(listing.lineLength + LINE_REST_MAX <= LINE_WRITABLE);
    }
    ~LineWriter() { listing_.lineLength = static_cast<int16_t>(out_ - listing_.lineBuffer); }
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;

    void put(char c) { *out_++ = c; }
    // A literal of the program: its length is known here, so it is copied whole.
    template <size_t N>
    void literal(const char (&t)[N]) {
        std::memcpy(out_, t, N - 1);
        out_ += N - 1;
    }
    void text(const char *t) {
        while (*t != '\0') {
            *out_++ = *t++;
        }
    }
    // As writeHex16 and writeHex8; returns the number of characters.
    int hex4(char prefix, unsigned v, char suffix) {
        return advance(putHex(out_, prefix, v, 4, suffix));
    }
    int hex2(char prefix, unsigned v, char suffix) {
        return advance(putHex(out_, prefix, v, 2, suffix));
    }
    // count TABs, 0 to 3.
    void tabs(int count) { piece("\t\t\t", 3, count); }
    // The first length of the stored bytes at t: all are stored, and the spare ones are
    // overwritten by what follows or left behind the line's end, where nothing reads them.
    void piece(const char *t, size_t stored, int length) {
        std::memcpy(out_, t, stored);
        out_ += length;
    }

  private:
    int advance(char *end) {
        const int count = static_cast<int>(end - out_);
        out_ = end;
        return count;
    }

    ListingState &listing_;
    char *out_;
};
