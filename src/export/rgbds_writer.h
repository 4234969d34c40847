// Writes the RGBDS sources of a ROM image from its plan (SourcePlan): one source per section
// (every 16 KB bank, or the whole of an image of 32 KB or less), the DEF names of the RAM
// addresses the code uses (ram.inc) and the symbol file, as rgblink writes it. What each
// byte is, the labels and what every operand names come from the plan; the writer decides
// only their RGBDS spelling.
//
// Every line that shows bytes of the image carries a comment that begins with the address
// of its first byte ("; AAAA"); an instruction's comment goes on with its bytes in hex. An
// instruction is written as an RGBDS instruction only where the exporter's own assembler
// gives exactly its bytes; otherwise as db with the instruction's text in the comment.
// Text through the game's character map is written between PUSHC game and POPC, a line of
// it as db bytes where rgbasm would encode its text to other bytes.
//
// With cross-references on, a label's line names the labels whose lines refer to it:
// "Call_00_1234::  ; called from Call_00_0150, Jump_01_4A2F (+3 more)", "jumped to from"
// for a Jump label, "read by" for data, text and tables. Only comments change: the bytes are
// the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/source_plan.h"
#include "export/text_out.h"

// What one section's source holds, for the README and the tests.
struct SectionCounts {
    long instructions = 0;    // instructions of the records written in it
    long asInstructions = 0;  // of those, written as RGBDS instructions
    long dataLines = 0;       // db, dw, ds and INCBIN lines, fallbacks for instructions included
    long labels = 0;          // labels defined in it
};

// Names shown on a label line before "(+N more)".
inline constexpr size_t XREF_NAMES_SHOWN = 3;

// The include file of the RAM names, as the sources INCLUDE it.
inline constexpr char RAM_INCLUDE[] = "ram.inc";

class RgbdsWriter {
  public:
    // plan must outlive the writer.
    explicit RgbdsWriter(const SourcePlan &plan);

    // The source of plan.sections()[section]: headComment (lines starting with ";"), the
    // INCLUDE lines, the SECTION line and the section's lines.
    SectionCounts writeSection(size_t section, std::string_view headComment, TextOut &out);

    // Whether label lines carry their cross-references (off until set).
    void setCrossReferences(bool on) { crossReferences_ = on; }

    // The DEF lines of the RAM names the plan's operands use.
    void writeRamInclude(TextOut &out) const;
    // Every label the sections define, as rgblink -n writes them.
    void writeSymbols(TextOut &out) const;

  private:
    void writeLabel(const PlanLabel &label, TextOut &out, SectionCounts &counts);
    void writeConstant(const PlanLabel &label, TextOut &out, SectionCounts &counts);
    void writeInstruction(const PlanInstruction &line, TextOut &out, SectionCounts &counts);
    void writePointer(const PlanItem &item, TextOut &out, SectionCounts &counts);
    void writeData(const PlanItem &item, TextOut &out, SectionCounts &counts);
    void writeMapText(const PlanItem &item, TextOut &out, SectionCounts &counts);
    void writeBytesLine(uint32_t from, uint32_t count, const std::string *comment, bool ascii,
                        TextOut &out, SectionCounts &counts);
    // The end of a data line: the address of its first byte and the comment of the place,
    // from the comment column on.
    void endDataLine(size_t column, uint32_t offset, const std::string *comment, TextOut &out,
                     SectionCounts &counts);
    size_t putDbBytes(uint32_t from, uint32_t count, TextOut &out) const;
    void putSectionLine(const SourceSection &section, uint32_t offset, bool first,
                        TextOut &out) const;
    // The RGBDS text of an operand (name) and of its number (check, what the assembler
    // checks against the bytes); width 8 or 16 bits, signedOffset/explicitSign as the row's
    // syntax says.
    void operandText(const PlanOperand &op, int width, bool signedOffset, bool explicitSign,
                     std::string &name, std::string &check) const;
    // Whether the assembler writes every instruction of row as its opcode bytes followed
    // by its operand's (learned once per row); the relative jumps are assembled each time.
    bool encodesPlainly(int16_t row);

    const SourcePlan &plan_;
    const std::vector<uint8_t> &image_;
    bool crossReferences_ = false;
    std::vector<int8_t> plainRows_;                 // encodesPlainly: -1 not yet known
    std::string text_, check_, operand_, checked_;  // writeInstruction's buffers
};
