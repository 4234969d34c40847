/*
 * Reads an rgblink map in one pass, checking each line strictly, and turns it into ROM sections,
 * unused ROM ranges and symbol entries. readLinkerMap() hands the lines to MapReader::line(),
 * which passes them on by indentation and first word. The order of lines matters: a bank header
 * sets the memory type and bank that the lines below it are checked against, and a name needs a
 * SECTION before it in the same block. Results go straight into the caller's map and names, so
 * what was added before a faulty line stays there. The sections and ranges are sorted once the
 * last line is read.
 */
#include "export/linker_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>

#include "cartridge/address_map.h"
#include "export/input_file.h"
#include "state/hex.h"

namespace {

// Sections and names kept from one map at most: far more than a program of 8 MiB names, and a
// bound on the memory a file of any size can take.
constexpr long MAX_ITEMS = 1L << 20;

// One row per memory type; rom decides whether its sections and EMPTY ranges are placed in the
// image or just checked.
struct MemoryType {
    const char *name;
    bool rom;
    uint32_t first;  // CPU addresses of its space
    uint32_t last;
};
// ROM0 runs to 7FFFH when rgblink -t makes it 32 KB.
const MemoryType TYPES[] = {
    {"ROM0", true, 0x0000, 0x7FFF},   {"ROMX", true, 0x4000, 0x7FFF},
    {"VRAM", false, 0x8000, 0x9FFF},  {"SRAM", false, 0xA000, 0xBFFF},
    {"WRAM0", false, 0xC000, 0xDFFF}, {"WRAMX", false, 0xD000, 0xDFFF},
    {"OAM", false, 0xFE00, 0xFE9F},   {"HRAM", false, 0xFF80, 0xFFFE},
};

// Leaves s alone when the prefix is missing, so several prefixes can be tried in turn on the same
// view. The number readers below may fail after eating a part, which is why callers work on a
// copy.
bool consume(std::string_view &s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) {
        return false;
    }
    s.remove_prefix(prefix.size());
    return true;
}

// "$" and 1 to 4 hexadecimal digits.
bool consumeHex(std::string_view &s, uint32_t &value) {
    if (!consume(s, "$")) {
        return false;
    }
    value = 0;
    size_t n = 0;
    // A fifth digit is read so that a longer number is refused, not cut: "$12345" stops at n = 5
    // and fails, where a limit of four would give 1234H and leave "5" behind.
    while (n < s.size() && n < 5 && hexDigitValue(s[n]) >= 0) {
        value = value * 16 + static_cast<uint32_t>(hexDigitValue(s[n]));
        ++n;
    }
    if (n == 0 || n > 4) {
        return false;
    }
    s.remove_prefix(n);
    return true;
}

bool consumeDecimal(std::string_view &s, uint32_t &value) {
    value = 0;
    size_t n = 0;
    while (n < s.size() && n < 6 && s[n] >= '0' && s[n] <= '9') {
        value = value * 10 + static_cast<uint32_t>(s[n] - '0');
        ++n;
    }
    if (n == 0 || n > 5) {
        return false;
    }
    s.remove_prefix(n);
    return true;
}

// " ($ZZZZ bytes)" or " ($0001 byte)", the whole rest of s.
bool consumeByteCount(std::string_view &s, uint32_t &count) {
    // The singular goes with a count of 1 alone; "$0000" takes "bytes".
    return consume(s, " (") && consumeHex(s, count) &&
           (consume(s, count == 1 ? " byte)" : " bytes)"));
}

// A section's name as rgblink writes it between [" and "]: \n, \r, \t, \\ and \" escaped.
bool unescapedName(std::string_view s, std::string &name) {
    name.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') {
            return false;
        }
        if (s[i] != '\\') {
            name += s[i];
            continue;
        }
        // Steps onto the character behind the backslash, so an escaped quote never meets the check
        // for a bare one above. A backslash at the very end has nothing to escape and is refused.
        if (++i == s.size()) {
            return false;
        }
        name += s[i] == 'n' ? '\n' : s[i] == 'r' ? '\r' : s[i] == 't' ? '\t' : s[i];
    }
    return true;
}

// A line shown in a message: at most 60 characters, a character that is no printable ASCII
// as "?".
std::string shown(std::string_view line) {
    std::string text;
    for (char c : line.substr(0, 60)) {
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return line.size() > 60 ? text + "..." : text;
}

std::string hex4(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Keeps what one line means for the next: the SUMMARY state, the current bank block and whether a
// section is open in it. map and names are held by reference and must outlive the reader; the path
// is one shared string that the entries point to.
class MapReader {
  public:
    MapReader(const std::string &path, long imageSize, LinkerMap &map, SymbolFile &names)
        : path_(std::make_shared<const std::string>(path)),
          imageSize_(imageSize),
          map_(map),
          names_(names) {}
    // False with the reason; line_ is the line at fault.
    bool line(std::string_view text, long number, std::string &reason);

  private:
    bool bankHeader(std::string_view text, std::string &reason);
    bool section(std::string_view text, std::string &reason);
    bool empty(std::string_view text, std::string &reason);
    bool name(std::string_view text, std::string &reason);
    // The analysis's bank of an address of the current bank.
    int32_t analysisBank(uint32_t address) const {
        // Called for ROM types, where the fourth character tells ROM0 from ROMX. An address of
        // 5000H in ROM0 bank 0 belongs to bank 1 here.
        return type_->name[3] == '0' && address >= ROMX_START ? 1 : static_cast<int32_t>(bank_);
    }
    bool counted(std::string &reason) {
        // One limit for sections and names together, RAM sections included; 1048576 items pass and
        // the next one fails.
        if (++items_ > MAX_ITEMS) {
            reason = "more than " + std::to_string(MAX_ITEMS) + " sections and names";
            return false;
        }
        return true;
    }

    SourceFile path_;
    long imageSize_;
    LinkerMap &map_;
    SymbolFile &names_;
    long number_ = 0;
    bool summary_ = false;              // in the SUMMARY block
    const MemoryType *type_ = nullptr;  // of the bank block the lines belong to
    uint32_t bank_ = 0;                 // its number
    bool sectionOpen_ = false;          // a SECTION line came in this bank block
    long items_ = 0;
};

bool MapReader::line(std::string_view text, long number, std::string &reason) {
    number_ = number;
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        // A blank line ends the SUMMARY but not a bank block: type_ and sectionOpen_ stay.
        summary_ = false;
        return true;
    }
    const bool indented = first > 0;
    text.remove_prefix(first);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (!indented) {
        if (text == "SUMMARY:") {
            summary_ = true;
            type_ = nullptr;
            return true;
        }
        summary_ = false;
        return bankHeader(text, reason);
    }
    if (summary_) {
        return true;  // "ROM0: 17 bytes used / 16367 free" and the like
    }
    if (type_ == nullptr) {
        reason =
            "not a line of an rgblink map file (a line of a bank before any \"TYPE bank "
            "#N:\"): \"" +
            shown(text) + "\"";
        return false;
    }
    std::string_view rest = text;
    if (consume(rest, "SECTION: ")) {
        return section(rest, reason);
    }
    if (consume(rest, "EMPTY: ")) {
        return empty(rest, reason);
    }
    uint32_t count = 0;
    // The totals are checked for their form and then dropped; nothing compares them with the EMPTY
    // ranges read.
    if (text == "EMPTY" || text == "; Next union" || text == "; Next fragment" ||
        ((consume(rest, "TOTAL EMPTY: ") || consume(rest, "SLACK: ")) && consumeHex(rest, count) &&
         rest == (count == 1 ? " byte" : " bytes"))) {
        return true;
    }
    if (text[0] == '$') {
        return name(text, reason);
    }
    reason = "not a line of an rgblink map file: \"" + shown(text) + "\"";
    return false;
}

bool MapReader::bankHeader(std::string_view text, std::string &reason) {
    std::string_view rest = text;
    for (const MemoryType &t : TYPES) {
        // Starts afresh for each type, since a row that matched in part has already eaten the
        // front of rest.
        rest = text;
        uint32_t bank = 0;
        if (consume(rest, t.name) && consume(rest, " bank #") && consumeDecimal(rest, bank) &&
            rest == ":") {
            if (t.rom && (std::strcmp(t.name, "ROM0") == 0 ? bank != 0 : bank == 0)) {
                reason = std::string("there is no ") + t.name + " bank " + std::to_string(bank);
                return false;
            }
            // The bank's first byte must lie in the image: with 32768 bytes, bank 1 starts at
            // 16384 and passes, bank 2 starts at 32768 and is refused.
            if (t.rom && static_cast<long>(bank) * static_cast<long>(BANK_SIZE) >= imageSize_) {
                reason = "ROMX bank " + std::to_string(bank) + " lies beyond the image (" +
                         std::to_string(
                             AddressMap::ofImageSize(static_cast<uint32_t>(imageSize_)).bankCount) +
                         " banks of 16 KB): a map of another build?";
                return false;
            }
            type_ = &t;
            bank_ = bank;
            // A section of the block before must not cover names of this one.
            sectionOpen_ = false;
            return true;
        }
    }
    reason = "not a line of an rgblink map file (neither \"SUMMARY:\" nor \"TYPE bank #N:\"): \"" +
             shown(text) + "\"";
    return false;
}

bool MapReader::section(std::string_view text, std::string &reason) {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t size = 0;
    std::string_view rest = text;
    bool ranged = false;
    std::string name;
    // An address without "-" is the form of an empty section. The closing quote and bracket are
    // taken from the end of the line, so a name may itself hold brackets.
    if (!consumeHex(rest, start) || ((ranged = consume(rest, "-")) && !consumeHex(rest, end)) ||
        !consume(rest, " (") || !consumeHex(rest, size) ||
        !consume(rest, size == 1 ? " byte) [\"" : " bytes) [\"") || rest.size() < 2 ||
        rest.substr(rest.size() - 2) != "\"]" ||
        !unescapedName(rest.substr(0, rest.size() - 2), name)) {
        reason = "not a SECTION line of an rgblink map file: \"SECTION: " + shown(text) + "\"";
        return false;
    }
    // The end is inclusive: $4000-$4006 must give 7 bytes. Testing end < start first keeps the
    // unsigned difference from wrapping.
    if (ranged ? end < start || end - start + 1 != size : size != 0) {
        reason = "the SECTION's addresses and its size disagree";
        return false;
    }
    // An empty section may also sit just behind the last address, as at 8000H for ROMX, where a
    // section with bytes may not.
    if (start < type_->first || (size > 0 && end > type_->last) ||
        (size == 0 && start > type_->last + 1)) {
        reason = "the SECTION lies outside " + std::string(type_->name) + " (" +
                 hex4(type_->first) + "H-" + hex4(type_->last) + "H)";
        return false;
    }
    sectionOpen_ = true;
    if (!counted(reason)) {
        return false;
    }
    if (!type_->rom) {
        ++map_.ramSections;
        return true;
    }
    // A section stays one region under the bank of its first byte, even when a 32 KB ROM0 lets it
    // run past 3FFFH; empty() splits its ranges there instead.
    const int32_t bank = analysisBank(start);
    const uint32_t offset = analysisOffset(bank, static_cast<uint16_t>(start));
    if (static_cast<long>(offset) + static_cast<long>(size) > imageSize_ ||
        (size == 0 && static_cast<long>(offset) > imageSize_)) {
        reason = "the SECTION lies beyond the end of the image (" + std::to_string(imageSize_) +
                 " bytes): a map of another build?";
        return false;
    }
    map_.sections.push_back({bank, static_cast<uint16_t>(start), size, name});
    return true;
}

bool MapReader::empty(std::string_view text, std::string &reason) {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t size = 0;
    std::string_view rest = text;
    if (!consumeHex(rest, start) || !consume(rest, "-") || !consumeHex(rest, end) ||
        !consumeByteCount(rest, size) || !rest.empty()) {
        reason = "not an EMPTY line of an rgblink map file: \"EMPTY: " + shown(text) + "\"";
        return false;
    }
    if (end < start || end - start + 1 != size || start < type_->first || end > type_->last) {
        reason = "the EMPTY range's addresses and its size disagree or lie outside " +
                 std::string(type_->name);
        return false;
    }
    if (!type_->rom) {
        return true;
    }
    // Within the image and one bank at a time (ROM0 of rgblink -t holds two).
    for (uint32_t from = start; from <= end;) {
        // Setting the low 14 bits gives the last address of the 16 KB bank: 3F00H-7FFFH becomes
        // 3F00H-3FFFH in bank 0, then 4000H-7FFFH in bank 1.
        const uint32_t to = std::min(end, (from | (BANK_SIZE - 1)));
        const int32_t bank = analysisBank(from);
        const long offset = analysisOffset(bank, static_cast<uint16_t>(from));
        // Free space behind the end of the image is cut off, not an error as it is for a section.
        // A range that starts at or past the end comes out as zero or negative and is left out.
        const long length = std::min<long>(to - from + 1, imageSize_ - offset);
        if (length > 0) {
            map_.unused.push_back(
                {bank, static_cast<uint16_t>(from), static_cast<uint32_t>(length)});
        }
        from = to + 1;
    }
    return true;
}

bool MapReader::name(std::string_view text, std::string &reason) {
    uint32_t address = 0;
    std::string_view rest = text;
    if (!consumeHex(rest, address) || !consume(rest, " = ") || rest.empty() ||
        rest.find_first_of(" \t") != std::string_view::npos) {
        reason = "not a line of a name of an rgblink map file: \"" + shown(text) + "\"";
        return false;
    }
    if (!sectionOpen_) {
        reason = "a name before any SECTION of its bank";
        return false;
    }
    if (!counted(reason)) {
        return false;
    }
    SymbolEntry entry;
    entry.bank = static_cast<int>(bank_);  // bank 0 at 4000H-7FFFH: the second 16 KB
    entry.address = static_cast<uint16_t>(address);
    entry.name = std::string(rest);
    // "Main.loop" is local with the parent "Main" and keeps its full name; a name that starts with
    // its dot has no parent and is not marked local.
    const size_t dot = entry.name.find('.');
    if (dot != std::string::npos && dot > 0) {
        entry.local = true;
        entry.parent = entry.name.substr(0, dot);
    }
    entry.file = path_;
    entry.line = number_;
    // One entry per place and name: a name outside the image is no label (as before).
    names_.add(std::move(entry), imageSize_, true);
    // Counts the lines read, whatever add() does with the entry.
    ++map_.names;
    return true;
}

}  // namespace

uint32_t analysisOffset(int32_t bank, uint16_t address) {
    return AddressMap::placeOf(bank, address);
}

// reason must come in empty: it is not cleared here, and after the loop any text in it is taken
// for a read error.
bool readLinkerMap(const std::string &path, long imageSize, LinkerMap &map, SymbolFile &names,
                   long &errorLine, std::string &reason) {
    errorLine = 0;
    InputFile file;
    if (!file.open(path, reason)) {
        return false;
    }
    LineReader lines(file);
    MapReader reader(path, imageSize, map, names);
    std::string_view text;
    bool any = false;
    while (lines.next(text, reason)) {
        // text points into the buffer of lines and changes with the next call, so the reader
        // copies the names it keeps.
        if (!reader.line(text, lines.lineNumber(), reason)) {
            errorLine = lines.lineNumber();
            return false;
        }
        any |= text.find_first_not_of(" \t") != std::string_view::npos;
    }
    if (!reason.empty()) {
        errorLine = lines.lineNumber();
        return false;
    }
    if (!any) {
        reason = "is empty, not an rgblink map file";
        return false;
    }
    auto byPlace = [](const auto &a, const auto &b) {
        return std::tie(a.bank, a.start) < std::tie(b.bank, b.start);
    };
    // Stable, so sections with the same bank and start, such as an empty one before a filled one,
    // keep the order of the file.
    std::stable_sort(map.sections.begin(), map.sections.end(), byPlace);
    std::stable_sort(map.unused.begin(), map.unused.end(), byPlace);
    return true;
}
