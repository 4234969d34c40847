// The listing pass: opens the listing file, writes the header, walks the image as labelled
// instruction lines and DB data lines, then the trailer.
#pragma once

#include <cstdint>

#include "state/run_state.h"

void writeListing(const Settings &settings, InputState &input, DecoderState &decoder,
                  AnalysisTables &tables, ListingState &listing, ConsoleState &console);
