// The head of every listing (title block and origin lines) and the comments that name the
// vectors and the fields of the cartridge header in header mode.
#pragma once

#include <cstdint>

#include "listing/line_buffer.h"
#include "state/cartridge.h"
#include "state/run_state.h"

int writeTitleBlock(const Settings &settings, ListingState &listing, ConsoleState &console);
int writeOriginLines(const Settings &settings, ListingState &listing, ConsoleState &console);

// The header comment of address, TABs in front included, or nullptr when it has none.
const char *headerCommentText(int32_t address);

// Writes the header comment of address, if it has one (header mode only); returns 1, or 0.
inline int headerComment(LineWriter &line, const Settings &settings, int32_t address) {
    if (settings.headerMode == 0 || address < 0 || address >= HEADER_END) {
        return 0;
    }
    const char *text = headerCommentText(address);
    if (text == nullptr) {
        return 0;
    }
    line.text(text);
    return 1;
}
