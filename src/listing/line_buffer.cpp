#include "listing/line_buffer.h"

#include <algorithm>
#include <cstring>

int writeRuleLine(ListingState &listing, ConsoleState &console) {
    static constexpr char RULE[] =
        ";----------------------------------------------------------------------";
    constexpr int LENGTH = static_cast<int>(sizeof RULE) - 1;
    static_assert(LENGTH == 71, "a semicolon and 70 dashes");
    if (listing.lineLength <= LINE_WRITABLE - LENGTH) {
        // The whole rule fits: one copy, as appendChar would store each character.
        std::memcpy(listing.lineBuffer + listing.lineLength, RULE, LENGTH);
        listing.lineLength = static_cast<int16_t>(listing.lineLength + LENGTH);
    } else {
        appendText(listing, RULE);
    }
    return endLine(listing, console);
}

int32_t endRunLines(ListingState &listing, ConsoleState &console, int addressAt, uint32_t address,
                    uint32_t step, int32_t count) {
    using Counts = CounterRun<FMT_LINE_PROGRESS>;
    const int length = listing.lineLength;
    const int ended = length + 2;
    const auto first = static_cast<uint32_t>(listing.lineCount) + 1;
    if (count <= 0 || listing.listingCollecting == 0 || console.consoleCollecting == 0 ||
        ended > static_cast<int>(LISTING_COPY_BLOCK) || listing.lineCount < 0 ||
        first + static_cast<uint32_t>(count) >= Counts::VALUE_LIMIT) {
        return 0;
    }
    // Every line ends as endLine ends it; the copies take the CR LF from here. A line that fits
    // the copy block has room for CR, LF and the zero.
    static_assert(static_cast<int>(LISTING_COPY_BLOCK) - 2 <= LINE_WRITABLE - 3);
    std::memcpy(listing.lineBuffer + length, "\r\n", 3);
    const char *const line = listing.lineBuffer;
    Counts counts(first);
    int32_t done = 0;
    while (done < count) {
        // The lines that go before a buffer is too full for the next, or the console is due
        // to be paced, whichever comes first.
        const int listingRoom =
            static_cast<int>(LISTING_BUFFER_SIZE - LISTING_COPY_BLOCK) - listing.listingPending;
        const int consoleRoom = CONSOLE_BUFFER_SIZE - COUNTER_TEXT_MAX - console.consolePending;
        if (listingRoom < 0 || consoleRoom < 0) {
            break;
        }
        const int32_t lines = std::min<int32_t>(
            {count - done, listingRoom / ended + 1, consoleRoom / Counts::TEXT_MAX + 1,
             CONSOLE_CLOCK_INTERVAL - console.consoleWritesUnchecked});
        if (lines <= 0) {
            break;
        }
        char *out = listing.listingBuffer + listing.listingPending;
        char *shownAt = console.consoleBuffer + console.consolePending;
        for (int32_t n = 0; n < lines; ++n) {
            std::memcpy(out, line, LISTING_COPY_BLOCK);
            putHex(out + addressAt, 0, address, 4, 0);
            out += ended;
            shownAt += counts.put(shownAt);
            address += step;
        }
        listing.listingPending = static_cast<int32_t>(out - listing.listingBuffer);
        console.consolePending = static_cast<int32_t>(shownAt - console.consoleBuffer);
        listing.lineCount += lines;
        done += lines;
        console.consoleWritesUnchecked =
            static_cast<uint16_t>(console.consoleWritesUnchecked + lines);
        if (console.consoleWritesUnchecked >= CONSOLE_CLOCK_INTERVAL) {
            consolePace(console);
        }
    }
    if (done > 0) {
        putHex(listing.lineBuffer + addressAt, 0, address, 4, 0);
    }
    return done;
}
