/*
 * Walks a listing line by line and compares it with the image, stopping at the first line that
 * does not fit. checkListingCoversImage cuts the text into lines, puts each one into a Checker and
 * calls checkLine, which sorts it by its opening characters and hands byte-carrying lines to
 * dataLine or instructionLine. Both decode their own format and finish in checkBytes, which
 * compares the bytes with the image and moves the running address on. Since every such line has to
 * show that address, a gap, a repeat or a swapped pair of lines comes out as a mismatch. An empty
 * string means "no fault" at each level.
 */
#include "support/listing_check.h"

#include <cstdio>

#include "state/hex.h"

namespace {

int hexValue(char c) {
    return c < 'a' ? hexDigitValue(c) : -1;  // the listing writes upper-case digits only
}

// Returns false instead of reading past the end when fewer than count characters remain, so
// callers can pass a position they have not compared with the length.
bool isHex(std::string_view s, size_t at, size_t count) {
    if (s.size() < at + count) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (hexValue(s[at + i]) < 0) {
            return false;
        }
    }
    return true;
}

// Needs isHex(s, at, 4) to hold first: nothing is checked here, and a -1 from hexValue would spoil
// the sum. "01A0" gives ((0*16+1)*16+10)*16+0 = 416.
int hex16(std::string_view s, size_t at) {
    int v = 0;
    for (size_t i = 0; i < 4; ++i) {
        v = v * 16 + hexValue(s[at + i]);
    }
    return v;
}

// The written form of an 8-bit constant: two digits and "H", with a "0" in front of a
// leading letter digit ("48H", "0FFH").
std::string byteConstant(unsigned v) {
    char text[8];
    return std::string(text, putHex(text, '0', v, 2, 'H'));
}

// Whether token is the written form of v (byteConstant), compared without building it.
bool isByteConstant(unsigned v, std::string_view token) {
    char text[8];
    return token ==
           std::string_view(text, static_cast<size_t>(putHex(text, '0', v, 2, 'H') - text));
}

std::string hex4(int32_t v) {
    char text[4];
    return std::string(text, putHex(text, 0, static_cast<unsigned>(v), 4, 0));
}

std::string visible(std::string_view line) {
    std::string out;
    for (char c : line) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            char text[8];
            // Without the cast, a byte of 0x80 or more would be sign-extended where char is
            // signed, and would print as FFFFFF80 instead of 80.
            std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned char>(c));
            out += text;
        } else {
            out += c;
        }
    }
    return out;
}

struct Checker {
    std::span<const uint8_t> image;
    // Address of the image's first byte; an address minus this is the file position.
    int32_t offsetAddress = 0;
    // Inclusive: a line may still start at this address.
    int32_t endAddress = 0;
    int32_t address = 0;       // address of the next byte the listing has to show
    bool trailerSeen = false;  // an EQU line has been met: the body is over
    size_t lineNumber = 0;
    std::string_view line;

    std::string fault(const std::string &what) const {
        return "line " + std::to_string(lineNumber) + ": " + what + ": \"" + visible(line) + "\"";
    }

    // The image byte at address, or -1 when the address lies outside the file.
    int imageByte(int64_t at) const {
        // Computed in 64 bits so that distant addresses cannot overflow. With offsetAddress 0x100,
        // address 0x102 is position 2.
        int64_t position = at - offsetAddress;
        if (position < 0 || position >= static_cast<int64_t>(image.size())) {
            return -1;
        }
        return image[static_cast<size_t>(position)];
    }

    // The checks common to both line kinds, for a line that shows bytes[0..count) from the
    // comment address at `at`, with an optional label address.
    std::string checkBytes(int label, int shown, const uint8_t *bytes, int count) {
        if (trailerSeen) {
            return fault("a line with image bytes after the EQU lines");
        }
        // A line shows four digits, so the running address is cut to 16 bits. After two bytes at
        // 0xFFFE it is 0x10000, and the next line has to show 0000.
        if (shown != (address & 0xFFFF)) {
            return fault("address " + hex4(shown) + " where " + hex4(address) + " follows");
        }
        // A negative label means the line has none.
        if (label >= 0 && label != shown) {
            return fault("label of " + hex4(label) + " on the line of " + hex4(shown));
        }
        // Tests the start of the line only; its later bytes may run past endAddress as long as the
        // image still holds them.
        if (address > endAddress) {
            return fault("a line starts behind the end address " + hex4(endAddress));
        }
        for (int i = 0; i < count; ++i) {
            int expected = imageByte(static_cast<int64_t>(address) + i);
            if (expected < 0) {
                return fault("byte " + std::to_string(i + 1) + " lies beyond the image's end");
            }
            if (expected != bytes[i]) {
                return fault("byte " + std::to_string(i + 1) + " is " + byteConstant(bytes[i]) +
                             ", the image holds " + byteConstant(static_cast<unsigned>(expected)));
            }
        }
        // Reached only when all bytes matched; this sets the address the next byte line must show.
        address += count;
        return "";
    }

    // "DB   v,v,...", TABs, ";AAAA ", the ASCII column, then nothing or a TAB.
    std::string dataLine(int label, std::string_view rest) {
        uint8_t bytes[4];
        int count = 0;
        size_t i = 5;  // behind "DB   "
        for (;;) {
            size_t end = i;
            while (end < rest.size() && rest[end] != ',' && rest[end] != '\t') {
                ++end;
            }
            std::string_view token = rest.substr(i, end - i);
            unsigned v = 0;
            // The loop leaves out the final 'H': "0FFH" runs through 0, 15 and 255. A bad digit
            // ends it through digits, so the spoilt v is not used.
            bool digits = token.size() >= 3 && token.back() == 'H';
            for (size_t k = 0; digits && k + 1 < token.size(); ++k) {
                int d = hexValue(token[k]);
                digits = d >= 0;
                v = v * 16 + static_cast<unsigned>(d);
            }
            // Comparing with the canonical form rejects "FFH" and "048H", and also a long token
            // whose value wrapped around to a small v.
            if (!digits || v > 0xFF || !isByteConstant(v, token)) {
                return fault("a DB value that is no 8-bit constant");
            }
            // Must come before the store, since bytes has room for four.
            if (count == 4) {
                return fault("more than four DB values");
            }
            bytes[count++] = static_cast<uint8_t>(v);
            // Steps over the separator. After a trailing comma the next token is empty and fails
            // the size test above.
            i = end + 1;
            if (end >= rest.size() || rest[end] == '\t') {
                break;
            }
        }
        // Undoes the step over the separator, so i is back on the TAB or at the end of the text.
        i -= 1;
        while (i < rest.size() && rest[i] == '\t') {
            ++i;
        }
        // isHex vouches for the characters up to i + 4 only, so the length test has to precede the
        // read of rest[i + 5].
        if (i >= rest.size() || rest[i] != ';' || !isHex(rest, i + 1, 4) || rest.size() < i + 6 ||
            rest[i + 5] != ' ') {
            return fault("a data line without its comment address");
        }
        int shown = hex16(rest, i + 1);
        std::string_view ascii = rest.substr(i + 6);
        // The column is measured by count, not searched for its end: after one character per value
        // the line must stop or go on with a TAB.
        if (ascii.size() < static_cast<size_t>(count) ||
            (ascii.size() > static_cast<size_t>(count) && ascii[count] != '\t')) {
            return fault("an ASCII column that is not one character per value");
        }
        for (int k = 0; k < count; ++k) {
            // 41H must show as "A" and 0AH as ".". The value 2EH shows as "." too, so the column
            // alone does not identify a byte.
            char c = bytes[k] >= 0x20 && bytes[k] <= 0x7E ? static_cast<char>(bytes[k]) : '.';
            if (ascii[k] != c) {
                return fault("ASCII column character " + std::to_string(k + 1) +
                             " does not show its value");
            }
        }
        return checkBytes(label, shown, bytes, count);
    }

    // The mnemonic field, ";AAAA ", the instruction's bytes, then nothing or a TAB.
    std::string instructionLine(int label, std::string_view rest) {
        // The first ';' is taken as the start of the comment; the mnemonic text before it is not
        // examined.
        size_t i = rest.find(';');
        if (i == std::string_view::npos || !isHex(rest, i + 1, 4) || rest.size() < i + 6 ||
            rest[i + 5] != ' ') {
            return fault("neither a data line nor an instruction line with its comment address");
        }
        int shown = hex16(rest, i + 1);
        size_t k = i + 6;
        uint8_t bytes[4];
        int count = 0;
        // ";0100 C30001" yields C3, 00 and 01. A single leftover digit ends the loop and is then
        // rejected, because it is not a TAB.
        while (isHex(rest, k, 2)) {
            if (count == 4) {
                return fault("an instruction of more than four bytes");
            }
            bytes[count++] = static_cast<uint8_t>(hexValue(rest[k]) * 16 + hexValue(rest[k + 1]));
            k += 2;
        }
        if (count == 0 || (k < rest.size() && rest[k] != '\t')) {
            return fault("instruction bytes that are not hex digit pairs");
        }
        return checkBytes(label, shown, bytes, count);
    }

    std::string checkLine() {
        if (line.empty() || line[0] == ';' || line.starts_with("\tORG  ")) {
            return "";  // empty, rule, title, start and ORG lines show no image byte
        }
        // Accepted here wherever it stands; the caller checks that it is the last line.
        if (line == "\tEND") {
            return "";
        }
        // Only the shape of the name and the EQU are checked, not the value. From here on
        // checkBytes refuses any byte line.
        if (line.size() > 5 && (line[0] == 'L' || line[0] == 'M' || line[0] == 'I') &&
            isHex(line, 1, 4) && line.substr(5).starts_with("\tEQU  ")) {
            trailerSeen = true;
            return "";
        }
        int label = -1;
        std::string_view rest = line;
        // The size test asks for more than the label itself, so a bare "L0100:" keeps its prefix
        // and is refused below as no listing line.
        if (rest.size() > 6 && (rest[0] == 'L' || rest[0] == 'M') && isHex(rest, 1, 4) &&
            rest[5] == ':') {
            label = hex16(rest, 1);
            rest.remove_prefix(6);
        }
        if (rest.empty() || rest[0] != '\t') {
            return fault("not a listing line");
        }
        rest.remove_prefix(1);
        if (rest.starts_with("DB   ")) {
            return dataLine(label, rest);
        }
        // Any other TAB line lands here, so an unknown directive fails for want of a comment
        // address.
        return instructionLine(label, rest);
    }
};

}  // namespace

std::string checkListingCoversImage(std::string_view listing, std::span<const uint8_t> image,
                                    int32_t offsetAddress, int32_t startAddress,
                                    int32_t endAddress) {
    Checker check;
    check.image = image;
    check.offsetAddress = offsetAddress;
    check.endAddress = endAddress;
    check.address = startAddress;
    size_t at = 0;
    while (at < listing.size()) {
        ++check.lineNumber;
        size_t end = at;
        while (end < listing.size() && listing[end] != '\r' && listing[end] != '\n') {
            ++end;
        }
        // Set before the checks below, because fault quotes it.
        check.line = listing.substr(at, end - at);
        // The length test comes first: it covers a last line without an ending and keeps both
        // index reads inside the listing.
        if (end + 1 >= listing.size() || listing[end] != '\r' || listing[end + 1] != '\n') {
            return check.fault("the line does not end with CR LF");
        }
        for (char c : check.line) {
            // A byte of 0x80 or more is caught either way: as a negative value where char is
            // signed, as one above 0x7E where it is not.
            if (c != '\t' && (c < 0x20 || c > 0x7E)) {
                return check.fault("a byte that is neither printable ASCII nor TAB");
            }
        }
        if (check.line == "\tEND" && end + 2 != listing.size()) {
            return check.fault("END before the last line");
        }
        std::string problem = check.checkLine();
        if (!problem.empty()) {
            return problem;
        }
        at = end + 2;
    }
    // An empty listing skips the loop and is refused here.
    if (!listing.ends_with("\r\n\tEND\r\n")) {
        return "the listing does not end with an empty line and \"\\tEND\"";
    }
    // The range ends at the end address or at the image's last byte, whichever comes first.
    int64_t lastOfImage =
        static_cast<int64_t>(offsetAddress) + static_cast<int64_t>(image.size()) - 1;
    // With offsetAddress 0x100 and 16 image bytes the last one is at 0x10F; an endAddress of 0x1FF
    // is then cut to 0x10F, and a complete listing leaves address at 0x110.
    int64_t last = endAddress < lastOfImage ? endAddress : lastOfImage;
    if (check.address <= last) {
        return "the lines stop before " + hex4(check.address) + ", the range goes on to " +
               hex4(static_cast<int32_t>(last));
    }
    return "";
}
