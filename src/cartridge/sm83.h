// Decoding one Game Boy CPU instruction from memory, on the rows of the instruction table.
// The table also holds rows that are no Game Boy instruction (the prefix ED) and lacks one
// that is (F2, ldh a, [c]); STOP takes two bytes on the CPU. This decoder follows the CPU.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/instruction_table.h"

struct Sm83Instruction {
    int16_t row = NOT_AN_OPCODE;  // row of instructionTable, ROW_LDH_A_FROM_C, or NOT_AN_OPCODE
    uint8_t length = 0;
    uint8_t opcode = 0;    // first byte
    uint8_t cbOpcode = 0;  // second byte of a CB instruction
    uint8_t operandKind = OPK_NONE;
    uint16_t operand = 0;  // 8 or 16 bits as they stand in the bytes
};

// Decodes the instruction at bytes[0], of which available bytes may be read. Returns false
// for a byte that is no instruction of the CPU and for an instruction cut off by the end.
bool decodeSm83(const uint8_t *bytes, size_t available, Sm83Instruction &out);
