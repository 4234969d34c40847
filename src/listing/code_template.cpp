#include "listing/code_template.h"

#include <array>
#include <cassert>
#include <cstring>

#include "decode/instruction_table.h"
#include "state/hex.h"

namespace {

// The fields of one row with every changing digit written as "0", and where those digits are.
struct CodeTemplate {
    char text[CODE_TEMPLATE_TEXT];
    uint8_t length;
    uint8_t kind;          // the row's OPK_*
    uint8_t opcodeLength;  // the operand bytes follow in the instruction's bytes
    uint8_t addressAt;     // the four digits of the address
    uint8_t operandAt;     // the operand's digits in the instruction (two or four)
    uint8_t bytesAt;       // the digits of the operand bytes in the comment
    uint8_t annotationAt;  // the operand's digits in the annotation
    uint8_t wide;          // OPK_IMM8: the template for a constant from A0H (in WIDE_IMM8)
};

// An 8-bit constant from A0H is written with a leading "0" in the instruction ("0A0H"):
// one character more, which takes the instruction from 15 characters to 16 and leaves one
// TAB out. Those rows have a second template.
constexpr int countImm8Rows() {
    int count = 0;
    for (const OpcodeRow &row : instructionTable) {
        count += row.operandKind == OPK_IMM8 ? 1 : 0;
    }
    return count;
}
constexpr int IMM8_ROWS = countImm8Rows();

// Built as writeCodeFields writes a line without header comment, with operand and address 0.
constexpr CodeTemplate buildTemplate(const OpcodeRow &row, bool wideConstant) {
    CodeTemplate t{};
    int at = 0;
    const auto put = [&](char c) { t.text[at++] = c; };
    const auto zeros = [&](int count) {
        for (int i = 0; i < count; ++i) {
            put('0');
        }
    };
    const auto operandText = [&](bool annotation) {
        switch (row.operandKind) {
        case OPK_IMM8:
            if (wideConstant && !annotation) {
                put('0');
            }
            return 2;
        case OPK_IMM16:
        case OPK_MEM16:
            put('M');
            return 4;
        case OPK_REL8:
        case OPK_JUMP16:
            put('L');
            return 4;
        case OPK_HIGHPAGE:
            put('I');
            put('F');
            put('F');
            return 2;
        default:
            return 0;
        }
    };
    put('\t');
    int operandWidth = 0;
    for (int i = 0; i < 13; ++i) {
        if (row.mnemonic[i] != '*') {
            put(row.mnemonic[i]);
            ++operandWidth;
            continue;
        }
        const int before = at;
        const int digits = operandText(false);
        t.operandAt = static_cast<uint8_t>(at);
        zeros(digits);
        if (row.operandKind == OPK_IMM8) {
            put('H');
        }
        operandWidth += at - before;
    }
    for (int i = operandWidth < 16 ? 3 : 2; i > 0; --i) {
        put('\t');
    }
    put(';');
    t.addressAt = static_cast<uint8_t>(at);
    zeros(4);
    put(' ');
    const uint8_t opcode[2] = {row.op1, row.op2};
    for (int i = 0; i < row.opcodeLength; ++i) {
        put(HEX_PAIRS[2 * opcode[i]]);
        put(HEX_PAIRS[2 * opcode[i] + 1]);
    }
    t.bytesAt = static_cast<uint8_t>(at);
    zeros(2 * (row.length - row.opcodeLength));
    if (row.operandKind != OPK_NONE) {
        put('\t');
        put('<');
        const int digits = operandText(true);
        t.annotationAt = static_cast<uint8_t>(at);
        zeros(digits);
        if (row.operandKind == OPK_IMM8) {
            put('H');
        }
        put('>');
    }
    t.length = static_cast<uint8_t>(at);
    t.kind = row.operandKind;
    t.opcodeLength = row.opcodeLength;
    return t;
}

struct CodeTemplates {
    CodeTemplate rows[ROW_COUNT];
    CodeTemplate wideImm8[IMM8_ROWS];
};

constexpr CodeTemplates buildTemplates() {
    CodeTemplates templates{};
    int wide = 0;
    for (int i = 0; i < ROW_COUNT; ++i) {
        const OpcodeRow &row = instructionTable[i];
        templates.rows[i] = buildTemplate(row, false);
        if (row.operandKind == OPK_IMM8) {
            templates.rows[i].wide = static_cast<uint8_t>(wide);
            templates.wideImm8[wide++] = buildTemplate(row, true);
        }
    }
    return templates;
}

constexpr CodeTemplates TEMPLATES = buildTemplates();

constexpr bool everyTemplateFits() {
    for (const CodeTemplate &t : TEMPLATES.rows) {
        if (t.length > CODE_TEMPLATE_TEXT) {
            return false;
        }
    }
    for (const CodeTemplate &t : TEMPLATES.wideImm8) {
        if (t.length > CODE_TEMPLATE_TEXT) {
            return false;
        }
    }
    return true;
}
static_assert(everyTemplateFits(), "every template is copied whole");

inline void putPair(char *out, unsigned byte) {
    std::memcpy(out, HEX_PAIRS.data() + 2 * (byte & 0xFF), 2);
}

inline void putFour(char *out, unsigned v) {
    putPair(out, v >> 8);
    putPair(out + 2, v);
}

}  // namespace

int writeTemplateCodeFields(char *out, int16_t rowIndex, const uint8_t *bytes, int32_t address) {
    const CodeTemplate *t = &TEMPLATES.rows[rowIndex];
    const uint8_t operand = bytes[t->opcodeLength];
    if (t->kind == OPK_IMM8 && operand >= 0xA0) {
        t = &TEMPLATES.wideImm8[t->wide];
    }
    std::memcpy(out, t->text, CODE_TEMPLATE_TEXT);
    putFour(out + t->addressAt, static_cast<unsigned>(address));
    switch (t->kind) {
    case OPK_NONE:
        break;
    case OPK_IMM8:
    case OPK_HIGHPAGE:
        putPair(out + t->operandAt, operand);
        putPair(out + t->bytesAt, operand);
        putPair(out + t->annotationAt, operand);
        break;
    case OPK_REL8: {
        // The displacement counts from the byte after the instruction; the target is written
        // by its low 16 bits.
        const auto target = static_cast<unsigned>(address + 2 + static_cast<int8_t>(operand));
        putFour(out + t->operandAt, target);
        putPair(out + t->bytesAt, operand);
        putFour(out + t->annotationAt, target);
        break;
    }
    default: {
        // The 16-bit operands: low byte first in the instruction's bytes.
        const uint8_t high = bytes[t->opcodeLength + 1];
        const unsigned value = operand | static_cast<unsigned>(high) << 8;
        putFour(out + t->operandAt, value);
        putPair(out + t->bytesAt, operand);
        putPair(out + t->bytesAt + 2, high);
        putFour(out + t->annotationAt, value);
        break;
    }
    }
    return t->length;
}

int templateAddressAt(int16_t rowIndex) {
    assert(TEMPLATES.rows[rowIndex].kind == OPK_NONE);
    return TEMPLATES.rows[rowIndex].addressAt;
}
