#include "listing/line_buffer.h"

int writeRuleLine(ListingState &listing, ConsoleState &console) {
    appendChar(listing, ';');
    for (int i = 0; i < 70; ++i) {
        appendChar(listing, '-');
    }
    return endLine(listing, console);
}
