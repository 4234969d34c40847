// Turns one bank's listing, read back line by line, into RGBDS source. The listing's format
// is fixed, so every line must be of a known form; any other line is an error with its
// number. Instructions are written in RGBDS syntax only where the exporter's own assembler
// gives exactly the bytes the listing shows; everything else becomes db of those bytes.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "export/text_out.h"

// Where one bank's source goes in the rebuilt image.
struct BankSection {
    int bank = 0;            // bank number of the section and of the symbol file
    bool romx = false;       // SECTION ... ROMX[$4000], BANK[n]; otherwise ROM0[$0000]
    int32_t base = 0;        // first address: 0000H, or 4000H for a switched bank
    int32_t size = 0;        // bytes of the image in the section (at most 16 or 32 KB)
    std::string name;        // the section's name ("ROM", "bank 0", "bank 7")
};

// Counts of one translation, for the README and the tests.
struct TranslationCounts {
    long instructionLines = 0;   // instruction lines of the listing
    long asInstructions = 0;     // of those, written as RGBDS instructions
    long dataLines = 0;          // DB lines of the listing
    long labels = 0;             // labels defined in the body
    long constants = 0;          // DEF ... EQU lines written
};

class ListingTranslator {
  public:
    // asmOut gets the source; symOut, when not null, one "BB:AAAA name" line per label.
    ListingTranslator(const BankSection &section, TextOut &asmOut, TextOut *symOut);

    // Writes the section line; call once before the first listing line.
    void begin(std::string_view headerComment);
    // One listing line without its CR LF; lineNumber counts from 1. Returns false on a line
    // of unknown form or out of place, with error() saying which.
    bool addLine(std::string_view line, long lineNumber);
    // A bank without a listing: all of its bytes as db lines of four, from the section's
    // first address, in place of the listing's lines.
    bool addDataBytes(const uint8_t *bytes, size_t count);
    // After the last line: checks that the listing covered the section and ended with END,
    // and writes the DEF lines of the names used but not defined. Returns false on a fault.
    bool finish();

    const std::string &error() const { return error_; }
    const TranslationCounts &counts() const { return counts_; }

  private:
    struct ByteLine;
    bool fail(long lineNumber, const char *what);
    bool addByteLine(const ByteLine &line, long lineNumber);
    bool addEqu(std::string_view line, long lineNumber);
    void writeLabel(char letter, unsigned value);
    void writeInstruction(const ByteLine &line, std::string_view text, int byteCount);
    void writeBytes(const ByteLine &line, int from, int count, bool fallback);
    void writeDef(char letter, unsigned value);
    void flushPendingStop();
    static int letterIndex(char letter);

    const BankSection section_;
    TextOut &out_;
    TextOut *sym_;
    std::string error_;
    TranslationCounts counts_;
    int32_t nextAddress_;
    bool ended_ = false;
    // A STOP line held back until the next line shows whether its second byte is 00.
    bool stopPending_ = false;
    int32_t stopAddress_ = 0;
    // Names by letter (L, M, I) and address: defined as labels, defined with DEF, used.
    std::bitset<65536> labelled_[3];
    std::bitset<65536> defined_[3];
    std::bitset<65536> used_[3];
};

// The RGBDS text of one listing instruction field (the mnemonic with its operand, trailing
// spaces allowed), e.g. "LD   A,[HL+]" -> "ld a, [hl+]", "LDHL SP,0FDH" -> "ld hl, sp-3".
// Returns false when the field is not of the listing's instruction form.
bool rgbdsInstructionText(std::string_view field, std::string &text);
