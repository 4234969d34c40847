#include "export/source_plan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "decode/instruction_table.h"
#include "export/hardware_names.h"
#include "export/header_fields.h"
#include "state/hex.h"

namespace {

// Characters per string at most (a line of text).
constexpr uint32_t TEXT_PER_LINE = 32;
// Text through a character map: at least this many bytes, this many of them letters (as for
// the ASCII text the analysis finds).
constexpr uint32_t TEXT_MIN_LENGTH = 6;
constexpr int TEXT_MIN_LETTERS = 4;
// The shortest run of one byte that is one fill line.
constexpr uint32_t FILL_MINIMUM = 16;

// Whether length bytes pair up as rows of 2bpp tiles whose two planes are the same (a
// font or a picture in one shade): in one of the two alignments every pair of bytes
// repeats its byte, over three pairs or more. Such runs are tiles, never text, though
// their bytes may all be printable ("<<ffffffff<<").
bool looksLikeTileRows(const uint8_t *bytes, uint32_t length) {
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
    default:
        return "Data";
    }
}

// Which of two labels at one byte gives the name: the stronger kind.
int kindRank(LabelKind kind) {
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

bool isCall(const OpcodeRow &row) {
    return row.op2 == 0 && (row.op1 == 0xCD || row.op1 == 0xC4 || row.op1 == 0xCC ||
                            row.op1 == 0xD4 || row.op1 == 0xDC);
}

std::string number16(unsigned v) { return hexString(v, 4, '$'); }

// The fixed names of bank 0's entry points.
const char *vectorName(uint32_t offset) {
    static const char *const RESTARTS[8] = {"Rst_00", "Rst_08", "Rst_10", "Rst_18",
                                            "Rst_20", "Rst_28", "Rst_30", "Rst_38"};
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

bool printableAscii(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// The one instruction of the CPU the disassembler's table has no row for (F2), as a row of
// its own, so that an instruction record is written by a row whatever its opcode.
constexpr OpcodeRow LDH_A_FROM_C_ROW = {0xF2, 0, 0, 1, 1, OPK_NONE, 0, "LDH  A,[C]   "};

const OpcodeRow &instructionRow(int16_t row) {
    return row == ROW_LDH_A_FROM_C ? LDH_A_FROM_C_ROW : instructionTable[row];
}

RamRegion ramRegionOf(uint32_t address) {
    if (address > 0xFFFF) {
        return RamRegion::None;
    }
    switch (areaOf(static_cast<uint16_t>(address))) {
    case MemoryArea::Vram:
        return RamRegion::Vram;
    case MemoryArea::Sram:
        return RamRegion::Sram;
    case MemoryArea::Wram:
        // Its first 4 KB, and the 4 KB a colour Game Boy switches.
        return address < 0xD000 ? RamRegion::Wram0 : RamRegion::WramX;
    case MemoryArea::Hram:
        return RamRegion::Hram;
    default:
        return RamRegion::None;
    }
}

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

SourcePlan::SourcePlan(const CartridgeMap &map, const std::vector<uint8_t> &image,
                       const CharacterMap *charmap)
    : map_(map),
      image_(image),
      charmap_(charmap),
      addresses_(AddressMap::ofImageSize(static_cast<uint32_t>(image.size()))),
      sections_(sourceSections(image.size())) {
    acceptBlocks();
    acceptInstructions();
    collectLabels();
    nameLabels();
    collectReferences();
    findLinkGaps();
    factsTaken_.assign(sections_.size(), false);
}

const std::vector<PlanItem> &SourcePlan::items(size_t section) const {
    // One section's items at a time: those of a large image's every instruction would take
    // more than the image's records themselves.
    if (current_ != section) {
        items_.clear();
        instructions_.clear();
        operands_.clear();
        takingFacts_ = !factsTaken_[section];
        planSection(sections_[section], items_);
        factsTaken_[section] = true;
        current_ = section;
    }
    return items_;
}

void SourcePlan::takeAllFacts() const {
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (!factsTaken_[i]) {
            items(i);
        }
    }
}

void SourcePlan::findLinkGaps() {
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
        const uint32_t spaceEnd = sectionEnd(o);
        uint32_t end = o + 1;
        while (end < spaceEnd && effectiveKind(end) == ByteKind::Fill && image_[end] == image_[o]) {
            ++end;
        }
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
            trailing[image_[r.first]].first += 1;
            trailing[image_[r.first]].second += r.end - r.first;
        }
    }
    const auto most = std::max_element(trailing.begin(), trailing.end());
    if (most->first == 0) {
        return;
    }
    linkPad_ = static_cast<int>(most - trailing.begin());
    for (const Run &r : runs) {
        if (image_[r.first] == linkPad_) {
            linkGaps_.emplace_back(r.first, r.end);
        }
    }
}

uint32_t SourcePlan::linkGapEnd(uint32_t offset) const {
    auto it = std::lower_bound(
        linkGaps_.begin(), linkGaps_.end(), offset,
        [](const std::pair<uint32_t, uint32_t> &g, uint32_t o) { return g.first < o; });
    return it != linkGaps_.end() && it->first == offset ? it->second : offset;
}

const SourcePlan::Accepted *SourcePlan::acceptedAt(uint32_t offset) const {
    auto it = std::upper_bound(
        accepted_.begin(), accepted_.end(), offset,
        [&](uint32_t o, const Accepted &a) { return o < map_.instructions[a.index].offset; });
    if (it == accepted_.begin()) {
        return nullptr;
    }
    --it;
    return offset < it->end ? &*it : nullptr;
}

bool SourcePlan::startsInstruction(uint32_t offset) const {
    const Accepted *a = acceptedAt(offset);
    return a != nullptr && map_.instructions[a->index].offset == offset;
}

bool SourcePlan::insideInstruction(uint32_t offset) const {
    const Accepted *a = acceptedAt(offset);
    return a != nullptr && map_.instructions[a->index].offset != offset;
}

int SourcePlan::romOffset(int32_t bank, uint16_t address) const {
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

int SourcePlan::targetOffsetOf(uint16_t address, int32_t bank, int32_t targetOffset) const {
    if (targetOffset >= 0 && static_cast<size_t>(targetOffset) < image_.size() &&
        isRomAddress(address) && cpuAddress(static_cast<uint32_t>(targetOffset)) == address) {
        return targetOffset;
    }
    return romOffset(bank, address);
}

const DataPointer *SourcePlan::pointerAt(uint32_t offset) const {
    auto it = std::lower_bound(map_.pointers.begin(), map_.pointers.end(), offset,
                               [](const DataPointer &d, uint32_t o) { return d.offset < o; });
    return it != map_.pointers.end() && it->offset == offset ? &*it : nullptr;
}

int SourcePlan::blockAt(uint32_t offset) const {
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                               [](uint32_t o, const PlanBlock &b) { return o < b.offset; });
    if (it == blocks_.begin()) {
        return -1;
    }
    --it;
    return offset < it->offset + it->length ? static_cast<int>(it - blocks_.begin()) : -1;
}

void SourcePlan::acceptBlocks() {
    for (const RamBlock &b : map_.ramBlocks) {
        const uint32_t end = b.offset + b.length;
        const RamRegion region = ramRegionOf(b.ramAddress);
        bool ok = b.length > 0 && end <= image_.size() && end <= sectionEnd(b.offset) &&
                  (blocks_.empty() || b.offset >= blocks_.back().offset + blocks_.back().length) &&
                  region != RamRegion::None &&
                  ramRegionOf(b.ramAddress + b.length - 1u) == region &&
                  b.ramAddress + b.length - 1u <= 0xFFFE;
        // Blocks that run at overlapping RAM are one union only when they start together.
        for (const PlanBlock &other : blocks_) {
            if (!ok) {
                break;
            }
            const bool overlap = b.ramAddress < other.ramAddress + other.length &&
                                 other.ramAddress < b.ramAddress + b.length;
            if (overlap && other.ramAddress != b.ramAddress) {
                ok = false;
            }
        }
        if (ok) {
            blocks_.push_back({b.offset, b.length, b.ramAddress, region});
        }
    }
}

void SourcePlan::acceptInstructions() {
    const size_t size = image_.size();
    uint32_t lastEnd = 0;
    size_t nextBlock = 0;
    const auto &instructions = map_.instructions;
    accepted_.reserve(instructions.size());
    for (uint32_t i = 0; i < instructions.size(); ++i) {
        const InstructionRecord &in = instructions[i];
        const uint32_t o = in.offset;
        if (o >= size || o < lastEnd || map_.kind[o] != ByteKind::Code || in.length == 0 ||
            (in.row != ROW_LDH_A_FROM_C && (in.row < 0 || in.row >= ROW_COUNT))) {
            continue;
        }
        uint32_t end = std::min<uint32_t>(o + in.length, sectionEnd(o));
        while (nextBlock < blocks_.size() &&
               blocks_[nextBlock].offset + blocks_[nextBlock].length <= o) {
            ++nextBlock;
        }
        if (nextBlock < blocks_.size()) {
            const PlanBlock &b = blocks_[nextBlock];
            // Cut at the block's start or end: a LOAD block begins and ends between lines.
            end = std::min(end, o < b.offset ? b.offset : b.offset + b.length);
        }
        accepted_.push_back({i, end});
        lastEnd = end;
    }
    if (size >= 0x150) {
        headerFields_ = true;
        for (uint32_t k = 0x104; k < 0x150; ++k) {
            if (acceptedAt(k) != nullptr || blockAt(k) >= 0) {
                headerFields_ = false;
            }
        }
    }
}

void SourcePlan::collectLabels() {
    struct Candidate {
        PlanLabel label;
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
        const bool ram = b >= 0 && l.address != cpuAddress(l.offset);
        add(l.offset, l.kind, ram, l.name, l.insideInstruction && insideInstruction(l.offset));
    }
    // A RAM address inside a LOAD block: the byte of the block that runs there.
    auto ramTarget = [&](uint16_t value, LabelKind kind) {
        for (const PlanBlock &b : blocks_) {
            if (value >= b.ramAddress && value < b.ramAddress + b.length) {
                add(b.offset + (value - b.ramAddress), kind, true, "");
                return;
            }
        }
    };
    for (const Accepted &a : accepted_) {
        const InstructionRecord &in = map_.instructions[a.index];
        const OpcodeRow &row = instructionRow(in.row);
        const bool target = row.operandKind == OPK_JUMP16 || row.operandKind == OPK_REL8;
        if (!target && in.use != OperandUse::CodeTarget && in.use != OperandUse::RomData) {
            continue;
        }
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
    for (const SourceSection &section : sections_) {
        const uint32_t end = section.offset + section.size;
        for (uint32_t o = section.offset; o < end;) {
            if (map_.kind[o] != ByteKind::PointerTable) {
                ++o;
                continue;
            }
            add(o, LabelKind::Table, false, "");
            for (; o + 1 < end && map_.kind[o] == ByteKind::PointerTable &&
                   map_.kind[o + 1] == ByteKind::PointerTable;
                 o += 2) {
                const uint16_t value = static_cast<uint16_t>(image_[o] | image_[o + 1] << 8);
                if (!isRomAddress(value) || pointerAt(o) != nullptr) {
                    continue;
                }
                const int target = romOffset(section.bank > 0 ? section.bank : -1, value);
                if (target >= 0) {
                    add(static_cast<uint32_t>(target),
                        startsInstruction(static_cast<uint32_t>(target)) ? LabelKind::Jump
                                                                         : LabelKind::Data,
                        false, "");
                }
            }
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
        std::vector<PlanLabel> &table = c.ram ? ramLabels_ : romLabels_;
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
        PlanLabel label = c.label;
        label.ram = c.ram;
        label.address = c.ram ? static_cast<uint16_t>(blocks_[static_cast<size_t>(b)].ramAddress +
                                                      (o - blocks_[static_cast<size_t>(b)].offset))
                              : cpuAddress(o);
        table.push_back(std::move(label));
    }
}

void SourcePlan::nameLabels() {
    // The names given to RAM addresses without a label are DEF lines of ram.inc: no label
    // takes them.
    std::unordered_set<std::string> taken;
    for (const auto &given : ramNameGiven_) {
        taken.insert(given.second);
    }
    auto unique = [&](std::string name, uint32_t offset) {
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
        for (PlanLabel &l : *table) {
            if (l.named) {
                l.name = unique(l.name, l.offset);
            }
        }
    }
    for (auto *table : {&romLabels_, &ramLabels_}) {
        for (PlanLabel &l : *table) {
            if (l.named) {
                continue;
            }
            const char *fixed = table == &romLabels_ ? vectorName(l.offset) : nullptr;
            if (fixed != nullptr) {
                l.name = unique(fixed, l.offset);
                continue;
            }
            char text[48];
            std::snprintf(text, sizeof text, "%s_%02X_%04X", kindName(l.kind),
                          AddressMap::bankOf(l.offset), l.address);
            l.name = unique(text, l.offset);
        }
    }
    ramByAddress_.resize(ramLabels_.size());
    for (uint32_t i = 0; i < ramLabels_.size(); ++i) {
        ramByAddress_[i] = i;
    }
    std::stable_sort(ramByAddress_.begin(), ramByAddress_.end(), [&](uint32_t a, uint32_t b) {
        return ramLabels_[a].address < ramLabels_[b].address;
    });
}

const PlanLabel *SourcePlan::romLabelAt(uint32_t offset) const {
    auto it = std::lower_bound(romLabels_.begin(), romLabels_.end(), offset,
                               [](const PlanLabel &l, uint32_t o) { return l.offset < o; });
    return it != romLabels_.end() && it->offset == offset ? &*it : nullptr;
}

const PlanLabel *SourcePlan::ramLabelFor(uint16_t address) const {
    auto it = std::lower_bound(ramByAddress_.begin(), ramByAddress_.end(), address,
                               [&](uint32_t i, uint16_t a) { return ramLabels_[i].address < a; });
    return it != ramByAddress_.end() && ramLabels_[*it].address == address ? &ramLabels_[*it]
                                                                           : nullptr;
}

const PlanLabel *SourcePlan::labelNamed(uint16_t value, OperandUse use, int32_t bank,
                                        int32_t targetOffset) const {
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
    const PlanLabel *l = romLabelAt(static_cast<uint32_t>(offset));
    return l != nullptr && l->address == value ? l : nullptr;
}

const PlanLabel *SourcePlan::labelBefore(uint32_t offset) const {
    const int b = blockAt(offset);
    const std::vector<PlanLabel> &table = b >= 0 ? ramLabels_ : romLabels_;
    const uint32_t first =
        b >= 0 ? blocks_[static_cast<size_t>(b)].offset : addresses_.spaceStart(offset);
    auto it = std::upper_bound(table.begin(), table.end(), offset,
                               [](uint32_t o, const PlanLabel &l) { return o < l.offset; });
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
        if (const PlanLabel *l = romLabelAt(first)) {
            return l;
        }
    }
    return nullptr;
}

const PlanLabel *SourcePlan::labelHolding(uint32_t offset) const {
    if (blockAt(offset) >= 0) {
        return nullptr;
    }
    const PlanLabel *l = labelBefore(offset);
    if (l == nullptr) {
        return nullptr;
    }
    // Nothing between them that moves one against the other: no LOAD block (a label at a
    // block's start stands before it) and no gap left to the linker.
    auto block = std::lower_bound(blocks_.begin(), blocks_.end(), l->offset,
                                  [](const PlanBlock &b, uint32_t o) { return b.offset < o; });
    auto gap = std::lower_bound(
        linkGaps_.begin(), linkGaps_.end(), l->offset,
        [](const std::pair<uint32_t, uint32_t> &g, uint32_t o) { return g.first < o; });
    if ((block != blocks_.end() && block->offset < offset) ||
        (gap != linkGaps_.end() && gap->first < offset)) {
        return nullptr;
    }
    // Inside the item the label names: one run of one kind of bytes (its instructions, its
    // data, its table) from the label to the address.
    const ByteKind kind = map_.kind[offset];
    for (uint32_t o = l->offset; o < offset; ++o) {
        if (map_.kind[o] != kind) {
            return nullptr;
        }
    }
    return l;
}

// The referrers a label's list is searched through before it gets a set of them.
constexpr size_t REFERENCES_SEARCHED = 16;

void SourcePlan::collectReferences() {
    romReferences_.assign(romLabels_.size(), {});
    ramReferences_.assign(ramLabels_.size(), {});
    // The referrer of a reference, as a key: its label, or the place (high bit set).
    auto keyOf = [](const Reference &r) {
        return r.from != nullptr ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r.from))
                                 : uint64_t{1} << 63 | r.offset;
    };
    std::unordered_map<const std::vector<Reference> *, std::unordered_set<uint64_t>> longLists;
    auto add = [&](const PlanLabel *to, uint32_t at) {
        if (to == nullptr) {
            return;
        }
        const Reference r{labelBefore(at), at};
        if (r.from == to) {
            return;  // a loop inside the label's own lines
        }
        const bool ram = !ramLabels_.empty() && to >= ramLabels_.data() &&
                         to < ramLabels_.data() + ramLabels_.size();
        std::vector<Reference> &list =
            ram ? ramReferences_[static_cast<size_t>(to - ramLabels_.data())]
                : romReferences_[static_cast<size_t>(to - romLabels_.data())];
        // One entry per referring label (or place without one), in the order first seen: a
        // short list is searched, a long one (a routine called from everywhere) gets a set.
        if (list.size() < REFERENCES_SEARCHED) {
            for (const Reference &known : list) {
                if (r.from != nullptr ? known.from == r.from
                                      : known.from == nullptr && known.offset == at) {
                    return;
                }
            }
        } else {
            std::unordered_set<uint64_t> &keys = longLists[&list];
            if (keys.empty()) {
                for (const Reference &known : list) {
                    keys.insert(keyOf(known));
                }
            }
            if (!keys.insert(keyOf(r)).second) {
                return;
            }
        }
        list.push_back(r);
    };
    for (const Accepted &a : accepted_) {
        const InstructionRecord &in = map_.instructions[a.index];
        const OpcodeRow &row = instructionRow(in.row);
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
        if (d.offset >= image_.size() || blockAt(d.offset) >= 0) {
            continue;
        }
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

std::string SourcePlan::referenceName(const Reference &r) const {
    if (r.from != nullptr) {
        return r.from->name;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%04X",
                  static_cast<unsigned>(AddressMap::bankOf(r.offset)), placedAddress(r.offset));
    return text;
}

const std::vector<SourcePlan::Reference> *SourcePlan::referenceList(const PlanLabel &label) const {
    const PlanLabel *l = &label;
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

std::vector<LabelReferences> SourcePlan::labelReferences() const {
    std::vector<LabelReferences> all;
    all.reserve(romLabels_.size() + ramLabels_.size());
    for (const auto *table : {&romLabels_, &ramLabels_}) {
        for (const PlanLabel &l : *table) {
            LabelReferences entry;
            entry.name = l.name;
            entry.offset = l.offset;
            entry.bank = addresses_.flat ? 0 : AddressMap::bankOf(l.offset);
            entry.from = referencesOf(l);
            all.push_back(std::move(entry));
        }
    }
    return all;
}

std::vector<std::string> SourcePlan::referencesOf(const PlanLabel &label) const {
    std::vector<std::string> names;
    if (const std::vector<Reference> *list = referenceList(label)) {
        names.reserve(list->size());
        for (const Reference &r : *list) {
            names.push_back(referenceName(r));
        }
    }
    return names;
}

PlanOperand SourcePlan::addressOperand(uint16_t value, OperandUse use, int32_t bank,
                                       int32_t targetOffset, bool &unknownBank) const {
    unknownBank = false;
    PlanOperand op;
    op.value = value;
    if (use == OperandUse::Number || use == OperandUse::None || use == OperandUse::BankNumber) {
        return op;
    }
    if (!isRomAddress(value)) {
        if (const PlanLabel *l = ramLabelFor(value)) {
            op.kind = PlanOperand::Kind::Label;
            op.label = l;
            return op;
        }
        // A name the records give (from a symbol file) before the register's own.
        if (auto given = ramNameGiven_.find(value); given != ramNameGiven_.end()) {
            op.kind = PlanOperand::Kind::RamName;
            op.name = given->second;
            return op;
        }
        if (std::string_view reg = registerName(value); !reg.empty()) {
            op.kind = PlanOperand::Kind::Register;
            op.name = reg;
            return op;
        }
        auto used = ramNameUsed_.find(value);
        if (used == ramNameUsed_.end()) {
            std::string name = ramName(value);
            if (name.empty()) {
                return op;
            }
            used = ramNameUsed_.emplace(value, std::move(name)).first;
        }
        op.kind = PlanOperand::Kind::RamName;
        op.name = used->second;
        return op;
    }
    if (use == OperandUse::CodeTarget || use == OperandUse::RomData) {
        const int offset = targetOffsetOf(value, bank, targetOffset);
        if (offset >= 0) {
            if (const PlanLabel *l = romLabelAt(static_cast<uint32_t>(offset));
                l != nullptr && l->address == value) {
                op.kind = PlanOperand::Kind::Label;
                op.label = l;
                return op;
            }
            if (const PlanLabel *l = labelHolding(static_cast<uint32_t>(offset))) {
                op.kind = PlanOperand::Kind::Label;
                op.label = l;
                op.addend = offset - static_cast<int>(l->offset);
                return op;
            }
        }
        unknownBank = !addresses_.flat && value >= ROMX_START && bank < 0;
    }
    return op;
}

const PlanLabel *SourcePlan::bankLabel(int32_t bank, int32_t targetOffset) const {
    const uint32_t first = AddressMap::bankStart(bank);
    const uint32_t end = addresses_.bankEnd(bank);
    auto inBank = [&](const PlanLabel &l) {
        return !l.constant && l.offset >= first && l.offset < end;
    };
    if (targetOffset >= 0) {
        if (const PlanLabel *l = romLabelAt(static_cast<uint32_t>(targetOffset));
            l != nullptr && inBank(*l)) {
            return l;
        }
    }
    // Otherwise any label of the bank names it; the first one is as good as another.
    for (auto it = std::lower_bound(romLabels_.begin(), romLabels_.end(), first,
                                    [](const PlanLabel &l, uint32_t o) { return l.offset < o; });
         it != romLabels_.end() && it->offset < end; ++it) {
        if (inBank(*it)) {
            return &*it;
        }
    }
    return nullptr;
}

PlanOperand SourcePlan::instructionOperand(const InstructionRecord &in, bool &unknownBank) const {
    const OpcodeRow &row = instructionRow(in.row);
    unknownBank = false;
    OperandUse use = in.use;
    switch (row.operandKind) {
    case OPK_IMM8: {
        PlanOperand op;
        op.value = static_cast<uint8_t>(in.operand);
        if (use == OperandUse::BankNumber && !addresses_.flat && in.targetBank == op.value &&
            op.value >= 1 && op.value < addresses_.bankCount) {
            if (const PlanLabel *l = bankLabel(op.value, in.targetOffset)) {
                op.kind = PlanOperand::Kind::Bank;
                op.label = l;
            }
        }
        return op;
    }
    case OPK_HIGHPAGE: {
        const uint16_t value = static_cast<uint16_t>(0xFF00 | (in.operand & 0xFF));
        return addressOperand(
            value, use == OperandUse::Number ? OperandUse::Number : OperandUse::IoRegister, -1, -1,
            unknownBank);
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
            use = isRomAddress(in.operand) ? OperandUse::Number : OperandUse::Ram;
        }
        // The bank controller's register by its name: where the records say so, and a
        // store to it that they call a number.
        if (use == OperandUse::BankRegister ||
            (use == OperandUse::Number && row.operandKind == OPK_MEM16)) {
            if (std::string_view reg = mapperRegisterName(in.operand); !reg.empty()) {
                PlanOperand op;
                op.kind = PlanOperand::Kind::Register;
                op.value = in.operand;
                op.name = reg;
                return op;
            }
        }
        break;
    default:
        break;
    }
    if (use == OperandUse::BankRegister) {
        use = OperandUse::Number;
    }
    PlanOperand op = addressOperand(in.operand, use, in.targetBank, in.targetOffset, unknownBank);
    if (unknownBank) {
        noteUnknown(in.operand, in.offset);
    }
    return op;
}

void SourcePlan::planInstruction(const Accepted &a, std::vector<PlanItem> &items) const {
    const InstructionRecord *record = &map_.instructions[a.index];
    const OpcodeRow &row = instructionRow(record->row);
    // Code the records run at another address than the line lands at (copied to RAM where
    // no LOAD block can stand): a relative jump is written from where the line lands, its
    // displacement kept.
    InstructionRecord displaced;
    if (const uint16_t placed = placedAddress(record->offset); placed != record->address) {
        displaced = *record;
        displaced.address = placed;
        if (row.operandKind == OPK_REL8 && record->length == row.length) {
            displaced.operand = static_cast<uint16_t>(
                placed + 2 + static_cast<int8_t>(image_[record->offset + row.opcodeLength]));
            displaced.targetBank = displaced.operand < ROMX_START || addresses_.flat
                                       ? 0
                                       : AddressMap::bankOf(record->offset);
            displaced.targetOffset = -1;
        }
        record = &displaced;
    }
    const InstructionRecord &in = *record;
    PlanInstruction line;
    line.record = a.index;
    line.offset = in.offset;
    line.length = a.end - in.offset;
    line.address = in.address;
    line.row = in.row;
    line.hasOperand = row.operandKind != OPK_NONE;
    if (line.hasOperand) {
        line.operand = instructionOperand(in, line.unknownBank);
    } else {
        line.operand.value = in.operand;
    }
    PlanItem item;
    item.kind = PlanItem::Kind::Instruction;
    item.offset = line.offset;
    item.length = line.length;
    item.index = static_cast<uint32_t>(instructions_.size());
    instructions_.push_back(line);
    items.push_back(item);
}

uint32_t SourcePlan::planPointer(const DataPointer &d, uint32_t stop,
                                 std::vector<PlanItem> &items) const {
    const uint32_t o = d.offset;
    if ((d.length != 2 && d.length != 3) || o + d.length > stop ||
        static_cast<uint16_t>(image_[o] | image_[o + 1] << 8) != d.address) {
        return 0;
    }
    PlanItem item;
    item.kind = PlanItem::Kind::Pointer;
    item.offset = o;
    item.length = d.length;
    item.index = static_cast<uint32_t>(operands_.size());
    bool unknownBank = false;
    operands_.push_back(
        addressOperand(d.address, isRomAddress(d.address) ? OperandUse::RomData : OperandUse::Ram,
                       d.address < ROMX_START ? 0 : d.bank, d.targetOffset, unknownBank));
    if (unknownBank) {
        noteUnknown(d.address, o);
    }
    if (d.length == 3) {
        // The bank of the address, by the name's bank where the name is a label there.
        PlanOperand bank;
        bank.value = image_[o + 2];
        const int target = targetOffsetOf(d.address, d.bank, d.targetOffset);
        if (!addresses_.flat && d.bank == bank.value && bank.value >= 1 && target >= 0) {
            const PlanOperand &word = operands_[item.index];
            const PlanLabel *l = romLabelAt(static_cast<uint32_t>(target));
            if (l == nullptr || l->constant || l->address != d.address) {
                // The label the word is written by, some bytes before its address.
                l = word.kind == PlanOperand::Kind::Label && word.addend != 0 ? word.label
                                                                              : nullptr;
            }
            if (l != nullptr && AddressMap::bankOf(l->offset) == bank.value) {
                bank.kind = PlanOperand::Kind::Bank;
                bank.label = l;
            }
        }
        operands_.push_back(bank);
    }
    items.push_back(item);
    return d.length;
}

void SourcePlan::noteUnknown(uint16_t target, uint32_t offset) const {
    if (!takingFacts_) {
        return;  // the section was planned before: its places are noted
    }
    std::string &places = unknown_[target];
    char text[24];
    std::snprintf(text, sizeof text, "%s%02X:%04X", places.empty() ? "" : ", ",
                  static_cast<unsigned>(AddressMap::bankOf(offset)), cpuAddress(offset));
    places += text;
}

ByteKind SourcePlan::effectiveKind(uint32_t offset) const {
    ByteKind kind = map_.kind[offset];
    return kind == ByteKind::Code ? ByteKind::Data : kind;
}

void SourcePlan::planData(uint32_t from, uint32_t to, ByteKind kind, const std::string *comment,
                          std::vector<PlanItem> &items) const {
    uint32_t p = from;
    // The items of the data, the first with the comment of the place. A line of bytes goes on
    // the bytes before it while those fill whole lines: the lines stay the same.
    auto add = [&](PlanItem::Kind what, uint32_t length, ByteKind byteKind = ByteKind::Data,
                   uint32_t index = 0) {
        if (what == PlanItem::Kind::Bytes && (p != from || comment == nullptr) && !items.empty()) {
            PlanItem &last = items.back();
            if (last.kind == what && last.byteKind == byteKind && last.offset + last.length == p &&
                last.length % DATA_PER_LINE == 0) {
                last.length += length;
                p += length;
                return;
            }
        }
        PlanItem item;
        item.kind = what;
        item.byteKind = byteKind;
        item.offset = p;
        item.length = length;
        item.index = index;
        item.comment = p == from ? comment : nullptr;
        items.push_back(item);
        p += length;
    };
    uint32_t plainUntil = from;  // the end of a run the map decodes that is no text
    while (p < to) {
        if (kind == ByteKind::Tiles) {
            // The tiles of a block from its file, or a part of it between labels.
            auto block =
                std::upper_bound(map_.tileBlocks.begin(), map_.tileBlocks.end(), p,
                                 [](uint32_t o, const TileBlock &t) { return o < t.offset; });
            const TileBlock &t = *--block;
            add(PlanItem::Kind::Tiles, std::min(to, t.offset + t.length) - p, kind,
                static_cast<uint32_t>(block - map_.tileBlocks.begin()));
            continue;
        }
        if (kind == ByteKind::Fill) {
            uint32_t q = p + 1;
            while (q < to && image_[q] == image_[p]) {
                ++q;
            }
            if (q - p >= FILL_MINIMUM) {
                add(PlanItem::Kind::Fill, q - p, kind);
                continue;
            }
            add(PlanItem::Kind::Bytes, std::min(q - p, DATA_PER_LINE), kind);
            continue;
        }
        if (kind == ByteKind::Text && printableAscii(image_[p])) {
            uint32_t r = p;
            while (r < to && printableAscii(image_[r])) {
                ++r;
            }
            if (looksLikeTileRows(&image_[p], r - p)) {
                while (p < r) {
                    add(PlanItem::Kind::Bytes, std::min(r - p, DATA_PER_LINE), kind);
                }
                continue;
            }
            add(PlanItem::Kind::Text, std::min(r - p, TEXT_PER_LINE), kind);
            continue;
        }
        if (kind == ByteKind::PointerTable && to - p >= 2) {
            const uint16_t value = static_cast<uint16_t>(image_[p] | image_[p + 1] << 8);
            bool unknownBank = false;
            // A table in bank 0 does not say which bank its addresses at 4000H-7FFFH are in.
            const int32_t tableBank = AddressMap::bankOf(p);
            const int32_t bank = addresses_.bankAt(value, tableBank >= 1 ? tableBank : -1);
            const auto operand = static_cast<uint32_t>(operands_.size());
            operands_.push_back(
                addressOperand(value, isRomAddress(value) ? OperandUse::RomData : OperandUse::Ram,
                               bank, -1, unknownBank));
            add(PlanItem::Kind::TableWord, 2, kind, operand);
            continue;
        }
        uint32_t n = std::min(to - p, DATA_PER_LINE);
        if (charmap_ != nullptr && (kind == ByteKind::Data || kind == ByteKind::Unreached)) {
            uint32_t runEnd = p;
            if (p >= plainUntil) {
                if (const uint32_t e = mapTextEnd(p, to, runEnd); e > p) {
                    add(PlanItem::Kind::MapText, e - p, kind);
                    continue;
                }
                plainUntil = runEnd;
            }
            // The bytes up to where such a text begins, at the start of a run the map
            // decodes; a run that is no text stays bytes to its end.
            for (uint32_t i = 1; i < n; ++i) {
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
            while (n < DATA_PER_LINE && p + n < to && !printableAscii(image_[p + n])) {
                ++n;
            }
        }
        add(PlanItem::Kind::Bytes, n, kind);
    }
}

uint32_t SourcePlan::mapTextEnd(uint32_t p, uint32_t to, uint32_t &runEnd) const {
    uint32_t e = p;
    int letters = 0;
    while (e < to && (map_.kind[e] == ByteKind::Data || map_.kind[e] == ByteKind::Unreached)) {
        const std::string *text = charmap_->textOf(image_[e]);
        if (text == nullptr) {
            break;
        }
        const auto c = static_cast<unsigned char>((*text)[0]);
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

uint16_t SourcePlan::placedAddress(uint32_t offset) const {
    const int b = blockAt(offset);
    return b >= 0 ? static_cast<uint16_t>(blocks_[static_cast<size_t>(b)].ramAddress +
                                          (offset - blocks_[static_cast<size_t>(b)].offset))
                  : cpuAddress(offset);
}

void SourcePlan::planSection(const SourceSection &section, std::vector<PlanItem> &items) const {
    auto add = [&](PlanItem::Kind kind, uint32_t offset, const PlanLabel *label = nullptr,
                   uint32_t index = 0) {
        PlanItem item;
        item.kind = kind;
        item.offset = offset;
        item.label = label;
        item.index = index;
        items.push_back(item);
    };
    auto addLabel = [&](const PlanLabel &label) {
        label.placed = true;
        add(PlanItem::Kind::Label, label.offset, &label);
    };
    // A gap at the start: the section begins after it (an empty one keeps an empty bank).
    uint32_t p = linkGapEnd(section.offset);
    if (p >= section.offset + section.size) {
        p = section.offset;
    }
    add(PlanItem::Kind::Section, p);
    items.back().first = true;

    const uint32_t end = section.offset + section.size;
    auto firstAt = [](const auto &table, uint32_t offset) {
        return static_cast<size_t>(
            std::lower_bound(table.begin(), table.end(), offset,
                             [](const auto &x, uint32_t o) { return x.offset < o; }) -
            table.begin());
    };
    size_t rom = firstAt(romLabels_, section.offset);
    size_t ram = firstAt(ramLabels_, section.offset);
    size_t bi = firstAt(blocks_, section.offset);
    size_t pi = firstAt(map_.pointers, section.offset);
    // accepted_ is ordered by its instructions' offsets.
    size_t ai =
        static_cast<size_t>(std::lower_bound(accepted_.begin(), accepted_.end(), section.offset,
                                             [&](const Accepted &a, uint32_t o) {
                                                 return map_.instructions[a.index].offset < o;
                                             }) -
                            accepted_.begin());
    bool inBlock = false;
    uint32_t blockEnd = 0;
    // The header's fields still to come: the rest of one after a label inside it.
    struct Field {
        uint32_t first, end;
        bool text;
        const std::string *comment;
    };
    std::vector<Field> fields;
    size_t field = 0;
    if (headerFields_ && section.offset == 0) {
        for (const HeaderField &f : fieldList_) {
            fields.push_back(
                {f.first, static_cast<uint32_t>(f.first + f.length), f.text, &f.comment});
        }
    }

    while (p < end) {
        if (inBlock && p == blockEnd) {
            add(PlanItem::Kind::LoadEnd, p);
            inBlock = false;
        }
        if (!inBlock && bi < blocks_.size() && blocks_[bi].offset == p) {
            if (rom < romLabels_.size() && romLabels_[rom].offset == p) {
                addLabel(romLabels_[rom++]);
            }
            add(PlanItem::Kind::LoadStart, p, nullptr, static_cast<uint32_t>(bi));
            inBlock = true;
            blockEnd = blocks_[bi].offset + blocks_[bi].length;
            ++bi;
        }
        if (inBlock) {
            if (ram < ramLabels_.size() && ramLabels_[ram].offset == p) {
                addLabel(ramLabels_[ram++]);
            }
        } else if (rom < romLabels_.size() && romLabels_[rom].offset == p) {
            addLabel(romLabels_[rom++]);
        }

        if (ai < accepted_.size() && map_.instructions[accepted_[ai].index].offset == p) {
            const Accepted &a = accepted_[ai];
            // The places inside the instruction that the program jumps to: constants
            // before it.
            const std::vector<PlanLabel> &inside = inBlock ? ramLabels_ : romLabels_;
            size_t &cursor = inBlock ? ram : rom;
            while (cursor < inside.size() && inside[cursor].offset > p &&
                   inside[cursor].offset < a.end) {
                const PlanLabel &constant = inside[cursor++];
                add(PlanItem::Kind::Constant, constant.offset, &constant);
            }
            planInstruction(a, items);
            p = a.end;
            ++ai;
            continue;
        }

        if (field < fields.size() && fields[field].first == p) {
            // A header field, up to its end or the next label in it.
            Field &f = fields[field];
            uint32_t stop = f.end;
            if (rom < romLabels_.size() && romLabels_[rom].offset < stop) {
                stop = romLabels_[rom].offset;
            }
            planData(p, stop, f.text ? ByteKind::Text : ByteKind::Data, f.comment, items);
            if (stop < f.end) {
                // The rest of the field after the label inside it.
                f.first = stop;
                f.comment = nullptr;
            } else {
                ++field;
            }
            p = stop;
            continue;
        }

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
                stop = std::min(stop, fields[field].first);
            }
            const uint32_t length = planPointer(map_.pointers[pi], stop, items);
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
            stop = std::min(stop, fields[field].first);
        }
        if (const uint32_t gapEnd = linkGapEnd(p); gapEnd != p) {
            // Left to the linker's padding: what follows is a section of its own.
            p = gapEnd;
            if (p < end) {
                add(PlanItem::Kind::Section, p);
            }
            continue;
        }
        const ByteKind kind = effectiveKind(p);
        uint32_t q = p + 1;
        while (q < stop && effectiveKind(q) == kind) {
            ++q;
        }
        planData(p, q, kind, nullptr, items);
        p = q;
    }
    if (inBlock) {
        add(PlanItem::Kind::LoadEnd, p);
    }
}

std::vector<std::pair<uint16_t, std::string>> SourcePlan::ramNames() const {
    takeAllFacts();
    // Every name the records give, used or not, so that it carries over.
    std::map<uint16_t, std::string> all = ramNameUsed_;
    for (const auto &[address, name] : ramNameGiven_) {
        all[address] = name;
    }
    return {all.begin(), all.end()};
}

std::vector<std::string> SourcePlan::unknownTargets() const {
    takeAllFacts();
    std::vector<std::string> lines;
    for (const auto &[address, places] : unknown_) {
        lines.push_back(number16(address) + ": used at " + places);
    }
    return lines;
}
