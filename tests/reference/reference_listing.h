// The listing pass as first written, kept only for the tests: the line buffer, header,
// body and trailer with plain scans of the tables, reading the image through the reference
// decoder and printing through the reference console routines.
#pragma once

#include <array>
#include <cstdint>

#include "state/run_state.h"

int referenceAppendChar(ListingState &listing, char c);
void referenceAppendText(ListingState &listing, const char *text);
int referenceEndLine(ListingState &listing, ConsoleState &console);
std::array<char, 4> referenceHexDigits4(uint16_t v);
int16_t referenceWriteHex16(ListingState &listing, char prefix, uint16_t v, char suffix);
int16_t referenceWriteHex8(ListingState &listing, char prefix, uint8_t v, char suffix);
int referenceWriteRuleLine(ListingState &listing, ConsoleState &console);

int referenceWriteTitleBlock(const Settings &settings, ListingState &listing,
                             ConsoleState &console);
int referenceWriteOriginLines(const Settings &settings, ListingState &listing,
                              ConsoleState &console);

void referenceWriteListing(const Settings &settings, InputState &input, DecoderState &decoder,
                           AnalysisTables &tables, ListingState &listing, ConsoleState &console);
int referenceWriteHeaderComment(const Settings &settings, ListingState &listing, int32_t address);

void referenceChainEquLabels(AnalysisTables &tables, ConsoleState &console);
void referenceWriteTrailer(AnalysisTables &tables, ListingState &listing, ConsoleState &console);
