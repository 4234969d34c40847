// Writes the RGBDS sources of a ROM image from the records of its analysis (a CartridgeMap):
// one source per section (every 16 KB bank, or the whole of an image of 32 KB or less), the
// DEF names of the RAM addresses the code uses (ram.inc) and the symbol file.
//
// Labels are unique across the image and carry their bank: Call_01_4A2F, Jump_00_0150,
// Data_03_5000, Text_.., Table_.. (kind, bank in hex, CPU address), with the restart and
// interrupt vectors, the entry point and the header fields by their own names. Every label is
// exported, so that a name of any bank is used by name from every other. Code that runs
// in RAM is written as a LOAD block at its RAM address; its labels take the kind, the bank
// that holds the bytes and the RAM address. An operand that names an address no label
// stands at stays a number.
//
// Every line that shows bytes of the image carries a comment that begins with the address
// of its first byte ("; AAAA"); an instruction's comment goes on with its bytes in hex. An
// instruction is written as an RGBDS instruction only where the exporter's own assembler
// gives exactly its bytes; otherwise as db with the instruction's text in the comment.
//
// With cross-references on, a label's line names the labels whose lines refer to it (the
// label at or before the referring instruction or address word): "Call_00_1234::  ; called
// from Call_00_0150, Jump_01_4A2F (+3 more)", "jumped to from" for a Jump label, "read by"
// for data, text and tables. A place with no label before it in its section is named by
// bank and address (01:4000). Only comments change: the bytes are the same.
//
// Room to grow: a bank's trailing fill, and every fill of LINK_GAP_MIN bytes or more
// inside it, of the byte the linker pads with (linkPadByte, rgblink -p), is left to the
// linker's padding instead of being written as ds. A section then ends where its content
// ends, and the content after such a gap is a section of its own at its fixed address, so
// that code and data before a gap can grow into it while all else stays where it is.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cartridge/address_map.h"
#include "cartridge/cartridge_map.h"
#include "export/character_map.h"
#include "export/header_fields.h"
#include "export/text_out.h"

// One source file's section.
struct SourceSection {
    int bank = 0;         // bank of the section (0 for ROM0)
    bool romx = false;    // SECTION ... ROMX[$4000], BANK[n]; otherwise ROM0[$0000]
    uint32_t offset = 0;  // its first byte in the image
    uint32_t size = 0;    // bytes (at most 16 KB, or 32 KB for an image without banks)
    uint16_t base = 0;    // CPU address of its first byte
    std::string name;     // "ROM", "bank 0", "bank 7"
};

// What one section's source holds, for the README and the tests.
struct SectionCounts {
    long instructions = 0;    // instructions of the records written in it
    long asInstructions = 0;  // of those, written as RGBDS instructions
    long dataLines = 0;       // db, dw and ds lines, fallbacks for instructions included
    long labels = 0;          // labels defined in it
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

// Names shown on a label line before "(+N more)".
inline constexpr size_t XREF_NAMES_SHOWN = 3;

// The shortest fill inside a bank that is left to the linker's padding; shorter ones stay
// ds lines (the bytes between two tables, say), which keep their section in one piece.
inline constexpr uint32_t LINK_GAP_MIN = 256;

// The include file of the RAM names, as the sources INCLUDE it.
inline constexpr char RAM_INCLUDE[] = "ram.inc";

class SourceWriter {
  public:
    // map describes image (one ByteKind per byte); both must outlive the writer.
    SourceWriter(const CartridgeMap &map, const std::vector<uint8_t> &image);

    // The source of one of sourceSections(): headComment (lines starting with ";"), the
    // INCLUDE lines, the SECTION line and the section's lines.
    SectionCounts writeSection(const SourceSection &section, std::string_view headComment,
                               TextOut &out);

    // Whether label lines carry their cross-references (off until set).
    void setCrossReferences(bool on) { crossReferences_ = on; }
    // The game's character map (--charmap; it must outlive the writer): the sources
    // INCLUDE charmap.inc, and runs of data that decode through it are written as strings
    // between PUSHC game and POPC. None until set: only ASCII text is written as strings.
    void setCharacterMap(const CharacterMap *map) { charmap_ = map; }
    // Every label the sections define (ROM labels, then those of LOAD blocks), with the
    // places that refer to it, all of them.
    std::vector<LabelReferences> labelReferences() const;

    // The byte rgblink pads with (-p), as the gaps the sections leave hold it; -1 when the
    // sections leave none.
    int linkPadByte() const { return linkPad_; }

    // After every section: the DEF lines of the RAM addresses the sources used.
    void writeRamInclude(TextOut &out) const;
    // After every section: every label defined, as rgblink -n writes them.
    void writeSymbols(TextOut &out) const;
    // After every section: one line per target whose bank stayed unknown, with the
    // places that use it ("$4A2F: called at 00:0153, 00:0200").
    std::vector<std::string> unknownTargets() const;

  private:
    struct Label {
        uint32_t offset = 0;
        uint16_t address = 0;  // CPU address (RAM address inside a LOAD block)
        LabelKind kind = LabelKind::Jump;
        bool named = false;     // name given by the records or a fixed name
        bool constant = false;  // inside an instruction (the program jumps there): written
                                // as an exported constant before the instruction
        std::string name;
    };
    struct Block {
        uint32_t offset = 0;
        uint32_t length = 0;
        uint16_t ramAddress = 0;
        int region = 0;  // the RAM section type, as symbolRegion gives it
    };
    struct Accepted {
        uint32_t index = 0;  // into map.instructions
        uint32_t end = 0;    // offset after its last byte in its section and block
    };

    // Where a reference comes from: the label whose lines hold it, or none (then offset).
    struct Reference {
        const Label *from = nullptr;
        uint32_t offset = 0;
    };

    void acceptBlocks();
    void acceptInstructions();
    void collectLabels();
    void nameLabels();
    void collectReferences();
    void findLinkGaps();
    // The end of the gap that begins at offset, or offset when none does.
    uint32_t linkGapEnd(uint32_t offset) const;
    // The SECTION line of the section's content from offset on: the first by the section's
    // name, one after a gap by its address too.
    void putSectionLine(const SourceSection &section, uint32_t offset, bool first,
                        TextOut &out) const;
    // The label an operand or address word is written as, or nullptr.
    const Label *labelNamed(uint16_t value, OperandUse use, int32_t bank,
                            int32_t targetOffset) const;
    const Label *labelBefore(uint32_t offset) const;  // the label whose lines hold offset
    std::string referenceName(const Reference &r) const;
    const std::vector<Reference> *referencesOf(const Label &label) const;
    int blockAt(uint32_t offset) const;  // index of the accepted block holding offset, or -1
    // The accepted instruction whose bytes hold offset, or nullptr; whether one begins there,
    // whether offset lies inside one (not its first byte).
    const Accepted *acceptedAt(uint32_t offset) const;
    bool startsInstruction(uint32_t offset) const;
    bool insideInstruction(uint32_t offset) const;
    uint32_t sectionEnd(uint32_t offset) const;
    uint16_t cpuAddress(uint32_t offset) const;
    uint16_t placedAddress(uint32_t offset) const;        // where a line at offset lands
    int romOffset(int32_t bank, uint16_t address) const;  // -1 when out of the image or unknown
    // The file offset of a ROM address the records name: their target offset where it holds
    // the address, otherwise the address in bank; -1 when neither is known.
    int targetOffsetOf(uint16_t address, int32_t bank, int32_t targetOffset) const;
    const DataPointer *pointerAt(uint32_t offset) const;  // the record of a pointer there
    const Label *romLabelAt(uint32_t offset) const;
    const Label *ramLabelFor(uint16_t address) const;

    // Operand texts: out gets the name or number written in the source, check the number
    // the assembler checks. Returns false when the name is not the number's value.
    void operandText(const InstructionRecord &in, std::string &out, std::string &check,
                     std::string &note);
    void addressText(uint16_t value, OperandUse use, int32_t bank, int32_t targetOffset,
                     std::string &out, bool &unknownBank);
    // The name of a label in bank for BANK(): the label at targetOffset when it lies there,
    // otherwise the bank's first; "" when the bank has no label.
    const Label *bankLabel(int32_t bank, int32_t targetOffset) const;
    void writeInstruction(const Accepted &a, TextOut &out, SectionCounts &counts);
    // Whether the assembler writes every instruction of row as its opcode bytes followed
    // by its operand's (learned once per row); the relative jumps are assembled each time.
    bool encodesPlainly(int16_t row);
    void writeData(uint32_t from, uint32_t to, ByteKind kind, std::string_view comment,
                   TextOut &out, SectionCounts &counts);
    size_t putDbBytes(uint32_t from, uint32_t count, TextOut &out) const;
    // The end of the text through the character map that begins at p and ends by to (p
    // when none does): at least TEXT_MIN_LENGTH bytes of data or unreached bytes that the
    // map decodes, TEXT_MIN_LETTERS of them letters, not tile rows. runEnd: where the
    // bytes the map decodes from p end, text or not.
    uint32_t mapTextEnd(uint32_t p, uint32_t to, uint32_t &runEnd) const;
    // The lines of such a text, from p to end.
    void writeMapText(uint32_t p, uint32_t end, std::string_view comment, TextOut &out,
                      SectionCounts &counts);
    void writeBytesLine(uint32_t from, uint32_t count, std::string_view comment, bool ascii,
                        TextOut &out, SectionCounts &counts);
    void writeLabel(Label &label, TextOut &out, SectionCounts &counts);
    void writeConstant(const Label &label, TextOut &out, SectionCounts &counts);
    // A pointer record as dw (and db for its bank) when it ends by stop and holds its
    // address; returns the bytes written, 0 when it is left to the data lines.
    uint32_t writePointer(const DataPointer &d, uint32_t stop, TextOut &out, SectionCounts &counts);
    // A use at offset of a target in 4000H-7FFFH whose bank stayed unknown.
    void noteUnknown(uint16_t target, uint32_t offset);
    ByteKind effectiveKind(uint32_t offset) const;

    const CartridgeMap &map_;
    const std::vector<uint8_t> &image_;
    const AddressMap addresses_;  // by the image's size: flat up to 32 KB, banks beyond
    std::vector<Block> blocks_;
    int linkPad_ = -1;
    std::vector<std::pair<uint32_t, uint32_t>> linkGaps_;  // [first, end) ascending
    std::vector<Accepted> accepted_;
    bool headerFields_ = false;  // 0104H-014FH written as the header's fields
    std::vector<HeaderField> fieldList_;
    std::vector<Label> romLabels_;        // ascending offset, one per offset
    std::vector<Label> ramLabels_;        // labels inside LOAD blocks, ascending offset
    std::vector<uint32_t> ramByAddress_;  // indexes of ramLabels_, ascending address
    std::vector<std::vector<Reference>> romReferences_;  // per romLabels_, ascending place
    std::vector<std::vector<Reference>> ramReferences_;  // per ramLabels_
    bool crossReferences_ = false;
    const CharacterMap *charmap_ = nullptr;
    std::vector<bool> romPlaced_;
    std::vector<bool> ramPlaced_;
    std::bitset<65536> ramNamesUsed_;
    std::map<uint16_t, std::string> ramNameGiven_;         // names the records give RAM addresses
    std::map<uint16_t, std::string> unknown_;              // target -> places that use it
    std::vector<int8_t> plainRows_;                        // encodesPlainly: -1 not yet known
    std::string text_, check_, note_, operand_, checked_;  // writeInstruction's buffers
};
