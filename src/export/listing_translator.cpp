/*
 * Parses listing lines, converts their instructions and writes labels, constants, instructions and
 * db lines to the output. A caller runs begin, then addLine for each line or addDataBytes once,
 * then finish. addLine checks a line's form and fills a ByteLine; addByteLine, which both ways
 * share, checks its address against nextAddress_ and chooses how to write it. A STOP is held over
 * to the next line, so every path that writes something else flushes it first. Three bitsets per
 * kind of name record labels, constants and uses, from which finish writes the constants still
 * lacking.
 */
#include "export/listing_translator.h"

#include <cstring>

#include "export/sm83_assembler.h"

namespace {

// Column where the comment of a source line starts (tab stops every 8 columns).
constexpr int COMMENT_COLUMN = 40;

// The first c in text from position from: a plain loop, quicker than memchr on the few
// characters of a listing field.
size_t findChar(std::string_view text, char c, size_t from = 0) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == c) {
            return i;
        }
    }
    return std::string_view::npos;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Valid only for characters that isUpperHex accepts; others give a meaningless number.
int hexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Four upper-case hex digits at text[at].
bool parseHex4(std::string_view text, size_t at, unsigned &value) {
    // The length test comes first so that the loop cannot read past the end. On a bad digit value
    // is left partly built, so callers use it only after a true result.
    if (text.size() < at + 4) {
        return false;
    }
    value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        if (!isUpperHex(text[i])) {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(hexDigit(text[i]));
    }
    return true;
}

// The listing's 8-bit constant: two hex digits and "H", with a "0" in front when the first
// digit is a letter ("0AH", "3EH", "0FFH").
bool parseConst8(std::string_view text, unsigned &value) {
    // Exactly one spelling is accepted for each value. "0FFH" loses its leading zero and is read
    // as FF, "0AH" is read as it stands, while "FFH" and "03EH" are refused.
    if (text.size() == 4 && text[0] == '0' && text[1] >= 'A' && text[1] <= 'F') {
        text.remove_prefix(1);
    } else if (text.size() != 3 || !(text[0] >= '0' && text[0] <= '9')) {
        return false;
    }
    if (!isUpperHex(text[0]) || !isUpperHex(text[1]) || text[2] != 'H') {
        return false;
    }
    value = static_cast<unsigned>(hexDigit(text[0]) * 16 + hexDigit(text[1]));
    return true;
}

// The listing's 16-bit constant ("0150H", "0C000H").
bool parseConst16(std::string_view text, unsigned &value) {
    // The same rule with four digits: "0C000H" drops its zero and "0150H" does not.
    if (text.size() == 6 && text[0] == '0' && text[1] >= 'A' && text[1] <= 'F') {
        text.remove_prefix(1);
    } else if (text.size() != 5 || !(text[0] >= '0' && text[0] <= '9')) {
        return false;
    }
    return text[4] == 'H' && parseHex4(text, 0, value);
}

bool isLabelName(std::string_view text) { return labelNameValue(text) >= 0; }

// A register, a condition or a register in brackets, in the listing's capitals.
bool isRegisterOperand(std::string_view op) {
    // Only the characters are looked at, so any word in capitals passes. addByteLine relies on the
    // comparison of assembled bytes, not on this test, to reject a wrong operand.
    if (op.empty()) {
        return false;
    }
    for (char c : op) {
        if (!((c >= 'A' && c <= 'Z') || c == '[' || c == ']' || c == '+' || c == '-')) {
            return false;
        }
    }
    return true;
}

// The RGBDS text of one instruction, built in place (the longest is under 24 characters).
struct Text {
    // The buffer has no closing zero, so it is read through view() or with its size. Characters
    // beyond its end are dropped, and a completely filled buffer counts as overflow because the
    // two cases look the same afterwards.
    char data[48];
    size_t size = 0;
    void add(char c) {
        if (size < sizeof data) {
            data[size++] = c;
        }
    }
    void add(std::string_view part) {
        for (char c : part) {
            add(c);
        }
    }
    // Writes at most three digits, enough for the signed bytes passed in: -128 gives "-128" and 5
    // gives "5".
    void addSigned(int value) {
        if (value < 0) {
            add('-');
            value = -value;
        }
        if (value >= 100) {
            add(static_cast<char>('0' + value / 100));
        }
        if (value >= 10) {
            add(static_cast<char>('0' + value / 10 % 10));
        }
        add(static_cast<char>('0' + value % 10));
    }
    std::string_view view() const { return {data, size}; }
    bool full() const { return size == sizeof data; }
};

// Splits the field at its first run of spaces, lower-cases the mnemonic, then converts the
// operands one by one. "LD   A,0AH" becomes "ld a, $0A". On false, text may hold a partial result.
bool rgbdsText(std::string_view field, Text &text) {
    while (!field.empty() && field.back() == ' ') {
        field.remove_suffix(1);
    }
    size_t space = findChar(field, ' ');
    std::string_view name = field.substr(0, space);
    std::string_view operands;
    if (space != std::string_view::npos) {
        operands = field.substr(space);
        while (!operands.empty() && operands.front() == ' ') {
            operands.remove_prefix(1);
        }
    }
    if (name.size() < 2 || name.size() > 4) {
        return false;
    }
    text.size = 0;
    for (char c : name) {
        if (c < 'A' || c > 'Z') {
            return false;
        }
        text.add(static_cast<char>(c - 'A' + 'a'));
    }
    if (operands.empty()) {
        return true;
    }

    // The forms whose RGBDS spelling differs from the listing's beyond case and numbers.
    unsigned byte = 0;
    // The listing shows the offset as an unsigned byte, while RGBDS takes a signed number: 0FDH is
    // 253, as int8_t -3, hence "sp-3"; 05H gives "sp+5". The plus sign is added here because
    // addSigned writes only a minus.
    if (name == "LDHL" && operands.substr(0, 3) == "SP," && parseConst8(operands.substr(3), byte)) {
        text.size = 0;
        text.add("ld hl, sp");
        int offset = static_cast<int8_t>(byte);
        if (offset >= 0) {
            text.add('+');
        }
        text.addSigned(offset);
        return true;
    }
    // Here the offset is a separate operand and needs no plus sign: 0FEH gives "add sp, -2".
    if (name == "ADD" && operands.substr(0, 3) == "SP," && parseConst8(operands.substr(3), byte)) {
        text.size = 0;
        text.add("add sp, ");
        text.addSigned(static_cast<int8_t>(byte));
        return true;
    }
    if (name == "JP" && operands == "[HL]") {
        text.size = 0;
        text.add("jp hl");
        return true;
    }

    text.add(' ');
    bool first = true;
    while (true) {
        size_t comma = findChar(operands, ',');
        std::string_view op = operands.substr(0, comma);
        if (!first) {
            text.add(", ");
        }
        first = false;
        // Names have to be tried before registers: one like LABCD consists of capitals only, so
        // isRegisterOperand would accept it and turn it to lower case. Names keep their capitals
        // because the labels and DEF lines are written that way.
        if (isLabelName(op)) {
            text.add(op);
        } else if (op.size() == 7 && op.front() == '[' && op.back() == ']' &&
                   isLabelName(op.substr(1, 5))) {
            text.add(op);
        } else if (parseConst8(op, byte)) {
            static const char HEX[] = "0123456789ABCDEF";
            text.add('$');
            text.add(HEX[byte >> 4]);
            text.add(HEX[byte & 15]);
        } else if (op.size() == 1 && op[0] >= '0' && op[0] <= '7') {
            text.add(op);  // a bit number, or the mode of IM
        } else if (isRegisterOperand(op)) {
            for (char c : op) {
                text.add((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
            }
        } else {
            // An empty operand, as after a trailing comma, also ends here, since none of the tests
            // accepts it.
            return false;
        }
        if (comma == std::string_view::npos) {
            return !text.full();
        }
        operands.remove_prefix(comma + 1);
    }
}

}  // namespace

// The caller's string is changed only on success, because the text is first built in a local
// buffer.
bool rgbdsInstructionText(std::string_view field, std::string &text) {
    Text built;
    if (!rgbdsText(field, built)) {
        return false;
    }
    text.assign(built.data, built.size);
    return true;
}

// One line of the listing that holds image bytes: an instruction line or a DB line.
struct ListingTranslator::ByteLine {
    // The string views point into the line being translated, or into the ascii buffer of
    // addDataBytes, so a ByteLine must not outlive the call that fills it. A held STOP is
    // therefore remembered by its address alone. The array sets the limit of four bytes that both
    // parsing loops in addLine enforce.
    char labelLetter = 0;  // 0: no label
    unsigned labelValue = 0;
    bool isData = false;
    std::string_view field;  // instruction: the mnemonic field; data: the values
    unsigned address = 0;
    uint8_t bytes[4] = {};
    int count = 0;
    std::string_view ascii;   // data lines: the ASCII column
    std::string_view header;  // header comment, without its TABs and closing space
};

ListingTranslator::ListingTranslator(const BankSection &section, TextOut &asmOut, TextOut *symOut)
    : section_(section), out_(asmOut), sym_(symOut), nextAddress_(section.base) {}

// The index selects the bitset of a name's kind. LETTERS in finish lists the letters in the same
// order, and the two must change together.
int ListingTranslator::letterIndex(char letter) {
    return letter == 'L' ? 0 : letter == 'M' ? 1 : 2;
}

void ListingTranslator::begin(std::string_view headerComment) {
    out_.put(headerComment);
    out_.put("\nSECTION \"");
    out_.put(section_.name);
    if (section_.romx) {
        out_.put("\", ROMX[$4000], BANK[");
        out_.put(std::to_string(section_.bank));
        out_.put("]\n\n");
    } else {
        out_.put("\", ROM0[$0000]\n\n");
    }
}

// Always returns false, so that a caller can report and leave in one statement. A line number of 0
// stands for an error tied to no listing line and leaves out the prefix. Output written before the
// error is not taken back.
bool ListingTranslator::fail(long lineNumber, const char *what) {
    error_ = lineNumber > 0 ? "line " + std::to_string(lineNumber) + ": " + what : what;
    return false;
}

bool ListingTranslator::addLine(std::string_view line, long lineNumber) {
    if (ended_) {
        return fail(lineNumber, "a line after END");
    }
    // The lines of a listing without image bytes.
    if (line.empty() || line[0] == ';') {
        // The held STOP precedes this line in the listing, so it has to be written first. A
        // comment or blank line between STOP and NOP thus keeps the two from being joined.
        flushPendingStop();
        out_.put(line);
        out_.put('\n');
        return true;
    }
    if (line == "\tEND") {
        flushPendingStop();
        ended_ = true;
        return true;
    }
    if (line.substr(0, 6) == "\tORG  ") {
        unsigned origin = 0;
        if (!parseConst16(line.substr(6), origin)) {
            return fail(lineNumber, "an ORG line of unknown form");
        }
        // The SECTION line already fixes the address, so ORG is only checked against it and then
        // kept as a comment.
        if (static_cast<int32_t>(origin) != section_.base) {
            return fail(lineNumber, "an ORG address other than the section's");
        }
        out_.put("; ORG  ");
        out_.put(line.substr(6));
        out_.put('\n');
        return true;
    }
    if (line.size() > 6 && line[5] == '\t' && line.substr(6, 5) == "EQU  ") {
        flushPendingStop();
        return addEqu(line, lineNumber);
    }

    // [label:] TAB field TABs ";AAAA " ...
    ByteLine b;
    size_t at = 0;
    // A label takes five characters and a colon, so the TAB before the field is then at index 6,
    // and at index 0 on a line without a label.
    if (line.size() > 6 && line[5] == ':' && isLabelName(line.substr(0, 5))) {
        b.labelLetter = line[0];
        b.labelValue = static_cast<unsigned>(labelNameValue(line.substr(0, 5)));
        at = 6;
    }
    if (at >= line.size() || line[at] != '\t') {
        return fail(lineNumber, "a line of unknown form");
    }
    ++at;
    size_t fieldEnd = findChar(line, '\t', at);
    if (fieldEnd == std::string_view::npos) {
        return fail(lineNumber, "a line of unknown form");
    }
    b.field = line.substr(at, fieldEnd - at);
    at = fieldEnd;
    while (at < line.size() && line[at] == '\t') {
        ++at;
    }
    // Wants ";", four hex digits and a space; the bytes or the ASCII column start six characters
    // after the semicolon.
    if (at >= line.size() || line[at] != ';' || !parseHex4(line, at + 1, b.address) ||
        line.size() < at + 6 || line[at + 5] != ' ') {
        return fail(lineNumber, "a line of unknown form");
    }
    at += 6;

    if (b.field.substr(0, 5) == "DB   ") {
        b.isData = true;
        std::string_view values = b.field.substr(5);
        while (true) {
            size_t comma = findChar(values, ',');
            unsigned value = 0;
            // The count is tested before the next value is stored, so a fifth value is an error
            // and not a write past the array.
            if (b.count == 4 || !parseConst8(values.substr(0, comma), value)) {
                return fail(lineNumber, "a DB line of unknown form");
            }
            b.bytes[b.count++] = static_cast<uint8_t>(value);
            if (comma == std::string_view::npos) {
                break;
            }
            values.remove_prefix(comma + 1);
        }
        // The column is cut by the number of values, not by searching for its end, because the
        // data itself may show as ";" or "<".
        if (line.size() < at + static_cast<size_t>(b.count)) {
            return fail(lineNumber, "a DB line of unknown form");
        }
        b.ascii = line.substr(at, static_cast<size_t>(b.count));
        for (int i = 0; i < b.count; ++i) {
            char shown = b.bytes[i] >= 0x20 && b.bytes[i] <= 0x7E ? static_cast<char>(b.bytes[i])
                                                                  : '.';
            if (b.ascii[static_cast<size_t>(i)] != shown) {
                return fail(lineNumber, "a DB line whose ASCII column differs from its values");
            }
        }
        at += static_cast<size_t>(b.count);
    } else {
        // Reads pairs of digits up to the first other character. A single digit left over stays in
        // the rest of the line and is refused there.
        while (at + 1 < line.size() && isUpperHex(line[at]) && isUpperHex(line[at + 1])) {
            if (b.count == 4) {
                return fail(lineNumber, "an instruction line of unknown form");
            }
            b.bytes[b.count++] =
                static_cast<uint8_t>(hexDigit(line[at]) * 16 + hexDigit(line[at + 1]));
            at += 2;
        }
        if (b.count == 0) {
            return fail(lineNumber, "an instruction line without bytes");
        }
    }

    // What may follow: a header comment (one or two TABs, a text ending in a space), then,
    // on instruction lines, the annotation "<...>" (after a TAB unless a header comment
    // stands before it).
    std::string_view rest = line.substr(at);
    size_t tabs = 0;
    while (tabs < rest.size() && rest[tabs] == '\t') {
        ++tabs;
    }
    if (tabs > 0 && tabs <= 2 && tabs < rest.size() && rest[tabs] != '<') {
        // With "\tText <BC>" the comment runs up to "<": "Text " loses its closing space and
        // becomes the header, and "<BC>" remains as the annotation. Without "<" everything after
        // the TABs is the comment.
        size_t end = findChar(rest, '<', tabs);
        std::string_view text = rest.substr(tabs, end == std::string_view::npos ? end : end - tabs);
        if (text.size() < 2 || text.back() != ' ') {
            return fail(lineNumber, "a header comment of unknown form");
        }
        b.header = text.substr(0, text.size() - 1);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else if (tabs == 1) {
        rest.remove_prefix(1);
    } else if (tabs != 0) {
        return fail(lineNumber, "a line of unknown form");
    }
    // An annotation must be a single "<...>" reaching to the end of the line. It is checked for
    // form only; ByteLine has no member for it, so it does not reach the source.
    if (!rest.empty()) {
        if (b.isData || rest.front() != '<' || rest.back() != '>' ||
            findChar(rest, '<', 1) != std::string_view::npos) {
            return fail(lineNumber, "a line of unknown form");
        }
    }
    return addByteLine(b, lineNumber);
}

bool ListingTranslator::addEqu(std::string_view line, long lineNumber) {
    // "L0200\tEQU  0200H\t\t\t;", "IFF44\tEQU  44H\t\t\t;"
    std::string_view name = line.substr(0, 5);
    int32_t nameValue = labelNameValue(name);
    // The name takes indexes 0 to 4, the TAB 5 and "EQU  " 6 to 10, so the constant starts at 11.
    size_t end = findChar(line, '\t', 11);
    if (nameValue < 0 || end == std::string_view::npos || line.substr(end) != "\t\t\t;") {
        return fail(lineNumber, "an EQU line of unknown form");
    }
    std::string_view constant = line.substr(11, end - 11);
    unsigned value = 0;
    bool ok = name[0] == 'I' ? parseConst8(constant, value) &&
                                   0xFF00u + value == static_cast<unsigned>(nameValue)
                             : parseConst16(constant, value) &&
                                   value == static_cast<unsigned>(nameValue);
    if (!ok) {
        return fail(lineNumber, "an EQU line whose value differs from its name");
    }
    writeDef(name[0], static_cast<unsigned>(nameValue));
    return true;
}

void ListingTranslator::writeDef(char letter, unsigned value) {
    int index = letterIndex(letter);
    // A name that is already a label must not get a constant too, as RGBDS refuses a second
    // definition. The DEF line holds the full address for all three letters, so IFF44 is $FF44 and
    // not the listing's 44H.
    if (labelled_[index].test(value) || defined_[index].test(value)) {
        return;  // each name is defined once in a file
    }
    defined_[index].set(value);
    ++counts_.constants;
    out_.put("DEF ");
    out_.put(letter);
    putHex16(out_, value);
    out_.put(" EQU $");
    putHex16(out_, value);
    out_.put('\n');
}

void ListingTranslator::writeLabel(char letter, unsigned value) {
    int index = letterIndex(letter);
    labelled_[index].set(value);
    ++counts_.labels;
    out_.put(letter);
    putHex16(out_, value);
    out_.put(":\n");
    if (sym_ != nullptr) {
        // As rgblink writes it: bank and address in lower-case hex.
        char text[24];
        // A label L4A3C in bank 7 gives "07:4a3c L4A3C"; the bank is in hex too, so bank 16
        // appears as 10.
        std::snprintf(text, sizeof text, "%02x:%04x ", static_cast<unsigned>(section_.bank),
                      value);
        sym_->put(text);
        sym_->put(letter);
        putHex16(*sym_, value);
        sym_->put('\n');
    }
}

namespace {

// Pads a source line from column to the comment column with TABs (at least one space).
void padToComment(TextOut &out, int column) {
    // A text that reaches the comment column still needs a separator, hence the single space. From
    // column 19 the loop goes to 24, 32 and 40, which takes three TABs.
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

void ListingTranslator::writeInstruction(const ByteLine &line, std::string_view text,
                                         int byteCount) {
    out_.put('\t');
    out_.put(text);
    // The leading TAB puts the text at column 8, which the width has to include.
    padToComment(out_, 8 + static_cast<int>(text.size()));
    out_.put("; ");
    putHex16(out_, line.address);
    out_.put(' ');
    for (int i = 0; i < byteCount; ++i) {
        putHex8(out_, i < line.count ? line.bytes[i] : 0);
    }
    if (!line.header.empty()) {
        out_.put(' ');
        out_.put(line.header);
    }
    out_.put('\n');
}

// db of count bytes of the line from byte from. A fallback keeps the listing's instruction
// text in the comment; a data line keeps its ASCII column in quotes.
void ListingTranslator::writeBytes(const ByteLine &line, int from, int count, bool fallback) {
    out_.put("\tdb ");
    // The TAB and "db " end at column 11. Each value adds 3 and each separator 2, so four values
    // end at 11 + 12 + 6 = 29. This count must follow any change to the text written here.
    int column = 11;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out_.put(", ");
            column += 2;
        }
        out_.put('$');
        putHex8(out_, line.bytes[from + i]);
        column += 3;
    }
    padToComment(out_, column);
    out_.put("; ");
    putHex16(out_, line.address + static_cast<unsigned>(from));
    out_.put(' ');
    if (fallback) {
        // All bytes of the instruction are shown, even when the end of the bank leaves only some
        // of them in the db itself.
        for (int i = 0; i < line.count; ++i) {
            putHex8(out_, line.bytes[i]);
        }
        std::string_view field = line.field;
        while (!field.empty() && field.back() == ' ') {
            field.remove_suffix(1);
        }
        out_.put(' ');
        out_.put(field);
    } else {
        out_.put('"');
        out_.put(line.ascii.substr(static_cast<size_t>(from), static_cast<size_t>(count)));
        out_.put('"');
    }
    if (!line.header.empty()) {
        out_.put(' ');
        out_.put(line.header);
    }
    out_.put('\n');
}

void ListingTranslator::flushPendingStop() {
    if (!stopPending_) {
        return;
    }
    // The STOP's address was already counted when it was held back, so nextAddress_ stays as it
    // is. Clearing the flag first makes a repeated call do nothing.
    stopPending_ = false;
    ByteLine stop;
    stop.address = static_cast<unsigned>(stopAddress_);
    stop.bytes[0] = 0x10;
    stop.count = 1;
    stop.field = "STOP";
    writeBytes(stop, 0, 1, true);
}

bool ListingTranslator::addByteLine(const ByteLine &line, long lineNumber) {
    // Gaps and overlaps both fail here, so the bytes written follow each other without a break
    // from the section's base.
    if (static_cast<int32_t>(line.address) != (nextAddress_ & 0xFFFF)) {
        return fail(lineNumber, "a line out of address order");
    }

    // STOP is one byte in the listing and two (10 00) in RGBDS: it becomes stop only
    // together with the NOP behind it, when nothing is labelled there.
    if (stopPending_) {
        stopPending_ = false;
        if (!line.isData && line.labelLetter == 0 && line.count == 1 && line.bytes[0] == 0x00) {
            // A STOP at 0150H and a NOP at 0151H become one "stop" with the bytes 1000, provided
            // that the assembler gives just these two.
            uint8_t bytes[SM83_MAX_LENGTH];
            int n = assembleSm83("stop", stopAddress_, bytes);
            if (n == 2 && bytes[0] == 0x10 && bytes[1] == 0x00) {
                ByteLine both;
                both.address = static_cast<unsigned>(stopAddress_);
                both.bytes[0] = 0x10;
                both.bytes[1] = 0x00;
                both.count = 2;
                writeInstruction(both, "stop", 2);
                // Both listing lines are now written as instructions, but only the NOP is still to
                // be counted as a line; the STOP was counted when it was held.
                counts_.asInstructions += 2;
                ++counts_.instructionLines;
                ++nextAddress_;
                return true;
            }
        }
        // The pair could not be joined. The flag is set again because flushPendingStop does
        // nothing without it, and the flush comes before this line's label, which belongs behind
        // the STOP byte.
        stopPending_ = true;
        flushPendingStop();
    }

    if (line.labelLetter != 0) {
        writeLabel(line.labelLetter, line.labelValue);
    }
    const int32_t sectionEnd = section_.base + section_.size;
    // The number of the line's bytes that lie in the section. A three-byte instruction at 7FFEH in
    // a bank ending at 8000H has 2 inside, and only those are written and added to nextAddress_.
    int inside = line.count;
    if (nextAddress_ + inside > sectionEnd) {
        inside = sectionEnd - nextAddress_;
        if (inside <= 0) {
            return fail(lineNumber, "a line beyond the end of the bank");
        }
    }
    nextAddress_ += inside;

    if (line.isData) {
        ++counts_.dataLines;
        writeBytes(line, 0, inside, false);
        return true;
    }

    ++counts_.instructionLines;
    Text built;
    if (!rgbdsText(line.field, built)) {
        return fail(lineNumber, "an instruction of unknown form");
    }
    const std::string_view text = built.view();
    if (text == "stop" && line.count == 1 && line.bytes[0] == 0x10 && inside == 1) {
        stopPending_ = true;
        stopAddress_ = static_cast<int32_t>(line.address);
        // At the section's end no NOP can follow within the bank, so the STOP is written at once.
        // This also lets the joining code above skip the check for the section's end.
        if (nextAddress_ == sectionEnd) {
            flushPendingStop();
        }
        return true;
    }
    uint8_t bytes[SM83_MAX_LENGTH];
    // An instruction cut off by the end of the bank gets 0 and so fails the comparison below,
    // which sends its remaining bytes to writeBytes. The lengths are compared first, so memcmp
    // runs only on equal counts.
    int n = inside == line.count ? assembleSm83(text, static_cast<int32_t>(line.address), bytes)
                                 : 0;
    if (n == line.count && std::memcmp(bytes, line.bytes, static_cast<size_t>(n)) == 0) {
        ++counts_.asInstructions;
        writeInstruction(line, text, n);
        // The names the instruction uses, for the DEF lines of those never defined.
        for (size_t i = 0; i + 5 <= text.size(); ++i) {
            if ((text[i] == 'L' || text[i] == 'M' || text[i] == 'I') &&
                (i == 0 || text[i - 1] == ' ' || text[i - 1] == '[')) {
                int32_t value = labelNameValue(text.substr(i, 5));
                if (value >= 0) {
                    used_[letterIndex(text[i])].set(static_cast<size_t>(value));
                }
            }
        }
        return true;
    }
    writeBytes(line, 0, inside, true);
    return true;
}

bool ListingTranslator::addDataBytes(const uint8_t *bytes, size_t count) {
    // The buffer is reused for every line; the view into it is needed only during the addByteLine
    // call. Six bytes give one line of four and one of two.
    char ascii[4];
    for (size_t at = 0; at < count; at += 4) {
        ByteLine line;
        line.isData = true;
        line.address = static_cast<unsigned>(nextAddress_);
        line.count = static_cast<int>(count - at < 4 ? count - at : 4);
        for (int i = 0; i < 4 && i < line.count; ++i) {
            uint8_t b = bytes[at + static_cast<size_t>(i)];
            line.bytes[i] = b;
            ascii[i] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
        }
        line.ascii = std::string_view(ascii, static_cast<size_t>(line.count));
        if (!addByteLine(line, 0)) {
            return false;
        }
    }
    // There is no END line on this path, so the flag that finish tests is set here, and any later
    // addLine is refused.
    ended_ = true;
    return true;
}

bool ListingTranslator::finish() {
    flushPendingStop();
    // Names an instruction uses that the listing defines nowhere (an address that came
    // after the analysis tables were full).
    static const char LETTERS[3] = {'L', 'M', 'I'};
    for (int index = 0; index < 3; ++index) {
        // This can be worked out only after the last line, since an instruction may use a label
        // that is defined further down.
        std::bitset<65536> missing = used_[index] & ~labelled_[index] & ~defined_[index];
        if (missing.none()) {
            continue;
        }
        for (size_t value = 0; value < missing.size(); ++value) {
            if (missing.test(value)) {
                writeDef(LETTERS[index], static_cast<unsigned>(value));
            }
        }
    }
    if (!ended_) {
        return fail(0, "the listing does not end with END");
    }
    // Because a cut-off last instruction adds only its bytes inside the bank, a complete listing
    // ends exactly here; a smaller address means that lines are lacking at the end.
    if (nextAddress_ != section_.base + section_.size) {
        return fail(0, "the listing does not cover the whole bank");
    }
    return true;
}
