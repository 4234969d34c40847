#include "decode/decoder.h"

uint8_t readByte(RunState &) { return 0; }
int16_t decodeInstruction(RunState &) { return NO_ROW; }
