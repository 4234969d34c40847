/*
 * Translates the padded mnemonics of the instruction table into RGBDS spelling, cut in two at the
 * place of the operand. The first call of rowSyntax converts the whole table, and later calls hand
 * out references into that one vector. Each row goes through build, which treats a few irregular
 * forms itself and passes the other operands one by one to convertOperand. A row that fits no
 * expected form keeps known false and its texts empty, so a caller has to look at known first.
 */
#include "export/rgbds_syntax.h"

#include <string_view>
#include <vector>

#include "decode/instruction_table.h"

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// One operand of a mnemonic in RGBDS form: "*" stays (it marks the operand), "38H" or "0AH"
// becomes "$38", "$0A"; registers, conditions and bit numbers go to lower case.
bool convertOperand(std::string_view op, std::string &out) {
    if (op.empty()) {
        return false;
    }
    // Numbers are tested first, because "38H" would also pass the character test below and come
    // out as "38h". With four characters the first must be 0 and is dropped: "0FFH" becomes "$FF".
    if (op.size() >= 3 && op.back() == 'H' && isHexDigit(op[op.size() - 2]) &&
        isHexDigit(op[op.size() - 3]) && (op.size() == 3 || (op.size() == 4 && op[0] == '0'))) {
        out += '$';
        out.append(op.substr(op.size() - 3, 2));
        return true;
    }
    for (char c : op) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '[' || c == ']' ||
                     c == '+' || c == '-' || c == '*';
        if (!plain) {
            return false;
        }
    }
    out += lower(op);
    return true;
}

// Example: "LD   A,[*]   " loses its trailing spaces and splits into "LD" and "A,[*]"; the text
// becomes "ld a, [*]", and the cut at the star leaves "ld a, [" and "]".
RowSyntax build(const OpcodeRow &row) {
    RowSyntax s;
    std::string_view field(row.mnemonic);
    while (!field.empty() && field.back() == ' ') {
        field.remove_suffix(1);
    }
    size_t space = field.find(' ');
    std::string_view name = field.substr(0, space);
    std::string_view operands;
    if (space != std::string_view::npos) {
        operands = field.substr(space);
        while (!operands.empty() && operands.front() == ' ') {
            operands.remove_prefix(1);
        }
    }
    const bool operand = row.operandKind != OPK_NONE;
    // The forms whose RGBDS spelling differs beyond case and numbers.
    if (name == "STOP") {
        s.prefix = "stop";
        s.known = true;
        return s;
    }
    if (name == "LDHL" && operands == "SP,*") {
        // The prefix stops right after "sp", since explicitSign makes the sign part of the number
        // that follows.
        s.prefix = "ld hl, sp";
        s.hasOperand = s.signedOffset = s.explicitSign = s.known = true;
        return s;
    }
    if (name == "ADD" && operands == "SP,*") {
        s.prefix = "add sp, ";
        s.hasOperand = s.signedOffset = s.known = true;
        return s;
    }
    if (name == "JP" && operands == "[HL]") {
        s.prefix = "jp hl";
        s.known = true;
        return s;
    }
    std::string text = lower(name);
    if (!operands.empty()) {
        text += ' ';
        bool first = true;
        while (true) {
            size_t comma = operands.find(',');
            if (!first) {
                text += ", ";
            }
            first = false;
            // A refused operand may leave part of its row in text, but s has not been filled yet,
            // so the row goes back empty and unknown.
            if (!convertOperand(operands.substr(0, comma), text)) {
                return s;
            }
            if (comma == std::string_view::npos) {
                break;
            }
            operands.remove_prefix(comma + 1);
        }
    }
    size_t star = text.find('*');
    // Operand kind and star must agree: an operand without a star has no place to go, and a star
    // without an operand would end up in the source.
    if (operand != (star != std::string::npos)) {
        return s;
    }
    if (operand) {
        s.prefix = text.substr(0, star);
        s.suffix = text.substr(star + 1);
        s.hasOperand = true;
    } else {
        s.prefix = text;
    }
    s.known = true;
    return s;
}

}  // namespace

const RowSyntax &rowSyntax(int row) {
    static const std::vector<RowSyntax> rows = [] {
        std::vector<RowSyntax> all;
        all.reserve(ROW_COUNT);
        for (int i = 0; i < ROW_COUNT; ++i) {
            // Unknown rows are stored too, so that entry i stays the syntax of table row i.
            all.push_back(build(instructionTable[i]));
        }
        return all;
    }();
    // The index is not checked here; row must lie in 0 .. ROW_COUNT-1.
    return rows[static_cast<size_t>(row)];
}
