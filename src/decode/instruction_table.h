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

// Where the decoder's walk of the table can begin, so that it does not compare every row
// below the opcode. The walk itself is unchanged (see decodeInstruction): these are the
// rows at which it would first do something other than pass on to the next row.
constexpr int PREFIX_PAGES = 2;  // CB and ED
struct DecodeIndex {
    // The first row whose op1 is not below b, or ROW_COUNT: the walk for a first byte b
    // passes over every row before it (their op1 is smaller).
    int16_t firstRow[256];
    // For a prefix byte b (the row firstRow[b] has op1 b and two opcode bytes): its page in
    // secondRow; -1 for every other byte. The byte after the prefix is read at that row.
    int8_t prefixPage[256];
    // From the prefix's first row, the first row that is not a row of the same prefix with
    // op2 below s, or ROW_COUNT: the walk passes over every row in between once it has read
    // the second byte s.
    int16_t secondRow[PREFIX_PAGES][256];
};

extern const DecodeIndex DECODE_INDEX;
