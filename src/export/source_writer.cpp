/*
 * Turns the records of a ROM's analysis into RGBDS assembly text, section by section, so that the
 * written lines stand for the same bytes as the image. The constructor makes the shared tables in
 * a fixed order: accepted LOAD blocks and instructions, then labels, their names, who refers to
 * them, and the fills left to the linker. writeSection then walks a section byte by byte with one
 * cursor per table and hands what it finds to the line writers. An instruction is written as such
 * when its text gives the image's bytes, and as db otherwise. Writing sections also marks which
 * labels were placed, which RAM names were used and which targets have no known bank. The symbol
 * file, ram.inc and the list of unknown targets are made from these marks, so they come after the
 * sections.
 */
#include "export/source_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "decode/instruction_table.h"
#include "export/hardware_names.h"
#include "export/header_fields.h"
#include "export/rgbds_syntax.h"
#include "export/sm83_assembler.h"
#include "export/tile_files.h"
#include "state/hex.h"

namespace {

// Column where the comment of a source line starts (tab stops every 8 columns).
constexpr int COMMENT_COLUMN = 40;
// Bytes per db line of plain data, characters per line of a string.
constexpr uint32_t DATA_PER_LINE = 4;
constexpr uint32_t TEXT_PER_LINE = 32;
// Text through a character map: at least this many bytes, this many of them letters (as for
// the ASCII text the analysis finds).
constexpr uint32_t TEXT_MIN_LENGTH = 6;
// mapTextEnd counts a byte as a letter by the first character of the text it decodes to, so a text
// of several characters counts once.
constexpr int TEXT_MIN_LETTERS = 4;

// Whether length bytes pair up as rows of 2bpp tiles whose two planes are the same (a
// font or a picture in one shade): in one of the two alignments every pair of bytes
// repeats its byte, over three pairs or more. Such runs are tiles, never text, though
// their bytes may all be printable ("<<ffffffff<<").
bool looksLikeTileRows(const uint8_t *bytes, uint32_t length) {
    // Alignment 1 skips the first byte, for a run that begins with the second half of a row. A
    // scan counts when its pairs reach the end of the run, where one odd byte may be left over.
    // The bytes 3C 3C 66 66 66 66 give three pairs from alignment 0 and are tiles. With 7E as the
    // last byte the scan stops at the third pair, alignment 1 fails at 3C 66, and the run may be
    // text.
    for (uint32_t align = 0; align < 2; ++align) {
        uint32_t pairs = 0;
        uint32_t i = align;
        while (i + 1 < length && bytes[i] == bytes[i + 1]) {
            ++pairs;
            i += 2;
        }
        if (i + 1 >= length && pairs >= 3) {
            return true;
        }
    }
    return false;
}
// A shorter run of fill is written as db lines of DATA_PER_LINE bytes, a run of this length or
// more as one ds line.
constexpr uint32_t FILL_MINIMUM = 16;

// The RAM areas a LOAD block can run in, in the order rgblink writes their symbols.
enum Region : int { NO_REGION = 0, VRAM = 2, SRAM = 3, WRAM0 = 4, WRAMX = 5, HRAM = 7 };

int regionOf(uint32_t address) {
    // The parameter is wider than an address so that a caller can pass a start plus a length. A
    // block that would run past FFFFH gets NO_REGION here instead of wrapping round to a low
    // address.
    if (address > 0xFFFF) {
        return NO_REGION;
    }
    switch (areaOf(static_cast<uint16_t>(address))) {
    case MemoryArea::Vram:
        return VRAM;
    case MemoryArea::Sram:
        return SRAM;
    case MemoryArea::Wram:
        // Its first 4 KB, and the 4 KB a colour Game Boy switches.
        return address < 0xD000 ? WRAM0 : WRAMX;
    case MemoryArea::Hram:
        return HRAM;
    default:
        return NO_REGION;
    }
}

// The default also takes in NO_REGION, but acceptBlocks keeps no block of that region, so for the
// blocks written in LOAD lines it stands for HRAM.
const char *regionName(int region) {
    switch (region) {
    case VRAM:
        return "VRAM";
    case SRAM:
        return "SRAM";
    case WRAM0:
        return "WRAM0";
    case WRAMX:
        return "WRAMX";
    default:
        return "HRAM";
    }
}

const char *kindName(LabelKind kind) {
    switch (kind) {
    case LabelKind::Call:
        return "Call";
    case LabelKind::Jump:
        return "Jump";
    case LabelKind::Text:
        return "Text";
    case LabelKind::Table:
        return "Table";
    // The kinds Ram and Io do not come here from the label records, since collectLabels sets those
    // aside as plain names, so the default is the name for data.
    default:
        return "Data";
    }
}

// Which of two labels at one byte gives the name: the stronger kind.
int kindRank(LabelKind kind) {
    // A lower number is stronger. collectLabels uses the rank twice: to order the candidates at
    // one byte, and to raise the kind of a label already kept when a stronger candidate follows
    // it.
    switch (kind) {
    case LabelKind::Call:
        return 0;
    case LabelKind::Jump:
        return 1;
    case LabelKind::Table:
        return 2;
    case LabelKind::Text:
        return 3;
    default:
        return 4;
    }
}

// CALL and its four conditional forms (NZ, Z, NC, C). A target these reach becomes a Call label,
// and one that another jump reaches a Jump label.
bool isCall(const OpcodeRow &row) {
    return row.op2 == 0 && (row.op1 == 0xCD || row.op1 == 0xC4 || row.op1 == 0xCC ||
                            row.op1 == 0xD4 || row.op1 == 0xDC);
}

bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// The one instruction of the CPU the disassembler's table has no row for (F2), as a row of
// its own, so that an instruction record is written by a row whatever its opcode.
constexpr OpcodeRow LDH_A_FROM_C_ROW = {0xF2, 0, 0, 1, 1, OPK_NONE, 0, "LDH  A,[C]   "};

// ROW_LDH_A_FROM_C is no index of instructionTable, yet acceptInstructions lets it through its
// range check. Code that holds an accepted record therefore gets its row here and not from the
// table directly.
const OpcodeRow &rowOf(int16_t row) {
    return row == ROW_LDH_A_FROM_C ? LDH_A_FROM_C_ROW : instructionTable[row];
}

const RowSyntax &syntaxOf(int16_t row) {
    static const RowSyntax LDH_A_FROM_C_SYNTAX = {"ldh a, [c]", "", false, false, false, true};
    return row == ROW_LDH_A_FROM_C ? LDH_A_FROM_C_SYNTAX : rowSyntax(row);
}

// The index of a row in the writer's per-row tables: the rows of the table, then F2.
size_t rowIndex(int16_t row) {
    // F2 takes the slot after the table's last row, which is why plainRows_ is made with ROW_COUNT
    // + 1 entries.
    return row == ROW_LDH_A_FROM_C ? static_cast<size_t>(ROW_COUNT) : static_cast<size_t>(row);
}

bool isStop(const OpcodeRow &row) { return row.op1 == 0x10 && row.op2 == 0; }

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
    // The column is counted from 0 with tabs already expanded. After a "dw" and a name that end in
    // column 20, TABs lead to 24, 32 and 40, so three are written. At column 40 or beyond a single
    // space keeps the comment apart from the text.
    if (column >= COMMENT_COLUMN) {
        out.put(' ');
        return;
    }
    while (column < COMMENT_COLUMN) {
        out.put('\t');
        column = (column / 8 + 1) * 8;
    }
}

// The fixed names of bank 0's entry points.
const char *vectorName(uint32_t offset) {
    static const char *const RESTARTS[8] = {"Rst_00", "Rst_08", "Rst_10", "Rst_18",
                                            "Rst_20", "Rst_28", "Rst_30", "Rst_38"};
    // Offsets below 4000H are also CPU addresses, so the offset can be compared with the vectors
    // directly. 18H divides to index 3, "Rst_18". An offset between two vectors, such as 1AH,
    // gives null and the label gets a generated name.
    if (offset < 0x40 && offset % 8 == 0) {
        return RESTARTS[offset / 8];
    }
    switch (offset) {
    case 0x40:
        return "VBlankInterrupt";
    case 0x48:
        return "StatInterrupt";
    case 0x50:
        return "TimerInterrupt";
    case 0x58:
        return "SerialInterrupt";
    case 0x60:
        return "JoypadInterrupt";
    case 0x100:
        return "Entry";
    default:
        return nullptr;
    }
}

}  // namespace

// Bank 0 becomes the fixed section and the banks after it switchable ones. An image of 64 KB gives
// four sections at offsets 0, 4000H, 8000H and C000H, of which the last three have the CPU address
// 4000H. A flat image gives one section at address 0 that holds the whole of it, so code that
// walks the sections needs no case of its own for it.
std::vector<SourceSection> sourceSections(size_t size) {
    const AddressMap addresses = AddressMap::ofImageSize(static_cast<uint32_t>(size));
    std::vector<SourceSection> sections;
    if (addresses.flat) {
        sections.push_back({0, false, 0, addresses.size, 0, "ROM"});
        return sections;
    }
    for (int bank = 0; bank < addresses.bankCount; ++bank) {
        const uint32_t offset = AddressMap::bankStart(bank);
        sections.push_back({bank, bank > 0, offset, addresses.bankEnd(bank) - offset,
                            addresses.addressOf(offset), "bank " + std::to_string(bank)});
    }
    return sections;
}

SourceWriter::SourceWriter(const CartridgeMap &map, const std::vector<uint8_t> &image)
    : map_(map),
      image_(image),
      addresses_(AddressMap::ofImageSize(static_cast<uint32_t>(image.size()))),
      plainRows_(ROW_COUNT + 1, -1) {
    // The order matters. Instructions are cut at the bounds of the blocks, and labels are checked
    // against both. The names need the finished label tables. References hold pointers into those
    // tables, so no label may be added or moved after collectReferences. The gaps depend on the
    // labels, the blocks and headerFields_.
    acceptBlocks();
    acceptInstructions();
    collectLabels();
    nameLabels();
    collectReferences();
    findLinkGaps();
}

void SourceWriter::findLinkGaps() {
    // The runs of fill that may be left to the linker: no label, LOAD block, pointer record
    // or header field in them, each ending at the first label inside it.
    struct Run {
        uint32_t first, end;
        bool trailing;
    };
    std::vector<Run> runs;
    size_t label = 0;
    size_t block = 0;
    size_t pointer = 0;
    uint32_t o = 0;
    const auto size = static_cast<uint32_t>(image_.size());
    while (o < size) {
        if (effectiveKind(o) != ByteKind::Fill) {
            ++o;
            continue;
        }
        // A run is cut at the end of its bank, so a gap lies within one section even where the
        // next bank starts with the same byte.
        const uint32_t spaceEnd = sectionEnd(o);
        uint32_t end = o + 1;
        while (end < spaceEnd && effectiveKind(end) == ByteKind::Fill && image_[end] == image_[o]) {
            ++end;
        }
        // The three cursors only move forward, which relies on labels, blocks and pointer records
        // being in ascending order of offset. Each stops at the first entry that is not wholly
        // before the run, and the checks below look at that one entry.
        while (label < romLabels_.size() && romLabels_[label].offset < o) {
            ++label;
        }
        while (block < blocks_.size() && blocks_[block].offset + blocks_[block].length <= o) {
            ++block;
        }
        while (pointer < map_.pointers.size() &&
               map_.pointers[pointer].offset + map_.pointers[pointer].length <= o) {
            ++pointer;
        }
        const uint32_t first = o;
        // The scan moves past the whole run before the checks, so a run that is refused is not
        // looked at again. For fill at 1000H-1FFFH with a label at 1800H, the part 1000H-17FFH may
        // become a gap, and the part from the label on stays written.
        o = end;
        if (label < romLabels_.size() && romLabels_[label].offset < end) {
            if (romLabels_[label].offset == first) {
                continue;  // named: what names it may read it
            }
            end = romLabels_[label].offset;
        }
        if (block < blocks_.size() && blocks_[block].offset < end) {
            continue;
        }
        if (pointer < map_.pointers.size() && map_.pointers[pointer].offset < end) {
            continue;
        }
        // With the header written as fields, a fill that touches 0100H-014FH stays in the sources,
        // as those fields need their bytes and labels there.
        if (headerFields_ && first < 0x150 && end > 0x100) {
            continue;
        }
        // rgblink -x (an image under 32 KB) does not pad the image's end.
        const bool trailing =
            end == spaceEnd && !(addresses_.flat && size < FLAT_SIZE && end == size);
        if (trailing || end - first >= LINK_GAP_MIN) {
            runs.push_back({first, end, trailing});
        }
    }
    // One byte pads them all: the byte most banks' trailing fills hold (the game's own
    // padding), of two as common the one that fills more.
    std::array<std::pair<uint32_t, uint32_t>, 256> trailing{};  // banks, bytes
    for (const Run &r : runs) {
        if (r.trailing) {
            // The pair compares by its first member before its second, so max_element weighs the
            // number of banks first and the bytes only on a tie. If FFH ends nine banks and 00H
            // five, FFH is taken even when the runs of 00H are longer.
            trailing[image_[r.first]].first += 1;
            trailing[image_[r.first]].second += r.end - r.first;
        }
    }
    const auto most = std::max_element(trailing.begin(), trailing.end());
    // Without a trailing run there is nothing to tell the padding byte by. Then linkGaps_ stays
    // empty, and even a long fill inside a bank is written out.
    if (most->first == 0) {
        return;
    }
    linkPad_ = static_cast<int>(most - trailing.begin());
    for (const Run &r : runs) {
        // The linker pads with one byte for the whole image, so a run of another byte must stay in
        // the sources or the built image would differ.
        if (image_[r.first] == linkPad_) {
            linkGaps_.emplace_back(r.first, r.end);
        }
    }
}

// Returns the end of the gap that starts exactly at offset, or offset itself when none does, so
// callers compare the result with what they passed. An offset in the middle of a gap counts as no
// gap.
uint32_t SourceWriter::linkGapEnd(uint32_t offset) const {
    auto it = std::lower_bound(
        linkGaps_.begin(), linkGaps_.end(), offset,
        [](const std::pair<uint32_t, uint32_t> &g, uint32_t o) { return g.first < o; });
    return it != linkGaps_.end() && it->first == offset ? it->second : offset;
}

// Finds the last accepted instruction that starts at or before offset and checks that it reaches
// that far. Since accepted_ is ascending and free of overlaps, no other entry can hold the byte.
// For an instruction at 0150H-0152H, offset 0152H finds it, startsInstruction says no and
// insideInstruction yes.
const SourceWriter::Accepted *SourceWriter::acceptedAt(uint32_t offset) const {
    auto it = std::upper_bound(
        accepted_.begin(), accepted_.end(), offset,
        [&](uint32_t o, const Accepted &a) { return o < map_.instructions[a.index].offset; });
    if (it == accepted_.begin()) {
        return nullptr;
    }
    --it;
    return offset < it->end ? &*it : nullptr;
}

bool SourceWriter::startsInstruction(uint32_t offset) const {
    const Accepted *a = acceptedAt(offset);
    return a != nullptr && map_.instructions[a->index].offset == offset;
}

bool SourceWriter::insideInstruction(uint32_t offset) const {
    const Accepted *a = acceptedAt(offset);
    return a != nullptr && map_.instructions[a->index].offset != offset;
}

uint32_t SourceWriter::sectionEnd(uint32_t offset) const { return addresses_.spaceEnd(offset); }

uint16_t SourceWriter::cpuAddress(uint32_t offset) const { return addresses_.addressOf(offset); }

// The result is -1 where the sources have no byte for the address: the bank is not known, it is
// bank 0 seen at 4000H or above, or the image holds nothing there. Callers then write a number
// instead of a label.
int SourceWriter::romOffset(int32_t bank, uint16_t address) const {
    // A section of bank 0 is ROM0: bank 0 at 4000H-7FFFH (an MBC5 selecting it) has no place
    // in the sources.
    const int32_t shown = addresses_.bankAt(address, bank);
    uint32_t offset;
    if (shown < 0 || (shown == 0 && address >= ROMX_START) ||
        !addresses_.offsetOf(shown, address, offset)) {
        return -1;
    }
    return static_cast<int>(offset);
}

int SourceWriter::targetOffsetOf(uint16_t address, int32_t bank, int32_t targetOffset) const {
    // The target offset in the record is believed when it agrees with the address, since it names
    // the byte without a guess about the bank. For address 4A2FH, offset CA2FH in bank 3 agrees
    // and is returned. Offset 5000H has the address 5000H, does not agree, and the bank decides
    // instead.
    if (targetOffset >= 0 && static_cast<size_t>(targetOffset) < image_.size() &&
        isRomAddress(address) && cpuAddress(static_cast<uint32_t>(targetOffset)) == address) {
        return targetOffset;
    }
    return romOffset(bank, address);
}

// Finds a record by its first byte only; an offset at the second or third byte of a pointer gives
// null. The search needs map_.pointers in ascending order of offset.
const DataPointer *SourceWriter::pointerAt(uint32_t offset) const {
    auto it = std::lower_bound(map_.pointers.begin(), map_.pointers.end(), offset,
                               [](const DataPointer &d, uint32_t o) { return d.offset < o; });
    return it != map_.pointers.end() && it->offset == offset ? &*it : nullptr;
}

// Returns an index into blocks_, or -1 for a byte outside the LOAD blocks. The search steps back
// from the first block that starts after offset, which works because acceptBlocks keeps the blocks
// ascending and apart.
int SourceWriter::blockAt(uint32_t offset) const {
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                               [](uint32_t o, const Block &b) { return o < b.offset; });
    if (it == blocks_.begin()) {
        return -1;
    }
    --it;
    return offset < it->offset + it->length ? static_cast<int>(it - blocks_.begin()) : -1;
}

void SourceWriter::acceptBlocks() {
    for (const RamBlock &b : map_.ramBlocks) {
        const uint32_t end = b.offset + b.length;
        const int region = regionOf(b.ramAddress);
        // A block must lie in one bank of the image and after the block accepted before it, and
        // must run within one RAM area that ends by FFFEH. 32 bytes that run from CFF0H would end
        // at D00FH, so they start in WRAM0, end in WRAMX, and are refused. FFFFH is left out
        // because it is the interrupt enable register and not HRAM.
        bool ok = b.length > 0 && end <= image_.size() && end <= sectionEnd(b.offset) &&
                  (blocks_.empty() || b.offset >= blocks_.back().offset + blocks_.back().length) &&
                  region != NO_REGION && regionOf(b.ramAddress + b.length - 1u) == region &&
                  b.ramAddress + b.length - 1u <= 0xFFFE;
        // Blocks that run at overlapping RAM are one union only when they start together.
        for (const Block &other : blocks_) {
            if (!ok) {
                break;
            }
            const bool overlap = b.ramAddress < other.ramAddress + other.length &&
                                 other.ramAddress < b.ramAddress + b.length;
            if (overlap && other.ramAddress != b.ramAddress) {
                ok = false;
            }
        }
        // The bytes of a refused block are still written, in the plain section at their ROM
        // address. placedAddress then gives that address, and writeInstruction adapts the relative
        // jumps to it.
        if (ok) {
            blocks_.push_back({b.offset, b.length, b.ramAddress, region});
        }
    }
}

void SourceWriter::acceptInstructions() {
    const size_t size = image_.size();
    uint32_t lastEnd = 0;
    size_t nextBlock = 0;
    const auto &instructions = map_.instructions;
    accepted_.reserve(instructions.size());
    for (uint32_t i = 0; i < instructions.size(); ++i) {
        const InstructionRecord &in = instructions[i];
        const uint32_t o = in.offset;
        // Of two records that overlap, the one met first stays and the later one is dropped, which
        // keeps accepted_ ascending and free of overlaps, as acceptedAt needs. Bytes whose record
        // is dropped are not lost: effectiveKind treats them as data and they are written as db.
        if (o >= size || o < lastEnd || map_.kind[o] != ByteKind::Code || in.length == 0 ||
            (in.row != ROW_LDH_A_FROM_C && (in.row < 0 || in.row >= ROW_COUNT))) {
            continue;
        }
        // Where the end is cut here or below, the entry is shorter than its record.
        // writeInstruction sees the difference and writes the remaining bytes as db, so no line
        // reaches over a bank or block boundary.
        uint32_t end = std::min<uint32_t>(o + in.length, sectionEnd(o));
        while (nextBlock < blocks_.size() &&
               blocks_[nextBlock].offset + blocks_[nextBlock].length <= o) {
            ++nextBlock;
        }
        if (nextBlock < blocks_.size()) {
            const Block &b = blocks_[nextBlock];
            // Cut at the block's start or end: a LOAD block begins and ends between lines.
            end = std::min(end, o < b.offset ? b.offset : b.offset + b.length);
        }
        accepted_.push_back({i, end});
        lastEnd = end;
    }
    // The bytes 0104H-014FH become named fields only when no accepted instruction and no block
    // touches them. Otherwise they go through the ordinary paths, and headerFields_ keeps the
    // field labels out and lifts the bar on gaps there.
    if (size >= 0x150) {
        headerFields_ = true;
        for (uint32_t k = 0x104; k < 0x150; ++k) {
            if (acceptedAt(k) != nullptr || blockAt(k) >= 0) {
                headerFields_ = false;
            }
        }
    }
}

// Gathers candidates from the label records, the operands of instructions, the proved addresses,
// the words of pointer tables and the header fields. The same byte may be added many times. The
// sort and the loop at the end reduce the candidates to one label per byte in each of the two
// tables.
void SourceWriter::collectLabels() {
    struct Candidate {
        Label label;
        bool ram = false;  // a label at a RAM address of a LOAD block
    };
    std::vector<Candidate> candidates;
    auto add = [&](uint32_t offset, LabelKind kind, bool ram, const std::string &name,
                   bool inside = false) {
        Candidate c;
        c.label.offset = offset;
        c.label.kind = kind;
        c.label.name = name;
        c.label.named = !name.empty();
        c.label.constant = inside;
        c.ram = ram;
        candidates.push_back(std::move(c));
    };
    for (const LabelRecord &l : map_.labels) {
        // These have no byte in the image to stand at. A given name is kept for the operands and
        // for ram.inc, and a record without a name adds nothing.
        if (l.kind == LabelKind::Ram || l.kind == LabelKind::Io) {
            if (!l.name.empty()) {
                ramNameGiven_[l.address] = l.name;
            }
            continue;
        }
        if (l.offset >= image_.size()) {
            continue;
        }
        const int b = blockAt(l.offset);
        // A label inside a block belongs to the RAM table when its recorded address is not the one
        // the byte has in its bank. With its ROM address it is a ROM label, which the loop at the
        // end keeps only at the first byte of the block.
        const bool ram = b >= 0 && l.address != cpuAddress(l.offset);
        add(l.offset, l.kind, ram, l.name, l.insideInstruction && insideInstruction(l.offset));
    }
    // A RAM address inside a LOAD block: the byte of the block that runs there.
    auto ramTarget = [&](uint16_t value, LabelKind kind) {
        // For a block at offset 2000H that runs at C000H for 40H bytes, the value C010H gives a
        // label at offset 2010H. Several blocks may share a RAM address as a union. The first one
        // takes the label, and ramLabelFor later finds one by address alone.
        for (const Block &b : blocks_) {
            if (value >= b.ramAddress && value < b.ramAddress + b.length) {
                add(b.offset + (value - b.ramAddress), kind, true, "");
                return;
            }
        }
    };
    for (const Accepted &a : accepted_) {
        const InstructionRecord &in = map_.instructions[a.index];
        const OpcodeRow &row = rowOf(in.row);
        // The target of a jump or call gets a label whatever use the record gives. Other operands
        // need a use that says they are an address, so that a plain 16-bit number does not create
        // a label.
        const bool target = row.operandKind == OPK_JUMP16 || row.operandKind == OPK_REL8;
        if (!target && in.use != OperandUse::CodeTarget && in.use != OperandUse::RomData) {
            continue;
        }
        // These operand kinds hold no full 16-bit address, so there is no place to derive from
        // them.
        if (row.operandKind == OPK_IMM8 || row.operandKind == OPK_HIGHPAGE ||
            row.operandKind == OPK_NONE) {
            continue;
        }
        const LabelKind kind = !target       ? LabelKind::Data
                               : isCall(row) ? LabelKind::Call
                                             : LabelKind::Jump;
        if (!isRomAddress(in.operand)) {
            ramTarget(in.operand, kind);
            continue;
        }
        const int offset = targetOffsetOf(in.operand, in.targetBank, in.targetOffset);
        if (offset >= 0) {
            add(static_cast<uint32_t>(offset), kind, false, "");
        }
    }
    // Addresses the analysis proved in data (jump tables, the arguments of banked calls):
    // a label at each one's target.
    for (const DataPointer &d : map_.pointers) {
        const LabelKind kind = d.code ? LabelKind::Jump : LabelKind::Data;
        if (!isRomAddress(d.address)) {
            ramTarget(d.address, kind);
        } else if (const int offset = targetOffsetOf(d.address, d.bank, d.targetOffset);
                   offset >= 0) {
            add(static_cast<uint32_t>(offset), kind, false, "");
        }
    }
    // Pointer tables: a label at the table, and at every byte its words not proved by the
    // analysis point to in the table's own bank.
    for (const SourceSection &section : sourceSections(image_.size())) {
        const uint32_t end = section.offset + section.size;
        for (uint32_t o = section.offset; o < end;) {
            if (map_.kind[o] != ByteKind::PointerTable) {
                ++o;
                continue;
            }
            // Two tables with no other byte between them count as one run and get one label here.
            // A second label inside the run comes from the records or from an operand that names
            // it.
            add(o, LabelKind::Table, false, "");
            for (; o + 1 < end && map_.kind[o] == ByteKind::PointerTable &&
                   map_.kind[o + 1] == ByteKind::PointerTable;
                 o += 2) {
                const uint16_t value = static_cast<uint16_t>(image_[o] | image_[o + 1] << 8);
                if (!isRomAddress(value) || pointerAt(o) != nullptr) {
                    continue;
                }
                // A table in a switchable bank is read as pointing into that bank. For one in bank
                // 0 the bank is passed as unknown, because its words at 4000H and above could mean
                // a number of banks.
                const int target = romOffset(section.bank > 0 ? section.bank : -1, value);
                if (target >= 0) {
                    add(static_cast<uint32_t>(target),
                        startsInstruction(static_cast<uint32_t>(target)) ? LabelKind::Jump
                                                                         : LabelKind::Data,
                        false, "");
                }
            }
            // Steps over the odd last byte of a run. In a run of five bytes the words take four,
            // and without this loop the fifth would be taken for a new table that has no word to
            // advance over, and the outer loop would not get past it.
            while (o < end && map_.kind[o] == ByteKind::PointerTable) {
                ++o;
            }
        }
    }
    if (headerFields_) {
        fieldList_ = headerFields(image_);
        for (const HeaderField &field : fieldList_) {
            add(field.first, LabelKind::Data, false, field.label);
        }
    }

    // One label per byte, where a line can begin.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) {
                         // ROM labels come before RAM labels, then the order is by offset. At one
                         // byte a given name comes first and then the stronger kind, so the first
                         // candidate at a byte supplies the name. The sort is stable, so equal
                         // candidates keep the order in which they were added.
                         if (a.ram != b.ram) {
                             return !a.ram;
                         }
                         if (a.label.offset != b.label.offset) {
                             return a.label.offset < b.label.offset;
                         }
                         if (a.label.named != b.label.named) {
                             return a.label.named;
                         }
                         return kindRank(a.label.kind) < kindRank(b.label.kind);
                     });
    for (const Candidate &c : candidates) {
        const uint32_t o = c.label.offset;
        // Inside an instruction only the places the program jumps to, as constants.
        if (insideInstruction(o) != c.label.constant) {
            continue;
        }
        const int b = blockAt(o);
        std::vector<Label> &table = c.ram ? ramLabels_ : romLabels_;
        // A RAM label needs a block to take its address from. A ROM label inside a block is kept
        // only at the first byte, where it can be written ahead of the LOAD line. Further in, the
        // lines stand at RAM addresses and a label there would get the wrong value.
        if (c.ram ? b < 0 : (b >= 0 && blocks_[static_cast<size_t>(b)].offset != o)) {
            continue;
        }
        if (!table.empty() && table.back().offset == o) {
            // A given name keeps the kind the place has without it (the label's references
            // read the same whether or not a symbol file named it).
            if (kindRank(c.label.kind) < kindRank(table.back().kind)) {
                table.back().kind = c.label.kind;
            }
            continue;
        }
        Label label = c.label;
        // The distance into the block carries over to RAM: offset 2010H in a block at 2000H that
        // runs at C000H has the address C010H. The check above makes sure that b is a real index
        // for a RAM label.
        label.address = c.ram ? static_cast<uint16_t>(blocks_[static_cast<size_t>(b)].ramAddress +
                                                      (o - blocks_[static_cast<size_t>(b)].offset))
                              : cpuAddress(o);
        table.push_back(std::move(label));
    }
}

void SourceWriter::nameLabels() {
    // The names given to RAM addresses without a label are DEF lines of ram.inc: no label
    // takes them.
    std::unordered_set<std::string> taken;
    for (const auto &given : ramNameGiven_) {
        taken.insert(given.second);
    }
    auto unique = [&](std::string name, uint32_t offset) {
        // A name that is taken gets the image offset as a suffix, which no other label of the same
        // table shares. A second "Loop" at offset CA2FH becomes "Loop_CA2F", and underscores
        // follow while that is taken too.
        if (!taken.insert(name).second) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "_%X", offset);
            name += suffix;
            while (!taken.insert(name).second) {
                name += "_";
            }
        }
        return name;
    };
    // Given names first, so that a generated name gives way to them.
    for (auto *table : {&romLabels_, &ramLabels_}) {
        for (Label &l : *table) {
            if (l.named) {
                l.name = unique(l.name, l.offset);
            }
        }
    }
    for (auto *table : {&romLabels_, &ramLabels_}) {
        for (Label &l : *table) {
            if (l.named) {
                continue;
            }
            // Vector names are for ROM labels alone: a RAM label of a block at a low offset has
            // the RAM address and is no vector.
            const char *fixed = table == &romLabels_ ? vectorName(l.offset) : nullptr;
            if (fixed != nullptr) {
                l.name = unique(fixed, l.offset);
                continue;
            }
            char text[48];
            // The bank is that of the stored bytes and the address the one the label has when the
            // code runs. A call target at offset CA2FH is Call_03_4A2F, and if the same byte runs
            // in RAM at C010H it is Call_03_C010.
            std::snprintf(text, sizeof text, "%s_%02X_%04X", kindName(l.kind),
                          AddressMap::bankOf(l.offset), l.address);
            l.name = unique(text, l.offset);
        }
    }
    // ramLabels_ is ordered by offset, while operands name RAM by address, so ramLabelFor searches
    // this second order. Blocks of a union may give two labels one address. The stable sort leaves
    // the lower offset first, and that is the one the search returns.
    ramByAddress_.resize(ramLabels_.size());
    for (uint32_t i = 0; i < ramLabels_.size(); ++i) {
        ramByAddress_[i] = i;
    }
    std::stable_sort(ramByAddress_.begin(), ramByAddress_.end(), [&](uint32_t a, uint32_t b) {
        return ramLabels_[a].address < ramLabels_[b].address;
    });
    // writeSection sets these marks as it writes the labels, and writeSymbols lists the marked
    // ones.
    romPlaced_.assign(romLabels_.size(), false);
    ramPlaced_.assign(ramLabels_.size(), false);
}

const SourceWriter::Label *SourceWriter::romLabelAt(uint32_t offset) const {
    auto it = std::lower_bound(romLabels_.begin(), romLabels_.end(), offset,
                               [](const Label &l, uint32_t o) { return l.offset < o; });
    return it != romLabels_.end() && it->offset == offset ? &*it : nullptr;
}

const SourceWriter::Label *SourceWriter::ramLabelFor(uint16_t address) const {
    auto it = std::lower_bound(ramByAddress_.begin(), ramByAddress_.end(), address,
                               [&](uint32_t i, uint16_t a) { return ramLabels_[i].address < a; });
    return it != ramByAddress_.end() && ramLabels_[*it].address == address ? &ramLabels_[*it]
                                                                           : nullptr;
}

const SourceWriter::Label *SourceWriter::labelNamed(uint16_t value, OperandUse use, int32_t bank,
                                                    int32_t targetOffset) const {
    // The same choice of label as in addressText, so that the references list a place where the
    // sources show the name. The address of the label must equal the value as well.
    if (use != OperandUse::CodeTarget && use != OperandUse::RomData && use != OperandUse::Ram) {
        return nullptr;
    }
    if (!isRomAddress(value)) {
        return ramLabelFor(value);
    }
    if (use == OperandUse::Ram) {
        return nullptr;
    }
    const int offset = targetOffsetOf(value, bank, targetOffset);
    if (offset < 0) {
        return nullptr;
    }
    const Label *l = romLabelAt(static_cast<uint32_t>(offset));
    return l != nullptr && l->address == value ? l : nullptr;
}

const SourceWriter::Label *SourceWriter::labelBefore(uint32_t offset) const {
    const int b = blockAt(offset);
    const std::vector<Label> &table = b >= 0 ? ramLabels_ : romLabels_;
    // The search stays within the LOAD block or the bank, because a label in an earlier one does
    // not head these lines. Constants are passed over, as they are definitions with no lines of
    // their own after them.
    const uint32_t first =
        b >= 0 ? blocks_[static_cast<size_t>(b)].offset : addresses_.spaceStart(offset);
    auto it = std::upper_bound(table.begin(), table.end(), offset,
                               [](uint32_t o, const Label &l) { return o < l.offset; });
    while (it != table.begin()) {
        --it;
        if (it->offset < first) {
            break;
        }
        if (!it->constant) {
            return &*it;
        }
    }
    // The label before a LOAD block's first RAM label: the ROM label at its start.
    if (b >= 0) {
        if (const Label *l = romLabelAt(first)) {
            return l;
        }
    }
    return nullptr;
}

void SourceWriter::collectReferences() {
    romReferences_.assign(romLabels_.size(), {});
    ramReferences_.assign(ramLabels_.size(), {});
    auto add = [&](const Label *to, uint32_t at) {
        if (to == nullptr) {
            return;
        }
        const Reference r{labelBefore(at), at};
        if (r.from == to) {
            return;  // a loop inside the label's own lines
        }
        // The label is an element of one of the two vectors, and its position there is also the
        // index of its list. Comparing the pointer with the bounds of ramLabels_ tells which of
        // the two it is.
        const bool ram = !ramLabels_.empty() && to >= ramLabels_.data() &&
                         to < ramLabels_.data() + ramLabels_.size();
        std::vector<Reference> &list =
            ram ? ramReferences_[static_cast<size_t>(to - ramLabels_.data())]
                : romReferences_[static_cast<size_t>(to - romLabels_.data())];
        // Places come in ascending order: one entry per referring label.
        for (const Reference &known : list) {
            if (r.from != nullptr ? known.from == r.from
                                  : known.from == nullptr && known.offset == at) {
                return;
            }
        }
        list.push_back(r);
    };
    for (const Accepted &a : accepted_) {
        const InstructionRecord &in = map_.instructions[a.index];
        const OpcodeRow &row = rowOf(in.row);
        // A use that the record leaves open is filled in here by the same rules as in operandText.
        // If one of the two changes, the other must follow, or the references no longer match the
        // written operands.
        OperandUse use = in.use;
        switch (row.operandKind) {
        case OPK_REL8:
            // Code written at another address than it runs: the jump is written from there.
            if (placedAddress(in.offset) != in.address) {
                continue;
            }
            [[fallthrough]];
        case OPK_JUMP16:
            if (use == OperandUse::None) {
                use = OperandUse::CodeTarget;
            }
            break;
        case OPK_MEM16:
            if (use == OperandUse::None) {
                use = isRomAddress(in.operand) ? OperandUse::Number : OperandUse::Ram;
            }
            break;
        case OPK_IMM16:
            break;
        default:
            continue;
        }
        add(labelNamed(in.operand, use, in.targetBank, in.targetOffset), in.offset);
    }
    for (const DataPointer &d : map_.pointers) {
        // writeSection takes up no pointer records inside a LOAD block and leaves their bytes to
        // the data, so no name appears there to refer from.
        if (d.offset >= image_.size() || blockAt(d.offset) >= 0) {
            continue;
        }
        // An address below 4000H is in bank 0 whatever bank the record gives, so the bank is
        // replaced before the lookup.
        add(labelNamed(d.address, isRomAddress(d.address) ? OperandUse::RomData : OperandUse::Ram,
                       d.address < ROMX_START ? 0 : d.bank, d.targetOffset),
            d.offset);
    }
    // The words of pointer tables, as writeData names them.
    for (uint32_t o = 0; o + 1 < image_.size(); ++o) {
        if (map_.kind[o] != ByteKind::PointerTable) {
            continue;
        }
        const uint32_t end = sectionEnd(o);
        for (; o + 1 < end && map_.kind[o] == ByteKind::PointerTable &&
               map_.kind[o + 1] == ByteKind::PointerTable;
             o += 2) {
            if (pointerAt(o) != nullptr) {
                continue;
            }
            const uint16_t value = static_cast<uint16_t>(image_[o] | image_[o + 1] << 8);
            const int32_t tableBank = AddressMap::bankOf(o);
            const int32_t bank = addresses_.bankAt(value, tableBank >= 1 ? tableBank : -1);
            add(labelNamed(value, isRomAddress(value) ? OperandUse::RomData : OperandUse::Ram, bank,
                           -1),
                o);
        }
    }
}

std::string SourceWriter::referenceName(const Reference &r) const {
    if (r.from != nullptr) {
        return r.from->name;
    }
    char text[16];
    // In a LOAD block the bank is where the bytes are stored, and the address is where they run.
    std::snprintf(text, sizeof text, "%02X:%04X",
                  static_cast<unsigned>(AddressMap::bankOf(r.offset)), placedAddress(r.offset));
    return text;
}

// The argument must be an element of romLabels_ or ramLabels_ itself, because its position gives
// the index of the list. A copy of a label gives null.
const std::vector<SourceWriter::Reference> *SourceWriter::referencesOf(const Label &label) const {
    const Label *l = &label;
    if (!romLabels_.empty() && l >= romLabels_.data() &&
        l < romLabels_.data() + romLabels_.size()) {
        return &romReferences_[static_cast<size_t>(l - romLabels_.data())];
    }
    if (!ramLabels_.empty() && l >= ramLabels_.data() &&
        l < ramLabels_.data() + ramLabels_.size()) {
        return &ramReferences_[static_cast<size_t>(l - ramLabels_.data())];
    }
    return nullptr;
}

std::vector<LabelReferences> SourceWriter::labelReferences() const {
    std::vector<LabelReferences> all;
    all.reserve(romLabels_.size() + ramLabels_.size());
    for (const auto *table : {&romLabels_, &ramLabels_}) {
        for (const Label &l : *table) {
            LabelReferences entry;
            entry.name = l.name;
            entry.offset = l.offset;
            entry.bank = addresses_.flat ? 0 : AddressMap::bankOf(l.offset);
            if (const std::vector<Reference> *list = referencesOf(l)) {
                for (const Reference &r : *list) {
                    entry.from.push_back(referenceName(r));
                }
            }
            all.push_back(std::move(entry));
        }
    }
    return all;
}

// Chooses the text for a value. For RAM the order is a label of a LOAD block, a name from the
// records, a hardware register, a generated name, and last the number. For ROM it is the label at
// exactly that byte or the number. Names that ram.inc must define are marked in ramNamesUsed_ on
// the way. Registers are not marked, as they are not defined there.
void SourceWriter::addressText(uint16_t value, OperandUse use, int32_t bank, int32_t targetOffset,
                               std::string &out, bool &unknownBank) {
    unknownBank = false;
    if (use == OperandUse::Number || use == OperandUse::None || use == OperandUse::BankNumber) {
        out = number16(value);
        return;
    }
    if (!isRomAddress(value)) {
        if (const Label *l = ramLabelFor(value)) {
            out = l->name;
            return;
        }
        // A name the records give (from a symbol file) before the register's own.
        if (auto given = ramNameGiven_.find(value); given != ramNameGiven_.end()) {
            out = given->second;
            ramNamesUsed_.set(value);
            return;
        }
        if (std::string_view reg = registerName(value); !reg.empty()) {
            out = reg;
            return;
        }
        out = ramName(value);
        if (!out.empty()) {
            ramNamesUsed_.set(value);
            return;
        }
        out = number16(value);
        return;
    }
    if (use == OperandUse::CodeTarget || use == OperandUse::RomData) {
        const int offset = targetOffsetOf(value, bank, targetOffset);
        if (offset >= 0) {
            if (const Label *l = romLabelAt(static_cast<uint32_t>(offset));
                l != nullptr && l->address == value) {
                out = l->name;
                return;
            }
        }
        // The bank counts as unknown when the image has banks, the address lies in the switchable
        // area and the record gives no bank. A known bank without a label at the address is an
        // ordinary number and is not reported.
        unknownBank = !addresses_.flat && value >= ROMX_START && bank < 0;
    }
    out = number16(value);
}

const SourceWriter::Label *SourceWriter::bankLabel(int32_t bank, int32_t targetOffset) const {
    const uint32_t first = AddressMap::bankStart(bank);
    const uint32_t end = addresses_.bankEnd(bank);
    auto inBank = [&](const Label &l) {
        // A constant belongs to no section, so BANK() cannot be taken of it; the label must be a
        // real one within the bank.
        return !l.constant && l.offset >= first && l.offset < end;
    };
    if (targetOffset >= 0) {
        if (const Label *l = romLabelAt(static_cast<uint32_t>(targetOffset));
            l != nullptr && inBank(*l)) {
            return l;
        }
    }
    // Otherwise any label of the bank names it; the first one is as good as another.
    for (auto it = std::lower_bound(romLabels_.begin(), romLabels_.end(), first,
                                    [](const Label &l, uint32_t o) { return l.offset < o; });
         it != romLabels_.end() && it->offset < end; ++it) {
        if (inBank(*it)) {
            return &*it;
        }
    }
    return nullptr;
}

// Produces the operand twice: out is what the source shows, with names where there are any, and
// check is the same value as a bare number. writeInstruction assembles the number form, so the
// comparison with the image does not depend on labels that are defined elsewhere.
void SourceWriter::operandText(const InstructionRecord &in, std::string &out, std::string &check,
                               std::string &note) {
    const OpcodeRow &row = rowOf(in.row);
    const RowSyntax &syntax = syntaxOf(in.row);
    note.clear();
    bool unknownBank = false;
    OperandUse use = in.use;
    switch (row.operandKind) {
    case OPK_IMM8: {
        const uint8_t value = static_cast<uint8_t>(in.operand);
        // The offset is shown as a signed decimal. The byte FEH becomes -2, and 05H becomes +5 or
        // 5, depending on whether the syntax text already ends with a sign.
        if (syntax.signedOffset) {
            const int offset = static_cast<int8_t>(value);
            out.clear();
            if (offset >= 0 && syntax.explicitSign) {
                out += '+';
            }
            out += std::to_string(offset);
            check = out;
            return;
        }
        check = "$";
        appendHex8(check, value);
        out = check;
        // BANK(label) must give the same byte as the number it replaces. It is used when the
        // recorded target bank equals the operand and is a switchable bank of the image; otherwise
        // the number stays.
        if (use == OperandUse::BankNumber && !addresses_.flat && in.targetBank == value &&
            value >= 1 && value < addresses_.bankCount) {
            if (const Label *l = bankLabel(value, in.targetOffset)) {
                out = "BANK(" + l->name + ")";
            }
        }
        return;
    }
    case OPK_HIGHPAGE: {
        // The instruction stores the low byte, and the CPU adds FF00H: an operand of 40H stands
        // for FF40H. A use of IoRegister lets addressText look for a name, while a record that
        // calls it a number keeps it one.
        const uint16_t value = static_cast<uint16_t>(0xFF00 | (in.operand & 0xFF));
        check = number16(value);
        addressText(value, use == OperandUse::Number ? OperandUse::Number : OperandUse::IoRegister,
                    -1, -1, out, unknownBank);
        return;
    }
    case OPK_REL8:
    case OPK_JUMP16:
        if (use == OperandUse::None) {
            use = OperandUse::CodeTarget;
        }
        break;
    case OPK_MEM16:
    case OPK_IMM16:
        if (use == OperandUse::None && row.operandKind == OPK_MEM16) {
            // An absolute access below 8000H without a recorded use is taken as a number first,
            // which lets the test below try the name of a bank controller register.
            use = isRomAddress(in.operand) ? OperandUse::Number : OperandUse::Ram;
        }
        // The bank controller's register by its name: where the records say so, and a
        // store to it that they call a number.
        if (use == OperandUse::BankRegister ||
            (use == OperandUse::Number && row.operandKind == OPK_MEM16)) {
            if (std::string_view reg = mapperRegisterName(in.operand); !reg.empty()) {
                check = number16(in.operand);
                out = reg;
                return;
            }
        }
        break;
    default:
        break;
    }
    check = number16(in.operand);
    // The controller has no name for this address, so it is written as a plain number and not
    // looked up as a ROM label.
    if (use == OperandUse::BankRegister) {
        use = OperandUse::Number;
    }
    addressText(in.operand, use, in.targetBank, in.targetOffset, out, unknownBank);
    if (unknownBank) {
        note = "bank of the target unknown";
        noteUnknown(in.operand, in.offset);
    }
}

void SourceWriter::writeLabel(Label &label, TextOut &out, SectionCounts &counts) {
    out.put(label.name);
    // The double colon exports the label, which lets the source files of other banks refer to it.
    out.put("::");
    ++counts.labels;
    const std::vector<Reference> *list = crossReferences_ ? referencesOf(label) : nullptr;
    if (list == nullptr || list->empty()) {
        out.put('\n');
        return;
    }
    padToComment(out, label.name.size() + 2);
    out.put(label.kind == LabelKind::Call   ? "; called from "
            : label.kind == LabelKind::Jump ? "; jumped to from "
                                            : "; read by ");
    // All of them when one more would take the place of "(+1 more)".
    const size_t shown = list->size() <= XREF_NAMES_SHOWN + 1 ? list->size() : XREF_NAMES_SHOWN;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            out.put(", ");
        }
        out.put(referenceName((*list)[i]));
    }
    if (shown < list->size()) {
        out.put(" (+");
        out.put(std::to_string(list->size() - shown));
        out.put(" more)");
    }
    out.put('\n');
}

void SourceWriter::writeConstant(const Label &label, TextOut &out, SectionCounts &counts) {
    // An exported constant: a name of any bank's source, not a label of the symbol file.
    out.put("EXPORT DEF ");
    out.put(label.name);
    out.put(" EQU $");
    putHex16(out, label.address);
    padToComment(out, 11 + label.name.size() + 6);
    out.put("; inside the next instruction, where the program jumps\n");
    ++counts.labels;
}

uint32_t SourceWriter::writePointer(const DataPointer &d, uint32_t stop, TextOut &out,
                                    SectionCounts &counts) {
    const uint32_t o = d.offset;
    // The record is used when all its bytes lie before stop and its first two, low byte first,
    // hold the address, as 2F 4A hold 4A2FH. Otherwise a dw line would give other bytes than the
    // image has. The 0 tells writeSection to write the place as data.
    if ((d.length != 2 && d.length != 3) || o + d.length > stop ||
        static_cast<uint16_t>(image_[o] | image_[o + 1] << 8) != d.address) {
        return 0;
    }
    std::string name;
    bool unknownBank = false;
    addressText(d.address, isRomAddress(d.address) ? OperandUse::RomData : OperandUse::Ram,
                d.address < ROMX_START ? 0 : d.bank, d.targetOffset, name, unknownBank);
    if (unknownBank) {
        noteUnknown(d.address, o);
    }
    out.put("\tdw ");
    out.put(name);
    padToComment(out, 11 + name.size());
    out.put("; ");
    putHex16(out, cpuAddress(o));
    out.put('\n');
    ++counts.dataLines;
    if (d.length == 3) {
        // The bank of the address, by the name's bank where the name is a label there.
        const uint8_t bank = image_[o + 2];
        std::string text = "$";
        appendHex8(text, bank);
        const int target = targetOffsetOf(d.address, d.bank, d.targetOffset);
        // The recorded bank, the stored byte and the bank of the label must agree before
        // BANK(label) takes the place of the number. Some formats may store a byte that is not the
        // plain bank, and then $nn keeps it exact.
        if (!addresses_.flat && d.bank == bank && bank >= 1 && target >= 0) {
            if (const Label *l = romLabelAt(static_cast<uint32_t>(target));
                l != nullptr && !l->constant && l->address == d.address &&
                AddressMap::bankOf(l->offset) == bank) {
                text = "BANK(" + l->name + ")";
            }
        }
        out.put("\tdb ");
        out.put(text);
        padToComment(out, 11 + text.size());
        out.put("; ");
        putHex16(out, cpuAddress(o + 2));
        out.put('\n');
        ++counts.dataLines;
    }
    return d.length;
}

void SourceWriter::noteUnknown(uint16_t target, uint32_t offset) {
    // One entry per target collects its places as text, in the order the sections are written; the
    // separator is left out before the first place.
    std::string &places = unknown_[target];
    char text[24];
    std::snprintf(text, sizeof text, "%s%02X:%04X", places.empty() ? "" : ", ",
                  static_cast<unsigned>(AddressMap::bankOf(offset)), cpuAddress(offset));
    places += text;
}

ByteKind SourceWriter::effectiveKind(uint32_t offset) const {
    ByteKind kind = map_.kind[offset];
    // Accepted instructions are written before this is asked about their bytes. A byte marked as
    // code that reaches this point belongs to no accepted record, so it is written as data.
    return kind == ByteKind::Code ? ByteKind::Data : kind;
}

// "\tdb $xx, $yy, ..." for COUNT bytes from FROM; returns the column it ends in.
size_t SourceWriter::putDbBytes(uint32_t from, uint32_t count, TextOut &out) const {
    out.put("\tdb ");
    // A TAB to column 8 and "db " end in column 11. Four bytes add 4 x 3 digits and signs and 3 x
    // 2 separators, which ends in column 29, and two TABs lead to the comment.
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

void SourceWriter::writeBytesLine(uint32_t from, uint32_t count, std::string_view comment,
                                  bool ascii, TextOut &out, SectionCounts &counts) {
    padToComment(out, putDbBytes(from, count, out));
    out.put("; ");
    putHex16(out, cpuAddress(from));
    if (ascii) {
        out.put(" \"");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t b = image_[from + i];
            out.put(printable(b) ? static_cast<char>(b) : '.');
        }
        out.put('"');
    }
    if (!comment.empty()) {
        out.put(' ');
        out.put(comment);
    }
    out.put('\n');
    ++counts.dataLines;
}

void SourceWriter::writeData(uint32_t from, uint32_t to, ByteKind kind, std::string_view comment,
                             TextOut &out, SectionCounts &counts) {
    // Each branch of the loop below writes a line or a group of lines from p, then moves p past
    // the bytes written. The comment goes to the line that starts at from and is not repeated on
    // the lines after it.
    uint32_t p = from;
    auto nextComment = [&]() {
        std::string_view c = p == from ? comment : std::string_view();
        return c;
    };
    // The end of a ds, string or dw line: the address of its first byte and the comment of
    // the place, from the comment column on.
    auto endDataLine = [&](size_t column) {
        // p must still be at the first byte of the line here, because the address and the comment
        // are taken from it. The branches therefore call this before they move p.
        padToComment(out, column);
        out.put("; ");
        putHex16(out, cpuAddress(p));
        if (std::string_view c = nextComment(); !c.empty()) {
            out.put(' ');
            out.put(c);
        }
        out.put('\n');
        ++counts.dataLines;
    };
    uint32_t plainUntil = from;  // the end of a run the map decodes that is no text
    while (p < to) {
        if (kind == ByteKind::Tiles) {
            // The tiles of a block from its file, INCBIN "gfx/NAME.2bpp", start, length for a
            // part of it between labels.
            auto block =
                std::upper_bound(map_.tileBlocks.begin(), map_.tileBlocks.end(), p,
                                 [](uint32_t o, const TileBlock &t) { return o < t.offset; });
            // Relies on a byte of kind Tiles lying in one of the tile blocks, so that the last
            // block starting at or before p is the one that holds it.
            const TileBlock &t = *--block;
            const uint32_t n = std::min(to, t.offset + t.length) - p;
            std::string text =
                "\tINCBIN \"" + std::string(TILE_FOLDER) + "/" + tileFileStem(t) + ".2bpp\"";
            // A part of the file is given by start and length. A block of 1024 bytes with a label
            // 256 bytes in is written as ", 0, 256" and then ", 256, 768". A whole block needs
            // neither number.
            if (p != t.offset || n != t.length) {
                text += ", " + std::to_string(p - t.offset) + ", " + std::to_string(n);
            }
            out.put(text);
            // The TAB at the start is one character of the text but takes eight columns, hence the
            // 8 and the -1.
            endDataLine(8 + text.size() - 1);
            p += n;
            continue;
        }
        if (kind == ByteKind::Fill) {
            uint32_t q = p + 1;
            while (q < to && image_[q] == image_[p]) {
                ++q;
            }
            // A run of 20 bytes FFH becomes "ds 20, $FF". One of 10 is written as db lines of 4, 4
            // and 2 bytes, as the rest of the run is measured again for the next line.
            if (q - p >= FILL_MINIMUM) {
                out.put("\tds ");
                std::string text = std::to_string(q - p) + ", $";
                appendHex8(text, image_[p]);
                out.put(text);
                endDataLine(11 + text.size());
                p = q;
                continue;
            }
            const uint32_t n = std::min(q - p, DATA_PER_LINE);
            writeBytesLine(p, n, nextComment(), true, out, counts);
            p += n;
            continue;
        }
        if (kind == ByteKind::Text && printable(image_[p])) {
            uint32_t r = p;
            while (r < to && printable(image_[r])) {
                ++r;
            }
            // The test sees the printable run from p to its end and not just the part that fits
            // one line, since a short piece of a picture may look like text.
            if (looksLikeTileRows(&image_[p], r - p)) {
                while (p < r) {
                    const uint32_t n = std::min(r - p, DATA_PER_LINE);
                    writeBytesLine(p, n, nextComment(), true, out, counts);
                    p += n;
                }
                continue;
            }
            uint32_t q = p;
            std::string text = "\tdb \"";
            while (q < to && q - p < TEXT_PER_LINE && printable(image_[q])) {
                const char c = static_cast<char>(image_[q]);
                // In an RGBDS string a quote would end the text, a backslash starts an escape and
                // braces insert the value of a symbol. With a backslash before them they stand for
                // their own byte.
                if (c == '"' || c == '\\' || c == '{' || c == '}') {
                    text += '\\';
                }
                text += c;
                ++q;
            }
            text += '"';
            out.put(text);
            endDataLine(8 + text.size() - 1);
            p = q;
            continue;
        }
        // A word needs two bytes. If a run ends with an odd byte, or a label cuts a word in two,
        // the single byte goes on to the plain db line at the end of the loop.
        if (kind == ByteKind::PointerTable && to - p >= 2) {
            const uint16_t value = static_cast<uint16_t>(image_[p] | image_[p + 1] << 8);
            std::string name;
            bool unknownBank = false;
            // A table in bank 0 does not say which bank its addresses at 4000H-7FFFH are in.
            const int32_t tableBank = AddressMap::bankOf(p);
            const int32_t bank = addresses_.bankAt(value, tableBank >= 1 ? tableBank : -1);
            addressText(value, isRomAddress(value) ? OperandUse::RomData : OperandUse::Ram, bank,
                        -1, name, unknownBank);
            out.put("\tdw ");
            out.put(name);
            endDataLine(11 + name.size());
            p += 2;
            continue;
        }
        uint32_t n = std::min(to - p, DATA_PER_LINE);
        if (charmap_ != nullptr && (kind == ByteKind::Data || kind == ByteKind::Unreached)) {
            uint32_t runEnd = p;
            // Until plainUntil the bytes are known to decode but to be too few or too poor in
            // letters for a text. Skipping them saves a new scan on each line and keeps the tail
            // of such a run from being judged on its own.
            if (p >= plainUntil) {
                if (const uint32_t e = mapTextEnd(p, to, runEnd); e > p) {
                    writeMapText(p, e, nextComment(), out, counts);
                    p = e;
                    continue;
                }
                plainUntil = runEnd;
            }
            // The bytes up to where such a text begins, at the start of a run the map
            // decodes; a run that is no text stays bytes to its end.
            for (uint32_t i = 1; i < n; ++i) {
                // A text may begin at p + i when the byte before it does not decode, since
                // otherwise it would start in the middle of a run. If two undecodable bytes stand
                // before a text, n becomes 2, those two are written as db and the text starts on
                // its own line.
                if (p + i >= plainUntil && charmap_->textOf(image_[p + i - 1]) == nullptr) {
                    if (mapTextEnd(p + i, to, runEnd) > p + i) {
                        n = i;
                        break;
                    }
                    plainUntil = runEnd;
                }
            }
        }
        if (kind == ByteKind::Text) {
            // The bytes up to the next printable one.
            n = 1;
            while (n < DATA_PER_LINE && p + n < to && !printable(image_[p + n])) {
                ++n;
            }
        }
        writeBytesLine(p, n, nextComment(), true, out, counts);
        p += n;
    }
}

uint32_t SourceWriter::mapTextEnd(uint32_t p, uint32_t to, uint32_t &runEnd) const {
    uint32_t e = p;
    int letters = 0;
    // The kind is read from the map and not through effectiveKind, so bytes marked as code end the
    // run even if no accepted instruction holds them. The caller must have checked that charmap_
    // is set.
    while (e < to && (map_.kind[e] == ByteKind::Data || map_.kind[e] == ByteKind::Unreached)) {
        const std::string *text = charmap_->textOf(image_[e]);
        if (text == nullptr) {
            break;
        }
        const auto c = static_cast<unsigned char>((*text)[0]);
        // A first byte of 80H or more belongs to a character outside ASCII and counts as a letter,
        // so that texts in other scripts pass. "HELLO" is one byte short of the minimum, while
        // "HELLO!" has six bytes and five letters and is taken when the map decodes all six.
        letters += std::isalpha(c) != 0 || c >= 0x80;
        ++e;
    }
    runEnd = e;
    if (e - p < TEXT_MIN_LENGTH || letters < TEXT_MIN_LETTERS ||
        looksLikeTileRows(&image_[p], e - p)) {
        return p;
    }
    return e;
}

void SourceWriter::writeMapText(uint32_t p, uint32_t end, std::string_view comment, TextOut &out,
                                SectionCounts &counts) {
    // PUSHC switches to the game's character map and keeps the one in use, and POPC at the end
    // restores it. Without the pair, the strings of ASCII text written after this would be encoded
    // through the game's map.
    out.put("\tPUSHC ");
    out.put(CHARMAP_NAME);
    out.put('\n');
    std::string decoded;
    std::vector<uint8_t> encoded;
    bool first = true;
    while (p < end) {
        const uint32_t n = std::min(end - p, TEXT_PER_LINE);
        decoded.clear();
        for (uint32_t i = 0; i < n; ++i) {
            // textOf is not checked for null because mapTextEnd has found a text for the bytes up
            // to end. Another caller must make sure of the same.
            decoded += *charmap_->textOf(image_[p + i]);
        }
        const std::string_view c = first ? comment : std::string_view();
        first = false;
        // rgbasm takes the longest text at each place: where that gives other bytes (texts
        // "t", "h" and "th" of three bytes), the line stays bytes.
        if (!charmap_->encode(decoded, encoded) || encoded.size() != n ||
            !std::equal(encoded.begin(), encoded.end(), image_.begin() + p)) {
            writeBytesLine(p, n, c, false, out, counts);
            p += n;
            continue;
        }
        const std::string text = "\tdb \"" + rgbdsStringText(decoded) + '"';
        out.put(text);
        padToComment(out, 8 + text.size() - 1);
        out.put("; ");
        putHex16(out, cpuAddress(p));
        if (!c.empty()) {
            out.put(' ');
            out.put(c);
        }
        out.put('\n');
        ++counts.dataLines;
        p += n;
    }
    out.put("\tPOPC\n");
}

// Answers whether the assembler gives this row as its opcode bytes followed by the operand, low
// byte first. If so, writeInstruction can compare bytes without assembling a text per line. The
// answer is kept in plainRows_: -1 not tried, 0 no, 1 yes.
bool SourceWriter::encodesPlainly(int16_t row) {
    int8_t &known = plainRows_[rowIndex(row)];
    if (known >= 0) {
        return known == 1;
    }
    // Assembled with two operands, whose bytes differ everywhere: the row's opcode bytes
    // and then the operand's, low byte first, or it is assembled every time.
    const OpcodeRow &r = rowOf(row);
    const RowSyntax &syntax = syntaxOf(row);
    // The answer is set to no before the trials, so that each early return leaves it remembered;
    // only passing both values turns it to yes.
    known = 0;
    if (!syntax.known) {
        return false;
    }
    const uint32_t operandBytes = static_cast<uint32_t>(r.length - r.opcodeLength);
    // The low bytes 34H and CBH also cover both signs of a signed offset, 52 and -53, and so the
    // form with "+" as well as the one with "-".
    for (uint16_t value : {uint16_t{0x1234}, uint16_t{0xEDCB}}) {
        std::string text = syntax.prefix;
        if (syntax.hasOperand) {
            switch (r.operandKind) {
            case OPK_IMM8:
                if (syntax.signedOffset) {
                    const int offset = static_cast<int8_t>(value & 0xFF);
                    text +=
                        (offset >= 0 && syntax.explicitSign ? "+" : "") + std::to_string(offset);
                } else {
                    text += "$";
                    appendHex8(text, value & 0xFF);
                }
                break;
            case OPK_HIGHPAGE:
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
        // expected has the operand after two opcode bytes. For a row with one opcode byte it must
        // follow op1 directly, so the comparison uses the shifted copy.
        if (r.opcodeLength == 1) {
            shifted[1] = static_cast<uint8_t>(value);
            shifted[2] = static_cast<uint8_t>(value >> 8);
            want = shifted;
        }
        const int n = assembleSm83(text, 0x0200, bytes);
        if (n != r.length || (operandBytes != 0) != syntax.hasOperand ||
            std::memcmp(bytes, want, static_cast<size_t>(n)) != 0) {
            return false;
        }
    }
    known = 1;
    return true;
}

// The address at which the assembler will stand when it reaches this byte: the RAM address inside
// an accepted LOAD block, the address in the bank elsewhere. For code whose block was refused it
// is the ROM address, which can differ from the one in the record.
uint16_t SourceWriter::placedAddress(uint32_t offset) const {
    const int b = blockAt(offset);
    return b >= 0 ? static_cast<uint16_t>(blocks_[static_cast<size_t>(b)].ramAddress +
                                          (offset - blocks_[static_cast<size_t>(b)].offset))
                  : cpuAddress(offset);
}

void SourceWriter::writeInstruction(const Accepted &a, TextOut &out, SectionCounts &counts) {
    const InstructionRecord *record = &map_.instructions[a.index];
    const OpcodeRow &row = rowOf(record->row);
    // Code the records run at another address than the line lands at (copied to RAM where
    // no LOAD block can stand): a relative jump is written from where the line lands, its
    // displacement kept.
    InstructionRecord displaced;
    if (const uint16_t placed = placedAddress(record->offset); placed != record->address) {
        displaced = *record;
        displaced.address = placed;
        if (row.operandKind == OPK_REL8 && record->length == row.length) {
            // The displacement counts from the end of the two-byte instruction. For a line that
            // lands at 5000H with the byte FBH (-5) the target is 5000H + 2 - 5 = 4FFDH. Assembled
            // from 5000H, that gives FBH again.
            displaced.operand = static_cast<uint16_t>(
                placed + 2 + static_cast<int8_t>(image_[record->offset + row.opcodeLength]));
            displaced.targetBank = displaced.operand < ROMX_START || addresses_.flat
                                       ? 0
                                       : AddressMap::bankOf(record->offset);
            // The recorded offset belongs to the target at the old address, so it is dropped and
            // the new address and bank decide.
            displaced.targetOffset = -1;
        }
        record = &displaced;
    }
    const InstructionRecord &in = *record;
    const RowSyntax &syntax = syntaxOf(in.row);
    const uint32_t length = a.end - in.offset;
    ++counts.instructions;

    if (isStop(row) && length == 2 && in.length == 2) {
        // STOP and the byte behind it, which the CPU skips: stop, or stop $nn.
        text_ = "stop";
        if (image_[in.offset + 1] != 0) {
            text_ += " $";
            appendHex8(text_, image_[in.offset + 1]);
        }
        uint8_t bytes[SM83_MAX_LENGTH];
        // The text is assembled and compared with the image before it is written. If it does not
        // match, the code goes on, and as the test below rules out STOP, the two bytes end up as
        // db.
        if (assembleSm83(text_, in.address, bytes) == 2 && bytes[0] == image_[in.offset] &&
            bytes[1] == image_[in.offset + 1]) {
            ++counts.asInstructions;
            out.put('\t');
            out.put(text_);
            padToComment(out, 8 + text_.size());
            out.put("; ");
            putHex16(out, cpuAddress(in.offset));
            out.put(' ');
            putHex8(out, image_[in.offset]);
            putHex8(out, image_[in.offset + 1]);
            out.put('\n');
            return;
        }
    }

    // Buffers kept from one instruction to the next: no allocation per line.
    note_.clear();
    if (syntax.hasOperand) {
        operandText(in, operand_, checked_, note_);
    }
    // The text the assembler checks: the operand as a number.
    auto checkText = [&]() -> const std::string & {
        // Uses checked_, which operandText fills, so it must not be called before that. For a row
        // without an operand the prefix is the whole text.
        check_.assign(syntax.prefix);
        if (syntax.hasOperand) {
            check_ += checked_;
            check_ += syntax.suffix;
        }
        return check_;
    };
    bool asInstruction = false;
    // A record cut at a bank or block end, or one whose length is not that of its row, cannot be
    // written as the instruction, because the assembler would produce the full length. It falls to
    // the db branch.
    if (syntax.known && length == in.length && length == row.length && !isStop(row)) {
        // Relative jumps are left out of the short way since their byte depends on the address of
        // the line; they are assembled at the place where they land.
        if (row.operandKind != OPK_REL8 && encodesPlainly(in.row)) {
            // What the assembler gives for this row: its opcode, then the operand.
            uint8_t bytes[4] = {row.op1, row.op2, 0, 0};
            const uint32_t at = row.opcodeLength;
            // Both operand bytes are filled in whatever the row needs. The loop compares just
            // length bytes, so the high byte is ignored for a one-byte operand and both are
            // ignored where there is none.
            bytes[at] = static_cast<uint8_t>(in.operand);
            bytes[at + 1] = static_cast<uint8_t>(in.operand >> 8);
            asInstruction = true;
            for (uint32_t i = 0; i < length; ++i) {
                asInstruction = asInstruction && bytes[i] == image_[in.offset + i];
            }
        } else {
            uint8_t bytes[SM83_MAX_LENGTH];
            const int n = assembleSm83(checkText(), in.address, bytes);
            asInstruction = n == static_cast<int>(length) &&
                            std::memcmp(bytes, &image_[in.offset], length) == 0;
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
        putHex16(out, cpuAddress(in.offset));
        out.put(' ');
        for (uint32_t i = 0; i < length; ++i) {
            putHex8(out, image_[in.offset + i]);
        }
    } else {
        // The db line keeps the exact bytes, and the instruction they stand for goes into the
        // comment with its operand as a number. The instruction was already counted above, so
        // instructions minus asInstructions tells how many came out this way.
        ++counts.dataLines;
        padToComment(out, putDbBytes(in.offset, length, out));
        out.put("; ");
        putHex16(out, cpuAddress(in.offset));
        out.put(' ');
        for (uint32_t i = 0; i < length; ++i) {
            putHex8(out, image_[in.offset + i]);
        }
        out.put(' ');
        out.put(checkText());
    }
    if (!note_.empty()) {
        out.put(" (");
        out.put(note_);
        out.put(')');
    }
    out.put('\n');
}

// Walks p from the start of the section to its end. At each place it closes or opens a LOAD block,
// writes the label, and then takes the first that fits of instruction, header field, proved
// address, gap and plain data. A label must come before the line at its byte, and a ROM label
// before the LOAD line. What is written stops before the next place where another line must begin.
SectionCounts SourceWriter::writeSection(const SourceSection &section, std::string_view head,
                                         TextOut &out) {
    SectionCounts counts;
    out.put(head);
    out.put("\nINCLUDE \"");
    out.put(REGISTERS_INCLUDE);
    out.put("\"\nINCLUDE \"");
    out.put(RAM_INCLUDE);
    if (charmap_ != nullptr) {
        out.put("\"\nINCLUDE \"");
        out.put(CHARMAP_INCLUDE);
    }
    out.put("\"\n\n");
    // A gap at the start: the section begins after it (an empty one keeps an empty bank).
    uint32_t p = linkGapEnd(section.offset);
    // If the whole section is one gap, p goes back to its start so that the SECTION line names a
    // valid address. The loop then meets the same gap and leaves at once, which makes an empty
    // section.
    if (p >= section.offset + section.size) {
        p = section.offset;
    }
    putSectionLine(section, p, true, out);

    const uint32_t end = section.offset + section.size;
    auto firstAt = [](const auto &table, uint32_t offset) {
        return static_cast<size_t>(
            std::lower_bound(table.begin(), table.end(), offset,
                             [](const auto &x, uint32_t o) { return x.offset < o; }) -
            table.begin());
    };
    // The cursors are found by search and not carried over from the section before, so this does
    // not depend on the order in which sections are written. From here on they only move forward
    // with p.
    size_t rom = firstAt(romLabels_, section.offset);
    size_t ram = firstAt(ramLabels_, section.offset);
    // accepted_ is ordered by its instructions' offsets.
    size_t ai =
        static_cast<size_t>(std::lower_bound(accepted_.begin(), accepted_.end(), section.offset,
                                             [&](const Accepted &a, uint32_t o) {
                                                 return map_.instructions[a.index].offset < o;
                                             }) -
                            accepted_.begin());
    size_t bi = static_cast<size_t>(
        std::lower_bound(blocks_.begin(), blocks_.end(), section.offset,
                         [](const Block &b, uint32_t o) { return b.offset < o; }) -
        blocks_.begin());
    size_t pi = static_cast<size_t>(
        std::lower_bound(map_.pointers.begin(), map_.pointers.end(), section.offset,
                         [](const DataPointer &d, uint32_t o) { return d.offset < o; }) -
        map_.pointers.begin());
    bool inBlock = false;
    uint32_t blockEnd = 0;
    std::vector<HeaderField> fields;
    size_t field = 0;
    if (headerFields_ && section.offset == 0) {
        // A copy, since the loop shortens a field that a label divides and fieldList_ must stay as
        // it is.
        fields = fieldList_;
    }

    while (p < end) {
        // Closing comes before opening, so that a block that starts where the last one ends gets
        // its own LOAD after the ENDL.
        if (inBlock && p == blockEnd) {
            out.put("\tENDL\n\n");
            inBlock = false;
        }
        if (!inBlock && bi < blocks_.size() && blocks_[bi].offset == p) {
            const Block &b = blocks_[bi];
            // Written before LOAD, this label gets the ROM address, which is what code that copies
            // the block needs as its source. A RAM label at the same byte follows after the LOAD
            // line with the address the code runs at.
            if (rom < romLabels_.size() && romLabels_[rom].offset == p) {
                writeLabel(romLabels_[rom], out, counts);
                romPlaced_[rom++] = true;
            }
            char text[160];
            // UNION lets several blocks with the same name and start share one RAM address.
            // BANK[1] settles the bank for WRAMX, and writeSymbols lists those labels under the
            // same bank 1.
            std::snprintf(text, sizeof text,
                          "\n; Code copied to RAM: the next %u bytes run at $%04X.\n"
                          "\tLOAD UNION \"RAM code at $%04X\", %s[$%04X]%s\n",
                          b.length, b.ramAddress, b.ramAddress, regionName(b.region), b.ramAddress,
                          b.region == WRAMX ? ", BANK[1]" : "");
            out.put(text);
            inBlock = true;
            blockEnd = b.offset + b.length;
            ++bi;
        }
        if (inBlock) {
            if (ram < ramLabels_.size() && ramLabels_[ram].offset == p) {
                writeLabel(ramLabels_[ram], out, counts);
                ramPlaced_[ram++] = true;
            }
        } else if (rom < romLabels_.size() && romLabels_[rom].offset == p) {
            writeLabel(romLabels_[rom], out, counts);
            romPlaced_[rom++] = true;
        }

        if (ai < accepted_.size() && map_.instructions[accepted_[ai].index].offset == p) {
            const Accepted &a = accepted_[ai];
            // The places inside the instruction that the program jumps to: constants
            // before it.
            std::vector<Label> &inside = inBlock ? ramLabels_ : romLabels_;
            size_t &cursor = inBlock ? ram : rom;
            // The cursor must pass the labels inside the instruction here. Left behind p, it would
            // match no later place, and the labels after it would not be written. They are not
            // marked as placed, since writeSymbols lists constants on their own.
            while (cursor < inside.size() && inside[cursor].offset > p &&
                   inside[cursor].offset < a.end) {
                writeConstant(inside[cursor++], out, counts);
            }
            writeInstruction(a, out, counts);
            // a.end is the cut end, so after a shortened instruction the walk goes on exactly at
            // the block or bank boundary.
            p = a.end;
            ++ai;
            continue;
        }

        if (field < fields.size() && fields[field].first == p) {
            // A header field, up to its end or the next label in it.
            HeaderField &f = fields[field];
            const uint32_t fieldEnd = f.first + f.length;
            uint32_t stop = fieldEnd;
            // The label at p was written above and the cursor moved on, so this finds one further
            // inside the field. A field of 16 bytes from 0134H with a label at 013FH is written as
            // 11 bytes with the comment and then 5 without it.
            if (rom < romLabels_.size() && romLabels_[rom].offset < stop) {
                stop = romLabels_[rom].offset;
            }
            writeData(p, stop, f.text ? ByteKind::Text : ByteKind::Data, f.comment, out, counts);
            if (stop < fieldEnd) {
                // The rest of the field after the label inside it.
                f.first = static_cast<uint16_t>(stop);
                f.length = static_cast<uint16_t>(fieldEnd - stop);
                f.comment.clear();
            } else {
                ++field;
            }
            p = stop;
            continue;
        }

        // Drops records that start inside bytes already written, for example in an instruction, as
        // their first byte has gone by.
        while (pi < map_.pointers.size() && map_.pointers[pi].offset < p) {
            ++pi;
        }
        if (!inBlock && pi < map_.pointers.size() && map_.pointers[pi].offset == p) {
            // An address the analysis proved, up to the next line that must begin on its own.
            uint32_t stop = end;
            if (ai < accepted_.size()) {
                stop = std::min(stop, map_.instructions[accepted_[ai].index].offset);
            }
            if (rom < romLabels_.size() && romLabels_[rom].offset > p) {
                stop = std::min(stop, romLabels_[rom].offset);
            }
            if (bi < blocks_.size()) {
                stop = std::min(stop, blocks_[bi].offset);
            }
            if (field < fields.size()) {
                stop = std::min<uint32_t>(stop, fields[field].first);
            }
            const uint32_t length = writePointer(map_.pointers[pi], stop, out, counts);
            // The cursor moves on even when the record was refused. Otherwise the data below would
            // take this same record as its next stop and break off after one byte.
            ++pi;
            if (length > 0) {
                p += length;
                continue;
            }
        }

        // Data up to the next line that must begin on its own.
        uint32_t stop = end;
        if (!inBlock && pi < map_.pointers.size()) {
            stop = std::min(stop, map_.pointers[pi].offset);
        }
        if (ai < accepted_.size()) {
            stop = std::min(stop, map_.instructions[accepted_[ai].index].offset);
        }
        if (inBlock) {
            stop = std::min(stop, blockEnd);
            if (ram < ramLabels_.size()) {
                stop = std::min(stop, ramLabels_[ram].offset);
            }
        } else {
            if (rom < romLabels_.size()) {
                stop = std::min(stop, romLabels_[rom].offset);
            }
            if (bi < blocks_.size()) {
                stop = std::min(stop, blocks_[bi].offset);
            }
        }
        if (field < fields.size()) {
            stop = std::min<uint32_t>(stop, fields[field].first);
        }
        if (const uint32_t gapEnd = linkGapEnd(p); gapEnd != p) {
            // Left to the linker's padding: what follows is a section of its own.
            p = gapEnd;
            if (p < end) {
                out.put('\n');
                putSectionLine(section, p, false, out);
            }
            continue;
        }
        const ByteKind kind = effectiveKind(p);
        // A run ends where the kind changes, since writeData gives the bytes of one call one form.
        // At least one byte is taken, so p moves forward on each round.
        uint32_t q = p + 1;
        while (q < stop && effectiveKind(q) == kind) {
            ++q;
        }
        writeData(p, q, kind, {}, out, counts);
        p = q;
    }
    // A block that ends with the section is not closed in the loop, because p reaches the end
    // there and the loop stops first.
    if (inBlock) {
        out.put("\tENDL\n");
    }
    return counts;
}

void SourceWriter::putSectionLine(const SourceSection &section, uint32_t offset, bool first,
                                  TextOut &out) const {
    const uint16_t address = cpuAddress(offset);
    std::string line = "SECTION \"" + section.name;
    // Section names must be unique in the image, so a part after a gap adds its address: SECTION
    // "bank 3 at $5000", ROMX[$5000], BANK[3]. The fixed address is what holds the part in place
    // when the code before the gap grows.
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

// Call this after the sections are written, as addressText marks the used names while it writes
// operands. Without those marks only the names given by the records would be defined.
void SourceWriter::writeRamInclude(TextOut &out) const {
    out.put(
        "; ram.inc: the RAM addresses the sources name (Vram_, Sram_, Wram_, Echo_, Oam_\n"
        "; and Hram_ with the address). Written by romsieve-rgbds; included by every\n"
        "; bank_NNN.asm.\n\n"
        "IF !DEF(RAM_INC)\nDEF RAM_INC EQU 1\n\n");
    // Every name the records give is defined, used or not, so that it carries over.
    for (size_t a = 0; a < ramNamesUsed_.size(); ++a) {
        if (!ramNamesUsed_.test(a) && ramNameGiven_.count(static_cast<uint16_t>(a)) == 0) {
            continue;
        }
        const uint16_t address = static_cast<uint16_t>(a);
        auto given = ramNameGiven_.find(address);
        out.put("DEF ");
        // A given name goes before the generated one, in the same order as in addressText, so that
        // the definition matches what the operands use.
        out.put(given != ramNameGiven_.end() ? given->second : ramName(address));
        out.put(" EQU $");
        putHex16(out, address);
        out.put('\n');
    }
    out.put("\nENDC\n");
}

// Lists the labels in the layout of an rgblink symbol file: by area, bank, address and name. It
// needs the marks that writeSection leaves, so labels of a section that was not written are
// missing from it.
void SourceWriter::writeSymbols(TextOut &out) const {
    struct Entry {
        int region;
        uint32_t bank;
        uint16_t address;
        const std::string *name;
    };
    std::vector<Entry> entries;
    entries.reserve(romLabels_.size() + ramLabels_.size());
    for (size_t i = 0; i < romLabels_.size(); ++i) {
        if (!romPlaced_[i]) {
            continue;
        }
        const Label &l = romLabels_[i];
        // An image without banks is one ROM0 section: every label in bank 0.
        const uint32_t bank =
            addresses_.flat ? 0 : static_cast<uint32_t>(AddressMap::bankOf(l.offset));
        // ROM0 and ROMX sort as 0 and 1, ahead of the RAM areas, whose numbers in Region start at
        // 2.
        entries.push_back({bank > 0 ? 1 : 0, bank, l.address, &l.name});
    }
    for (size_t i = 0; i < ramLabels_.size(); ++i) {
        if (!ramPlaced_[i]) {
            continue;
        }
        const Label &l = ramLabels_[i];
        const int region = regionOf(l.address);
        entries.push_back({region, region == WRAMX ? 1u : 0u, l.address, &l.name});
    }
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
        // A label at 4A2FH in bank 3 gives "03:4a2f Call_03_4A2F"; the numbers are in lower case
        // while the generated name has upper case.
        std::snprintf(text, sizeof text, "%02x:%04x ", e.bank, e.address);
        out.put(text);
        out.put(*e.name);
        out.put('\n');
    }
    // Then the exported constants (the places inside instructions), by value and name,
    // without a bank.
    entries.clear();
    for (const auto *table : {&romLabels_, &ramLabels_}) {
        for (const Label &l : *table) {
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
        // A value below 100H is written with two digits and a larger one with four: 42H gives "42"
        // and 151H gives "0151".
        std::snprintf(text, sizeof text, e.address < 0x100 ? "%02x " : "%04x ", e.address);
        out.put(text);
        out.put(*e.name);
        out.put('\n');
    }
}

std::vector<std::string> SourceWriter::unknownTargets() const {
    std::vector<std::string> lines;
    // unknown_ is filled as writeInstruction and writePointer meet such targets, so this covers
    // the sections written so far.
    for (const auto &[address, places] : unknown_) {
        lines.push_back(number16(address) + ": used at " + places);
    }
    return lines;
}
