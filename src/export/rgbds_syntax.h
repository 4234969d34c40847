// The RGBDS spelling of the disassembler's instruction rows: for each row of
// instructionTable the text before and after its operand ("LD   A,[*]   " becomes "ld a, ["
// and "]"), so that the writer puts a number or a name in between.
#pragma once

#include <cstdint>
#include <string>

struct RowSyntax {
    std::string prefix;         // the text up to the operand, or the whole text
    std::string suffix;         // the text after the operand
    bool hasOperand = false;    // the row's operand goes between prefix and suffix
    bool signedOffset = false;  // the operand is a signed 8-bit offset (ld hl, sp+n; add sp, n)
    bool explicitSign = false;  // ... written with its sign always ("sp+5", "sp-3")
    bool known = false;         // the mnemonic is of a form this table knows
};

// The syntax of row (0 .. ROW_COUNT-1), built from the table on first use.
const RowSyntax &rowSyntax(int row);
