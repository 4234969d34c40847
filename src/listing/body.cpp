#include "listing/body.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "listing/header.h"
#include "listing/line_buffer.h"
#include "listing/trailer.h"
#include "state/cartridge.h"
#include "state/console.h"
#include "state/files.h"
#include "state/messages.h"

namespace {

struct HeaderLabel {
    uint16_t address;
    const char *text;  // closing space included; it is written too
};

// Comments for the vectors and the cartridge header, in header mode only.
constexpr HeaderLabel HEADER_LABELS[] = {
    {0x0000, "RST_00 "},         {0x0008, "RST_08 "},
    {0x0010, "RST_10 "},         {0x0018, "RST_18 "},
    {0x0020, "RST_20 "},         {0x0028, "RST_28 "},
    {0x0030, "RST_30 "},         {0x0038, "RST_38 "},
    {0x0040, "irq_VBlank "},     {0x0048, "irq_LCDC "},
    {0x0050, "irq_Timer "},      {0x0058, "irq_Serial "},
    {0x0060, "irq_HiLo "},       {0x0100, "Prgoram Start "},
    {0x0104, "Nintendo char "},  {0x0134, "Game Titlo "},
    {0x0144, "----- "},          {0x0147, "Cartridge Type "},
    {0x0148, "ROM size "},       {0x0149, "RAM size "},
    {0x014A, "Version number "}, {0x014B, "Complement check "},
    {0x014C, "checksum "},       {0x014E, "Manufacturer code "},
};
static_assert(sizeof HEADER_LABELS / sizeof HEADER_LABELS[0] == 24);

// nextStart of the last block of the chain: greater than any address of the walk.
constexpr int32_t NO_NEXT_START = 0x7FFFFFFF;

// Where the walk stands in the block chain.
struct Walk {
    int current = 0;  // the block the walk is in or before
    int next = -1;    // the block after it, -1 at the end of the chain
    int32_t blockStart = 0;
    int32_t blockEnd = 0;
    int32_t nextStart = NO_NEXT_START;
    bool firstBlockPending = false;  // no rule line yet at the head block's start
    bool gapRuleDone = false;        // the current run of data lines has its rule line
};

// Reloads start, end and nextStart of the current block. A next index outside the table
// ends the chain.
void loadBlock(const RunState &rs, Walk &w) {
    const BlEntry &block = rs.blTable[w.current];
    w.blockStart = block.start;
    w.blockEnd = block.end;
    w.next = block.next >= 0 && block.next < BL_CAPACITY ? block.next : -1;
    w.nextStart = w.next >= 0 ? rs.blTable[w.next].start : NO_NEXT_START;
}

void moveToNextBlock(const RunState &rs, Walk &w) {
    w.current = w.next;
    loadBlock(rs, w);
}

// The label lookups of the walk, built once when the walk starts. The walk asks at every
// instruction line for the lowest BL index from blChainHead on whose start is the line's
// address, and at every line start and after every data byte for the first M_DATA_CHAINED
// entry of the M chain at an address; scanning the table and the chain for each would cost
// lines times entries. The walk changes only the entries' states and kinds, never a start,
// an address, a next index or which entries are used, so both arrays hold for the whole
// walk; states and kinds are read from the tables at each lookup.
// A position in one of the sorted arrays below and the keys on either side of it: no
// element's key lies strictly between gapLow and gapHigh, so a key in that gap is answered
// at once (the first element not below it is the one at position, and none has that key).
// Most of the walk's addresses carry no label and fall into the gap they fell into before.
struct Cursor {
    int position = 0;
    int32_t gapLow = 0;  // an empty gap until the first seek
    int32_t gapHigh = 0;
};

struct LabelIndex {
    struct Start {
        int32_t key;  // the entry's start
        int16_t index;
    };
    // The used BL entries from blChainHead on (up to the first BL_FREE entry or the end of
    // the table), sorted by start and, among equal starts, by index: the first entry with a
    // start is the lowest index with it, the one a scan from blChainHead would find first.
    Start blByStart[BL_CAPACITY];
    int blCount = 0;
    Cursor blCursor;
    struct Address {
        int32_t key;  // the entry's address, zero-extended as the walk compares it
        int16_t index;
    };
    // The M chain in chain order, as far as a walk of it goes (to -1, to an index outside
    // the table, or for M_CAPACITY steps).
    Address mChain[M_CAPACITY];
    int mCount = 0;
    Cursor mCursor;
    // The chain's addresses never decrease (the ordering pass links them so): then the
    // entries a walk from the head checks for an address are the run of entries with that
    // address, which starts at the first entry not below it; the walk stops at the first
    // greater address, right after the run. Otherwise the lookups walk the array like the
    // chain.
    bool mAscending = true;
};

void buildLabelIndex(const RunState &rs, LabelIndex &ix) {
    ix.blCount = 0;
    for (int i = rs.blChainHead; i < BL_CAPACITY && rs.blTable[i].state != BL_FREE; ++i) {
        ix.blByStart[ix.blCount++] = {rs.blTable[i].start, static_cast<int16_t>(i)};
    }
    // (start, index) pairs are all distinct: the order is total and std::sort needs no
    // stability (nor any memory of its own).
    std::sort(ix.blByStart, ix.blByStart + ix.blCount,
              [](const LabelIndex::Start &a, const LabelIndex::Start &b) {
                  return a.key != b.key ? a.key < b.key : a.index < b.index;
              });
    ix.blCursor = Cursor{};

    ix.mCount = 0;
    ix.mAscending = true;
    for (int i = rs.mChainHead, steps = 0; i >= 0 && i < M_CAPACITY && steps < M_CAPACITY;
         i = rs.mTable[i].next, ++steps) {
        const int32_t address = rs.mTable[i].address;
        if (ix.mCount > 0 && address < ix.mChain[ix.mCount - 1].key) {
            ix.mAscending = false;
        }
        ix.mChain[ix.mCount++] = {address, static_cast<int16_t>(i)};
    }
    ix.mCursor = Cursor{};
}

// Moves cursor to the first element whose key is not below key and returns its position.
// A key in the cursor's gap leaves it where it is. Otherwise, as the walk's addresses only
// grow, the cursor mostly steps forward; when the element before it is not below key (an
// address lower than an earlier one) it is found again by binary search.
template <typename T>
inline int seekFirstNotBelow(const T *elements, int count, Cursor &cursor, int32_t key) {
    if (cursor.gapLow < key && key < cursor.gapHigh) {
        return cursor.position;
    }
    int c = cursor.position;
    if (c > 0 && elements[c - 1].key >= key) {
        c = static_cast<int>(std::partition_point(elements, elements + count,
                                                  [key](const T &e) { return e.key < key; }) -
                             elements);
    }
    while (c < count && elements[c].key < key) {
        ++c;
    }
    cursor.position = c;
    // Without an element on one side, the end of the int32_t range bounds the gap there.
    cursor.gapLow = c > 0 ? elements[c - 1].key : INT32_MIN;
    cursor.gapHigh = c < count ? elements[c].key : INT32_MAX;
    return c;
}

// The M_DATA_CHAINED entry at address, or -1: the first in chain order whose address is
// address, looking no further than the first greater address.
inline int findDataLabel(const RunState &rs, LabelIndex &ix, int32_t address) {
    // Most addresses fall into the gap of the cursor, where the chain has none.
    if (ix.mAscending && ix.mCursor.gapLow < address && address < ix.mCursor.gapHigh) {
        return -1;
    }
    if (!ix.mAscending) {
        for (int p = 0; p < ix.mCount; ++p) {
            const LabelIndex::Address &entry = ix.mChain[p];
            if (entry.key > address) {
                return -1;
            }
            if (entry.key == address && rs.mTable[entry.index].kind == M_DATA_CHAINED) {
                return entry.index;
            }
        }
        return -1;
    }
    for (int p = seekFirstNotBelow(ix.mChain, ix.mCount, ix.mCursor, address);
         p < ix.mCount && ix.mChain[p].key == address; ++p) {
        if (rs.mTable[ix.mChain[p].index].kind == M_DATA_CHAINED) {
            return ix.mChain[p].index;
        }
    }
    return -1;
}

// Writes the M label defined at address, if the M chain holds one not yet written.
void placeDataLabel(RunState &rs, LabelIndex &ix, int32_t address) {
    int i = findDataLabel(rs, ix, address);
    if (i >= 0) {
        writeHex16(rs, 'M', static_cast<uint16_t>(address), ':');
        rs.mTable[i].kind = M_LABELLED;
    }
}

// Label of an instruction line: the code label of the first BL entry from the chain head
// on whose start is address (whatever its state), else a data label.
void placeCodeLabel(RunState &rs, LabelIndex &ix, int32_t address) {
    int p = seekFirstNotBelow(ix.blByStart, ix.blCount, ix.blCursor, address);
    if (p < ix.blCount && ix.blByStart[p].key == address) {
        rs.blTable[ix.blByStart[p].index].state = BL_LABELLED;
        writeHex16(rs, 'L', static_cast<uint16_t>(address), ':');
        return;
    }
    placeDataLabel(rs, ix, address);
}

// The fields after the label are written through one of two line sinks with the same
// operations. DirectLine puts the characters straight into the line buffer and sets
// lineLength once at the end; it is used when the rest of the line fits for certain (the
// longest rest of a line, an instruction with a header comment and an annotation, is 63
// characters), so that appendChar would have stored every character: the same characters
// and counts. CheckedLine goes through appendChar and the hex writers, for a line that
// could meet the limit (none of the walk's lines can; the labels come first and are short).
constexpr int LINE_REST_MAX = 80;

// "00" to "FF", the two upper-case digits of each byte value.
constexpr std::array<char, 512> HEX_PAIRS = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (int i = 0; i < 256; ++i) {
        pairs[static_cast<size_t>(2 * i)] = digits[i >> 4];
        pairs[static_cast<size_t>(2 * i + 1)] = digits[i & 0xF];
    }
    return pairs;
}();

// What a data line shows of each byte value, in 8 bytes per value: at 0 the 8-bit constant
// as writeHex8 ('0', b, 'H') writes it, in four characters ("0A0H", or "3EH" and a spare
// one), at DB_LENGTH its length, at DB_ASCII the character of the ASCII column (the byte
// itself from 20H to 7EH, else ".").
constexpr size_t DB_STRIDE = 8;
constexpr size_t DB_LENGTH = 4;
constexpr size_t DB_ASCII = 5;
constexpr std::array<char, 256 * DB_STRIDE> DB_BYTES = [] {
    std::array<char, 256 * DB_STRIDE> table{};
    for (int i = 0; i < 256; ++i) {
        const size_t at = DB_STRIDE * static_cast<size_t>(i);
        size_t n = 0;
        if ((i >> 4) >= 10) {
            table[at + n++] = '0';
        }
        table[at + n++] = HEX_PAIRS[static_cast<size_t>(2 * i)];
        table[at + n++] = HEX_PAIRS[static_cast<size_t>(2 * i + 1)];
        table[at + n++] = 'H';
        table[at + DB_LENGTH] = static_cast<char>(n);
        table[at + DB_ASCII] = i >= 0x20 && i <= 0x7E ? static_cast<char>(i) : '.';
    }
    return table;
}();

class DirectLine {
  public:
    explicit DirectLine(RunState &rs) : rs_(rs), out_(rs.lineBuffer + rs.lineLength) {}
    ~DirectLine() { rs_.lineLength = static_cast<int16_t>(out_ - rs_.lineBuffer); }
    DirectLine(const DirectLine &) = delete;
    DirectLine &operator=(const DirectLine &) = delete;

    // A zero byte (none of the program's texts has one) is noted as appendChar notes it.
    void put(char c) {
        *out_++ = c;
        if (c == '\0') {
            rs_.lineHoldsZero = 1;
        }
    }
    // A literal of the program: its length is known here, so it is copied whole.
    template <size_t N> void literal(const char (&t)[N]) {
        std::memcpy(out_, t, N - 1);
        out_ += N - 1;
    }
    void text(const char *t) {
        while (*t != '\0') {
            *out_++ = *t++;
        }
    }
    // As writeHex16 (hex4) and writeHex8 (hex2).
    int hex4(char prefix, unsigned v, char suffix) { return hex<4>(prefix, v, suffix); }
    int hex2(char prefix, unsigned v, char suffix) { return hex<2>(prefix, v, suffix); }
    // As writeHex8 ('0', b, 'H'), from the table: four characters are stored and the pointer
    // moves by the constant's length (the line has room to spare, and a spare character is
    // overwritten by the next one).
    int dbConstant(uint8_t b) {
        const char *entry = DB_BYTES.data() + DB_STRIDE * b;
        std::memcpy(out_, entry, 4);
        const int count = entry[DB_LENGTH];
        out_ += count;
        return count;
    }
    void ascii(uint8_t b) { *out_++ = DB_BYTES[DB_STRIDE * b + DB_ASCII]; }
    // count TABs, 0 to 3.
    void tabs(int count) {
        char *out = out_;
        switch (count) {
        case 3:
            *out++ = '\t';
            [[fallthrough]];
        case 2:
            *out++ = '\t';
            [[fallthrough]];
        case 1:
            *out++ = '\t';
            break;
        default:
            break;
        }
        out_ = out;
    }

  private:
    template <int WIDTH> int hex(char prefix, unsigned v, char suffix) {
        char *out = out_;
        if (prefix != 0 && prefix != '0') {
            *out++ = prefix;
        }
        if (prefix == '0' && ((v >> (4 * (WIDTH - 1))) & 0xF) >= 10) {
            *out++ = '0';
        }
        // The digits two at a time.
        if constexpr (WIDTH == 4) {
            std::memcpy(out, HEX_PAIRS.data() + 2 * ((v >> 8) & 0xFF), 2);
            out += 2;
        }
        std::memcpy(out, HEX_PAIRS.data() + 2 * (v & 0xFF), 2);
        out += 2;
        if (suffix != 0) {
            *out++ = suffix;
        }
        const int count = static_cast<int>(out - out_);
        out_ = out;
        return count;
    }

    RunState &rs_;
    char *out_;
};

class CheckedLine {
  public:
    explicit CheckedLine(RunState &rs) : rs_(rs) {}
    void put(char c) { appendChar(rs_, c); }
    template <size_t N> void literal(const char (&t)[N]) { appendText(rs_, t); }
    void text(const char *t) { appendText(rs_, t); }
    int hex4(char prefix, unsigned v, char suffix) {
        return writeHex16(rs_, prefix, static_cast<uint16_t>(v), suffix);
    }
    int hex2(char prefix, unsigned v, char suffix) {
        return writeHex8(rs_, prefix, static_cast<uint8_t>(v), suffix);
    }
    int dbConstant(uint8_t b) { return writeHex8(rs_, '0', b, 'H'); }
    void ascii(uint8_t b) { appendChar(rs_, DB_BYTES[DB_STRIDE * b + DB_ASCII]); }
    void tabs(int count) {
        for (; count > 0; --count) {
            appendChar(rs_, '\t');
        }
    }

  private:
    RunState &rs_;
};

// Runs write with the sink that suits the room left on the line.
template <typename Write> void withLine(RunState &rs, Write write) {
    if (rs.lineLength + LINE_REST_MAX <= LINE_WRITABLE) {
        DirectLine line(rs);
        write(line);
    } else {
        CheckedLine line(rs);
        write(line);
    }
}

// The header comment of an address, if it has one (header mode only); returns 1, or 0.
template <typename Line> int headerComment(Line &line, const RunState &rs, int32_t address) {
    if (rs.headerMode == 0) {
        return 0;
    }
    for (const HeaderLabel &row : HEADER_LABELS) {
        if (row.address == address) {
            // The texts from Cartridge Type to Complement check follow the short data
            // lines of single header bytes: one more TAB lines them up.
            if (address >= 0x0147 && address <= 0x014B) {
                line.put('\t');
            }
            line.put('\t');
            line.text(row.text);
            return 1;
        }
    }
    return 0;
}

// The value field, comment address and ASCII column of a data line, then the header
// comment. Value fields of 3 to 10 characters get three TABs, 11 to 18 two, 19 one, so
// that the comment starts at column 40.
template <typename Line>
void dataFields(Line &line, const RunState &rs, int32_t address, const uint8_t *bytes,
                int count) {
    line.literal("\tDB   ");
    int operandWidth = 0;
    if (count > 0) {
        operandWidth = line.dbConstant(bytes[0]);
        for (int i = 1; i < count; ++i) {
            line.put(',');
            operandWidth += 1 + line.dbConstant(bytes[i]);
        }
    }
    // The TABs that take column operandWidth + 8 to the first tab stop at 35 or beyond: one
    // for each of operandWidth + 8, + 16, ... below 35.
    line.tabs(operandWidth < 27 ? (34 - operandWidth) / 8 : 0);
    line.hex4(';', static_cast<uint16_t>(address), ' ');
    for (int i = 0; i < count; ++i) {
        line.ascii(bytes[i]);
    }
    if (address < HEADER_END) {
        headerComment(line, rs, address);
    }
}

// dataFields for a line with room for the longest rest (see DirectLine), written with a local
// pointer into the line buffer from the tables: the same characters. Fixed-size pieces are
// stored whole and the pointer moves by their length; what lies beyond is overwritten by
// the next piece or left behind the line's end, where nothing reads it. One instance per
// number of bytes, so that the loops over them unroll.
template <int COUNT>
void directDataFields(RunState &rs, int32_t address, const uint8_t *bytes) {
    static_assert(COUNT >= 1 && COUNT <= 4);
    const char *entry[COUNT];
    for (int i = 0; i < COUNT; ++i) {
        entry[i] = DB_BYTES.data() + DB_STRIDE * bytes[i];
    }
    char *out = rs.lineBuffer + rs.lineLength;
    std::memcpy(out, "\tDB   ", 6);
    out += 6;
    const char *const operands = out;
    for (int i = 0; i < COUNT; ++i) {
        if (i > 0) {
            *out++ = ',';
        }
        std::memcpy(out, entry[i], 4);
        out += entry[i][DB_LENGTH];
    }
    // The value field is 3 to 19 characters wide, so dataFields' count of TABs is
    // (34 - width) / 8, 1 to 3 of them.
    const int operandWidth = static_cast<int>(out - operands);
    std::memcpy(out, "\t\t\t", 3);
    out += static_cast<unsigned>(34 - operandWidth) >> 3;
    const unsigned a = static_cast<uint16_t>(address);
    out[0] = ';';
    std::memcpy(out + 1, HEX_PAIRS.data() + 2 * (a >> 8), 2);
    std::memcpy(out + 3, HEX_PAIRS.data() + 2 * (a & 0xFF), 2);
    out[5] = ' ';
    out += 6;
    for (int i = 0; i < COUNT; ++i) {
        out[i] = entry[i][DB_ASCII];
    }
    out += COUNT;
    rs.lineLength = static_cast<int16_t>(out - rs.lineBuffer);
    if (address < HEADER_END) {
        DirectLine line(rs);
        headerComment(line, rs, address);
    }
}

// A data line of one to four bytes.
void appendDataFields(RunState &rs, int32_t address, const uint8_t *bytes, int count) {
    if (rs.lineLength + LINE_REST_MAX <= LINE_WRITABLE) {
        switch (count) {
        case 4:
            directDataFields<4>(rs, address, bytes);
            return;
        case 3:
            directDataFields<3>(rs, address, bytes);
            return;
        case 2:
            directDataFields<2>(rs, address, bytes);
            return;
        case 1:
            directDataFields<1>(rs, address, bytes);
            return;
        default:
            break;
        }
    }
    CheckedLine line(rs);
    dataFields(line, rs, address, bytes, count);
}

// The operand as a constant or a label. The annotation form differs from the mnemonic
// form only for 8-bit constants (no leading "0"). Returns the characters produced.
template <typename Line>
int operandText(Line &line, const RunState &rs, uint8_t kind, int32_t address, bool annotation) {
    switch (kind) {
    case OPK_IMM8:
        return line.hex2(annotation ? 0 : '0', rs.operand8, 'H');
    case OPK_IMM16:
    case OPK_MEM16:
        return line.hex4('M', rs.operand16, 0);
    case OPK_REL8: {
        // The displacement counts from the byte after the two-byte instruction; a target
        // below 0 or above FFFFH is written by its low 16 bits.
        int32_t target = address + 2 + static_cast<int8_t>(rs.operand8);
        return line.hex4('L', static_cast<uint16_t>(target), 0);
    }
    case OPK_JUMP16:
        return line.hex4('L', rs.operand16, 0);
    case OPK_HIGHPAGE:
        return line.hex4('I', static_cast<uint16_t>(0xFF00 + rs.operand8), 0);
    default:
        // OPK_NONE: the one asterisk of such a row (STOP) is dropped.
        return 0;
    }
}

// The instruction, comment and annotation of a line inside a chained block.
template <typename Line>
void codeFields(Line &line, const RunState &rs, const OpcodeRow &row, int32_t address) {
    line.put('\t');
    int operandWidth = 0;
    for (int i = 0; i < 13; ++i) {
        if (row.mnemonic[i] == '*') {
            operandWidth += operandText(line, rs, row.operandKind, address, false);
        } else {
            line.put(row.mnemonic[i]);
            ++operandWidth;
        }
    }
    // Fields of 12 to 15 characters get three TABs, 16 or 17 two: the comment starts at
    // column 40.
    line.tabs(operandWidth < 16 ? 3 : 2);
    line.hex4(';', static_cast<uint16_t>(address), ' ');
    for (int i = 0; i < rs.instrByteCount && i < 4; ++i) {
        line.hex2(0, rs.instrBytes[i], 0);
    }
    int comment = address < HEADER_END ? headerComment(line, rs, address) : 0;
    if (row.operandKind != OPK_NONE) {
        if (!comment) {
            line.put('\t');
        }
        line.put('<');
        operandText(line, rs, row.operandKind, address, true);
        line.put('>');
    }
}

// One line inside a chained block: label, instruction, comment, annotation.
void writeCodeLine(RunState &rs, LabelIndex &ix, int32_t address) {
    int16_t rowIndex = decodeInstruction(rs);
    if (rowIndex == NO_ROW) {
        // Bytes that decode to no row inside a block (the chain promised they would not)
        // are still part of the image: they become a data line, so that every byte of the
        // range is written once, and the walk goes on behind them. When the input gave out
        // before the first byte, the line stays empty and any label is left to the trailer.
        int count = rs.instrByteCount < 4 ? rs.instrByteCount : 4;
        if (count > 0) {
            placeCodeLabel(rs, ix, address);
            appendDataFields(rs, address, rs.instrBytes, count);
        }
        return;
    }
    const OpcodeRow &row = instructionTable[rowIndex];
    placeCodeLabel(rs, ix, address);
    withLine(rs, [&](auto &line) { codeFields(line, rs, row, address); });
}

bool inputGaveOut(const RunState &rs) {
    return rs.endOfInput || rs.readError;
}

// One data line of up to four bytes in a gap between blocks. Returns false when its rule
// line could not be written.
bool writeDataLine(RunState &rs, Walk &w, LabelIndex &ix, int32_t address) {
    uint8_t bytes[4];
    int count = 0;
    uint8_t byte = readByte(rs);
    if (!inputGaveOut(rs)) {
        // Only the first data line of a run gets the rule line; before the head block
        // there is none.
        if (!w.gapRuleDone && !w.firstBlockPending) {
            if (!writeRuleLine(rs)) {
                return false;
            }
            w.gapRuleDone = true;
        }
        placeDataLabel(rs, ix, address);
    }
    // The line ends before the address of the following byte when that is the next block's
    // start or the current block's start, lies beyond the end address, would be the fifth
    // byte, or carries a data label. Every stored byte was read by readByte, which moves the
    // file position on by one, so the following address runs up by one from address + 1,
    // and the first four tests come true first at the lowest of these bounds above
    // address: one comparison per byte instead of four.
    int32_t stop = address + 4;
    if (w.nextStart > address && w.nextStart < stop) {
        stop = w.nextStart;
    }
    if (w.blockStart > address && w.blockStart < stop) {
        stop = w.blockStart;
    }
    if (rs.endAddress < stop) {
        stop = rs.endAddress >= address ? rs.endAddress + 1 : address + 1;
    }
    while (!inputGaveOut(rs)) {
        bytes[count++] = byte;
        int32_t following = rs.filePosition + rs.offsetAddress;
        if (following >= stop || findDataLabel(rs, ix, following) >= 0) {
            break;
        }
        byte = readByte(rs);
    }
    // A line that holds no byte (the input ended at its first byte) is an empty line.
    if (count > 0) {
        appendDataFields(rs, address, bytes, count);
    }
    return true;
}

// The walk from the start address to the end address or the end of the input, one line
// per step. Returns true when it ended normally and the trailer follows, false when a
// write failed or the input could not be read.
bool walkImage(RunState &rs, LabelIndex &ix) {
    buildLabelIndex(rs, ix);
    Walk w;
    w.current = rs.blChainHead;
    w.firstBlockPending = rs.blChainHead != 0;
    for (;;) {
        int32_t address = rs.filePosition + rs.offsetAddress;
        rs.currentAddress = address;
        loadBlock(rs, w);

        // An instruction that ran over the next block's start leaves the walk behind the
        // current block and behind nextStart, where no line would read a byte. Move along
        // the chain until the address lies before the following block's start (or the
        // chain ends) and go on from there: the overlapped bytes were written once, by the
        // instruction, and every later byte is written once, in its block or its gap. The
        // head block's start has been passed, so its rule line is no longer pending.
        while (address > w.blockEnd && address > w.nextStart && w.next >= 0) {
            moveToNextBlock(rs, w);
            w.firstBlockPending = false;
        }

        if (address == w.nextStart && w.next >= 0) {
            if (!writeRuleLine(rs)) {
                return false;
            }
            w.gapRuleDone = false;
            moveToNextBlock(rs, w);
        }
        if (w.firstBlockPending && address == w.blockStart) {
            if (!writeRuleLine(rs)) {
                return false;
            }
            w.firstBlockPending = false;
            w.gapRuleDone = false;
        }

        if (w.blockStart <= address && address <= w.blockEnd) {
            writeCodeLine(rs, ix, address);
        } else if (address <= rs.endAddress &&
                   (address < w.blockStart || (w.blockEnd < address && address < w.nextStart))) {
            if (!writeDataLine(rs, w, ix, address)) {
                return false;
            }
        }

        if (rs.readError) {
            // The reader has reported the error; the position does not advance past it, so
            // the walk stops here. The bytes read before it are kept, and the listing gets
            // no trailer: without its END line it is visibly incomplete.
            if (rs.lineLength > 0) {
                endLine(rs);
            }
            return false;
        }
        if (!endLine(rs)) {
            return false;
        }
        if (rs.endOfInput || rs.filePosition + rs.offsetAddress > rs.endAddress) {
            return true;
        }
    }
}

// The input name as a terminated text: a full 13-character field has no terminator.
void copyInputName(const RunState &rs, char (&name)[NAME_FIELD + 1]) {
    int i = 0;
    for (; i < NAME_FIELD && rs.inputName[i] != '\0'; ++i) {
        name[i] = rs.inputName[i];
    }
    name[i] = '\0';
}

// The listing would replace the very file being read (romsieve game.lst, or a link to
// the image): compared by identity, device and inode, following links. Only an existing
// output can be the input.
bool outputIsInput(const RunState &rs) {
    char inputName[NAME_FIELD + 1];
    copyInputName(rs, inputName);
    std::error_code ec;
    if (!std::filesystem::exists(rs.outputName, ec) || ec) {
        return false;
    }
    bool same = std::filesystem::equivalent(rs.outputName, inputName, ec);
    return !ec && same;
}

}  // namespace

int writeHeaderComment(RunState &rs, int32_t address) {
    CheckedLine line(rs);
    return headerComment(line, rs, address);
}

void writeListing(RunState &rs) {
    rs.listingComplete = 0;
    // A head index outside the table cannot start a walk: treated as no chain.
    if (rs.blChainHead == NO_CHAIN || rs.blChainHead >= BL_CAPACITY) {
        char inputName[NAME_FIELD + 1];
        copyInputName(rs, inputName);
        consolePrintf(rs, FMT_NO_ANALYSIS, inputName);
        consoleLine(rs, MSG_FIND_START_ADDRESS);
        return;
    }

    // Never truncate the image being read: an output that is the input is reported as a
    // listing that cannot be opened.
    rs.listingFile = outputIsInput(rs) ? nullptr : std::fopen(rs.outputName, "wb");
    if (rs.listingFile == nullptr) {
        consoleLine(rs, MSG_OUTPUT_OPEN_ERROR);
        closeAllFiles(rs);
        return;
    }
    // The lines collect in the run's fixed buffer and go out a full buffer at a time; the
    // rest is written by closeAllFiles, on the same run state.
    collectListingLines(rs);
    rs.lineCount = 0;

    if (!writeTitleBlock(rs)) {
        return;
    }
    // A failure in the origin lines has been reported; the body is written all the same.
    writeOriginLines(rs);

    LabelIndex labels;
    if (walkImage(rs, labels)) {
        writeTrailer(rs);
    } else {
        consolePrintf(rs, FMT_LINE_SUMMARY, static_cast<int>(rs.lineCount));
    }
}
