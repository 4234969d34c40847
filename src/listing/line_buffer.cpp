#include "listing/line_buffer.h"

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
