// The plan of the sources of a ROM image, made from the records of its analysis (a
// CartridgeMap) and free of any assembler's spelling: which instruction records are written
// as instructions, the labels and their names, which label every operand and address word
// names, where the sections begin and end (the gaps left to the linker's padding), the LOAD
// blocks of code that runs in RAM, the header's fields, and per section the ordered items
// of its source. A text writer (RgbdsWriter) turns the items into lines.
//
// Labels are unique across the image and carry their bank: Call_01_4A2F, Jump_00_0150,
// Data_03_5000, Text_.., Table_.. (kind, bank in hex, CPU address), with the restart and
// interrupt vectors, the entry point and the header fields by their own names. Code that
// runs in RAM is a LOAD block at its RAM address; its labels take the kind, the bank that
// holds the bytes and the RAM address. An operand that names an address no label stands at
// is the label of the item that holds it (its instructions, data or table from the label on,
// in one run of one kind, no gap or LOAD block between) plus the distance; where none holds
// it, a number.
//
// The references of a label are the labels whose lines refer to it (the label at or before
// the referring instruction or address word); a place with no label before it in its
// section is named by bank and address (01:4000).
//
// Room to grow: a bank's trailing fill, and every fill of LINK_GAP_MIN bytes or more
// inside it, of the byte the linker pads with (linkPadByte), is left to the linker's padding
// instead of being written. A section then ends where its content ends, and the content
// after such a gap is a section of its own at its fixed address, so that code and data
// before a gap can grow into it while all else stays where it is.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cartridge/address_map.h"
#include "cartridge/cartridge_map.h"
#include "decode/instruction_table.h"
#include "export/character_map.h"
#include "export/header_fields.h"

// One source file's section.
struct SourceSection {
    int bank = 0;         // bank of the section (0 for ROM0)
    bool romx = false;    // switchable bank at 4000H (bank); otherwise fixed at 0000H
    uint32_t offset = 0;  // its first byte in the image
    uint32_t size = 0;    // bytes (at most 16 KB, or 32 KB for an image without banks)
    uint16_t base = 0;    // CPU address of its first byte
    std::string name;     // "ROM", "bank 0", "bank 7"
};

// The sections of an image of size bytes: banks of 16 KB when it is larger than 32 KB,
// otherwise one section of all of it.
std::vector<SourceSection> sourceSections(size_t size);

// One label and the places that refer to it, for the browsable page.
struct LabelReferences {
    std::string name;
    uint32_t offset = 0;            // its first byte in the image
    int bank = 0;                   // of the section that defines it
    std::vector<std::string> from;  // the referring labels' names (or BB:AAAA), in order
};

// The shortest fill inside a bank that is left to the linker's padding; shorter ones stay
// in the sources (the bytes between two tables, say), which keep their section in one piece.
inline constexpr uint32_t LINK_GAP_MIN = 256;

// The row of an instruction record: instructionTable[row], or F2's (ROW_LDH_A_FROM_C), which
// the disassembler's table has none for.
const OpcodeRow &instructionRow(int16_t row);

// A byte that is a printable ASCII character (20H-7EH).
bool printableAscii(uint8_t b);

// Bytes per line of plain data.
inline constexpr uint32_t DATA_PER_LINE = 4;

// The RAM areas a LOAD block can run in, in the order rgblink writes their symbols.
enum class RamRegion : int { None = 0, Vram = 2, Sram = 3, Wram0 = 4, WramX = 5, Hram = 7 };

// The RAM area of address (WRAM's first 4 KB, and the 4 KB a colour Game Boy switches).
RamRegion ramRegionOf(uint32_t address);

struct PlanLabel {
    uint32_t offset = 0;
    uint16_t address = 0;  // CPU address (RAM address inside a LOAD block)
    LabelKind kind = LabelKind::Jump;
    bool named = false;           // name given by the records or a fixed name
    bool constant = false;        // inside an instruction (the program jumps there): a constant
                                  // defined before the instruction, no label of the symbol file
    mutable bool placed = false;  // defined by a Label item of a section (once planned)
    bool ram = false;             // inside a LOAD block, at its RAM address
    std::string name;
};

// Code copied to RAM: length bytes from offset run at ramAddress.
struct PlanBlock {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint16_t ramAddress = 0;
    RamRegion region = RamRegion::None;
};

// What an operand or address word is written as.
struct PlanOperand {
    enum class Kind : uint8_t {
        Number,    // value
        Label,     // label + addend, whose address is value
        Bank,      // BANK(label): the bank number value
        Register,  // name: a hardware or bank-controller register (registers.inc)
        RamName,   // name: a RAM address the sources define (ram.inc)
    };
    Kind kind = Kind::Number;
    uint16_t value = 0;  // the number the bytes hold
    const PlanLabel *label = nullptr;
    int32_t addend = 0;  // Label: the bytes from the label to the address (0: at it)
    std::string_view name;
};

// One accepted instruction record as its line writes it.
struct PlanInstruction {
    uint32_t record = 0;   // index into map.instructions
    uint32_t offset = 0;   // first byte in the image
    uint32_t length = 0;   // bytes of the line (the record's, cut at a section or block end)
    uint16_t address = 0;  // where the line lands (for a relative jump's displacement)
    int16_t row = 0;       // the instruction table's row, or ROW_LDH_A_FROM_C
    bool hasOperand = false;
    bool unknownBank = false;  // a target in 4000H-7FFFH whose bank stayed unknown
    PlanOperand operand;       // value: the operand as the CPU reads it (a relative jump's
                               // target, FF00H + n for a high-page access)
};

struct PlanItem {
    enum class Kind : uint8_t {
        Section,      // the section's content from offset on (first: none before it)
        LoadStart,    // index: the LOAD block (plan.blocks()) from offset on
        LoadEnd,      // after the block's last byte
        Label,        // label
        Constant,     // label, inside the next instruction
        Instruction,  // index: plan.instructions()
        Pointer,      // index: operand of the address word; length 3: operand index + 1 of
                      // its bank byte
        TableWord,    // index: operand of a pointer table's word
        Bytes,        // length bytes of byteKind, as numbers, DATA_PER_LINE to a line
        Fill,         // length repeats of one byte
        Text,         // length printable ASCII characters (one string)
        MapText,      // length bytes that decode through the character map
        Tiles,        // index: the tile block (map.tileBlocks) whose bytes from offset these are
    };
    Kind kind = Kind::Bytes;
    ByteKind byteKind = ByteKind::Data;
    bool first = false;  // Section: the first of its section
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t index = 0;
    const PlanLabel *label = nullptr;
    const std::string *comment = nullptr;  // what the bytes mean (a header field's value)
};

class SourcePlan {
  public:
    // map describes image (one ByteKind per byte); charmap (may be null) decodes the game's
    // text. All three must outlive the plan.
    SourcePlan(const CartridgeMap &map, const std::vector<uint8_t> &image,
               const CharacterMap *charmap = nullptr);

    const std::vector<uint8_t> &image() const { return image_; }
    const CartridgeMap &map() const { return map_; }
    const AddressMap &addresses() const { return addresses_; }
    const CharacterMap *characterMap() const { return charmap_; }
    const std::vector<SourceSection> &sections() const { return sections_; }
    // The items of sections()[i], in the order of their bytes, planned when asked for: the
    // items, instructions() and operands() stay valid until another section's are asked for.
    const std::vector<PlanItem> &items(size_t section) const;
    // Plans every section not planned yet, for what planning finds: the labels placed, the
    // targets whose bank stays unknown, the RAM names the operands use.
    void takeAllFacts() const;
    const std::vector<PlanInstruction> &instructions() const { return instructions_; }
    const std::vector<PlanOperand> &operands() const { return operands_; }
    const std::vector<PlanBlock> &blocks() const { return blocks_; }
    // The labels of ROM, ascending offset, then those of LOAD blocks.
    const std::vector<PlanLabel> &romLabels() const { return romLabels_; }
    const std::vector<PlanLabel> &ramLabels() const { return ramLabels_; }

    // The label lines that refer to label, in the order of their places: their names, or
    // BB:AAAA for a place no label's lines hold.
    std::vector<std::string> referencesOf(const PlanLabel &label) const;
    // Every label (ROM labels, then those of LOAD blocks), with the places that refer to it.
    std::vector<LabelReferences> labelReferences() const;
    // The byte the linker pads the gaps with; -1 when the sections leave none.
    int linkPadByte() const { return linkPad_; }
    // The RAM names the sources define, ascending address: those the operands use and
    // every name the records give.
    std::vector<std::pair<uint16_t, std::string>> ramNames() const;
    // One line per target whose bank stayed unknown, with the places that use it
    // ("$4A2F: used at 00:0153, 00:0200").
    std::vector<std::string> unknownTargets() const;
    // The CPU address of a byte of the image (its address in its bank).
    uint16_t cpuAddress(uint32_t offset) const { return addresses_.addressOf(offset); }

  private:
    struct Reference {
        const PlanLabel *from = nullptr;  // the label whose lines hold the place, or none
        uint32_t offset = 0;
    };
    struct Accepted {
        uint32_t index = 0;  // into map.instructions
        uint32_t end = 0;    // offset after its last byte in its section and block
    };

    void acceptBlocks();
    void acceptInstructions();
    void collectLabels();
    void nameLabels();
    void collectReferences();
    void findLinkGaps();
    void planSection(const SourceSection &section, std::vector<PlanItem> &items) const;
    // The items of the bytes [from, to) of kind; the first carries comment.
    void planData(uint32_t from, uint32_t to, ByteKind kind, const std::string *comment,
                  std::vector<PlanItem> &items) const;
    // A pointer record as an address word (and its bank byte) when it ends by stop and
    // holds its address; returns the bytes planned, 0 when it is left to the data.
    uint32_t planPointer(const DataPointer &d, uint32_t stop, std::vector<PlanItem> &items) const;
    void planInstruction(const Accepted &a, std::vector<PlanItem> &items) const;

    uint32_t linkGapEnd(uint32_t offset) const;
    const PlanLabel *labelNamed(uint16_t value, OperandUse use, int32_t bank,
                                int32_t targetOffset) const;
    const PlanLabel *labelBefore(uint32_t offset) const;
    // The ROM label of the item that holds offset: the label whose lines hold it, where all
    // bytes from the label to offset are of one kind and no LOAD block or gap stands between
    // them (offset in no LOAD block); or nullptr.
    const PlanLabel *labelHolding(uint32_t offset) const;
    std::string referenceName(const Reference &r) const;
    const std::vector<Reference> *referenceList(const PlanLabel &label) const;
    int blockAt(uint32_t offset) const;
    const Accepted *acceptedAt(uint32_t offset) const;
    bool startsInstruction(uint32_t offset) const;
    bool insideInstruction(uint32_t offset) const;
    uint32_t sectionEnd(uint32_t offset) const { return addresses_.spaceEnd(offset); }
    uint16_t placedAddress(uint32_t offset) const;
    int romOffset(int32_t bank, uint16_t address) const;
    int targetOffsetOf(uint16_t address, int32_t bank, int32_t targetOffset) const;
    const DataPointer *pointerAt(uint32_t offset) const;
    const PlanLabel *romLabelAt(uint32_t offset) const;
    const PlanLabel *ramLabelFor(uint16_t address) const;
    const PlanLabel *bankLabel(int32_t bank, int32_t targetOffset) const;
    // The operand of an instruction record (its operand kind resolved to a name or number).
    PlanOperand instructionOperand(const InstructionRecord &in, bool &unknownBank) const;
    PlanOperand addressOperand(uint16_t value, OperandUse use, int32_t bank, int32_t targetOffset,
                               bool &unknownBank) const;
    // The end of the text through the character map that begins at p and ends by to (p
    // when none does): at least TEXT_MIN_LENGTH bytes of data or unreached bytes that the
    // map decodes, TEXT_MIN_LETTERS of them letters, not tile rows. runEnd: where the
    // bytes the map decodes from p end, text or not.
    uint32_t mapTextEnd(uint32_t p, uint32_t to, uint32_t &runEnd) const;
    void noteUnknown(uint16_t target, uint32_t offset) const;
    ByteKind effectiveKind(uint32_t offset) const;

    const CartridgeMap &map_;
    const std::vector<uint8_t> &image_;
    const CharacterMap *charmap_;
    const AddressMap addresses_;  // by the image's size: flat up to 32 KB, banks beyond
    std::vector<SourceSection> sections_;
    std::vector<PlanBlock> blocks_;
    int linkPad_ = -1;
    std::vector<std::pair<uint32_t, uint32_t>> linkGaps_;  // [first, end) ascending
    std::vector<Accepted> accepted_;
    bool headerFields_ = false;  // 0104H-014FH planned as the header's fields
    std::vector<HeaderField> fieldList_;
    std::vector<PlanLabel> romLabels_;    // ascending offset, one per offset
    std::vector<PlanLabel> ramLabels_;    // labels inside LOAD blocks, ascending offset
    std::vector<uint32_t> ramByAddress_;  // indexes of ramLabels_, ascending address
    std::vector<std::vector<Reference>> romReferences_;  // per romLabels_, ascending place
    std::vector<std::vector<Reference>> ramReferences_;  // per ramLabels_
    std::map<uint16_t, std::string> ramNameGiven_;       // names the records give RAM addresses
    // What planning a section finds and keeps, and the one section planned last.
    mutable std::map<uint16_t, std::string> ramNameUsed_;  // other RAM names operands use
    mutable std::map<uint16_t, std::string> unknown_;      // target -> places that use it
    mutable std::vector<bool> factsTaken_;                 // per section: planned once
    mutable bool takingFacts_ = false;                     // planning one the first time
    mutable size_t current_ = SIZE_MAX;                    // the section items_ holds
    mutable std::vector<PlanItem> items_;
    mutable std::vector<PlanInstruction> instructions_;
    mutable std::vector<PlanOperand> operands_;
};
