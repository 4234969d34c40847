#include "listing/fields.h"

#include <array>
#include <cassert>

#include "listing/header.h"
#include "listing/line_buffer.h"

namespace {

// What a data line shows of each byte value, in 8 bytes per value: at 0 the 8-bit constant
// as writeHex8 ('0', b, 'H') writes it, in four characters ("0A0H", or "3EH" and a spare
// one), at DB_LENGTH its length, at DB_ASCII the character of the ASCII column (the byte
// itself from 20H to 7EH, else ".").
constexpr size_t DB_STRIDE = 8;
constexpr size_t DB_LENGTH = 4;
constexpr size_t DB_ASCII = 5;
constexpr std::array<char, 256 *DB_STRIDE> DB_BYTES = [] {
    std::array<char, 256 * DB_STRIDE> table{};
    for (int i = 0; i < 256; ++i) {
        const size_t at = DB_STRIDE * static_cast<size_t>(i);
        char *const constant = table.data() + at;
        table[at + DB_LENGTH] =
            static_cast<char>(putHex(constant, '0', static_cast<unsigned>(i), 2, 'H') - constant);
        table[at + DB_ASCII] = i >= 0x20 && i <= 0x7E ? static_cast<char>(i) : '.';
    }
    return table;
}();

// The operand as a constant or a label. The annotation form differs from the mnemonic
// form only for 8-bit constants (no leading "0"). Returns the characters produced.
int operandText(LineWriter &line, const DecoderState &decoder, uint8_t kind, int32_t address,
                bool annotation) {
    switch (kind) {
    case OPK_IMM8:
        return line.hex2(annotation ? 0 : '0', decoder.operand8, 'H');
    case OPK_IMM16:
    case OPK_MEM16:
        return line.hex4('M', decoder.operand16, 0);
    case OPK_REL8: {
        // The displacement counts from the byte after the two-byte instruction; a target
        // below 0 or above FFFFH is written by its low 16 bits.
        const int32_t target = address + 2 + static_cast<int8_t>(decoder.operand8);
        return line.hex4('L', static_cast<uint16_t>(target), 0);
    }
    case OPK_JUMP16:
        return line.hex4('L', decoder.operand16, 0);
    case OPK_HIGHPAGE:
        return line.hex4('I', static_cast<uint16_t>(0xFF00 + decoder.operand8), 0);
    default:
        // OPK_NONE: the one asterisk of such a row (STOP) is dropped.
        return 0;
    }
}

}  // namespace

void writeCodeFields(const Settings &settings, const DecoderState &decoder, ListingState &listing,
                     const OpcodeRow &row, int32_t address) {
    LineWriter line(listing);
    line.put('\t');
    int operandWidth = 0;
    for (int i = 0; i < 13; ++i) {
        if (row.mnemonic[i] == '*') {
            operandWidth += operandText(line, decoder, row.operandKind, address, false);
        } else {
            line.put(row.mnemonic[i]);
            ++operandWidth;
        }
    }
    // Fields of 12 to 15 characters get three TABs, 16 or 17 two: the comment starts at
    // column 40.
    line.tabs(operandWidth < 16 ? 3 : 2);
    line.hex4(';', static_cast<uint16_t>(address), ' ');
    assert(decoder.instrByteCount <= 4);
    for (int i = 0; i < decoder.instrByteCount; ++i) {
        line.hex2(0, decoder.instrBytes[i], 0);
    }
    const int comment = headerComment(line, settings, address);
    if (row.operandKind != OPK_NONE) {
        if (!comment) {
            line.put('\t');
        }
        line.put('<');
        operandText(line, decoder, row.operandKind, address, true);
        line.put('>');
    }
}

namespace {

// One instance per number of bytes, so that the loops over them unroll.
template <int COUNT>
void dataFields(const Settings &settings, ListingState &listing, int32_t address,
                const uint8_t *bytes) {
    // The table entries first: the line's characters are stored where bytes could lie.
    const char *entry[COUNT];
    for (int i = 0; i < COUNT; ++i) {
        entry[i] = DB_BYTES.data() + DB_STRIDE * bytes[i];
    }
    LineWriter line(listing);
    line.literal("\tDB   ");
    int operandWidth = 0;
    for (int i = 0; i < COUNT; ++i) {
        if (i > 0) {
            line.put(',');
            ++operandWidth;
        }
        line.piece(entry[i], 4, entry[i][DB_LENGTH]);
        operandWidth += entry[i][DB_LENGTH];
    }
    // Value fields of 3 to 10 characters get three TABs, 11 to 18 two, 19 one: the TABs
    // that take column operandWidth + 8 to the first tab stop at 35 or beyond, so that the
    // comment starts at column 40.
    line.tabs((34 - operandWidth) / 8);
    line.hex4(';', static_cast<uint16_t>(address), ' ');
    for (int i = 0; i < COUNT; ++i) {
        line.put(entry[i][DB_ASCII]);
    }
    headerComment(line, settings, address);
}

}  // namespace

void writeDataFields(const Settings &settings, ListingState &listing, int32_t address,
                     const uint8_t *bytes, int count) {
    switch (count) {
    case 1:
        return dataFields<1>(settings, listing, address, bytes);
    case 2:
        return dataFields<2>(settings, listing, address, bytes);
    case 3:
        return dataFields<3>(settings, listing, address, bytes);
    default:
        assert(count == 4);
        return dataFields<4>(settings, listing, address, bytes);
    }
}
