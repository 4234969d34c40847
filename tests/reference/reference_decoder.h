// The byte reader and the decoder as first written, kept only for the tests: the decoder
// walks the instruction table from row 0 for every instruction.
#pragma once

#include <cstdint>

#include "decode/decoder.h"
#include "state/run_state.h"

uint8_t referenceReadByte(const Settings &settings, InputState &input, DecoderState &decoder,
                          ConsoleState &console);
int16_t referenceDecodeInstruction(const Settings &settings, InputState &input,
                                   DecoderState &decoder, ConsoleState &console);
