/*
 * Turns the lines of a character map file into entries and uses them to encode text. Reading runs
 * from readCharacterMap through addLine, which parses one line in either form, to add, which
 * checks the text and is the one place that stores an entry. An entry is held in file order in
 * entries_, with byText_ finding the byte of a text, byByte_ the first entry of a byte and
 * longest_ limiting the search in encode, so these four must change together. Failures come back
 * as a phrase in reason that follows on from the name of a line or file.
 */
#include "export/character_map.h"

#include <cctype>

#include "export/input_file.h"
#include "state/hex.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && blank(s[i])) {
        ++i;
    }
    return s.substr(i);
}

// The length of the UTF-8 character at text[i] without control characters, or 0.
size_t characterLength(std::string_view text, size_t i, bool controlsAllowed) {
    // The cast comes first because char may be signed, and a byte of 0x80 or more would then
    // compare as negative.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        return (c < 0x20 || c == 0x7F) && !controlsAllowed ? 0 : 1;
    }
    // The lead byte gives the length: 0xC3 begins 2 bytes, 0xE2 3 and 0xF0 4, while a continuation
    // byte such as 0x80 gives 0. The test for 3 has no upper bound, so 0xF5 and above come out as
    // 3 and need their own test below. That test also refuses a character cut off by the end of
    // text, which keeps the loop after it within bounds.
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (c >= 0xF5 || n == 0 || i + n > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

// A number of RGBDS (decimal, $/0x, %/0b, &/0o, with _ between digits) at the start of s;
// the characters it takes, 0 when there is none; value saturates past 0xFFFF.
size_t parseNumber(std::string_view s, unsigned &value) {
    int base = 10;
    size_t i = 0;
    // A prefix alone is no number: "$" or "0x" without a digit after it leaves digits at 0, and
    // the result is 0 characters.
    if (!s.empty() && (s[0] == '$' || s[0] == '%' || s[0] == '&')) {
        base = s[0] == '$' ? 16 : s[0] == '%' ? 2 : 8;
        i = 1;
    } else if (s.size() >= 2 && s[0] == '0' &&
               (s[1] == 'x' || s[1] == 'X' || s[1] == 'b' || s[1] == 'B' || s[1] == 'o' ||
                s[1] == 'O')) {
        const char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
        base = p == 'x' ? 16 : p == 'b' ? 2 : 8;
        i = 2;
    }
    value = 0;
    size_t digits = 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '_' && digits > 0) {
            continue;
        }
        const int d = hexDigitValue(s[i]);
        if (d < 0 || d >= base) {
            break;
        }
        // Once past 0xFFFF the value stays put while further digits are still consumed, so a long
        // number cannot wrap round to a small one. "70000" goes 7, 70, 700, 7000, 70000 and stops
        // growing there, which the caller then refuses as more than 0xFF.
        value =
            value > 0xFFFF ? value : value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        ++digits;
    }
    return digits == 0 ? 0 : i;
}

}  // namespace

bool CharacterMap::add(std::string text, uint8_t byte, long number, std::string &reason) {
    if (text.empty()) {
        reason = "has an empty text";
        return false;
    }
    // Control characters are allowed here because the escapes of a CHARMAP line may have produced
    // them; addLine has already refused those written raw. For quoted text this is also the only
    // check that the bytes from 0x80 up form UTF-8.
    for (size_t i = 0; i < text.size();) {
        const size_t n = characterLength(text, i, true);
        if (n == 0) {
            reason = "has a text that is not UTF-8";
            return false;
        }
        i += n;
    }
    // A repeated text is refused even when it gives the same byte again. The search through
    // entries_ serves only to name the line that gave it first.
    if (byText_.count(text) != 0) {
        for (const Entry &e : entries_) {
            if (e.text == text) {
                reason = "gives the text \"" + rgbdsStringText(text) + "\" a second byte (line " +
                         std::to_string(e.line) + " gives it one)";
                return false;
            }
        }
    }
    // The order matters: the map and longest_ need text before it is moved away, and byByte_ takes
    // entries_.size() as the index the new entry is about to get. A byte that already has an index
    // keeps it, so its first text stays the one read back. The push_back may move the entries, so
    // a pointer from textOf does not outlast it.
    byText_.emplace(text, byte);
    longest_ = std::max(longest_, text.size());
    if (byByte_[byte] < 0) {
        byByte_[byte] = static_cast<int>(entries_.size());
    }
    entries_.push_back(Entry{std::move(text), byte, number});
    return true;
}

bool CharacterMap::addLine(std::string_view line, long number, std::string &reason) {
    const std::string_view s = skipBlanks(line);
    if (s.empty() || s[0] == ';' || s[0] == '#') {
        return true;
    }
    // This form can be tested first because "CHARMAP" has an H, no hexadecimal digit, in second
    // place. "41=A" gives the byte 4 * 16 + 1 = 65 and the text "A".
    if (s.size() >= 3 && hexDigitValue(s[0]) >= 0 && hexDigitValue(s[1]) >= 0 && s[2] == '=') {
        const std::string_view text = s.substr(3);
        if (text.empty()) {
            reason = "has no text after \"=\"";
            return false;
        }
        for (size_t i = 0; i < text.size();) {
            const size_t n = characterLength(text, i, false);
            if (n == 0) {
                reason = "has a text with a control character or one that is not UTF-8";
                return false;
            }
            i += n;
        }
        return add(std::string(text),
                   static_cast<uint8_t>(hexDigitValue(s[0]) * 16 + hexDigitValue(s[1])), number,
                   reason);
    }
    constexpr std::string_view keyword = "CHARMAP";
    // The size test makes s[7] readable, and a blank is required there, so CHARMAP"a",1 without
    // one is refused.
    bool isCharmap = s.size() > keyword.size() && blank(s[keyword.size()]);
    for (size_t i = 0; isCharmap && i < keyword.size(); ++i) {
        isCharmap = std::toupper(static_cast<unsigned char>(s[i])) == keyword[i];
    }
    if (!isCharmap) {
        reason = "is neither CHARMAP \"text\", byte nor HH=text";
        return false;
    }
    std::string_view rest = skipBlanks(s.substr(keyword.size()));
    if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) {
        reason = "has no quoted text after CHARMAP";
        return false;
    }
    const char quote = rest[0];
    std::string text;
    size_t i = 1;
    for (; i < rest.size() && rest[i] != quote; ++i) {
        char c = rest[i];
        if (c == '\\') {
            // A backslash as the last character leaves the loop with i at rest.size(), which is
            // reported below as a missing closing quote. Otherwise i now stands on the escaped
            // character, so an escaped quote is never seen by the loop condition and does not end
            // the text.
            if (++i == rest.size()) {
                break;
            }
            switch (rest[i]) {
            case '\\':
            case '"':
            case '\'':
            case '{':
            case '}':
                c = rest[i];
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case '0':
                c = '\0';
                break;
            default:
                reason = std::string("has an escape \\") + rest[i] + " that is not read";
                return false;
            }
        } else if (c == '{') {
            reason = "has a { in its text (an interpolation; \\{ is the character)";
            return false;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            reason = "has a control character in its text";
            return false;
        }
        text += c;
    }
    if (i >= rest.size()) {
        reason = "has a text without its closing quote";
        return false;
    }
    // i is at the closing quote. From here rest shrinks from the front, past the comma, the number
    // and the blanks, and what is left at the end must be nothing or a comment.
    rest = skipBlanks(rest.substr(i + 1));
    if (rest.empty() || rest[0] != ',') {
        reason = "has no \", byte\" after the text";
        return false;
    }
    rest = skipBlanks(rest.substr(1));
    unsigned value = 0;
    const size_t taken = parseNumber(rest, value);
    if (taken == 0) {
        reason = "has no number after the text";
        return false;
    }
    if (value > 0xFF) {
        reason = "maps a text to " + std::string(rest.substr(0, taken)) + ", not a byte (0 to 255)";
        return false;
    }
    rest = skipBlanks(rest.substr(taken));
    // Tested before the general case below, so that a list of values such as "$01, $02" gets a
    // reason of its own.
    if (!rest.empty() && rest[0] == ',') {
        reason = "maps a text to more than one byte (one byte per text is read)";
        return false;
    }
    if (!rest.empty() && rest[0] != ';') {
        reason = "has \"" + std::string(rest) + "\" after the byte";
        return false;
    }
    return add(std::move(text), static_cast<uint8_t>(value), number, reason);
}

bool CharacterMap::encode(std::string_view text, std::vector<uint8_t> &bytes) const {
    bytes.clear();
    size_t i = 0;
    while (i < text.size()) {
        // Tries the longest slice that any entry could match, then ever shorter ones; an empty map
        // gives n = 0 and fails at once. A choice is not taken back: with the texts "a", "ab" and
        // "bc", "abc" takes "ab" and then fails at "c". A slice that ends inside a UTF-8 character
        // matches nothing, as add admits whole characters only. On failure bytes keeps what was
        // encoded up to that place.
        size_t n = std::min(longest_, text.size() - i);
        for (; n > 0; --n) {
            if (auto e = byText_.find(text.substr(i, n)); e != byText_.end()) {
                bytes.push_back(e->second);
                break;
            }
        }
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

bool readCharacterMap(const std::string &path, CharacterMap &map, long &errorLine,
                      std::string &reason) {
    // The map is not cleared, so entries are added to those it already holds, and after a failure
    // it keeps the ones from the lines before.
    errorLine = 0;
    InputFile file;
    if (!file.open(path, reason)) {
        return false;
    }
    LineReader lines(file);
    std::string_view text;
    while (lines.next(text, reason)) {
        if (!map.addLine(text, lines.lineNumber(), reason)) {
            errorLine = lines.lineNumber();
            return false;
        }
    }
    // The loop ends both at the end of the file and on a failed read; a filled reason marks the
    // failure.
    if (!reason.empty()) {
        errorLine = lines.lineNumber();
        return false;
    }
    if (map.empty()) {
        reason = "holds no character map entry (CHARMAP \"text\", byte or HH=text)";
        return false;
    }
    return true;
}

std::string rgbdsStringText(std::string_view text) {
    // A single quote needs no escape because the result is placed between double quotes. The other
    // control characters pass through unchanged, but addLine lets none of them into a map.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
        case '"':
        case '{':
        case '}':
            out += '\\';
            out += c;
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void writeCharmapInclude(const CharacterMap &map, TextOut &out) {
    // PUSHC has to precede NEWCHARMAP, which makes the new charmap the current one, so that POPC
    // can bring the earlier one back. The guard keeps a second INCLUDE in the same assembly from
    // defining the charmap again.
    out.put(
        "; charmap.inc: the character map given to romsieve-rgbds (--charmap), as the charmap\n"
        "; \"");
    out.put(CHARMAP_NAME);
    out.put("\"; the sources write the strings encoded through it between PUSHC ");
    out.put(CHARMAP_NAME);
    out.put(
        "\n; and POPC. Included by every bank_NNN.asm.\n\n"
        "IF !DEF(CHARMAP_INC)\nDEF CHARMAP_INC EQU 1\n\n\tPUSHC\n\tNEWCHARMAP ");
    out.put(CHARMAP_NAME);
    out.put('\n');
    for (const CharacterMap::Entry &e : map.entries()) {
        out.put("\tCHARMAP \"");
        out.put(rgbdsStringText(e.text));
        out.put("\", $");
        static constexpr char digits[] = "0123456789ABCDEF";
        // Both digits are written, so the byte 10 becomes $0A.
        out.put(digits[e.byte >> 4]);
        out.put(digits[e.byte & 15]);
        out.put('\n');
    }
    out.put("\tPOPC\n\nENDC\n");
}
