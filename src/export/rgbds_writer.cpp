/*
 * Turns a finished plan of the image into RGBDS source, one section at a time, and writes the
 * symbol list and the RAM include that go with it. writeSection walks the plan's items in order
 * and hands each to the writer for its kind, which adds to the section's counts. An instruction
 * appears as a mnemonic only when its assembled bytes equal those of the image; otherwise its
 * bytes are written with db and the mnemonic moves into the comment. The text buffers and the
 * per-row results of that check are kept in the writer between calls, so a call to writeSection
 * changes the object.
 */
#include "export/rgbds_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decode/instruction_table.h"
#include "export/hardware_names.h"
#include "export/rgbds_syntax.h"
#include "export/sm83_assembler.h"
#include "export/tile_files.h"
#include "state/hex.h"

namespace {

// Column where the comment of a source line starts (tab stops every 8 columns).
constexpr int COMMENT_COLUMN = 40;
// Characters per line of a text through the character map.
constexpr uint32_t MAP_TEXT_PER_LINE = 32;

// A region without a case of its own is named HRAM, so a new region that can hold copied code
// needs a case here.
const char *regionName(RamRegion region) {
    switch (region) {
    case RamRegion::Vram:
        return "VRAM";
    case RamRegion::Sram:
        return "SRAM";
    case RamRegion::Wram0:
        return "WRAM0";
    case RamRegion::WramX:
        return "WRAMX";
    default:
        return "HRAM";
    }
}

// The F2 form is caught before rowSyntax is asked, because its number lies outside the range 0 to
// ROW_COUNT-1 which rowSyntax accepts.
const RowSyntax &syntaxOf(int16_t row) {
    static const RowSyntax LDH_A_FROM_C_SYNTAX = {"ldh a, [c]", "", false, false, false, true};
    return row == ROW_LDH_A_FROM_C ? LDH_A_FROM_C_SYNTAX : rowSyntax(row);
}

// The index of a row in the writer's per-row tables: the rows of the table, then F2.
size_t rowIndex(int16_t row) {
    return row == ROW_LDH_A_FROM_C ? static_cast<size_t>(ROW_COUNT) : static_cast<size_t>(row);
}

// Tests the first opcode byte, so CB 10 does not match: its first byte is CB. Rows that match take
// a path of their own in writeInstruction, since the byte behind STOP may have any value.
bool isStop(const OpcodeRow &row) { return row.op1 == 0x10 && row.op2 == 0; }

// t has room for exactly two digits and no terminating zero; the length comes from the end pointer
// that putHex returns.
void appendHex8(std::string &s, unsigned v) {
    char t[2];
    s.append(t, static_cast<size_t>(putHex(t, 0, v, 2, 0) - t));
}

void appendHex16(std::string &s, unsigned v) {
    char t[4];
    s.append(t, static_cast<size_t>(putHex(t, 0, v, 4, 0) - t));
}

std::string number16(unsigned v) {
    std::string s = "$";
    appendHex16(s, v);
    return s;
}

// Pads a source line from column to the comment column with TABs (at least one space).
void padToComment(TextOut &out, size_t column) {
    // column counts a leading TAB as 8, so "\tdb " ends in column 11. From column 17 the loop
    // writes three TABs, to 24, 32 and 40. A line that already reaches column 40 gets the single
    // space, so the semicolon never touches the code.
    if (column >= COMMENT_COLUMN) {
        out.put(' ');
        return;
    }
    while (column < COMMENT_COLUMN) {
        out.put('\t');
        column = (column / 8 + 1) * 8;
    }
}

}  // namespace

// The table has one entry more than there are rows, for the F2 form that rowIndex puts last. -1
// means that encodesPlainly has not tried the row yet.
RgbdsWriter::RgbdsWriter(const SourcePlan &plan)
    : plan_(plan), image_(plan.image()), plainRows_(ROW_COUNT + 1, -1) {}

// Gives an operand in two spellings: name is what the source shows, check the same value as a
// plain number. The assembler check reads only the second, as it works on a text without any
// labels. Both strings are overwritten, so callers can reuse them.
void RgbdsWriter::operandText(const PlanOperand &op, int width, bool signedOffset,
                              bool explicitSign, std::string &name, std::string &check) const {
    if (width == 8 && signedOffset) {
        // The byte is read as signed: $FB gives "-5", and $05 gives "5", or "+5" with
        // explicitSign, where the sign also joins the offset to the register before it. Such an
        // offset is no address, so the operand's kind is not looked at.
        const int offset = static_cast<int8_t>(op.value);
        check.clear();
        if (offset >= 0 && explicitSign) {
            check += '+';
        }
        check += std::to_string(offset);
        name = check;
        return;
    }
    if (width == 8) {
        check.clear();
        check += '$';
        appendHex8(check, op.value & 0xFF);
    } else {
        check = number16(op.value);
    }
    switch (op.kind) {
    case PlanOperand::Kind::Label:
        // The addend appears only in the name; check already holds the full value. A label at
        // $4000 with addend 2 is shown as "NAME + 2" and checked as "$4002".
        name = op.label->name;
        if (op.addend != 0) {
            name += " + " + std::to_string(op.addend);
        }
        break;
    case PlanOperand::Kind::Bank:
        name = "BANK(" + op.label->name + ")";
        break;
    case PlanOperand::Kind::Register:
    case PlanOperand::Kind::RamName:
        name = op.name;
        break;
    default:
        name = check;
        break;
    }
}

// The double colon exports the label, so that the sources of other banks can refer to it. The
// references are looked up only when cross references are switched on; without them the line ends
// after the name.
void RgbdsWriter::writeLabel(const PlanLabel &label, TextOut &out, SectionCounts &counts) {
    out.put(label.name);
    out.put("::");
    ++counts.labels;
    const std::vector<std::string> from =
        crossReferences_ ? plan_.referencesOf(label) : std::vector<std::string>();
    if (from.empty()) {
        out.put('\n');
        return;
    }
    padToComment(out, label.name.size() + 2);
    out.put(label.kind == LabelKind::Call   ? "; called from "
            : label.kind == LabelKind::Jump ? "; jumped to from "
                                            : "; read by ");
    // All of them when one more would take the place of "(+1 more)".
    const size_t shown = from.size() <= XREF_NAMES_SHOWN + 1 ? from.size() : XREF_NAMES_SHOWN;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            out.put(", ");
        }
        out.put(from[i]);
    }
    // With N names as the limit, N + 1 references are all listed, while N + 2 show N names and
    // "(+2 more)", the smallest number that can appear here.
    if (shown < from.size()) {
        out.put(" (+");
        out.put(std::to_string(from.size() - shown));
        out.put(" more)");
    }
    out.put('\n');
}

// Names an address in the middle of an instruction. The instruction is one source line, so no
// label can stand inside it and the name gets its address as a number instead. It still counts as
// a label.
void RgbdsWriter::writeConstant(const PlanLabel &label, TextOut &out, SectionCounts &counts) {
    // An exported constant: a name of any bank's source, not a label of the symbol file.
    out.put("EXPORT DEF ");
    out.put(label.name);
    out.put(" EQU $");
    putHex16(out, label.address);
    padToComment(out, 11 + label.name.size() + 6);
    out.put("; inside the next instruction, where the program jumps\n");
    ++counts.labels;
}

// A pointer of three bytes is an address followed by its bank, written as dw and db. It uses two
// operands in a row, at index and index + 1. At $4000 the two lines are marked 4000 and 4002; a
// pointer of any other length gets only the dw.
void RgbdsWriter::writePointer(const PlanItem &item, TextOut &out, SectionCounts &counts) {
    std::string name, check;
    operandText(plan_.operands()[item.index], 16, false, false, name, check);
    out.put("\tdw ");
    out.put(name);
    padToComment(out, 11 + name.size());
    out.put("; ");
    putHex16(out, plan_.cpuAddress(item.offset));
    out.put('\n');
    ++counts.dataLines;
    if (item.length == 3) {
        operandText(plan_.operands()[item.index + 1], 8, false, false, name, check);
        out.put("\tdb ");
        out.put(name);
        padToComment(out, 11 + name.size());
        out.put("; ");
        putHex16(out, plan_.cpuAddress(item.offset + 2));
        out.put('\n');
        ++counts.dataLines;
    }
}

// "\tdb $xx, $yy, ..." for COUNT bytes from FROM; returns the column it ends in.
size_t RgbdsWriter::putDbBytes(uint32_t from, uint32_t count, TextOut &out) const {
    out.put("\tdb ");
    // Counts the width while writing: 11 for the TAB and "db ", 3 for each "$xx" and 2 for each
    // separator. Three bytes end in column 11 + 9 + 4 = 24.
    size_t column = 11;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            out.put(", ");
            column += 2;
        }
        out.put('$');
        putHex8(out, image_[from + i]);
        column += 3;
    }
    return column;
}

void RgbdsWriter::writeBytesLine(uint32_t from, uint32_t count, const std::string *comment,
                                 bool ascii, TextOut &out, SectionCounts &counts) {
    // putDbBytes runs while the argument is evaluated, so the bytes are out before the padding
    // starts.
    padToComment(out, putDbBytes(from, count, out));
    out.put("; ");
    putHex16(out, plan_.cpuAddress(from));
    if (ascii) {
        out.put(" \"");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t b = image_[from + i];
            // Quotes and backslashes need no escape here, since this text stands behind the
            // semicolon. Bytes that do not print become dots, which keeps one character per byte.
            out.put(printableAscii(b) ? static_cast<char>(b) : '.');
        }
        out.put('"');
    }
    if (comment != nullptr && !comment->empty()) {
        out.put(' ');
        out.put(*comment);
    }
    out.put('\n');
    ++counts.dataLines;
}

// Ends a data line whose code is already out. column is where that code stopped, and offset is the
// first byte of the line, whose CPU address goes into the comment.
void RgbdsWriter::endDataLine(size_t column, uint32_t offset, const std::string *comment,
                              TextOut &out, SectionCounts &counts) {
    padToComment(out, column);
    out.put("; ");
    putHex16(out, plan_.cpuAddress(offset));
    if (comment != nullptr && !comment->empty()) {
        out.put(' ');
        out.put(*comment);
    }
    out.put('\n');
    ++counts.dataLines;
}

void RgbdsWriter::writeData(const PlanItem &item, TextOut &out, SectionCounts &counts) {
    const uint32_t p = item.offset;
    switch (item.kind) {
    case PlanItem::Kind::Tiles: {
        // INCBIN "gfx/NAME.2bpp" (or .1bpp), with start and length for a part of the block.
        const TileBlock &t = plan_.map().tileBlocks[item.index];
        std::string text = "\tINCBIN \"" + std::string(TILE_FOLDER) + "/" + tileDataFile(t) + "\"";
        // A block used whole needs no range. For a block at offset $4000 with 64 bytes, an item at
        // $4010 with 16 bytes adds ", 16, 16": the start counts from the beginning of the file,
        // not of the image.
        if (p != t.offset || item.length != t.length) {
            text += ", " + std::to_string(p - t.offset) + ", " + std::to_string(item.length);
        }
        out.put(text);
        // text begins with the TAB, one character that fills 8 columns, hence 8 + size - 1. The
        // fill below leaves the TAB out of text and so adds 11 for the TAB and "ds ".
        endDataLine(8 + text.size() - 1, p, item.comment, out, counts);
        return;
    }
    case PlanItem::Kind::Fill: {
        // Only the first byte is read, so the plan must hand over a run in which all bytes are
        // equal.
        out.put("\tds ");
        std::string text = std::to_string(item.length) + ", $";
        appendHex8(text, image_[p]);
        out.put(text);
        endDataLine(11 + text.size(), p, item.comment, out, counts);
        return;
    }
    case PlanItem::Kind::Text: {
        std::string text = "\tdb \"";
        for (uint32_t i = 0; i < item.length; ++i) {
            const char c = static_cast<char>(image_[p + i]);
            // Inside an RGBDS string a quote would end the text, a backslash would start an escape
            // and braces would insert a symbol's value, so these four get a backslash. Any other
            // byte goes out as it is, so the item may hold only characters that can stand in a
            // source line.
            if (c == '"' || c == '\\' || c == '{' || c == '}') {
                text += '\\';
            }
            text += c;
        }
        text += '"';
        out.put(text);
        endDataLine(8 + text.size() - 1, p, item.comment, out, counts);
        return;
    }
    case PlanItem::Kind::TableWord: {
        std::string name, check;
        operandText(plan_.operands()[item.index], 16, false, false, name, check);
        out.put("\tdw ");
        out.put(name);
        endDataLine(11 + name.size(), p, item.comment, out, counts);
        return;
    }
    case PlanItem::Kind::MapText:
        writeMapText(item, out, counts);
        return;
    default:
        // A long item is split into lines of DATA_PER_LINE bytes, the last one taking what
        // remains. The item's comment goes to the first line only; an item of length zero writes
        // nothing.
        for (uint32_t done = 0; done < item.length; done += DATA_PER_LINE) {
            writeBytesLine(p + done, std::min(item.length - done, DATA_PER_LINE),
                           done == 0 ? item.comment : nullptr, true, out, counts);
        }
        return;
    }
}

void RgbdsWriter::writeMapText(const PlanItem &item, TextOut &out, SectionCounts &counts) {
    // The map is used without a test, so a plan with items of this kind must have a character map,
    // and each byte of the item must have a text in it.
    const CharacterMap &charmap = *plan_.characterMap();
    // PUSHC puts the present character map aside and POPC at the end brings it back, so that
    // strings written later as plain ASCII are not encoded through this map.
    out.put("\tPUSHC ");
    out.put(CHARMAP_NAME);
    out.put('\n');
    std::string decoded;
    std::vector<uint8_t> encoded;
    const uint32_t end = item.offset + item.length;
    for (uint32_t p = item.offset; p < end;) {
        // The lines are cut by bytes, not by characters of text: an item of 70 bytes gives lines
        // of 32, 32 and 6, however long the text of each byte is.
        const uint32_t n = std::min(end - p, MAP_TEXT_PER_LINE);
        decoded.clear();
        for (uint32_t i = 0; i < n; ++i) {
            decoded += *charmap.textOf(image_[p + i]);
        }
        const std::string *c = p == item.offset ? item.comment : nullptr;
        // rgbasm takes the longest text at each place: where that gives other bytes (texts
        // "t", "h" and "th" of three bytes), the line stays bytes.
        if (!charmap.encode(decoded, encoded) || encoded.size() != n ||
            !std::equal(encoded.begin(), encoded.end(), image_.begin() + p)) {
            // The three tests run in order, so the comparison with the image starts only when
            // exactly n bytes came back. No ASCII column is added, as these bytes are letters of
            // the character map.
            writeBytesLine(p, n, c, false, out, counts);
            p += n;
            continue;
        }
        const std::string text = "\tdb \"" + rgbdsStringText(decoded) + '"';
        out.put(text);
        endDataLine(8 + text.size() - 1, p, c, out, counts);
        p += n;
    }
    out.put("\tPOPC\n");
}

// Finds out once per row whether its operand simply follows the opcode, so that writeInstruction
// can compare bytes without running the assembler on each line. Rows with a relative jump must not
// come here: their byte depends on the address, and the trial uses a fixed one.
bool RgbdsWriter::encodesPlainly(int16_t row) {
    int8_t &known = plainRows_[rowIndex(row)];
    if (known >= 0) {
        return known == 1;
    }
    // Assembled with two operands, whose bytes differ everywhere: the row's opcode bytes
    // and then the operand's, low byte first, or it is assembled every time.
    const OpcodeRow &r = instructionRow(row);
    const RowSyntax &syntax = syntaxOf(row);
    // The refusal is stored before the trial, so that each early return below leaves it in place
    // and the row is not tried again. Only the end of the loop turns it into 1.
    known = 0;
    if (!syntax.known) {
        return false;
    }
    const uint32_t operandBytes = static_cast<uint32_t>(r.length - r.opcodeLength);
    // The second value is the first with all bits inverted. As signed bytes the low halves are 52
    // and -53, so a signed offset is tried with both signs.
    for (uint16_t value : {uint16_t{0x1234}, uint16_t{0xEDCB}}) {
        std::string text = syntax.prefix;
        if (syntax.hasOperand) {
            switch (r.operandKind) {
            case OPK_IMM8:
                if (syntax.signedOffset) {
                    const int offset = static_cast<int8_t>(value & 0xFF);
                    if (offset >= 0 && syntax.explicitSign) {
                        text += '+';
                    }
                    text += std::to_string(offset);
                } else {
                    text += "$";
                    appendHex8(text, value & 0xFF);
                }
                break;
            case OPK_HIGHPAGE:
                // The source spells the full address, $FF34 for the low byte 34, while the
                // instruction holds only that low byte, as the expected bytes below do.
                text += number16(0xFF00 | (value & 0xFF));
                break;
            default:
                text += number16(value);
                break;
            }
            text += syntax.suffix;
        }
        uint8_t bytes[SM83_MAX_LENGTH];
        const uint8_t expected[4] = {r.op1, r.op2, static_cast<uint8_t>(value),
                                     static_cast<uint8_t>(value >> 8)};
        const uint8_t *want = expected;
        uint8_t shifted[4] = {r.op1, 0, 0, 0};
        // A row with one opcode byte has its operand in the second byte, where the table's op2
        // must not stand: ld bc, $1234 is 01 34 12. With two opcode bytes both come from the table
        // and the operand would follow them.
        if (r.opcodeLength == 1) {
            shifted[1] = static_cast<uint8_t>(value);
            shifted[2] = static_cast<uint8_t>(value >> 8);
            want = shifted;
        }
        // The length is compared first, so memcmp sees only a count that equals the row's length.
        // The middle test refuses a row whose text has an operand while its bytes have none, or
        // the reverse.
        const int n = assembleSm83(text, 0x0200, bytes);
        if (n != r.length || (operandBytes != 0) != syntax.hasOperand ||
            std::memcmp(bytes, want, static_cast<size_t>(n)) != 0) {
            return false;
        }
    }
    known = 1;
    return true;
}

void RgbdsWriter::writeInstruction(const PlanInstruction &line, TextOut &out,
                                   SectionCounts &counts) {
    const InstructionRecord &record = plan_.map().instructions[line.record];
    const OpcodeRow &row = instructionRow(line.row);
    const RowSyntax &syntax = syntaxOf(line.row);
    const uint32_t offset = line.offset;
    const uint32_t length = line.length;
    // Counted here once for both outcomes; further down the same line adds either to
    // asInstructions or to dataLines.
    ++counts.instructions;

    // Only a STOP whose two bytes both belong to this line is tried as text. If the assembler
    // gives other bytes, control falls through, and the isStop test below keeps the line from
    // becoming a mnemonic, so it ends as db.
    if (isStop(row) && length == 2 && record.length == 2) {
        // STOP and the byte behind it, which the CPU skips: stop, or stop $nn.
        text_ = "stop";
        if (image_[offset + 1] != 0) {
            text_ += " $";
            appendHex8(text_, image_[offset + 1]);
        }
        uint8_t bytes[SM83_MAX_LENGTH];
        if (assembleSm83(text_, line.address, bytes) == 2 && bytes[0] == image_[offset] &&
            bytes[1] == image_[offset + 1]) {
            ++counts.asInstructions;
            out.put('\t');
            out.put(text_);
            padToComment(out, 8 + text_.size());
            out.put("; ");
            putHex16(out, plan_.cpuAddress(offset));
            out.put(' ');
            putHex8(out, image_[offset]);
            putHex8(out, image_[offset + 1]);
            out.put('\n');
            return;
        }
    }

    // Buffers kept from one instruction to the next: no allocation per line.
    if (syntax.hasOperand) {
        // Only an immediate byte is 8 bits wide in the text. A relative jump or a high-page access
        // holds one byte too, but the source names its full 16-bit address.
        operandText(line.operand, row.operandKind == OPK_IMM8 ? 8 : 16, syntax.signedOffset,
                    syntax.explicitSign, operand_, checked_);
    }
    // The text the assembler checks: the operand as a number.
    auto checkText = [&]() -> const std::string & {
        // Built only on request: a plain row that matches the image needs no such text. It relies
        // on checked_ from the call above, and the reference it returns is valid until the next
        // call overwrites check_.
        check_.assign(syntax.prefix);
        if (syntax.hasOperand) {
            check_ += checked_;
            check_ += syntax.suffix;
        }
        return check_;
    };
    bool asInstruction = false;
    // A line that covers only part of its instruction cannot be a mnemonic, since that would
    // produce the bytes of the whole, so it goes straight to db.
    if (syntax.known && length == record.length && length == row.length && !isStop(row)) {
        if (row.operandKind != OPK_REL8 && encodesPlainly(line.row)) {
            // What the assembler gives for this row: its opcode, then the operand.
            uint8_t bytes[4] = {row.op1, row.op2, 0, 0};
            const uint32_t at = row.opcodeLength;
            // For a row with one opcode byte this overwrites op2. With 3E 12, ld a, $12, the array
            // holds 3E 12 and the operand's high byte; the last is not compared, as the loop stops
            // at length. A high-page address such as $FF40 likewise counts with its low byte 40
            // only.
            bytes[at] = static_cast<uint8_t>(line.operand.value);
            bytes[at + 1] = static_cast<uint8_t>(line.operand.value >> 8);
            asInstruction = true;
            for (uint32_t i = 0; i < length; ++i) {
                asInstruction = asInstruction && bytes[i] == image_[offset + i];
            }
        } else {
            uint8_t bytes[SM83_MAX_LENGTH];
            // The address matters for relative jumps: at $0150 a jump to $0150 needs the offset
            // -2, so the bytes 18 FE.
            const int n = assembleSm83(checkText(), line.address, bytes);
            asInstruction =
                n == static_cast<int>(length) && std::memcmp(bytes, &image_[offset], length) == 0;
        }
    }
    if (asInstruction) {
        ++counts.asInstructions;
        out.put('\t');
        out.put(syntax.prefix);
        size_t size = syntax.prefix.size();
        if (syntax.hasOperand) {
            out.put(operand_);
            out.put(syntax.suffix);
            size += operand_.size() + syntax.suffix.size();
        }
        padToComment(out, 8 + size);
        out.put("; ");
        putHex16(out, plan_.cpuAddress(offset));
        out.put(' ');
        for (uint32_t i = 0; i < length; ++i) {
            putHex8(out, image_[offset + i]);
        }
    } else {
        // The bytes keep the rebuilt image equal to the original, and the comment still tells what
        // they decode to, with the operand as a number because names were not checked.
        ++counts.dataLines;
        padToComment(out, putDbBytes(offset, length, out));
        out.put("; ");
        putHex16(out, plan_.cpuAddress(offset));
        out.put(' ');
        for (uint32_t i = 0; i < length; ++i) {
            putHex8(out, image_[offset + i]);
        }
        out.put(' ');
        out.put(checkText());
    }
    // Both branches end inside the comment, so this can be appended to either.
    if (syntax.hasOperand && line.unknownBank) {
        out.put(" (bank of the target unknown)");
    }
    out.put('\n');
}

SectionCounts RgbdsWriter::writeSection(size_t index, std::string_view head, TextOut &out) {
    SectionCounts counts;
    out.put(head);
    // Each piece closes the quote of the file name before it, and the last one closes whichever
    // name came last. The character map is included only when the plan has one.
    out.put("\nINCLUDE \"");
    out.put(REGISTERS_INCLUDE);
    out.put("\"\nINCLUDE \"");
    out.put(RAM_INCLUDE);
    if (plan_.characterMap() != nullptr) {
        out.put("\"\nINCLUDE \"");
        out.put(CHARMAP_INCLUDE);
    }
    out.put("\"\n\n");
    const SourceSection &section = plan_.sections()[index];
    const std::vector<PlanItem> &items = plan_.items(index);
    for (const PlanItem &item : items) {
        switch (item.kind) {
        case PlanItem::Kind::Section:
            // After a gap left to the linker's padding: a section of its own.
            if (!item.first) {
                out.put('\n');
            }
            putSectionLine(section, item.offset, item.first, out);
            break;
        case PlanItem::Kind::LoadStart: {
            const PlanBlock &b = plan_.blocks()[item.index];
            char text[160];
            // UNION lets blocks copied to the same RAM address share one section, as the name is
            // made from that address alone. Switchable WRAM is given bank 1, as writeSymbols does
            // for its labels.
            std::snprintf(text, sizeof text,
                          "\n; Code copied to RAM: the next %u bytes run at $%04X.\n"
                          "\tLOAD UNION \"RAM code at $%04X\", %s[$%04X]%s\n",
                          b.length, b.ramAddress, b.ramAddress, regionName(b.region), b.ramAddress,
                          b.region == RamRegion::WramX ? ", BANK[1]" : "");
            out.put(text);
            break;
        }
        case PlanItem::Kind::LoadEnd:
            // A blank line after it unless it ends the section's bytes.
            out.put(item.offset < section.offset + section.size ? "\tENDL\n\n" : "\tENDL\n");
            break;
        case PlanItem::Kind::Label:
            writeLabel(*item.label, out, counts);
            break;
        case PlanItem::Kind::Constant:
            writeConstant(*item.label, out, counts);
            break;
        case PlanItem::Kind::Instruction:
            writeInstruction(plan_.instructions()[item.index], out, counts);
            break;
        case PlanItem::Kind::Pointer:
            writePointer(item, out, counts);
            break;
        default:
            writeData(item, out, counts);
            break;
        }
    }
    return counts;
}

// Section names must differ, so a later piece of the same section gets its address in the name: X
// resuming at $6000 becomes "X at $6000". Its start is fixed there too, which leaves the gap
// before it to the linker.
void RgbdsWriter::putSectionLine(const SourceSection &section, uint32_t offset, bool first,
                                 TextOut &out) const {
    const uint16_t address = plan_.cpuAddress(offset);
    std::string line = "SECTION \"" + section.name;
    if (!first) {
        line += " at $";
        appendHex16(line, address);
    }
    line += section.romx ? "\", ROMX[$" : "\", ROM0[$";
    appendHex16(line, address);
    line += ']';
    if (section.romx) {
        line += ", BANK[" + std::to_string(section.bank) + ']';
    }
    line += "\n\n";
    out.put(line);
}

void RgbdsWriter::writeRamInclude(TextOut &out) const {
    out.put(
        "; ram.inc: the RAM addresses the sources name (Vram_, Sram_, Wram_, Echo_, Oam_\n"
        "; and Hram_ with the address). Written by romsieve-rgbds; included by every\n"
        "; bank_NNN.asm.\n\n"
        "IF !DEF(RAM_INC)\nDEF RAM_INC EQU 1\n\n");
    // These are plain DEF lines without EXPORT, so the names stay local to each source that
    // includes the file.
    for (const auto &[address, name] : plan_.ramNames()) {
        out.put("DEF ");
        out.put(name);
        out.put(" EQU $");
        putHex16(out, address);
        out.put('\n');
    }
    out.put("\nENDC\n");
}

// Writes the labels in the layout of the linker's symbol file, first the placed ones with bank and
// address, then the constants by value. The entries only point to names owned by the plan, so its
// label tables must stay unchanged until the end.
void RgbdsWriter::writeSymbols(TextOut &out) const {
    struct Entry {
        int region;
        uint32_t bank;
        uint16_t address;
        const std::string *name;
    };
    std::vector<Entry> entries;
    plan_.takeAllFacts();
    const std::vector<PlanLabel> &rom = plan_.romLabels();
    const std::vector<PlanLabel> &ram = plan_.ramLabels();
    entries.reserve(rom.size() + ram.size());
    for (const PlanLabel &l : rom) {
        if (!l.placed) {
            continue;
        }
        // An image without banks is one ROM0 section: every label in bank 0.
        const uint32_t bank =
            plan_.addresses().flat ? 0 : static_cast<uint32_t>(AddressMap::bankOf(l.offset));
        // Region 0 is ROM0 and 1 is ROMX, which puts the fixed bank first.
        entries.push_back({bank > 0 ? 1 : 0, bank, l.address, &l.name});
    }
    for (const PlanLabel &l : ram) {
        if (!l.placed) {
            continue;
        }
        const RamRegion region = ramRegionOf(l.address);
        // The enumerator's own number serves as the sort key, so the order of RamRegion decides
        // the order of the RAM labels in the file.
        entries.push_back(
            {static_cast<int>(region), region == RamRegion::WramX ? 1u : 0u, l.address, &l.name});
    }
    // The name settles ties between labels of one address; std::sort does not keep equal entries
    // in order, so without it their order would be left open.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.region != b.region) {
            return a.region < b.region;
        }
        if (a.bank != b.bank) {
            return a.bank < b.bank;
        }
        if (a.address != b.address) {
            return a.address < b.address;
        }
        return *a.name < *b.name;
    });
    out.put("; File generated by rgblink\n");
    for (const Entry &e : entries) {
        char text[24];
        // Bank 3 and address $4A10 give "03:4a10 ". The name is put separately, so its length is
        // not bound by the small buffer.
        std::snprintf(text, sizeof text, "%02x:%04x ", e.bank, e.address);
        out.put(text);
        out.put(*e.name);
        out.put('\n');
    }
    // Then the exported constants (the places inside instructions), by value and name,
    // without a bank.
    entries.clear();
    // Both tables are gone through again, this time for the constants. Region and bank are filled
    // with 0 because the sort below does not look at them.
    for (const auto *table : {&rom, &ram}) {
        for (const PlanLabel &l : *table) {
            if (l.constant) {
                entries.push_back({0, 0, l.address, &l.name});
            }
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.address != b.address ? a.address < b.address : *a.name < *b.name;
    });
    for (const Entry &e : entries) {
        char text[24];
        // Values below $100 get two digits and the others four: $48 is written as 48 and $0150 as
        // 0150.
        std::snprintf(text, sizeof text, e.address < 0x100 ? "%02x " : "%04x ", e.address);
        out.put(text);
        out.put(*e.name);
        out.put('\n');
    }
}
