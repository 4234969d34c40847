// The CPU's instruction set as data: one row per recognised instruction, sorted by opcode.
#pragma once

#include <cstdint>

// Operand kinds. The codes 6, 7 and 9 belong to no row.
constexpr uint8_t OPK_NONE = 1;       // no operand
// The byte ends up in operand8 and is treated as a plain value, because operandNamesAddress turns
// this kind down. The rows E8 (ADD SP,*) and F8 (LDHL SP,*) carry it too, although the CPU takes
// their byte as signed; the row does not tell them apart from the others. For 3E 05 the decoder
// leaves operand8 = 05H and instrByteCount = 2.
constexpr uint8_t OPK_IMM8 = 2;       // 8-bit constant
// Carried by the four rows 01, 11, 21 and 31, which load BC, DE, HL and SP. The operand is stored
// low byte first, so 21 34 12 gives operand16 = 34H + 256 * 12H = 1234H. A row cannot know whether
// the program means a number or an address, so operandNamesAddress answers true even when, say, BC
// is loaded with a count.
constexpr uint8_t OPK_IMM16 = 3;      // 16-bit constant, taken as a data address (M label)
// Carried by JR and its four conditional forms. The decoder stores the raw byte in operand8
// without applying the sign; whoever wants the target must read it as signed and add it to the
// address behind the instruction. With 18 FE at 0150H, FEH stands for -2, the address behind is
// 0152H, and the target is 0150H again, a jump to itself.
constexpr uint8_t OPK_REL8 = 4;       // signed displacement of a relative jump (L label)
// Shared by the JP and CALL rows with a 16-bit target, conditional or not; whether control also
// goes on behind the instruction is told by endsBlock and not by this kind. C3 50 01 gives
// operand16 = 0150H. The RST rows and JP [HL] do not have it: their target lies in the opcode or
// in a register, so they are OPK_NONE and yield no operand address.
constexpr uint8_t OPK_JUMP16 = 5;     // 16-bit jump or call target (L label)
// The one kind that also occurs behind a prefix. With 08, EA and FA the address starts in the
// instruction's second byte, with the ED rows that load or store a register pair in the third. EA
// 00 C0 and ED 43 00 C0 both give operand16 = C000H, but the first takes 3 bytes and the second 4.
constexpr uint8_t OPK_MEM16 = 8;      // 16-bit memory address in brackets (M label)
// Carried by E0 and F0. The instruction holds just the low byte, so operand8 is n and not the
// address: FF00H has to be added before it can serve as a label. F0 44 leaves operand8 = 44H and
// means FF44H; the possible addresses run from FF00H to FFFFH. LDH [C],A (E2) is OPK_NONE, since
// its offset is in register C.
constexpr uint8_t OPK_HIGHPAGE = 10;  // offset n of the high-page address FF00H + n (I label)

// True for the kinds whose operand names an address the analysis records (a label).
constexpr bool operandNamesAddress(uint8_t kind) { return kind != OPK_NONE && kind != OPK_IMM8; }

// A plain aggregate whose rows are filled in by position, so the order of the fields here must
// match the columns of instructionTable. A row is known to the rest of the code by its index,
// which is what the decoder returns. The static_asserts in instruction_table.cpp check order,
// lengths and mnemonic width at compile time, so a row that breaks one of these rules stops the
// build.
struct OpcodeRow {
    // The leading sort key. Where it is CB or ED with an opcodeLength of 2, buildOpcodeLookup
    // marks the byte as PREFIXED and files the row under op2 instead. A two-byte row with another
    // first byte makes it return a zeroed lookup, which the check behind it refuses, so a new
    // prefix needs changes in the builder and the decoder as well as new rows.
    uint8_t op1;           // first opcode byte
    // The second sort key, which must rise strictly among rows with the same op1. A 0 here does
    // not prove a one-byte opcode: CB 00 (RLC B, row 203) has it as well. Ask opcodeLength whether
    // the row is prefixed.
    uint8_t op2;           // byte after the prefix CB or ED; 0 for one-byte opcodes
    // lengthsFitTheirBytes refuses any other value. An opcode here has at most two bytes, and
    // operand bytes are not part of a row: they come from the input when the instruction is
    // decoded.
    uint8_t op3;           // always 0
    // Opcode and operand together, so length - opcodeLength is the number of operand bytes, 0 to
    // 2. The limit of 4 is tied to LONGEST_INSTRUCTION, to the four places of instrBytes and to
    // the four bytes decodeBuffered looks at in one go; a longer instruction would need all of
    // them widened. Length 3 with a two-byte opcode is refused too, because no DecodeOperand
    // describes a single byte behind a prefix.
    uint8_t length;        // whole instruction, 1 to 4 bytes
    // Also the index in instrBytes where the operand begins. For 21 34 12 it is 1, and the operand
    // fills places 1 and 2; for ED 43 00 C0 it is 2, and the operand fills places 2 and 3. stepOf
    // uses it to choose between OPERAND16_AT_1 and OPERAND16_AT_2.
    uint8_t opcodeLength;  // 1 or 2
    // Says what the operand means, not how many bytes it has. The decoder never looks at it: it
    // reads by length - opcodeLength and fills operand8 or operand16 accordingly. The
    // static_asserts do not compare the two, so a new row has to keep them in step by hand: one
    // operand byte for OPK_IMM8, OPK_REL8 and OPK_HIGHPAGE, two for OPK_IMM16, OPK_JUMP16 and
    // OPK_MEM16, none for OPK_NONE.
    uint8_t operandKind;   // OPK_*
    // Set for the unconditional JR, JP and JP [HL], and for RET, RETN and both RETI rows.
    // Conditional jumps and returns keep 0 because the condition may fail, and CALL and RST keep 0
    // because the called code normally returns to the next instruction. isFillByte counts on 0
    // here for opcodes 00 and FF: runs of them are read without decoding, so an end of block there
    // would go unnoticed.
    uint8_t endsBlock;     // 1 when the instruction never falls through
    // The name is padded to five columns, so the operand text starts at index 5. The place of the
    // '*' depends on the row and has to be searched for: it is index 7 in "LD   A,*" and index 10
    // in "LD   [HL],*". The fourteenth char is the terminating NUL. A literal that is too long
    // does not compile, while a short one would be filled up with NULs, which
    // everyMnemonicHas13Chars catches.
    char mnemonic[14];     // exactly 13 characters; '*' marks the operand
};

// Made up of 243 one-byte opcodes (256 less the two prefixes and the 11 bytes without a row), 256
// CB rows and 34 ED rows. When rows are added or removed this number must change with them:
// surplus rows do not compile, and missing ones become zero rows that break the ascending order.
// Each index behind the change shifts, and the check that opcode FF has row 532 must follow.
// Indexes have to stay within int16_t.
constexpr int16_t ROW_COUNT = 533;

// The rows in ascending order of (op1, op2), so that each opcode has at most one row and the
// direct lookup built from them (OPCODE_LOOKUP) is unambiguous. The CB rows follow the one-byte
// opcode CA, the ED rows follow EA; CB and ED themselves have no one-byte row. Defined in the
// header, so that tables derived from the rows (the listing's line templates) are built from
// them at compile time.
//
// The alignment lets a row be checked against the opcode map at a glance; the formatter would
// pack the columns.
// clang-format off
inline constexpr OpcodeRow instructionTable[ROW_COUNT] = {
    // op1   op2   op3  len opl kind       ends  mnemonic
    // 00-0F
    {0x00, 0x00, 0x00, 1, 1, OPK_NONE,     0, "NOP          "},  // row 0
    {0x01, 0x00, 0x00, 3, 1, OPK_IMM16,    0, "LD   BC,*    "},
    {0x02, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [BC],A  "},
    {0x03, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  BC      "},
    {0x04, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  B       "},
    {0x05, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  B       "},
    {0x06, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "LD   B,*     "},
    {0x07, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RLCA         "},
    {0x08, 0x00, 0x00, 3, 1, OPK_MEM16,    0, "LD   [*],SP  "},
    {0x09, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  HL,BC   "},
    {0x0A, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,[BC]  "},
    {0x0B, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  BC      "},
    {0x0C, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  C       "},
    {0x0D, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  C       "},
    {0x0E, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "LD   C,*     "},
    {0x0F, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RRCA         "},
    // 10-1F
    {0x10, 0x00, 0x00, 1, 1, OPK_NONE,     0, "STOP *       "},
    {0x11, 0x00, 0x00, 3, 1, OPK_IMM16,    0, "LD   DE,*    "},
    {0x12, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [DE],A  "},
    {0x13, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  DE      "},
    {0x14, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  D       "},
    {0x15, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  D       "},
    {0x16, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "LD   D,*     "},
    {0x17, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RLA          "},
    {0x18, 0x00, 0x00, 2, 1, OPK_REL8,     1, "JR   *       "},
    {0x19, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  HL,DE   "},
    {0x1A, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,[DE]  "},
    {0x1B, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  DE      "},
    {0x1C, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  E       "},
    {0x1D, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  E       "},
    {0x1E, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "LD   E,*     "},
    {0x1F, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RRA          "},
    // 20-2F
    {0x20, 0x00, 0x00, 2, 1, OPK_REL8,     0, "JR   NZ,*    "},
    {0x21, 0x00, 0x00, 3, 1, OPK_IMM16,    0, "LD   HL,*    "},
    {0x22, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [HL+],A "},
    {0x23, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  HL      "},
    {0x24, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  H       "},
    {0x25, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  H       "},
    {0x26, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "LD   H,*     "},
    {0x27, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DAA          "},
    {0x28, 0x00, 0x00, 2, 1, OPK_REL8,     0, "JR   Z,*     "},
    {0x29, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  HL,HL   "},
    {0x2A, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,[HL+] "},
    {0x2B, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  HL      "},
    {0x2C, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  L       "},
    {0x2D, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  L       "},
    {0x2E, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "LD   L,*     "},
    {0x2F, 0x00, 0x00, 1, 1, OPK_NONE,     0, "CPL          "},
    // 30-3F
    {0x30, 0x00, 0x00, 2, 1, OPK_REL8,     0, "JR   NC,*    "},
    {0x31, 0x00, 0x00, 3, 1, OPK_IMM16,    0, "LD   SP,*    "},
    {0x32, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [HL-],A "},
    {0x33, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  SP      "},
    {0x34, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  [HL]    "},
    {0x35, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  [HL]    "},
    {0x36, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "LD   [HL],*  "},
    {0x37, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SCF          "},
    {0x38, 0x00, 0x00, 2, 1, OPK_REL8,     0, "JR   C,*     "},
    {0x39, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  HL,SP   "},
    {0x3A, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,[HL-] "},
    {0x3B, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  SP      "},
    {0x3C, 0x00, 0x00, 1, 1, OPK_NONE,     0, "INC  A       "},
    {0x3D, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DEC  A       "},
    {0x3E, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "LD   A,*     "},
    {0x3F, 0x00, 0x00, 1, 1, OPK_NONE,     0, "CCF          "},
    // 40-4F
    {0x40, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   B,B     "},
    {0x41, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   B,C     "},
    {0x42, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   B,D     "},
    {0x43, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   B,E     "},
    {0x44, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   B,H     "},
    {0x45, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   B,L     "},
    {0x46, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   B,[HL]  "},
    {0x47, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   B,A     "},
    {0x48, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   C,B     "},
    {0x49, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   C,C     "},
    {0x4A, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   C,D     "},
    {0x4B, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   C,E     "},
    {0x4C, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   C,H     "},
    {0x4D, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   C,L     "},
    {0x4E, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   C,[HL]  "},
    {0x4F, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   C,A     "},
    // 50-5F
    {0x50, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   D,B     "},
    {0x51, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   D,C     "},
    {0x52, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   D,D     "},
    {0x53, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   D,E     "},
    {0x54, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   D,H     "},
    {0x55, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   D,L     "},
    {0x56, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   D,[HL]  "},
    {0x57, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   D,A     "},
    {0x58, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   E,B     "},
    {0x59, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   E,C     "},
    {0x5A, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   E,D     "},
    {0x5B, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   E,E     "},
    {0x5C, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   E,H     "},
    {0x5D, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   E,L     "},
    {0x5E, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   E,[HL]  "},
    {0x5F, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   E,A     "},
    // 60-6F
    {0x60, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   H,B     "},
    {0x61, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   H,C     "},
    {0x62, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   H,D     "},
    {0x63, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   H,E     "},
    {0x64, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   H,H     "},
    {0x65, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   H,L     "},
    {0x66, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   H,[HL]  "},
    {0x67, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   H,A     "},
    {0x68, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   L,B     "},
    {0x69, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   L,C     "},
    {0x6A, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   L,D     "},
    {0x6B, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   L,E     "},
    {0x6C, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   L,H     "},
    {0x6D, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   L,L     "},
    {0x6E, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   L,[HL]  "},
    {0x6F, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   L,A     "},
    // 70-7F
    {0x70, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [HL],B  "},
    {0x71, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [HL],C  "},
    {0x72, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [HL],D  "},
    {0x73, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [HL],E  "},
    {0x74, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [HL],H  "},
    {0x75, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [HL],L  "},
    {0x76, 0x00, 0x00, 1, 1, OPK_NONE,     0, "HALT         "},
    {0x77, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   [HL],A  "},
    {0x78, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,B     "},
    {0x79, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,C     "},
    {0x7A, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,D     "},
    {0x7B, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,E     "},
    {0x7C, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,H     "},
    {0x7D, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,L     "},
    {0x7E, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,[HL]  "},
    {0x7F, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   A,A     "},
    // 80-8F
    {0x80, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  A,B     "},
    {0x81, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  A,C     "},
    {0x82, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  A,D     "},
    {0x83, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  A,E     "},
    {0x84, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  A,H     "},
    {0x85, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  A,L     "},
    {0x86, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  A,[HL]  "},
    {0x87, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADD  A,A     "},
    {0x88, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADC  A,B     "},
    {0x89, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADC  A,C     "},
    {0x8A, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADC  A,D     "},
    {0x8B, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADC  A,E     "},
    {0x8C, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADC  A,H     "},
    {0x8D, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADC  A,L     "},
    {0x8E, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADC  A,[HL]  "},
    {0x8F, 0x00, 0x00, 1, 1, OPK_NONE,     0, "ADC  A,A     "},
    // 90-9F
    {0x90, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SUB  B       "},
    {0x91, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SUB  C       "},
    {0x92, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SUB  D       "},
    {0x93, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SUB  E       "},
    {0x94, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SUB  H       "},
    {0x95, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SUB  L       "},
    {0x96, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SUB  [HL]    "},
    {0x97, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SUB  A       "},
    {0x98, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SBC  A,B     "},
    {0x99, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SBC  A,C     "},
    {0x9A, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SBC  A,D     "},
    {0x9B, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SBC  A,E     "},
    {0x9C, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SBC  A,H     "},
    {0x9D, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SBC  A,L     "},
    {0x9E, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SBC  A,[HL]  "},
    {0x9F, 0x00, 0x00, 1, 1, OPK_NONE,     0, "SBC  A,A     "},
    // A0-AF
    {0xA0, 0x00, 0x00, 1, 1, OPK_NONE,     0, "AND  B       "},
    {0xA1, 0x00, 0x00, 1, 1, OPK_NONE,     0, "AND  C       "},
    {0xA2, 0x00, 0x00, 1, 1, OPK_NONE,     0, "AND  D       "},
    {0xA3, 0x00, 0x00, 1, 1, OPK_NONE,     0, "AND  E       "},
    {0xA4, 0x00, 0x00, 1, 1, OPK_NONE,     0, "AND  H       "},
    {0xA5, 0x00, 0x00, 1, 1, OPK_NONE,     0, "AND  L       "},
    {0xA6, 0x00, 0x00, 1, 1, OPK_NONE,     0, "AND  [HL]    "},
    {0xA7, 0x00, 0x00, 1, 1, OPK_NONE,     0, "AND  A       "},
    {0xA8, 0x00, 0x00, 1, 1, OPK_NONE,     0, "XOR  B       "},
    {0xA9, 0x00, 0x00, 1, 1, OPK_NONE,     0, "XOR  C       "},
    {0xAA, 0x00, 0x00, 1, 1, OPK_NONE,     0, "XOR  D       "},
    {0xAB, 0x00, 0x00, 1, 1, OPK_NONE,     0, "XOR  E       "},
    {0xAC, 0x00, 0x00, 1, 1, OPK_NONE,     0, "XOR  H       "},
    {0xAD, 0x00, 0x00, 1, 1, OPK_NONE,     0, "XOR  L       "},
    {0xAE, 0x00, 0x00, 1, 1, OPK_NONE,     0, "XOR  [HL]    "},
    {0xAF, 0x00, 0x00, 1, 1, OPK_NONE,     0, "XOR  A       "},
    // B0-BF
    {0xB0, 0x00, 0x00, 1, 1, OPK_NONE,     0, "OR   B       "},
    {0xB1, 0x00, 0x00, 1, 1, OPK_NONE,     0, "OR   C       "},
    {0xB2, 0x00, 0x00, 1, 1, OPK_NONE,     0, "OR   D       "},
    {0xB3, 0x00, 0x00, 1, 1, OPK_NONE,     0, "OR   E       "},
    {0xB4, 0x00, 0x00, 1, 1, OPK_NONE,     0, "OR   H       "},
    {0xB5, 0x00, 0x00, 1, 1, OPK_NONE,     0, "OR   L       "},
    {0xB6, 0x00, 0x00, 1, 1, OPK_NONE,     0, "OR   [HL]    "},
    {0xB7, 0x00, 0x00, 1, 1, OPK_NONE,     0, "OR   A       "},
    {0xB8, 0x00, 0x00, 1, 1, OPK_NONE,     0, "CP   B       "},
    {0xB9, 0x00, 0x00, 1, 1, OPK_NONE,     0, "CP   C       "},
    {0xBA, 0x00, 0x00, 1, 1, OPK_NONE,     0, "CP   D       "},
    {0xBB, 0x00, 0x00, 1, 1, OPK_NONE,     0, "CP   E       "},
    {0xBC, 0x00, 0x00, 1, 1, OPK_NONE,     0, "CP   H       "},
    {0xBD, 0x00, 0x00, 1, 1, OPK_NONE,     0, "CP   L       "},
    {0xBE, 0x00, 0x00, 1, 1, OPK_NONE,     0, "CP   [HL]    "},
    {0xBF, 0x00, 0x00, 1, 1, OPK_NONE,     0, "CP   A       "},
    // C0-CA
    {0xC0, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RET  NZ      "},
    {0xC1, 0x00, 0x00, 1, 1, OPK_NONE,     0, "POP  BC      "},
    {0xC2, 0x00, 0x00, 3, 1, OPK_JUMP16,   0, "JP   NZ,*    "},
    {0xC3, 0x00, 0x00, 3, 1, OPK_JUMP16,   1, "JP   *       "},
    {0xC4, 0x00, 0x00, 3, 1, OPK_JUMP16,   0, "CALL NZ,*    "},
    {0xC5, 0x00, 0x00, 1, 1, OPK_NONE,     0, "PUSH BC      "},
    {0xC6, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "ADD  A,*     "},
    {0xC7, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RST  00H     "},
    {0xC8, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RET  Z       "},
    {0xC9, 0x00, 0x00, 1, 1, OPK_NONE,     1, "RET          "},
    {0xCA, 0x00, 0x00, 3, 1, OPK_JUMP16,   0, "JP   Z,*     "},
    // CB 00-07: RLC
    {0xCB, 0x00, 0x00, 2, 2, OPK_NONE,     0, "RLC  B       "},  // row 203
    {0xCB, 0x01, 0x00, 2, 2, OPK_NONE,     0, "RLC  C       "},
    {0xCB, 0x02, 0x00, 2, 2, OPK_NONE,     0, "RLC  D       "},
    {0xCB, 0x03, 0x00, 2, 2, OPK_NONE,     0, "RLC  E       "},
    {0xCB, 0x04, 0x00, 2, 2, OPK_NONE,     0, "RLC  H       "},
    {0xCB, 0x05, 0x00, 2, 2, OPK_NONE,     0, "RLC  L       "},
    {0xCB, 0x06, 0x00, 2, 2, OPK_NONE,     0, "RLC  [HL]    "},
    {0xCB, 0x07, 0x00, 2, 2, OPK_NONE,     0, "RLC  A       "},
    // CB 08-0F: RRC
    {0xCB, 0x08, 0x00, 2, 2, OPK_NONE,     0, "RRC  B       "},
    {0xCB, 0x09, 0x00, 2, 2, OPK_NONE,     0, "RRC  C       "},
    {0xCB, 0x0A, 0x00, 2, 2, OPK_NONE,     0, "RRC  D       "},
    {0xCB, 0x0B, 0x00, 2, 2, OPK_NONE,     0, "RRC  E       "},
    {0xCB, 0x0C, 0x00, 2, 2, OPK_NONE,     0, "RRC  H       "},
    {0xCB, 0x0D, 0x00, 2, 2, OPK_NONE,     0, "RRC  L       "},
    {0xCB, 0x0E, 0x00, 2, 2, OPK_NONE,     0, "RRC  [HL]    "},
    {0xCB, 0x0F, 0x00, 2, 2, OPK_NONE,     0, "RRC  A       "},
    // CB 10-17: RL
    {0xCB, 0x10, 0x00, 2, 2, OPK_NONE,     0, "RL   B       "},
    {0xCB, 0x11, 0x00, 2, 2, OPK_NONE,     0, "RL   C       "},
    {0xCB, 0x12, 0x00, 2, 2, OPK_NONE,     0, "RL   D       "},
    {0xCB, 0x13, 0x00, 2, 2, OPK_NONE,     0, "RL   E       "},
    {0xCB, 0x14, 0x00, 2, 2, OPK_NONE,     0, "RL   H       "},
    {0xCB, 0x15, 0x00, 2, 2, OPK_NONE,     0, "RL   L       "},
    {0xCB, 0x16, 0x00, 2, 2, OPK_NONE,     0, "RL   [HL]    "},
    {0xCB, 0x17, 0x00, 2, 2, OPK_NONE,     0, "RL   A       "},
    // CB 18-1F: RR
    {0xCB, 0x18, 0x00, 2, 2, OPK_NONE,     0, "RR   B       "},
    {0xCB, 0x19, 0x00, 2, 2, OPK_NONE,     0, "RR   C       "},
    {0xCB, 0x1A, 0x00, 2, 2, OPK_NONE,     0, "RR   D       "},
    {0xCB, 0x1B, 0x00, 2, 2, OPK_NONE,     0, "RR   E       "},
    {0xCB, 0x1C, 0x00, 2, 2, OPK_NONE,     0, "RR   H       "},
    {0xCB, 0x1D, 0x00, 2, 2, OPK_NONE,     0, "RR   L       "},
    {0xCB, 0x1E, 0x00, 2, 2, OPK_NONE,     0, "RR   [HL]    "},
    {0xCB, 0x1F, 0x00, 2, 2, OPK_NONE,     0, "RR   A       "},
    // CB 20-27: SLA
    {0xCB, 0x20, 0x00, 2, 2, OPK_NONE,     0, "SLA  B       "},
    {0xCB, 0x21, 0x00, 2, 2, OPK_NONE,     0, "SLA  C       "},
    {0xCB, 0x22, 0x00, 2, 2, OPK_NONE,     0, "SLA  D       "},
    {0xCB, 0x23, 0x00, 2, 2, OPK_NONE,     0, "SLA  E       "},
    {0xCB, 0x24, 0x00, 2, 2, OPK_NONE,     0, "SLA  H       "},
    {0xCB, 0x25, 0x00, 2, 2, OPK_NONE,     0, "SLA  L       "},
    {0xCB, 0x26, 0x00, 2, 2, OPK_NONE,     0, "SLA  [HL]    "},
    {0xCB, 0x27, 0x00, 2, 2, OPK_NONE,     0, "SLA  A       "},
    // CB 28-2F: SRA
    {0xCB, 0x28, 0x00, 2, 2, OPK_NONE,     0, "SRA  B       "},
    {0xCB, 0x29, 0x00, 2, 2, OPK_NONE,     0, "SRA  C       "},
    {0xCB, 0x2A, 0x00, 2, 2, OPK_NONE,     0, "SRA  D       "},
    {0xCB, 0x2B, 0x00, 2, 2, OPK_NONE,     0, "SRA  E       "},
    {0xCB, 0x2C, 0x00, 2, 2, OPK_NONE,     0, "SRA  H       "},
    {0xCB, 0x2D, 0x00, 2, 2, OPK_NONE,     0, "SRA  L       "},
    {0xCB, 0x2E, 0x00, 2, 2, OPK_NONE,     0, "SRA  [HL]    "},
    {0xCB, 0x2F, 0x00, 2, 2, OPK_NONE,     0, "SRA  A       "},
    // CB 30-37: SWAP
    {0xCB, 0x30, 0x00, 2, 2, OPK_NONE,     0, "SWAP B       "},
    {0xCB, 0x31, 0x00, 2, 2, OPK_NONE,     0, "SWAP C       "},
    {0xCB, 0x32, 0x00, 2, 2, OPK_NONE,     0, "SWAP D       "},
    {0xCB, 0x33, 0x00, 2, 2, OPK_NONE,     0, "SWAP E       "},
    {0xCB, 0x34, 0x00, 2, 2, OPK_NONE,     0, "SWAP H       "},
    {0xCB, 0x35, 0x00, 2, 2, OPK_NONE,     0, "SWAP L       "},
    {0xCB, 0x36, 0x00, 2, 2, OPK_NONE,     0, "SWAP [HL]    "},
    {0xCB, 0x37, 0x00, 2, 2, OPK_NONE,     0, "SWAP A       "},
    // CB 38-3F: SRL
    {0xCB, 0x38, 0x00, 2, 2, OPK_NONE,     0, "SRL  B       "},
    {0xCB, 0x39, 0x00, 2, 2, OPK_NONE,     0, "SRL  C       "},
    {0xCB, 0x3A, 0x00, 2, 2, OPK_NONE,     0, "SRL  D       "},
    {0xCB, 0x3B, 0x00, 2, 2, OPK_NONE,     0, "SRL  E       "},
    {0xCB, 0x3C, 0x00, 2, 2, OPK_NONE,     0, "SRL  H       "},
    {0xCB, 0x3D, 0x00, 2, 2, OPK_NONE,     0, "SRL  L       "},
    {0xCB, 0x3E, 0x00, 2, 2, OPK_NONE,     0, "SRL  [HL]    "},
    {0xCB, 0x3F, 0x00, 2, 2, OPK_NONE,     0, "SRL  A       "},
    // CB 40-47: BIT 0
    {0xCB, 0x40, 0x00, 2, 2, OPK_NONE,     0, "BIT  0,B     "},
    {0xCB, 0x41, 0x00, 2, 2, OPK_NONE,     0, "BIT  0,C     "},
    {0xCB, 0x42, 0x00, 2, 2, OPK_NONE,     0, "BIT  0,D     "},
    {0xCB, 0x43, 0x00, 2, 2, OPK_NONE,     0, "BIT  0,E     "},
    {0xCB, 0x44, 0x00, 2, 2, OPK_NONE,     0, "BIT  0,H     "},
    {0xCB, 0x45, 0x00, 2, 2, OPK_NONE,     0, "BIT  0,L     "},
    {0xCB, 0x46, 0x00, 2, 2, OPK_NONE,     0, "BIT  0,[HL]  "},
    {0xCB, 0x47, 0x00, 2, 2, OPK_NONE,     0, "BIT  0,A     "},
    // CB 48-4F: BIT 1
    {0xCB, 0x48, 0x00, 2, 2, OPK_NONE,     0, "BIT  1,B     "},
    {0xCB, 0x49, 0x00, 2, 2, OPK_NONE,     0, "BIT  1,C     "},
    {0xCB, 0x4A, 0x00, 2, 2, OPK_NONE,     0, "BIT  1,D     "},
    {0xCB, 0x4B, 0x00, 2, 2, OPK_NONE,     0, "BIT  1,E     "},
    {0xCB, 0x4C, 0x00, 2, 2, OPK_NONE,     0, "BIT  1,H     "},
    {0xCB, 0x4D, 0x00, 2, 2, OPK_NONE,     0, "BIT  1,L     "},
    {0xCB, 0x4E, 0x00, 2, 2, OPK_NONE,     0, "BIT  1,[HL]  "},
    {0xCB, 0x4F, 0x00, 2, 2, OPK_NONE,     0, "BIT  1,A     "},
    // CB 50-57: BIT 2
    {0xCB, 0x50, 0x00, 2, 2, OPK_NONE,     0, "BIT  2,B     "},
    {0xCB, 0x51, 0x00, 2, 2, OPK_NONE,     0, "BIT  2,C     "},
    {0xCB, 0x52, 0x00, 2, 2, OPK_NONE,     0, "BIT  2,D     "},
    {0xCB, 0x53, 0x00, 2, 2, OPK_NONE,     0, "BIT  2,E     "},
    {0xCB, 0x54, 0x00, 2, 2, OPK_NONE,     0, "BIT  2,H     "},
    {0xCB, 0x55, 0x00, 2, 2, OPK_NONE,     0, "BIT  2,L     "},
    {0xCB, 0x56, 0x00, 2, 2, OPK_NONE,     0, "BIT  2,[HL]  "},
    {0xCB, 0x57, 0x00, 2, 2, OPK_NONE,     0, "BIT  2,A     "},
    // CB 58-5F: BIT 3
    {0xCB, 0x58, 0x00, 2, 2, OPK_NONE,     0, "BIT  3,B     "},
    {0xCB, 0x59, 0x00, 2, 2, OPK_NONE,     0, "BIT  3,C     "},
    {0xCB, 0x5A, 0x00, 2, 2, OPK_NONE,     0, "BIT  3,D     "},
    {0xCB, 0x5B, 0x00, 2, 2, OPK_NONE,     0, "BIT  3,E     "},
    {0xCB, 0x5C, 0x00, 2, 2, OPK_NONE,     0, "BIT  3,H     "},
    {0xCB, 0x5D, 0x00, 2, 2, OPK_NONE,     0, "BIT  3,L     "},
    {0xCB, 0x5E, 0x00, 2, 2, OPK_NONE,     0, "BIT  3,[HL]  "},
    {0xCB, 0x5F, 0x00, 2, 2, OPK_NONE,     0, "BIT  3,A     "},
    // CB 60-67: BIT 4
    {0xCB, 0x60, 0x00, 2, 2, OPK_NONE,     0, "BIT  4,B     "},
    {0xCB, 0x61, 0x00, 2, 2, OPK_NONE,     0, "BIT  4,C     "},
    {0xCB, 0x62, 0x00, 2, 2, OPK_NONE,     0, "BIT  4,D     "},
    {0xCB, 0x63, 0x00, 2, 2, OPK_NONE,     0, "BIT  4,E     "},
    {0xCB, 0x64, 0x00, 2, 2, OPK_NONE,     0, "BIT  4,H     "},
    {0xCB, 0x65, 0x00, 2, 2, OPK_NONE,     0, "BIT  4,L     "},
    {0xCB, 0x66, 0x00, 2, 2, OPK_NONE,     0, "BIT  4,[HL]  "},
    {0xCB, 0x67, 0x00, 2, 2, OPK_NONE,     0, "BIT  4,A     "},
    // CB 68-6F: BIT 5
    {0xCB, 0x68, 0x00, 2, 2, OPK_NONE,     0, "BIT  5,B     "},
    {0xCB, 0x69, 0x00, 2, 2, OPK_NONE,     0, "BIT  5,C     "},
    {0xCB, 0x6A, 0x00, 2, 2, OPK_NONE,     0, "BIT  5,D     "},
    {0xCB, 0x6B, 0x00, 2, 2, OPK_NONE,     0, "BIT  5,E     "},
    {0xCB, 0x6C, 0x00, 2, 2, OPK_NONE,     0, "BIT  5,H     "},
    {0xCB, 0x6D, 0x00, 2, 2, OPK_NONE,     0, "BIT  5,L     "},
    {0xCB, 0x6E, 0x00, 2, 2, OPK_NONE,     0, "BIT  5,[HL]  "},
    {0xCB, 0x6F, 0x00, 2, 2, OPK_NONE,     0, "BIT  5,A     "},
    // CB 70-77: BIT 6
    {0xCB, 0x70, 0x00, 2, 2, OPK_NONE,     0, "BIT  6,B     "},
    {0xCB, 0x71, 0x00, 2, 2, OPK_NONE,     0, "BIT  6,C     "},
    {0xCB, 0x72, 0x00, 2, 2, OPK_NONE,     0, "BIT  6,D     "},
    {0xCB, 0x73, 0x00, 2, 2, OPK_NONE,     0, "BIT  6,E     "},
    {0xCB, 0x74, 0x00, 2, 2, OPK_NONE,     0, "BIT  6,H     "},
    {0xCB, 0x75, 0x00, 2, 2, OPK_NONE,     0, "BIT  6,L     "},
    {0xCB, 0x76, 0x00, 2, 2, OPK_NONE,     0, "BIT  6,[HL]  "},
    {0xCB, 0x77, 0x00, 2, 2, OPK_NONE,     0, "BIT  6,A     "},
    // CB 78-7F: BIT 7
    {0xCB, 0x78, 0x00, 2, 2, OPK_NONE,     0, "BIT  7,B     "},
    {0xCB, 0x79, 0x00, 2, 2, OPK_NONE,     0, "BIT  7,C     "},
    {0xCB, 0x7A, 0x00, 2, 2, OPK_NONE,     0, "BIT  7,D     "},
    {0xCB, 0x7B, 0x00, 2, 2, OPK_NONE,     0, "BIT  7,E     "},
    {0xCB, 0x7C, 0x00, 2, 2, OPK_NONE,     0, "BIT  7,H     "},
    {0xCB, 0x7D, 0x00, 2, 2, OPK_NONE,     0, "BIT  7,L     "},
    {0xCB, 0x7E, 0x00, 2, 2, OPK_NONE,     0, "BIT  7,[HL]  "},
    {0xCB, 0x7F, 0x00, 2, 2, OPK_NONE,     0, "BIT  7,A     "},
    // CB 80-87: RES 0
    {0xCB, 0x80, 0x00, 2, 2, OPK_NONE,     0, "RES  0,B     "},
    {0xCB, 0x81, 0x00, 2, 2, OPK_NONE,     0, "RES  0,C     "},
    {0xCB, 0x82, 0x00, 2, 2, OPK_NONE,     0, "RES  0,D     "},
    {0xCB, 0x83, 0x00, 2, 2, OPK_NONE,     0, "RES  0,E     "},
    {0xCB, 0x84, 0x00, 2, 2, OPK_NONE,     0, "RES  0,H     "},
    {0xCB, 0x85, 0x00, 2, 2, OPK_NONE,     0, "RES  0,L     "},
    {0xCB, 0x86, 0x00, 2, 2, OPK_NONE,     0, "RES  0,[HL]  "},
    {0xCB, 0x87, 0x00, 2, 2, OPK_NONE,     0, "RES  0,A     "},
    // CB 88-8F: RES 1
    {0xCB, 0x88, 0x00, 2, 2, OPK_NONE,     0, "RES  1,B     "},
    {0xCB, 0x89, 0x00, 2, 2, OPK_NONE,     0, "RES  1,C     "},
    {0xCB, 0x8A, 0x00, 2, 2, OPK_NONE,     0, "RES  1,D     "},
    {0xCB, 0x8B, 0x00, 2, 2, OPK_NONE,     0, "RES  1,E     "},
    {0xCB, 0x8C, 0x00, 2, 2, OPK_NONE,     0, "RES  1,H     "},
    {0xCB, 0x8D, 0x00, 2, 2, OPK_NONE,     0, "RES  1,L     "},
    {0xCB, 0x8E, 0x00, 2, 2, OPK_NONE,     0, "RES  1,[HL]  "},
    {0xCB, 0x8F, 0x00, 2, 2, OPK_NONE,     0, "RES  1,A     "},
    // CB 90-97: RES 2
    {0xCB, 0x90, 0x00, 2, 2, OPK_NONE,     0, "RES  2,B     "},
    {0xCB, 0x91, 0x00, 2, 2, OPK_NONE,     0, "RES  2,C     "},
    {0xCB, 0x92, 0x00, 2, 2, OPK_NONE,     0, "RES  2,D     "},
    {0xCB, 0x93, 0x00, 2, 2, OPK_NONE,     0, "RES  2,E     "},
    {0xCB, 0x94, 0x00, 2, 2, OPK_NONE,     0, "RES  2,H     "},
    {0xCB, 0x95, 0x00, 2, 2, OPK_NONE,     0, "RES  2,L     "},
    {0xCB, 0x96, 0x00, 2, 2, OPK_NONE,     0, "RES  2,[HL]  "},
    {0xCB, 0x97, 0x00, 2, 2, OPK_NONE,     0, "RES  2,A     "},
    // CB 98-9F: RES 3
    {0xCB, 0x98, 0x00, 2, 2, OPK_NONE,     0, "RES  3,B     "},
    {0xCB, 0x99, 0x00, 2, 2, OPK_NONE,     0, "RES  3,C     "},
    {0xCB, 0x9A, 0x00, 2, 2, OPK_NONE,     0, "RES  3,D     "},
    {0xCB, 0x9B, 0x00, 2, 2, OPK_NONE,     0, "RES  3,E     "},
    {0xCB, 0x9C, 0x00, 2, 2, OPK_NONE,     0, "RES  3,H     "},
    {0xCB, 0x9D, 0x00, 2, 2, OPK_NONE,     0, "RES  3,L     "},
    {0xCB, 0x9E, 0x00, 2, 2, OPK_NONE,     0, "RES  3,[HL]  "},
    {0xCB, 0x9F, 0x00, 2, 2, OPK_NONE,     0, "RES  3,A     "},
    // CB A0-A7: RES 4
    {0xCB, 0xA0, 0x00, 2, 2, OPK_NONE,     0, "RES  4,B     "},
    {0xCB, 0xA1, 0x00, 2, 2, OPK_NONE,     0, "RES  4,C     "},
    {0xCB, 0xA2, 0x00, 2, 2, OPK_NONE,     0, "RES  4,D     "},
    {0xCB, 0xA3, 0x00, 2, 2, OPK_NONE,     0, "RES  4,E     "},
    {0xCB, 0xA4, 0x00, 2, 2, OPK_NONE,     0, "RES  4,H     "},
    {0xCB, 0xA5, 0x00, 2, 2, OPK_NONE,     0, "RES  4,L     "},
    {0xCB, 0xA6, 0x00, 2, 2, OPK_NONE,     0, "RES  4,[HL]  "},
    {0xCB, 0xA7, 0x00, 2, 2, OPK_NONE,     0, "RES  4,A     "},
    // CB A8-AF: RES 5
    {0xCB, 0xA8, 0x00, 2, 2, OPK_NONE,     0, "RES  5,B     "},
    {0xCB, 0xA9, 0x00, 2, 2, OPK_NONE,     0, "RES  5,C     "},
    {0xCB, 0xAA, 0x00, 2, 2, OPK_NONE,     0, "RES  5,D     "},
    {0xCB, 0xAB, 0x00, 2, 2, OPK_NONE,     0, "RES  5,E     "},
    {0xCB, 0xAC, 0x00, 2, 2, OPK_NONE,     0, "RES  5,H     "},
    {0xCB, 0xAD, 0x00, 2, 2, OPK_NONE,     0, "RES  5,L     "},
    {0xCB, 0xAE, 0x00, 2, 2, OPK_NONE,     0, "RES  5,[HL]  "},
    {0xCB, 0xAF, 0x00, 2, 2, OPK_NONE,     0, "RES  5,A     "},
    // CB B0-B7: RES 6
    {0xCB, 0xB0, 0x00, 2, 2, OPK_NONE,     0, "RES  6,B     "},
    {0xCB, 0xB1, 0x00, 2, 2, OPK_NONE,     0, "RES  6,C     "},
    {0xCB, 0xB2, 0x00, 2, 2, OPK_NONE,     0, "RES  6,D     "},
    {0xCB, 0xB3, 0x00, 2, 2, OPK_NONE,     0, "RES  6,E     "},
    {0xCB, 0xB4, 0x00, 2, 2, OPK_NONE,     0, "RES  6,H     "},
    {0xCB, 0xB5, 0x00, 2, 2, OPK_NONE,     0, "RES  6,L     "},
    {0xCB, 0xB6, 0x00, 2, 2, OPK_NONE,     0, "RES  6,[HL]  "},
    {0xCB, 0xB7, 0x00, 2, 2, OPK_NONE,     0, "RES  6,A     "},
    // CB B8-BF: RES 7
    {0xCB, 0xB8, 0x00, 2, 2, OPK_NONE,     0, "RES  7,B     "},
    {0xCB, 0xB9, 0x00, 2, 2, OPK_NONE,     0, "RES  7,C     "},
    {0xCB, 0xBA, 0x00, 2, 2, OPK_NONE,     0, "RES  7,D     "},
    {0xCB, 0xBB, 0x00, 2, 2, OPK_NONE,     0, "RES  7,E     "},
    {0xCB, 0xBC, 0x00, 2, 2, OPK_NONE,     0, "RES  7,H     "},
    {0xCB, 0xBD, 0x00, 2, 2, OPK_NONE,     0, "RES  7,L     "},
    {0xCB, 0xBE, 0x00, 2, 2, OPK_NONE,     0, "RES  7,[HL]  "},
    {0xCB, 0xBF, 0x00, 2, 2, OPK_NONE,     0, "RES  7,A     "},
    // CB C0-C7: SET 0
    {0xCB, 0xC0, 0x00, 2, 2, OPK_NONE,     0, "SET  0,B     "},
    {0xCB, 0xC1, 0x00, 2, 2, OPK_NONE,     0, "SET  0,C     "},
    {0xCB, 0xC2, 0x00, 2, 2, OPK_NONE,     0, "SET  0,D     "},
    {0xCB, 0xC3, 0x00, 2, 2, OPK_NONE,     0, "SET  0,E     "},
    {0xCB, 0xC4, 0x00, 2, 2, OPK_NONE,     0, "SET  0,H     "},
    {0xCB, 0xC5, 0x00, 2, 2, OPK_NONE,     0, "SET  0,L     "},
    {0xCB, 0xC6, 0x00, 2, 2, OPK_NONE,     0, "SET  0,[HL]  "},
    {0xCB, 0xC7, 0x00, 2, 2, OPK_NONE,     0, "SET  0,A     "},
    // CB C8-CF: SET 1
    {0xCB, 0xC8, 0x00, 2, 2, OPK_NONE,     0, "SET  1,B     "},
    {0xCB, 0xC9, 0x00, 2, 2, OPK_NONE,     0, "SET  1,C     "},
    {0xCB, 0xCA, 0x00, 2, 2, OPK_NONE,     0, "SET  1,D     "},
    {0xCB, 0xCB, 0x00, 2, 2, OPK_NONE,     0, "SET  1,E     "},
    {0xCB, 0xCC, 0x00, 2, 2, OPK_NONE,     0, "SET  1,H     "},
    {0xCB, 0xCD, 0x00, 2, 2, OPK_NONE,     0, "SET  1,L     "},
    {0xCB, 0xCE, 0x00, 2, 2, OPK_NONE,     0, "SET  1,[HL]  "},
    {0xCB, 0xCF, 0x00, 2, 2, OPK_NONE,     0, "SET  1,A     "},
    // CB D0-D7: SET 2
    {0xCB, 0xD0, 0x00, 2, 2, OPK_NONE,     0, "SET  2,B     "},
    {0xCB, 0xD1, 0x00, 2, 2, OPK_NONE,     0, "SET  2,C     "},
    {0xCB, 0xD2, 0x00, 2, 2, OPK_NONE,     0, "SET  2,D     "},
    {0xCB, 0xD3, 0x00, 2, 2, OPK_NONE,     0, "SET  2,E     "},
    {0xCB, 0xD4, 0x00, 2, 2, OPK_NONE,     0, "SET  2,H     "},
    {0xCB, 0xD5, 0x00, 2, 2, OPK_NONE,     0, "SET  2,L     "},
    {0xCB, 0xD6, 0x00, 2, 2, OPK_NONE,     0, "SET  2,[HL]  "},
    {0xCB, 0xD7, 0x00, 2, 2, OPK_NONE,     0, "SET  2,A     "},
    // CB D8-DF: SET 3
    {0xCB, 0xD8, 0x00, 2, 2, OPK_NONE,     0, "SET  3,B     "},
    {0xCB, 0xD9, 0x00, 2, 2, OPK_NONE,     0, "SET  3,C     "},
    {0xCB, 0xDA, 0x00, 2, 2, OPK_NONE,     0, "SET  3,D     "},
    {0xCB, 0xDB, 0x00, 2, 2, OPK_NONE,     0, "SET  3,E     "},
    {0xCB, 0xDC, 0x00, 2, 2, OPK_NONE,     0, "SET  3,H     "},
    {0xCB, 0xDD, 0x00, 2, 2, OPK_NONE,     0, "SET  3,L     "},
    {0xCB, 0xDE, 0x00, 2, 2, OPK_NONE,     0, "SET  3,[HL]  "},
    {0xCB, 0xDF, 0x00, 2, 2, OPK_NONE,     0, "SET  3,A     "},
    // CB E0-E7: SET 4
    {0xCB, 0xE0, 0x00, 2, 2, OPK_NONE,     0, "SET  4,B     "},
    {0xCB, 0xE1, 0x00, 2, 2, OPK_NONE,     0, "SET  4,C     "},
    {0xCB, 0xE2, 0x00, 2, 2, OPK_NONE,     0, "SET  4,D     "},
    {0xCB, 0xE3, 0x00, 2, 2, OPK_NONE,     0, "SET  4,E     "},
    {0xCB, 0xE4, 0x00, 2, 2, OPK_NONE,     0, "SET  4,H     "},
    {0xCB, 0xE5, 0x00, 2, 2, OPK_NONE,     0, "SET  4,L     "},
    {0xCB, 0xE6, 0x00, 2, 2, OPK_NONE,     0, "SET  4,[HL]  "},
    {0xCB, 0xE7, 0x00, 2, 2, OPK_NONE,     0, "SET  4,A     "},
    // CB E8-EF: SET 5
    {0xCB, 0xE8, 0x00, 2, 2, OPK_NONE,     0, "SET  5,B     "},
    {0xCB, 0xE9, 0x00, 2, 2, OPK_NONE,     0, "SET  5,C     "},
    {0xCB, 0xEA, 0x00, 2, 2, OPK_NONE,     0, "SET  5,D     "},
    {0xCB, 0xEB, 0x00, 2, 2, OPK_NONE,     0, "SET  5,E     "},
    {0xCB, 0xEC, 0x00, 2, 2, OPK_NONE,     0, "SET  5,H     "},
    {0xCB, 0xED, 0x00, 2, 2, OPK_NONE,     0, "SET  5,L     "},
    {0xCB, 0xEE, 0x00, 2, 2, OPK_NONE,     0, "SET  5,[HL]  "},
    {0xCB, 0xEF, 0x00, 2, 2, OPK_NONE,     0, "SET  5,A     "},
    // CB F0-F7: SET 6
    {0xCB, 0xF0, 0x00, 2, 2, OPK_NONE,     0, "SET  6,B     "},
    {0xCB, 0xF1, 0x00, 2, 2, OPK_NONE,     0, "SET  6,C     "},
    {0xCB, 0xF2, 0x00, 2, 2, OPK_NONE,     0, "SET  6,D     "},
    {0xCB, 0xF3, 0x00, 2, 2, OPK_NONE,     0, "SET  6,E     "},
    {0xCB, 0xF4, 0x00, 2, 2, OPK_NONE,     0, "SET  6,H     "},
    {0xCB, 0xF5, 0x00, 2, 2, OPK_NONE,     0, "SET  6,L     "},
    {0xCB, 0xF6, 0x00, 2, 2, OPK_NONE,     0, "SET  6,[HL]  "},
    {0xCB, 0xF7, 0x00, 2, 2, OPK_NONE,     0, "SET  6,A     "},
    // CB F8-FF: SET 7
    {0xCB, 0xF8, 0x00, 2, 2, OPK_NONE,     0, "SET  7,B     "},
    {0xCB, 0xF9, 0x00, 2, 2, OPK_NONE,     0, "SET  7,C     "},
    {0xCB, 0xFA, 0x00, 2, 2, OPK_NONE,     0, "SET  7,D     "},
    {0xCB, 0xFB, 0x00, 2, 2, OPK_NONE,     0, "SET  7,E     "},
    {0xCB, 0xFC, 0x00, 2, 2, OPK_NONE,     0, "SET  7,H     "},
    {0xCB, 0xFD, 0x00, 2, 2, OPK_NONE,     0, "SET  7,L     "},
    {0xCB, 0xFE, 0x00, 2, 2, OPK_NONE,     0, "SET  7,[HL]  "},
    {0xCB, 0xFF, 0x00, 2, 2, OPK_NONE,     0, "SET  7,A     "},
    // CC-CF
    {0xCC, 0x00, 0x00, 3, 1, OPK_JUMP16,   0, "CALL Z,*     "},  // row 459
    {0xCD, 0x00, 0x00, 3, 1, OPK_JUMP16,   0, "CALL *       "},
    {0xCE, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "ADC  A,*     "},
    {0xCF, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RST  08H     "},
    // D0-DF (no row: D3 DB DD)
    {0xD0, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RET  NC      "},
    {0xD1, 0x00, 0x00, 1, 1, OPK_NONE,     0, "POP  DE      "},
    {0xD2, 0x00, 0x00, 3, 1, OPK_JUMP16,   0, "JP   NC,*    "},
    {0xD4, 0x00, 0x00, 3, 1, OPK_JUMP16,   0, "CALL NC,*    "},
    {0xD5, 0x00, 0x00, 1, 1, OPK_NONE,     0, "PUSH DE      "},
    {0xD6, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "SUB  *       "},
    {0xD7, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RST  10H     "},
    {0xD8, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RET  C       "},
    {0xD9, 0x00, 0x00, 1, 1, OPK_NONE,     1, "RETI         "},
    {0xDA, 0x00, 0x00, 3, 1, OPK_JUMP16,   0, "JP   C,*     "},
    {0xDC, 0x00, 0x00, 3, 1, OPK_JUMP16,   0, "CALL C,*     "},
    {0xDE, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "SBC  A,*     "},
    {0xDF, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RST  18H     "},
    // E0-EA (no row: E3 E4)
    {0xE0, 0x00, 0x00, 2, 1, OPK_HIGHPAGE, 0, "LDH  [*],A   "},
    {0xE1, 0x00, 0x00, 1, 1, OPK_NONE,     0, "POP  HL      "},
    {0xE2, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LDH  [C],A   "},
    {0xE5, 0x00, 0x00, 1, 1, OPK_NONE,     0, "PUSH HL      "},
    {0xE6, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "AND  *       "},
    {0xE7, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RST  20H     "},
    {0xE8, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "ADD  SP,*    "},
    {0xE9, 0x00, 0x00, 1, 1, OPK_NONE,     1, "JP   [HL]    "},
    {0xEA, 0x00, 0x00, 3, 1, OPK_MEM16,    0, "LD   [*],A   "},
    // ED prefix
    {0xED, 0x42, 0x00, 2, 2, OPK_NONE,     0, "SBC  HL,BC   "},  // row 485
    {0xED, 0x43, 0x00, 4, 2, OPK_MEM16,    0, "LD   [*],BC  "},
    {0xED, 0x44, 0x00, 2, 2, OPK_NONE,     0, "NEG          "},
    {0xED, 0x45, 0x00, 2, 2, OPK_NONE,     1, "RETN         "},
    {0xED, 0x46, 0x00, 2, 2, OPK_NONE,     0, "IM   0       "},
    {0xED, 0x47, 0x00, 2, 2, OPK_NONE,     0, "LD   I,A     "},
    {0xED, 0x4A, 0x00, 2, 2, OPK_NONE,     0, "ADC  HL,BC   "},
    {0xED, 0x4B, 0x00, 4, 2, OPK_MEM16,    0, "LD   BC,[*]  "},
    {0xED, 0x4D, 0x00, 2, 2, OPK_NONE,     1, "RETI         "},
    {0xED, 0x4F, 0x00, 2, 2, OPK_NONE,     0, "LD   R,A     "},
    {0xED, 0x52, 0x00, 2, 2, OPK_NONE,     0, "SBC  HL,DE   "},
    {0xED, 0x53, 0x00, 4, 2, OPK_MEM16,    0, "LD   [*],DE  "},
    {0xED, 0x56, 0x00, 2, 2, OPK_NONE,     0, "IM   1       "},
    {0xED, 0x57, 0x00, 2, 2, OPK_NONE,     0, "LD   A,I     "},
    {0xED, 0x5A, 0x00, 2, 2, OPK_NONE,     0, "ADC  HL,DE   "},
    {0xED, 0x5B, 0x00, 4, 2, OPK_MEM16,    0, "LD   DE,[*]  "},
    {0xED, 0x5E, 0x00, 2, 2, OPK_NONE,     0, "IM   2       "},
    {0xED, 0x5F, 0x00, 2, 2, OPK_NONE,     0, "LD   A,R     "},
    {0xED, 0x62, 0x00, 2, 2, OPK_NONE,     0, "SBC  HL,HL   "},
    {0xED, 0x67, 0x00, 2, 2, OPK_NONE,     0, "RRD          "},
    {0xED, 0x6A, 0x00, 2, 2, OPK_NONE,     0, "ADC  HL,HL   "},
    {0xED, 0x6F, 0x00, 2, 2, OPK_NONE,     0, "RLD          "},
    {0xED, 0x72, 0x00, 2, 2, OPK_NONE,     0, "SBC  HL,SP   "},
    {0xED, 0x73, 0x00, 4, 2, OPK_MEM16,    0, "LD   [*],SP  "},
    {0xED, 0x7A, 0x00, 2, 2, OPK_NONE,     0, "ADC  HL,SP   "},
    {0xED, 0x7B, 0x00, 4, 2, OPK_MEM16,    0, "LD   SP,[*]  "},
    {0xED, 0xA0, 0x00, 2, 2, OPK_NONE,     0, "LDI          "},
    {0xED, 0xA1, 0x00, 2, 2, OPK_NONE,     0, "CPI          "},
    {0xED, 0xA8, 0x00, 2, 2, OPK_NONE,     0, "LDD          "},
    {0xED, 0xA9, 0x00, 2, 2, OPK_NONE,     0, "CPD          "},
    {0xED, 0xB0, 0x00, 2, 2, OPK_NONE,     0, "LDIR         "},
    {0xED, 0xB1, 0x00, 2, 2, OPK_NONE,     0, "CPIR         "},
    {0xED, 0xB8, 0x00, 2, 2, OPK_NONE,     0, "LDDR         "},
    {0xED, 0xB9, 0x00, 2, 2, OPK_NONE,     0, "CPDR         "},
    // EE-EF (no row: EB EC)
    {0xEE, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "XOR  *       "},  // row 519
    {0xEF, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RST  28H     "},
    // F0-FF (no row: F2 F4 FC FD)
    {0xF0, 0x00, 0x00, 2, 1, OPK_HIGHPAGE, 0, "LDH  A,[*]   "},
    {0xF1, 0x00, 0x00, 1, 1, OPK_NONE,     0, "POP  AF      "},
    {0xF3, 0x00, 0x00, 1, 1, OPK_NONE,     0, "DI           "},
    {0xF5, 0x00, 0x00, 1, 1, OPK_NONE,     0, "PUSH AF      "},
    {0xF6, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "OR   *       "},
    {0xF7, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RST  30H     "},
    {0xF8, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "LDHL SP,*    "},
    {0xF9, 0x00, 0x00, 1, 1, OPK_NONE,     0, "LD   SP,HL   "},
    {0xFA, 0x00, 0x00, 3, 1, OPK_MEM16,    0, "LD   A,[*]   "},
    {0xFB, 0x00, 0x00, 1, 1, OPK_NONE,     0, "EI           "},
    {0xFE, 0x00, 0x00, 2, 1, OPK_IMM8,     0, "CP   *       "},
    {0xFF, 0x00, 0x00, 1, 1, OPK_NONE,     0, "RST  38H     "},
};
// clang-format on

// The row of every opcode, looked up directly by the decoder and built from the rows at
// compile time. first[b] is the row of the one-byte opcode b, PREFIXED for CB and ED (the
// instruction goes on in a second byte), NOT_AN_OPCODE for a byte without a row. cb[s] and
// ed[s] are the rows of CB s and ED s, NOT_AN_OPCODE where ED s has none.
constexpr int16_t NOT_AN_OPCODE = -1;
// Must differ from NOT_AN_OPCODE, or the decoder would give up on CB and ED without looking at the
// second byte. Both are negative, so a test for row < 0, as in stepOf, covers the two of them and
// no real row. The value occurs in the tables for the first byte and never leaves the decoder: it
// is replaced by the cb or ed entry, which is a row or NOT_AN_OPCODE.
constexpr int16_t PREFIXED = -2;
// Three tables with an entry for each value a byte can have, so an index of type uint8_t cannot
// run outside them. buildOpcodeLookup first sets the entries to NOT_AN_OPCODE and then enters the
// rows in order. When the rows contradict each other it returns a zeroed OpcodeLookup, in which CB
// is row 0 and not PREFIXED; lookupHasBothPrefixes then fails and the build stops.
struct OpcodeLookup {
    // Examples of the values: first[0x00] is 0, first[0xCA] is 202, first[0xCB] is PREFIXED,
    // first[0xCC] is 459 because the 256 CB rows lie in between, and first[0xD3] is NOT_AN_OPCODE.
    // The index equals the opcode up to CA and no further, so it must be looked up and not
    // computed.
    int16_t first[256];
    // Without gaps: CB s is row 203 + s, so cb[0x7C] is 203 + 124 = 327, BIT 7,H.
    // lookupHasBothPrefixes refuses a negative entry here at compile time. Once CB has been read,
    // decoding can therefore fail only because the input gives no second byte, not because the
    // instruction is unknown.
    int16_t cb[256];
    // Mostly gaps: 34 of the 256 entries hold a row. ed[0x43] is 486, LD [*],BC, while ed[0x00] is
    // NOT_AN_OPCODE. In that second case the decoder returns NO_ROW with both bytes consumed:
    // instrByteCount is 2 and instrBytes holds ED 00, so a caller has to deal with two bytes and
    // not with one.
    int16_t ed[256];
};

// Defined as constexpr in instruction_table.cpp. This declaration gives it external linkage, which
// a constexpr variable at namespace scope would otherwise lack, so the .cpp file must go on
// including this header. It is filled at compile time and ready before any code runs, but other
// files cannot use its values in constant expressions. The byte-by-byte path,
// decodeInstructionFrom, reads it directly; the buffered path uses DECODE_STEPS, which is derived
// from it.
extern const OpcodeLookup OPCODE_LOOKUP;

// Where a decoded instruction's operand lies: none, one byte behind a one-byte opcode, two
// bytes behind a one-byte opcode, or two bytes behind a prefixed one.
enum DecodeOperand : uint8_t { NO_OPERAND, OPERAND8_AT_1, OPERAND16_AT_1, OPERAND16_AT_2 };

// What the decoder does with an opcode byte, in one look-up: the row (OPCODE_LOOKUP's value),
// and for a row the instruction's whole length and its operand (DecodeOperand). A byte
// without a row consumes itself (length 1 after the first byte, 2 after a prefix); a
// prefix's step tells nothing but PREFIXED.
struct DecodeStep {
    // decodeBuffered returns this value as it stands. For an unknown opcode that works because
    // NOT_AN_OPCODE equals NO_ROW, which a static_assert in decoder.h holds fast. PREFIXED has to
    // be replaced by the step of the second byte before any other field is used, otherwise -2
    // would reach the caller as a row.
    int16_t row;
    // One number moves everything on: decodeBuffered uses it for instrByteCount, for filePosition,
    // for the bytes taken out of the stream and as the index into TAKEN, so it must stay within 0
    // to 4. For an unmatched opcode it gives what byte-by-byte reading would have consumed: 1 for
    // D3, 2 for ED 00. The next decode then starts at the same place on either path.
    uint8_t length;
    // Tells decodeBuffered which part of the four bytes it has loaded to cut out. For 21 34 12 C9
    // the loaded number is C9123421H; shifted right by 8 and cut to 16 bits it gives 1234H. For ED
    // 43 00 C0 it is C00043EDH, and a shift by 16 gives C000H. With NO_OPERAND neither operand8
    // nor operand16 is written, so they keep the values of an earlier instruction and may be used
    // only when the row has such an operand.
    uint8_t operand;
};
// The same three-way split as OpcodeLookup, with length and operand place already worked out from
// the row, so that decodeBuffered needs one look-up, or two behind a prefix, and never touches
// instructionTable. buildDecodeSteps passes stepOf the length for unmatched opcodes: 1 for the
// first table, 2 for the other two, where the prefix has been consumed as well.
struct DecodeSteps {
    // first[0xC3] is {195, 3, OPERAND16_AT_1} and first[0x3E] is {62, 2, OPERAND8_AT_1}. For CB
    // and ED, stepOf yields {PREFIXED, 1, NO_OPERAND}; that length of 1 is a by-product and not
    // the length of an instruction, and it would leave the second opcode byte in the stream if it
    // were used.
    DecodeStep first[256];
    // Each entry has a row, a length of 2 and NO_OPERAND, since no CB instruction carries operand
    // bytes. cb[0x37] is {258, 2, NO_OPERAND}, SWAP A. The bit number and register of BIT, RES and
    // SET are part of the mnemonic and not an operand.
    DecodeStep cb[256];
    // The one table that yields OPERAND16_AT_2. ed[0x43] is {486, 4, OPERAND16_AT_2}, ed[0x44]
    // (NEG) is {487, 2, NO_OPERAND}, and ed[0x00] is {NOT_AN_OPCODE, 2, NO_OPERAND}. Lengths here
    // are 2 or 4; prefixedOperandsHaveTwoBytes rules out 3, for which stepOf would wrongly place
    // the operand at byte 1.
    DecodeStep ed[256];
};

// Read by decodeBuffered, while decodeInstructionFrom works from OPCODE_LOOKUP and the rows. The
// two paths must give the same row, length and operand for the same bytes, because which one runs
// depends on how many bytes the stream's buffer happens to hold and on how near the input's limits
// are. Both go back to instructionTable, so change the rows and not one of the derived tables. In
// instruction_table.cpp it has to be defined after OPCODE_LOOKUP, from which it is built at
// compile time.
extern const DecodeSteps DECODE_STEPS;
