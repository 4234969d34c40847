#include "decode/instruction_table.h"

const OpcodeRow instructionTable[ROW_COUNT] = {};
