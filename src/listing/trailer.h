// The listing's trailer: EQU lines for the labels the body did not place, then END.
#pragma once

#include "state/run_state.h"

// Links the BL entries whose label the body did not write into a chain by ascending start.
void chainEquLabels(AnalysisTables &tables, ConsoleState &console);

// Links the EQU labels (chainEquLabels), then writes them (writeEquSections).
void writeTrailer(AnalysisTables &tables, ListingState &listing, ConsoleState &console);

// Writes the EQU sections along the chains, the empty line and END, and the line-count
// summary.
void writeEquSections(AnalysisTables &tables, ListingState &listing, ConsoleState &console);
