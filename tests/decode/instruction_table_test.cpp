// The instruction table checked against the opcode maps, and its kinds and lengths re-derived
// from the instruction texts by rules written here, independently of the table's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "decode/instruction_table.h"

namespace {

using Opcode = std::pair<int, int>;  // (op1, op2); op2 is 0 for one-byte opcodes

// Index of the row with these opcode bytes, or -1.
int findRow(int op1, int op2, int opcodeLength) {
    for (int i = 0; i < ROW_COUNT; ++i) {
        const OpcodeRow &row = instructionTable[i];
        // The length is part of the match because a one-byte row stores 0 in op2, just as the row
        // for CB 00 does. With the length given, findRow(0xCB, 0, 1) and findRow(0xCB, 0, 2) are
        // different questions.
        if (row.op1 == op1 && row.op2 == op2 && row.opcodeLength == opcodeLength) {
            return i;
        }
    }
    return -1;
}

// Takes the whole array but its last byte instead of stopping at the first NUL, so the padding
// spaces take part in comparisons and a stray NUL inside the text stays visible to the test that
// looks for one.
std::string text(const OpcodeRow &row) {
    return std::string(row.mnemonic, sizeof row.mnemonic - 1);
}

// The stored 13-character form of a listed text such as "LD BC,*": name padded to 5, the
// operand text, spaces up to 13.
std::string stored(const std::string &listed) {
    // A text without operands, such as "NOP", gives npos here; substr(0, npos) then returns the
    // whole text as the name.
    size_t space = listed.find(' ');
    std::string name = listed.substr(0, space);
    std::string operands = space == std::string::npos ? "" : listed.substr(space + 1);
    // "LD BC,*" becomes "LD", three spaces and "BC,*", 9 characters, and the return adds 4 more.
    // Names must be at most 5 characters and the joined text at most 13: the subtractions are
    // unsigned, so a longer text would wrap to a huge count and make std::string throw.
    std::string out = name + std::string(5 - name.size(), ' ') + operands;
    return out + std::string(13 - out.size(), ' ');
}

// A string of spaces only comes back empty, which is how a row without operands is recognised.
std::string trimRight(const std::string &s) {
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// Indexed by a 3-bit register field of the opcode, so the order matters. Index 6 is the memory
// operand: the low bits of 0x46 are 6, giving "LD B,[HL]".
const char *const REG[8] = {"B", "C", "D", "E", "H", "L", "[HL]", "A"};
// The prefixes CB and ED are left out because they do have rows, only two-byte ones. The counts
// add up to the table size: 256 - 11 - 2 = 243 one-byte rows, plus 256 for CB and 34 for ED, is
// 533.
const std::set<int> NO_ROW_BYTES = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB,
                                    0xEC, 0xF2, 0xF4, 0xFC, 0xFD};

TEST(InstructionTable, RowIndexRanges) {
    EXPECT_EQ(ROW_COUNT, 533);
    EXPECT_EQ(sizeof instructionTable / sizeof instructionTable[0], 533u);
    struct Range {
        int first;
        int last;
        int op1;     // prefix byte, or -1 for one-byte rows
        int lowOp1;  // for one-byte rows: op1 range
        int highOp1;
    };
    // Rows follow opcode order, so each prefix group sits where its prefix byte would. CC to EA
    // spans 31 values, of which D3, DB, DD, E3 and E4 have no row; the remaining 26 fill rows 459
    // to 484.
    const Range RANGES[] = {
        {0, 202, -1, 0x00, 0xCA}, {203, 458, 0xCB, 0, 0},     {459, 484, -1, 0xCC, 0xEA},
        {485, 518, 0xED, 0, 0},   {519, 532, -1, 0xEE, 0xFF},
    };
    for (const Range &r : RANGES) {
        for (int i = r.first; i <= r.last; ++i) {
            const OpcodeRow &row = instructionTable[i];
            if (r.op1 < 0) {
                EXPECT_EQ(row.opcodeLength, 1) << i;
                EXPECT_EQ(row.op2, 0) << i;
                // Only bounds are checked here, because the later ranges have gaps and the row
                // number no longer gives the opcode directly.
                EXPECT_GE(row.op1, r.lowOp1) << i;
                EXPECT_LE(row.op1, r.highOp1) << i;
            } else {
                EXPECT_EQ(row.opcodeLength, 2) << i;
                EXPECT_EQ(row.op1, r.op1) << i;
            }
        }
    }
    // The one-byte opcodes 00..CA all have rows, so row i is opcode i there; the CB rows
    // are the 256 second bytes in order.
    for (int i = 0; i <= 0xCA; ++i) {
        EXPECT_EQ(instructionTable[i].op1, i);
    }
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(instructionTable[203 + b].op2, b);
    }
    // These pin the rows at the edges of the groups exactly, where the loop above only shows that
    // they lie within bounds.
    EXPECT_EQ(instructionTable[459].op1, 0xCC);
    EXPECT_EQ(instructionTable[484].op1, 0xEA);
    EXPECT_EQ(instructionTable[485].op2, 0x42);
    EXPECT_EQ(instructionTable[518].op2, 0xB9);
    EXPECT_EQ(instructionTable[519].op1, 0xEE);
}

TEST(InstructionTable, SortedByOp1ThenOp2) {
    for (int i = 1; i < ROW_COUNT; ++i) {
        const OpcodeRow &a = instructionTable[i - 1];
        const OpcodeRow &b = instructionTable[i];
        // The comparison is strict, so a duplicated opcode fails as well as a misplaced one.
        // Checking neighbours is enough, since the order carries over from pair to pair.
        EXPECT_TRUE(a.op1 < b.op1 || (a.op1 == b.op1 && a.op2 < b.op2))
            << "rows " << i - 1 << ", " << i;
    }
}

TEST(InstructionTable, OpcodesWithoutARow) {
    for (int b = 0; b < 256; ++b) {
        int oneByte = 0;
        int prefixed = 0;
        for (const OpcodeRow &row : instructionTable) {
            // Counts rows instead of stopping at the first match, so that a byte listed twice
            // fails the checks below too.
            if (row.op1 == b) {
                (row.opcodeLength == 1 ? oneByte : prefixed) += 1;
            }
        }
        if (b == 0xCB) {
            EXPECT_EQ(oneByte, 0);
            EXPECT_EQ(prefixed, 256);
        } else if (b == 0xED) {
            EXPECT_EQ(oneByte, 0);
            EXPECT_EQ(prefixed, 34);
        } else {
            EXPECT_EQ(prefixed, 0) << b;
            EXPECT_EQ(oneByte, NO_ROW_BYTES.count(b) ? 0 : 1) << b;
        }
    }
    // No opcode in the table has a third byte.
    for (const OpcodeRow &row : instructionTable) {
        EXPECT_EQ(row.op3, 0);
    }
}

TEST(InstructionTable, SevenRowsEndABlock) {
    // By their texts these are JR, JP, RET, RETI and JP [HL], then RETN and RETI behind ED.
    // Conditional forms such as "JR NZ,*" are absent, as are CALL and RST.
    const std::set<Opcode> expected = {{0x18, 0}, {0xC3, 0},    {0xC9, 0},   {0xD9, 0},
                                       {0xE9, 0}, {0xED, 0x45}, {0xED, 0x4D}};
    std::set<Opcode> actual;
    for (const OpcodeRow &row : instructionTable) {
        EXPECT_LE(row.endsBlock, 1);
        if (row.endsBlock) {
            actual.insert({row.op1, row.op2});
        }
    }
    // Comparing whole sets catches both a missing flag and one set on a row that should not have
    // it.
    EXPECT_EQ(actual, expected);
}

// Kind and length from the text alone.
struct Derived {
    uint8_t kind;
    // Total bytes of the instruction, opcode bytes included.
    int length;
};

// The order of the tests matters: each return takes its texts out of the running for the broader
// rules after it, and whatever is left at the end is a one-byte immediate.
Derived deriveFromText(const std::string &name, const std::string &operands, int opcodeLength) {
    bool star = operands.find('*') != std::string::npos;
    bool memory = operands.find("[*]") != std::string::npos;
    // A '*' marks an operand read from the bytes after the opcode. Texts with fixed operands, such
    // as "RST 38H" or "JP [HL]", leave here with just their opcode bytes.
    if (!star) {
        return {OPK_NONE, opcodeLength};
    }
    // The exception to the star rule: STOP shows a '*' but its row has no operand kind and a
    // length of 1.
    if (name == "STOP" && operands == "*") {
        return {OPK_NONE, 1};
    }
    if (name == "JR") {
        return {OPK_REL8, 2};
    }
    if (name == "JP" || name == "CALL") {
        return {OPK_JUMP16, 3};
    }
    // Must come before the general memory rule, which would give "LDH [*],A" a two-byte address
    // and length 3 instead of 2. "LDH [C],A" has no star and has already returned.
    if (name == "LDH" && memory) {
        return {OPK_HIGHPAGE, 2};
    }
    // The address takes two bytes after however many the opcode has: "LD [*],SP" is 3 bytes long
    // as 08 and 4 as ED 73.
    if (memory) {
        return {OPK_MEM16, opcodeLength + 2};
    }
    // Both name and operands are needed. "LDHL SP,*" and "ADD SP,*" also involve SP but take one
    // byte, and so does "LD [HL],*".
    if (name == "LD" &&
        (operands == "BC,*" || operands == "DE,*" || operands == "HL,*" || operands == "SP,*")) {
        return {OPK_IMM16, 3};
    }
    return {OPK_IMM8, 2};
}

TEST(InstructionTable, TextFormAndKindAndLengthFollowFromText) {
    for (int i = 0; i < ROW_COUNT; ++i) {
        const OpcodeRow &row = instructionTable[i];
        // An assertion, not an expectation, because the slicing below presumes a terminated text
        // of the full width.
        ASSERT_EQ(row.mnemonic[13], '\0') << i;
        const std::string t = text(row);
        ASSERT_EQ(t.find('\0'), std::string::npos) << i;

        // Name of 2 to 4 capitals padded to 5, operand text without spaces, then spaces.
        const std::string name = trimRight(t.substr(0, 5));
        const std::string operands = trimRight(t.substr(5));
        EXPECT_GE(name.size(), 2u) << t;
        EXPECT_LE(name.size(), 4u) << t;
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << t;
        EXPECT_EQ(operands.find(' '), std::string::npos) << t;
        if (!operands.empty()) {
            EXPECT_NE(t[5], ' ') << "operand text starts in column 6: " << t;
        }
        EXPECT_LE(std::count(t.begin(), t.end(), '*'), 1) << t;

        // The opcode length comes from the row itself; the range test checks that column
        // separately.
        const Derived d = deriveFromText(name, operands, row.opcodeLength);
        EXPECT_EQ(row.operandKind, d.kind) << t;
        EXPECT_EQ(row.length, d.length) << t;
    }
}

TEST(InstructionTable, CbRowsFollowTheOpcodeBits) {
    const char *const SHIFTS[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SWAP", "SRL"};
    // The first entry is a placeholder: second bytes below 0x40 take their name from SHIFTS, so
    // BITOPS is indexed with 1 to 3 only.
    const char *const BITOPS[4] = {"", "BIT", "RES", "SET"};
    for (int b = 0; b < 256; ++b) {
        std::string listed;
        if (b < 0x40) {
            // For 0x37, bits 3 to 5 are 6 and the low bits 7, giving "SWAP A".
            listed = std::string(SHIFTS[(b >> 3) & 7]) + " " + REG[b & 7];
        } else {
            // For 0x7E, the top two bits are 1, bits 3 to 5 are 7 and the low bits 6, giving "BIT
            // 7,[HL]".
            listed =
                std::string(BITOPS[b >> 6]) + " " + std::to_string((b >> 3) & 7) + "," + REG[b & 7];
        }
        int i = findRow(0xCB, b, 2);
        // Stops the test on -1, which would otherwise index before the start of the table.
        ASSERT_GE(i, 0) << b;
        const OpcodeRow &row = instructionTable[i];
        EXPECT_EQ(text(row), stored(listed)) << b;
        EXPECT_EQ(row.length, 2);
        EXPECT_EQ(row.operandKind, OPK_NONE);
        EXPECT_EQ(row.endsBlock, 0);
    }
}

TEST(InstructionTable, LoadAndArithmeticBlocksFollowTheOpcodeBits) {
    // Each entry ends where the register name is to be appended, with "A," only where the listed
    // text names the accumulator. For 0x96 the entry is 2 and the register 6: "SUB [HL]".
    const char *const ALU[8] = {"ADD A,", "ADC A,", "SUB ", "SBC A,", "AND ", "XOR ", "OR ", "CP "};
    for (int op = 0x40; op < 0xC0; ++op) {
        std::string listed;
        // By the bit pattern this would read "LD [HL],[HL]"; the opcode is HALT instead.
        if (op == 0x76) {
            listed = "HALT";
        } else if (op < 0x80) {
            listed = std::string("LD ") + REG[(op >> 3) & 7] + "," + REG[op & 7];
        } else {
            listed = std::string(ALU[(op >> 3) & 7]) + REG[op & 7];
        }
        int i = findRow(op, 0, 1);
        ASSERT_GE(i, 0) << op;
        EXPECT_EQ(text(instructionTable[i]), stored(listed)) << op;
        EXPECT_EQ(instructionTable[i].length, 1);
        EXPECT_EQ(instructionTable[i].operandKind, OPK_NONE);
    }
}

struct TextCase {
    int op1;
    // Differs from the table, where one-byte rows hold 0; the tests turn -1 into a lookup with op2
    // 0 and length 1.
    int op2;  // -1: one-byte opcode
    const char *listed;
};

// The maps 00-3F and C0-FF and the ED rows, transcribed by hand.
const TextCase TEXT_CASES[] = {
    {0x00, -1, "NOP"},         {0x01, -1, "LD BC,*"},     {0x02, -1, "LD [BC],A"},
    {0x03, -1, "INC BC"},      {0x04, -1, "INC B"},       {0x05, -1, "DEC B"},
    {0x06, -1, "LD B,*"},      {0x07, -1, "RLCA"},        {0x08, -1, "LD [*],SP"},
    {0x09, -1, "ADD HL,BC"},   {0x0A, -1, "LD A,[BC]"},   {0x0B, -1, "DEC BC"},
    {0x0C, -1, "INC C"},       {0x0D, -1, "DEC C"},       {0x0E, -1, "LD C,*"},
    {0x0F, -1, "RRCA"},        {0x10, -1, "STOP *"},      {0x11, -1, "LD DE,*"},
    {0x12, -1, "LD [DE],A"},   {0x13, -1, "INC DE"},      {0x14, -1, "INC D"},
    {0x15, -1, "DEC D"},       {0x16, -1, "LD D,*"},      {0x17, -1, "RLA"},
    {0x18, -1, "JR *"},        {0x19, -1, "ADD HL,DE"},   {0x1A, -1, "LD A,[DE]"},
    {0x1B, -1, "DEC DE"},      {0x1C, -1, "INC E"},       {0x1D, -1, "DEC E"},
    {0x1E, -1, "LD E,*"},      {0x1F, -1, "RRA"},         {0x20, -1, "JR NZ,*"},
    {0x21, -1, "LD HL,*"},     {0x22, -1, "LD [HL+],A"},  {0x23, -1, "INC HL"},
    {0x24, -1, "INC H"},       {0x25, -1, "DEC H"},       {0x26, -1, "LD H,*"},
    {0x27, -1, "DAA"},         {0x28, -1, "JR Z,*"},      {0x29, -1, "ADD HL,HL"},
    {0x2A, -1, "LD A,[HL+]"},  {0x2B, -1, "DEC HL"},      {0x2C, -1, "INC L"},
    {0x2D, -1, "DEC L"},       {0x2E, -1, "LD L,*"},      {0x2F, -1, "CPL"},
    {0x30, -1, "JR NC,*"},     {0x31, -1, "LD SP,*"},     {0x32, -1, "LD [HL-],A"},
    {0x33, -1, "INC SP"},      {0x34, -1, "INC [HL]"},    {0x35, -1, "DEC [HL]"},
    {0x36, -1, "LD [HL],*"},   {0x37, -1, "SCF"},         {0x38, -1, "JR C,*"},
    {0x39, -1, "ADD HL,SP"},   {0x3A, -1, "LD A,[HL-]"},  {0x3B, -1, "DEC SP"},
    {0x3C, -1, "INC A"},       {0x3D, -1, "DEC A"},       {0x3E, -1, "LD A,*"},
    {0x3F, -1, "CCF"},

    {0xC0, -1, "RET NZ"},      {0xC1, -1, "POP BC"},      {0xC2, -1, "JP NZ,*"},
    {0xC3, -1, "JP *"},        {0xC4, -1, "CALL NZ,*"},   {0xC5, -1, "PUSH BC"},
    {0xC6, -1, "ADD A,*"},     {0xC7, -1, "RST 00H"},     {0xC8, -1, "RET Z"},
    {0xC9, -1, "RET"},         {0xCA, -1, "JP Z,*"},      {0xCC, -1, "CALL Z,*"},
    {0xCD, -1, "CALL *"},      {0xCE, -1, "ADC A,*"},     {0xCF, -1, "RST 08H"},
    {0xD0, -1, "RET NC"},      {0xD1, -1, "POP DE"},      {0xD2, -1, "JP NC,*"},
    {0xD4, -1, "CALL NC,*"},   {0xD5, -1, "PUSH DE"},     {0xD6, -1, "SUB *"},
    {0xD7, -1, "RST 10H"},     {0xD8, -1, "RET C"},       {0xD9, -1, "RETI"},
    {0xDA, -1, "JP C,*"},      {0xDC, -1, "CALL C,*"},    {0xDE, -1, "SBC A,*"},
    {0xDF, -1, "RST 18H"},     {0xE0, -1, "LDH [*],A"},   {0xE1, -1, "POP HL"},
    {0xE2, -1, "LDH [C],A"},   {0xE5, -1, "PUSH HL"},     {0xE6, -1, "AND *"},
    {0xE7, -1, "RST 20H"},     {0xE8, -1, "ADD SP,*"},    {0xE9, -1, "JP [HL]"},
    {0xEA, -1, "LD [*],A"},    {0xEE, -1, "XOR *"},       {0xEF, -1, "RST 28H"},
    {0xF0, -1, "LDH A,[*]"},   {0xF1, -1, "POP AF"},      {0xF3, -1, "DI"},
    {0xF5, -1, "PUSH AF"},     {0xF6, -1, "OR *"},        {0xF7, -1, "RST 30H"},
    {0xF8, -1, "LDHL SP,*"},   {0xF9, -1, "LD SP,HL"},    {0xFA, -1, "LD A,[*]"},
    {0xFB, -1, "EI"},          {0xFE, -1, "CP *"},        {0xFF, -1, "RST 38H"},

    {0xED, 0x42, "SBC HL,BC"}, {0xED, 0x43, "LD [*],BC"}, {0xED, 0x44, "NEG"},
    {0xED, 0x45, "RETN"},      {0xED, 0x46, "IM 0"},      {0xED, 0x47, "LD I,A"},
    {0xED, 0x4A, "ADC HL,BC"}, {0xED, 0x4B, "LD BC,[*]"}, {0xED, 0x4D, "RETI"},
    {0xED, 0x4F, "LD R,A"},    {0xED, 0x52, "SBC HL,DE"}, {0xED, 0x53, "LD [*],DE"},
    {0xED, 0x56, "IM 1"},      {0xED, 0x57, "LD A,I"},    {0xED, 0x5A, "ADC HL,DE"},
    {0xED, 0x5B, "LD DE,[*]"}, {0xED, 0x5E, "IM 2"},      {0xED, 0x5F, "LD A,R"},
    {0xED, 0x62, "SBC HL,HL"}, {0xED, 0x67, "RRD"},       {0xED, 0x6A, "ADC HL,HL"},
    {0xED, 0x6F, "RLD"},       {0xED, 0x72, "SBC HL,SP"}, {0xED, 0x73, "LD [*],SP"},
    {0xED, 0x7A, "ADC HL,SP"}, {0xED, 0x7B, "LD SP,[*]"}, {0xED, 0xA0, "LDI"},
    {0xED, 0xA1, "CPI"},       {0xED, 0xA8, "LDD"},       {0xED, 0xA9, "CPD"},
    {0xED, 0xB0, "LDIR"},      {0xED, 0xB1, "CPIR"},      {0xED, 0xB8, "LDDR"},
    {0xED, 0xB9, "CPDR"},
};

TEST(InstructionTable, OpcodeMapTexts) {
    for (const TextCase &c : TEXT_CASES) {
        int i = c.op2 < 0 ? findRow(c.op1, 0, 1) : findRow(c.op1, c.op2, 2);
        ASSERT_GE(i, 0) << c.listed;
        EXPECT_EQ(text(instructionTable[i]), stored(c.listed)) << c.listed;
    }
}

// The exact spacing, spelled out, for a text of each shape.
TEST(InstructionTable, StoredSpacing) {
    // Here the texts are already in stored form and are compared without stored(), so an error in
    // that helper cannot hide a matching error in the table.
    const TextCase CASES[] = {
        {0x00, -1, "NOP          "},   {0x01, -1, "LD   BC,*    "},   {0x10, -1, "STOP *       "},
        {0x22, -1, "LD   [HL+],A "},   {0xC9, -1, "RET          "},   {0xF8, -1, "LDHL SP,*    "},
        {0xFF, -1, "RST  38H     "},   {0xCB, 0x7E, "BIT  7,[HL]  "}, {0xCB, 0x37, "SWAP A       "},
        {0xED, 0x73, "LD   [*],SP  "}, {0xED, 0xB0, "LDIR         "},
    };
    for (const TextCase &c : CASES) {
        int i = c.op2 < 0 ? findRow(c.op1, 0, 1) : findRow(c.op1, c.op2, 2);
        ASSERT_GE(i, 0) << c.listed;
        EXPECT_EQ(text(instructionTable[i]), c.listed);
    }
}

}  // namespace
