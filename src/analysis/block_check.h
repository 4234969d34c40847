// Detailed mode's block check: decodes the gaps after the chained blocks and turns those that
// decode up to an unconditional jump or return into new code blocks.
#pragma once

#include "state/run_state.h"

void checkBlocks(const Settings &settings, InputState &input, DecoderState &decoder,
                 AnalysisTables &tables, ConsoleState &console);
