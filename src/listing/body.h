// The listing pass: opens the listing file, writes the header, walks the image as labelled
// instruction lines and DB data lines, then the trailer.
#pragma once

#include <cstdint>

#include "state/run_state.h"

void writeListing(RunState &rs);

// Appends the header comment for address (header mode only); returns 1, or 0 when none.
int writeHeaderComment(RunState &rs, int32_t address);
