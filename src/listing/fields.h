// The fields of the listing's two kinds of body line after the label: an instruction line
// (the instruction, comment and annotation) and a data line (the DB values, comment and
// ASCII column), each with the header comment of its address.
#pragma once

#include <cstdint>

#include "decode/instruction_table.h"
#include "state/run_state.h"

// The instruction of row just decoded at address (its bytes and operand in the run state).
void writeCodeFields(const Settings &settings, const DecoderState &decoder, ListingState &listing,
                     const OpcodeRow &row, int32_t address);

// The one to four bytes of a data line at address.
void writeDataFields(const Settings &settings, ListingState &listing, int32_t address,
                     const uint8_t *bytes, int count);
