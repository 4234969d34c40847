// The listing pass as first written, kept only for the tests: the line buffer, header,
// body and trailer with plain scans of the tables, reading the image through the reference
// decoder and printing through the reference console routines.
#pragma once

#include <array>
#include <cstdint>

#include "state/run_state.h"

int referenceAppendChar(RunState &rs, char c);
void referenceAppendText(RunState &rs, const char *text);
int referenceEndLine(RunState &rs);
std::array<char, 4> referenceHexDigits4(uint16_t v);
int16_t referenceWriteHex16(RunState &rs, char prefix, uint16_t v, char suffix);
int16_t referenceWriteHex8(RunState &rs, char prefix, uint8_t v, char suffix);
int referenceWriteRuleLine(RunState &rs);

int referenceWriteTitleBlock(RunState &rs);
int referenceWriteOriginLines(RunState &rs);

void referenceWriteListing(RunState &rs);
int referenceWriteHeaderComment(RunState &rs, int32_t address);

void referenceChainEquLabels(RunState &rs);
void referenceWriteTrailer(RunState &rs);
