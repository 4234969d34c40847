// The CPU's instruction set as data: one row per recognised instruction, sorted by opcode.
#pragma once

#include <cstdint>

// Operand kinds. The codes 6, 7 and 9 belong to no row.
constexpr uint8_t OPK_NONE = 1;       // no operand
constexpr uint8_t OPK_IMM8 = 2;       // 8-bit constant
constexpr uint8_t OPK_IMM16 = 3;      // 16-bit constant, taken as a data address (M label)
constexpr uint8_t OPK_REL8 = 4;       // signed displacement of a relative jump (L label)
constexpr uint8_t OPK_JUMP16 = 5;     // 16-bit jump or call target (L label)
constexpr uint8_t OPK_MEM16 = 8;      // 16-bit memory address in brackets (M label)
constexpr uint8_t OPK_HIGHPAGE = 10;  // offset n of the high-page address FF00H + n (I label)

struct OpcodeRow {
    uint8_t op1;           // first opcode byte
    uint8_t op2;           // byte after the prefix CB or ED; 0 for one-byte opcodes
    uint8_t op3;           // always 0
    uint8_t length;        // whole instruction, 1 to 4 bytes
    uint8_t opcodeLength;  // 1 or 2
    uint8_t operandKind;   // OPK_*
    uint8_t endsBlock;     // 1 when the instruction never falls through
    char mnemonic[14];     // exactly 13 characters; '*' marks the operand
};

constexpr int16_t ROW_COUNT = 533;

extern const OpcodeRow instructionTable[ROW_COUNT];

// The row of every opcode, looked up directly by the decoder and built from the rows at
// compile time. first[b] is the row of the one-byte opcode b, PREFIXED for CB and ED (the
// instruction goes on in a second byte), NOT_AN_OPCODE for a byte without a row. cb[s] and
// ed[s] are the rows of CB s and ED s, NOT_AN_OPCODE where ED s has none.
constexpr int16_t NOT_AN_OPCODE = -1;
constexpr int16_t PREFIXED = -2;
struct OpcodeLookup {
    int16_t first[256];
    int16_t cb[256];
    int16_t ed[256];
};

extern const OpcodeLookup OPCODE_LOOKUP;
