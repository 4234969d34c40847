// The head of every listing (title block and origin lines) and the comments that name the
// vectors and the fields of the cartridge header in header mode.
#pragma once

#include <cstdint>

#include "listing/line_buffer.h"
#include "state/run_state.h"

int writeTitleBlock(RunState &rs);
int writeOriginLines(RunState &rs);

// Writes the header comment of address, if it has one (header mode only); returns 1, or 0.
int headerComment(LineWriter &line, const RunState &rs, int32_t address);

// The same, appended to the line buffer.
int writeHeaderComment(RunState &rs, int32_t address);
