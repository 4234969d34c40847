#include "decode/instruction_table.h"

namespace {

constexpr bool rowsAscendByOpcode() {
    for (int i = 1; i < ROW_COUNT; ++i) {
        const OpcodeRow &a = instructionTable[i - 1];
        const OpcodeRow &b = instructionTable[i];
        if (a.op1 > b.op1 || (a.op1 == b.op1 && a.op2 >= b.op2)) {
            return false;
        }
    }
    return true;
}

constexpr bool everyMnemonicHas13Chars() {
    for (const OpcodeRow &row : instructionTable) {
        for (int c = 0; c < 13; ++c) {
            if (row.mnemonic[c] == '\0') {
                return false;
            }
        }
        if (row.mnemonic[13] != '\0') {
            return false;
        }
    }
    return true;
}

// Operand bytes follow the opcode bytes in instrBytes[4].
constexpr bool lengthsFitTheirBytes() {
    for (const OpcodeRow &row : instructionTable) {
        if (row.opcodeLength < 1 || row.opcodeLength > 2 || row.length < row.opcodeLength ||
            row.length > 4 || row.length - row.opcodeLength > 2 || row.op3 != 0) {
            return false;
        }
    }
    return true;
}

// Each opcode has at most one row: the rows ascend strictly by (op1, op2), and no first byte
// has both a one-byte row and prefixed rows.
constexpr OpcodeLookup buildOpcodeLookup() {
    OpcodeLookup lookup{};
    for (int b = 0; b < 256; ++b) {
        lookup.first[b] = NOT_AN_OPCODE;
        lookup.cb[b] = NOT_AN_OPCODE;
        lookup.ed[b] = NOT_AN_OPCODE;
    }
    for (int16_t i = 0; i < ROW_COUNT; ++i) {
        const OpcodeRow &row = instructionTable[i];
        int16_t &first = lookup.first[row.op1];
        if (row.opcodeLength == 1 && first == NOT_AN_OPCODE) {
            first = i;
        } else if (row.opcodeLength == 2 && first != PREFIXED && first != NOT_AN_OPCODE) {
            return OpcodeLookup{};  // a byte that is an opcode and a prefix: fails the check
        } else if (row.op1 == 0xCB) {
            first = PREFIXED;
            lookup.cb[row.op2] = i;
        } else if (row.op1 == 0xED) {
            first = PREFIXED;
            lookup.ed[row.op2] = i;
        } else {
            return OpcodeLookup{};  // a third prefix, or a one-byte row after prefixed ones
        }
    }
    return lookup;
}

constexpr DecodeStep stepOf(int16_t row, uint8_t unmatchedLength) {
    if (row < 0) {
        return {row, unmatchedLength, NO_OPERAND};
    }
    const OpcodeRow &r = instructionTable[row];
    const int operandBytes = r.length - r.opcodeLength;
    const DecodeOperand operand = operandBytes == 0     ? NO_OPERAND
                                  : operandBytes == 1   ? OPERAND8_AT_1
                                  : r.opcodeLength == 1 ? OPERAND16_AT_1
                                                        : OPERAND16_AT_2;
    return {row, r.length, operand};
}

// The decoder's fast path knows no operand of one byte behind a prefix.
constexpr bool prefixedOperandsHaveTwoBytes() {
    for (const OpcodeRow &row : instructionTable) {
        if (row.opcodeLength == 2 && row.length == 3) {
            return false;
        }
    }
    return true;
}
static_assert(prefixedOperandsHaveTwoBytes(), "a prefixed instruction has 2 or 4 bytes");

constexpr DecodeSteps buildDecodeSteps(const OpcodeLookup &lookup) {
    DecodeSteps steps{};
    for (int b = 0; b < 256; ++b) {
        steps.first[b] = stepOf(lookup.first[b], 1);
        steps.cb[b] = stepOf(lookup.cb[b], 2);
        steps.ed[b] = stepOf(lookup.ed[b], 2);
    }
    return steps;
}

constexpr bool lookupHasBothPrefixes(const OpcodeLookup &lookup) {
    for (int s = 0; s < 256; ++s) {
        if (lookup.cb[s] < 0) {
            return false;  // every CB s is an instruction
        }
    }
    return lookup.first[0xCB] == PREFIXED && lookup.first[0xED] == PREFIXED &&
           lookup.first[0x00] == 0 && lookup.first[0xFF] == 532;
}

}  // namespace

// A table cut short would be padded with zero rows, which breaks the order as well.
static_assert(rowsAscendByOpcode(), "each opcode has one row, in opcode order");
static_assert(everyMnemonicHas13Chars(), "a short literal would be padded with NUL");
static_assert(lengthsFitTheirBytes(), "the decoder keeps at most 4 bytes and 2 operand bytes");

constexpr OpcodeLookup OPCODE_LOOKUP = buildOpcodeLookup();
static_assert(lookupHasBothPrefixes(OPCODE_LOOKUP), "CB and ED are the only prefixes");

constexpr DecodeSteps DECODE_STEPS = buildDecodeSteps(OPCODE_LOOKUP);
