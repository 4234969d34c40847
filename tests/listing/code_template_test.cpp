// The instruction lines outside the header comments come from a template per opcode row;
// every other line through writeCodeFields. Both must write the same fields: every row, with
// operands at the widths that change the text (8-bit constants from A0H take a leading "0"
// and one TAB less) and addresses at the ends of the 16 bits a line shows.
#include "listing/code_template.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "listing/fields.h"
#include "state/run_state.h"

namespace {

// The row's instruction as the decoder leaves it: its bytes, the operand fields and the
// count, with operand value (its low byte for an 8-bit operand).
void decoded(DecoderState &decoder, const OpcodeRow &row, unsigned value) {
    std::memset(decoder.instrBytes, 0xEE,
                sizeof decoder.instrBytes);  // bytes beyond the instruction
    decoder.instrBytes[0] = row.op1;
    decoder.instrBytes[1] = row.op2;
    const int k = row.opcodeLength;
    if (row.length - k >= 1) {
        decoder.instrBytes[k] = static_cast<uint8_t>(value);
        decoder.operand8 = static_cast<uint8_t>(value);
    }
    if (row.length - k == 2) {
        decoder.instrBytes[k + 1] = static_cast<uint8_t>(value >> 8);
        decoder.operand16 = static_cast<uint16_t>(value);
    }
    decoder.instrByteCount = row.length;
}

std::string generalFields(RunState &rs, const OpcodeRow &row, int32_t address) {
    rs.listing.lineLength = 0;
    writeCodeFields(rs.settings, rs.decoder, rs.listing, row, address);
    return std::string(rs.listing.lineBuffer, static_cast<size_t>(rs.listing.lineLength));
}

std::string templateFields(int16_t rowIndex, const uint8_t *bytes, int32_t address) {
    char out[CODE_TEMPLATE_TEXT + 8];
    std::memset(out, '#', sizeof out);
    const int length = writeTemplateCodeFields(out, rowIndex, bytes, address);
    EXPECT_EQ(out[CODE_TEMPLATE_TEXT], '#') << "stored past the template";
    return std::string(out, static_cast<size_t>(length));
}

TEST(CodeTemplate, EveryRowAsTheGeneralWriter) {
    auto rs = std::make_unique<RunState>();
    rs->settings.headerMode = 0;  // no header comments: every address takes the template
    std::vector<unsigned> values16 = {0x0000, 0x0009, 0x00A0, 0x0A00, 0x9FFF,
                                      0xA000, 0xC3B5, 0xFF00, 0xFFFF};
    std::vector<unsigned> values8;
    for (unsigned v = 0; v < 256; ++v) {
        values8.push_back(v);
    }
    const int32_t addresses[] = {0,      0x7D,   0x14F,   0x150,   0x7FFF, 0xFF80,
                                 0xFFFE, 0xFFFF, 0x10000, 0xFFFFF, -1,     ADDRESS_LIMIT - 4};
    for (int16_t i = 0; i < ROW_COUNT; ++i) {
        const OpcodeRow &row = instructionTable[i];
        const int operandBytes = row.length - row.opcodeLength;
        const std::vector<unsigned> none = {0};
        const auto &values = operandBytes == 2 ? values16 : operandBytes == 1 ? values8 : none;
        for (unsigned value : values) {
            decoded(rs->decoder, row, value);
            for (int32_t address : addresses) {
                const std::string expected = generalFields(*rs, row, address);
                ASSERT_EQ(templateFields(i, rs->decoder.instrBytes, address), expected)
                    << "row " << i << " value " << value << " address " << address;
            }
        }
    }
}

// Worked by hand from the line layout: the instruction, TABs to column 40, the address and
// bytes, the annotation.
TEST(CodeTemplate, Examples) {
    struct Case {
        uint8_t bytes[4];
        int32_t address;
        const char *fields;
    };
    const Case cases[] = {
        {{0x00}, 0x8000, "\tNOP          \t\t\t;8000 00"},
        {{0x06, 0xCC}, 0x01D8, "\tLD   B,0CCH     \t\t;01D8 06CC\t<CCH>"},
        {{0xC6, 0x74}, 0x01DD, "\tADD  A,74H     \t\t\t;01DD C674\t<74H>"},
        {{0x20, 0xF9}, 0x0202, "\tJR   NZ,L01FD    \t\t;0202 20F9\t<L01FD>"},
        {{0x18, 0x7F}, 0xFFF0, "\tJR   L0071       \t\t;FFF0 187F\t<L0071>"},
        {{0xEA, 0xB5, 0xC3}, 0x101EB, "\tLD   [MC3B5],A   \t\t;01EB EAB5C3\t<MC3B5>"},
        {{0xF0, 0xB0}, 0x01D0, "\tLDH  A,[IFFB0]   \t\t;01D0 F0B0\t<IFFB0>"},
        {{0xCB, 0x13}, 0x01E6, "\tRL   E       \t\t\t;01E6 CB13"},
        {{0x10}, 0x0200, "\tSTOP        \t\t\t;0200 10"},
    };
    for (const Case &c : cases) {
        int16_t row = OPCODE_LOOKUP.first[c.bytes[0]];
        if (row == PREFIXED) {
            row = OPCODE_LOOKUP.cb[c.bytes[1]];
        }
        EXPECT_EQ(templateFields(row, c.bytes, c.address), c.fields);
    }
}

}  // namespace
