/*
 * Reads symbol files into a SymbolFile and turns the names in them into ones RGBDS takes. Lines
 * come in through readSymbolFile or parseSymbolText and go to one LineParser per file, which tells
 * constants, region markers and labels apart and passes places on to SymbolFile::add. With an
 * image size, add resolves ROM places to file offsets and folds repeats as they arrive; without
 * one, entries stay as read and dropEntriesOutsideImage can sort them out later. SymbolNames takes
 * single entries: assign first repairs the spelling, then has unique settle clashes. Its results
 * depend on the order of the calls, because a name goes to the first address that asks for it.
 */
#include "export/symbol_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cartridge/address_map.h"
#include "export/input_file.h"
#include "state/hex.h"

namespace {

// RGBDS's keywords (instructions, registers, conditions, directives, functions), which no
// symbol may be called in any case.
// clang-format off
const char *const KEYWORDS[] = {
    "ADC", "ADD", "AND", "BIT", "CALL", "CCF", "CPL", "CP", "DAA", "DEC", "DI", "EI", "HALT",
    "INC", "JP", "JR", "LD", "LDI", "LDD", "LDH", "NOP", "OR", "POP", "PUSH", "RES", "RETI",
    "RET", "RLCA", "RLC", "RLA", "RL", "RRC", "RRCA", "RRA", "RR", "RST", "SBC", "SCF", "SET",
    "SLA", "SRA", "SRL", "STOP", "SUB", "SWAP", "XOR", "NZ", "Z", "NC", "AF", "BC", "DE", "HL",
    "SP", "HLD", "HLI", "A", "B", "C", "D", "E", "H", "L", "DEF", "FRAGMENT", "BANK", "ALIGN",
    "SIZEOF", "STARTOF", "ROUND", "CEIL", "FLOOR", "DIV", "MUL", "FMOD", "POW", "LOG", "SIN",
    "COS", "TAN", "ASIN", "ACOS", "ATAN", "ATAN2", "HIGH", "LOW", "ISCONST", "BITWIDTH",
    "TZCOUNT", "BYTELEN", "READFILE", "STRBYTE", "STRCAT", "STRCHAR", "STRCMP", "STRFIND",
    "STRFMT", "STRIN", "STRLEN", "STRLWR", "STRRFIND", "STRRIN", "STRRPL", "STRSLICE", "STRSUB",
    "STRUPR", "CHARCMP", "CHARLEN", "CHARSIZE", "CHARSUB", "CHARVAL", "INCHARMAP", "REVCHAR",
    "INCLUDE", "PRINT", "PRINTLN", "EXPORT", "DS", "DB", "DW", "DL", "SECTION", "ENDSECTION",
    "PURGE", "RSRESET", "RSSET", "INCBIN", "CHARMAP", "NEWCHARMAP", "SETCHARMAP", "PUSHC",
    "POPC", "FAIL", "WARN", "FATAL", "ASSERT", "STATIC_ASSERT", "MACRO", "ENDM", "SHIFT",
    "REPT", "FOR", "ENDR", "BREAK", "LOAD", "ENDL", "IF", "ELSE", "ELIF", "ENDC", "UNION",
    "NEXTU", "ENDU", "WRAM0", "VRAM", "ROMX", "ROM0", "HRAM", "WRAMX", "SRAM", "OAM", "RB",
    "RW", "EQU", "EQUS", "REDEF", "PUSHS", "POPS", "PUSHO", "POPO", "OPT",
};
// clang-format on

// The symbols the assembler defines itself.
// clang-format off
const char *const BUILTINS[] = {
    "_NARG", "_RS", "__SCOPE__", "__LINE__", "__FILE__", "__DATE__", "__TIME__",
    "__ISO_8601_LOCAL__", "__ISO_8601_UTC__", "__UTC_YEAR__", "__UTC_MONTH__", "__UTC_DAY__",
    "__UTC_HOUR__", "__UTC_MINUTE__", "__UTC_SECOND__", "__RGBDS_VERSION__", "__RGBDS_MAJOR__",
    "__RGBDS_MINOR__", "__RGBDS_PATCH__", "__RGBDS_RC__",
};
// clang-format on

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsName(char c) { return isLetter(c) || c == '_'; }
bool continuesName(char c) {
    return startsName(c) || isDigit(c) || c == '#' || c == '$' || c == '@';
}

// Keywords match in any case, built-in symbols only as spelled: "halt" is reserved, "__line__" is
// not. The lengths are compared first because strncasecmp stops after name.size() characters and
// would otherwise take "AD" for "ADC".
bool isReserved(std::string_view name) {
    for (const char *keyword : KEYWORDS) {
        if (name.size() == std::strlen(keyword) &&
            strncasecmp(name.data(), keyword, name.size()) == 0) {
            return true;
        }
    }
    for (const char *builtin : BUILTINS) {
        if (name == builtin) {
            return true;
        }
    }
    return false;
}

// A global name RGBDS takes: a letter or "_", then letters, digits and "_#$@", and no
// keyword or built-in symbol.
bool isValidGlobal(std::string_view name) {
    if (name.empty() || !startsName(name[0])) {
        return false;
    }
    for (char c : name) {
        if (!continuesName(c)) {
            return false;
        }
    }
    return !isReserved(name);
}

// Looser than a global name: a digit may come first and keywords pass, so "Main.2" and "Main.halt"
// are fine. A further dot is refused, as no name continues with one.
bool isValidLocalPart(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        if (!continuesName(c)) {
            return false;
        }
    }
    return true;
}

// name with every character RGBDS refuses as "_"; global: also the first one fit to start
// a name and no keyword.
std::string cleaned(std::string_view name, bool global) {
    std::string out;
    for (char c : name) {
        out += continuesName(c) ? c : '_';
    }
    // From here on out[0] exists, which the next test relies on.
    if (out.empty()) {
        out += '_';
    }
    // Digits and "#", "$", "@" may continue a name but not start one: "2nd" becomes "_2nd".
    if (global && !startsName(out[0])) {
        out.insert(out.begin(), '_');
    }
    // Tested last, since the replacements above can themselves make a keyword: "STATIC-ASSERT" has
    // become "STATIC_ASSERT" by now. One "_" is enough, as no entry of the two tables is another
    // entry with "_" behind it.
    if (global && isReserved(out)) {
        out += '_';
    }
    return out;
}

// The result is a view into s and lives no longer than its text. Stripping "\r" is what makes CR
// LF line ends work.
std::string_view trim(std::string_view s) {
    size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Hexadecimal digits, all of text, at most maxDigits; false otherwise.
bool parseHex(std::string_view text, size_t maxDigits, uint32_t &value) {
    if (text.empty() || text.size() > maxDigits) {
        return false;
    }
    value = 0;
    for (char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0) {
            return false;
        }
        // Cannot overflow as long as callers allow at most 8 digits. When a later character fails,
        // value is left with the digits before it, so it means something only after true.
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

struct RegionName {
    const char *prefix;
    RegionKind kind;
};
// The colon is part of the prefix, so a plain ".code" is still an ordinary local name.
const RegionName REGIONS[] = {
    {".code:", RegionKind::Code},
    {".data:", RegionKind::Data},
    {".text:", RegionKind::Text},
    {".image:", RegionKind::Image},
};

}  // namespace

// A null file gives a reference to one empty string that lasts as long as the program; otherwise
// the reference lives only as long as the string that file shares.
const std::string &pathOf(const SourceFile &file) {
    static const std::string none;
    return file ? *file : none;
}

namespace {

// "1204311" as "1,204,311".
std::string grouped(long n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when a multiple of three digits is left: in "1204311" at i =
        // 1 (6 left) and i = 4 (3 left). The test for "-" keeps -123 from becoming "-,123".
        if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

// Reads symbol file lines one at a time into a SymbolFile.
class LineParser {
  public:
    LineParser(SymbolFile &into, SourceFile file, long imageSize)
        : into_(into), file_(std::move(file)), imageSize_(imageSize) {}
    void line(std::string_view line, long lineNumber);

  private:
    SymbolFile &into_;
    SourceFile file_;
    long imageSize_;
    std::string parent_;  // the last global name of this file, for ".local"
};

void LineParser::line(std::string_view line, long lineNumber) {
    auto problem = [&](auto message) { into_.problem(file_, lineNumber, message); };
    // The comment is cut off before trimming, so a line holding nothing else ends up empty and is
    // skipped without counting as a problem.
    if (size_t semicolon = line.find(';'); semicolon != std::string_view::npos) {
        line = line.substr(0, semicolon);
    }
    line = trim(line);
    if (line.empty()) {
        return;
    }
    size_t space = line.find_first_of(" \t");
    std::string_view place = line.substr(0, space);
    std::string_view name =
        space == std::string_view::npos ? std::string_view() : trim(line.substr(space));
    uint32_t bank = 0;
    uint32_t address = 0;
    uint32_t value = 0;
    // Without a colon, 1 to 8 hexadecimal digits make a constant; whatever else stands there must
    // pass as bank and address or the line is a problem.
    const bool constant = place.find(':') == std::string_view::npos && parseHex(place, 8, value);
    if (!constant && !parseBankAddress(place, bank, address)) {
        problem([&] {
            std::string text = "\"";
            text += place;
            text += "\" is no bank and address (BB:AAAA, both in hexadecimal)";
            return text;
        });
        return;
    }
    if (name.empty()) {
        problem([&] {
            std::string text = "no name after ";
            text += place;
            return text;
        });
        return;
    }
    // The name is already trimmed, so a blank left in it means a second word.
    if (name.find_first_of(" \t") != std::string_view::npos) {
        problem([&] {
            return "more than one name after " + std::string(place) + ": \"" + std::string(name) +
                   "\"";
        });
        return;
    }
    if (constant) {
        // Each constant is counted but only the first CONSTANTS_KEPT are stored, so constantCount
        // can exceed constants.size(). Constants leave parent_ alone.
        if (static_cast<size_t>(++into_.constantCount) <= SymbolFile::CONSTANTS_KEPT) {
            into_.constants.push_back({std::string(name), value, file_, lineNumber});
        }
        return;
    }
    SymbolEntry entry;
    entry.bank = static_cast<int>(bank);
    entry.address = static_cast<uint16_t>(address);
    entry.file = file_;
    entry.line = lineNumber;
    // This must come before the test for a leading dot, or ".data:100" would be read as a local
    // name. A marker does not touch parent_, so local names after it still belong to the global
    // before it.
    for (const RegionName &r : REGIONS) {
        size_t n = std::strlen(r.prefix);
        if (name.size() >= n && strncasecmp(name.data(), r.prefix, n) == 0) {
            uint32_t length = 0;
            // The digits after the prefix are the length: ".data:100" marks 256 bytes.
            if (!parseHex(name.substr(n), 8, length) || length == 0) {
                problem([&] {
                    return "region marker " + std::string(name) +
                           " without a length (hexadecimal, not 0)";
                });
                return;
            }
            entry.region = r.kind;
            entry.regionLength = length;
            into_.add(std::move(entry), imageSize_);
            return;
        }
    }
    size_t dot = name.find('.');
    if (dot == 0) {
        if (parent_.empty()) {
            problem([&] {
                return "local name " + std::string(name) + " with no global name before it";
            });
            return;
        }
        // After "Main", the line's ".loop" is stored as "Main.loop" with parent "Main". The full
        // name is always the parent, a dot and the rest; SymbolNames::assign cuts it apart on that
        // assumption.
        entry.local = true;
        entry.parent = parent_;
        entry.name = parent_ + std::string(name);
    } else if (dot != std::string_view::npos) {
        // A qualified name brings its own parent and does not change parent_: after "Main" and
        // "Other.x", a ".loop" is still "Main.loop".
        entry.local = true;
        entry.parent = std::string(name.substr(0, dot));
        entry.name = std::string(name);
    } else {
        entry.name = std::string(name);
        // Set before add decides about the entry, so a global that add drops as a repeat or as
        // outside the image still serves as parent for the local names below it.
        parent_ = entry.name;
    }
    into_.add(std::move(entry), imageSize_);
}

}  // namespace

void parseSymbolText(std::string_view text, const std::string &fileName, SymbolFile &into) {
    // The size -1 makes add keep each entry unfolded and unchecked. The path is stored once and
    // shared by all that is read here.
    LineParser parser(into, std::make_shared<const std::string>(fileName), -1);
    long lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        std::string_view line =
            text.substr(start, lf == std::string_view::npos ? text.npos : lf - start);
        // Stepping past the LF ends the loop when the text ends with one, so a final line end adds
        // no empty line.
        start = lf == std::string_view::npos ? text.size() : lf + 1;
        parser.line(line, ++lineNumber);
    }
}

// A second colon falls into the address part, where it is no hexadecimal digit and fails. On
// false, bank may already have been written.
bool parseBankAddress(std::string_view text, uint32_t &bank, uint32_t &address) {
    const size_t colon = text.find(':');
    return colon != std::string_view::npos && parseHex(text.substr(0, colon), 4, bank) &&
           parseHex(text.substr(colon + 1), 4, address);
}

bool readSymbolFile(const std::string &path, SymbolFile &into, std::string &error, long imageSize) {
    InputFile file;
    if (!file.open(path, error)) {
        return false;
    }
    const SourceFile name = std::make_shared<const std::string>(path);
    LineParser parser(into, name, imageSize);
    LineReader lines(file, true);
    std::string_view text;
    // next returns false both at the end of the file and on a read failure; error tells the two
    // apart after the loop. What was parsed before a failure stays in into.
    while (lines.next(text, error)) {
        if (lines.overlong()) {
            into.problem(name, lines.lineNumber(), [] {
                return "line longer than " + std::to_string(LineReader::MAX_LINE) + " bytes";
            });
            // An overlong line never reaches the parser, so it makes no entry and leaves the
            // current parent as it was.
            continue;
        }
        parser.line(text, lines.lineNumber());
    }
    if (!error.empty()) {
        error = "line " + std::to_string(lines.lineNumber()) + ": " + error;
        return false;
    }
    return true;
}

std::string SymbolFile::moreProblemsText() const {
    // With 21 problems counted and 20 kept this is 1, which gives "... and 1 more bad line".
    const long more = problemCount - static_cast<long>(problems.size());
    if (more <= 0) {
        return {};
    }
    return "... and " + grouped(more) + (more == 1 ? " more bad line" : " more bad lines");
}

namespace {

// The problem of an entry for a ROM place outside the image.
std::string outsideText(const SymbolEntry &entry) {
    // Room for the longest result: 8 digits of bank, the colon, 4 of address and the terminator
    // make 14.
    char place[16];
    std::snprintf(place, sizeof place, "%02X:%04X", static_cast<unsigned>(entry.bank),
                  entry.address);
    // Markers carry no name, so they are called by what they are.
    std::string what = entry.region != RegionKind::None ? "region marker" : entry.name;
    return entry.address < ROMX_START
               ? what + " at " + place + ": 0000H-3FFFH is bank 0"
               : what + " at " + place + ": the image has no bank " + std::to_string(entry.bank);
}

}  // namespace

// Gives the bytes from start up to, but not including, end to kind; runs never overlap. Painting
// Text over 40..60 in a Data run 0..100 splits it at 40 and at 60, erases the piece 40..60 and
// puts the new run there, leaving Data 0..40, Text 40..60 and Data 60..100. Neighbours of one kind
// are not joined.
void SymbolFile::paint(uint32_t start, uint32_t end, RegionKind kind) {
    if (start >= end) {
        return;
    }
    // The run holding `at` split there, so that a run starts at it.
    auto split = [&](uint32_t at) {
        // upper_bound finds the first run starting after at, so only the one before it can hold
        // at.
        auto it = dataRuns.upper_bound(at);
        if (it == dataRuns.begin()) {
            return;
        }
        --it;
        if (it->first < at && at < it->second.end) {
            // The second half copies the run while it still has its old end; shortening the first
            // half beforehand would lose that end.
            dataRuns.emplace(at, it->second);
            it->second.end = at;
        }
    };
    split(start);
    split(end);
    // After the two splits no run crosses start or end, so the runs starting in between are
    // exactly those covered. Erasing them also frees the key start, without which emplace would do
    // nothing.
    dataRuns.erase(dataRuns.lower_bound(start), dataRuns.lower_bound(end));
    dataRuns.emplace(start, Run{end, kind});
}

void SymbolFile::add(SymbolEntry entry, long imageSize, bool quietOutside) {
    if (imageSize < 0) {
        entries.push_back(std::move(entry));
        return;
    }
    // Bit 40 keeps addresses outside ROM apart from file offsets, which are below it. The bank
    // plays no part in such a place.
    uint64_t place = (uint64_t{1} << 40) | entry.address;
    if (isRomAddress(entry.address)) {
        const long offset = romOffsetOf(entry.bank, entry.address, imageSize);
        if (offset < 0) {
            if (!quietOutside) {
                problem(entry.file, entry.line, [&] { return outsideText(entry); });
            }
            return;
        }
        place = static_cast<uint64_t>(offset);
    }
    if (entry.region == RegionKind::Code) {
        // The first .code marker at a place becomes an entry; later ones there are only counted,
        // whatever their length.
        if (codeMarked_.insert(place).second) {
            entries.push_back(std::move(entry));
        } else {
            ++markersFolded;
            ++codeMarkersFolded;
        }
        return;
    }
    if (entry.region != RegionKind::None) {
        const auto start = static_cast<uint32_t>(place);
        // The end is summed in 64 bits, as a length may be up to FFFFFFFFH and would wrap in 32,
        // and then cut at the image's end: offset 7FF0H with length 100H in an image of 8000H
        // bytes ends at 8000H.
        paint(start,
              static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + entry.regionLength,
                                                       static_cast<uint64_t>(imageSize))),
              entry.region);
        ++markersFolded;
        return;
    }
    // Stores the index the entry will get from the push_back at the end, which a first name always
    // reaches. The indices hold only while entries is appended to, not reordered or shortened.
    auto [it, first] = named_.emplace(place, entries.size());
    if (!first) {
        if (entries[it->second].name == entry.name) {
            return;  // the same name again: no second name
        }
        // The allowance is for the whole SymbolFile, not for each place: further names 1 to 100
        // are kept, and from number 101 on they are only counted.
        if (++secondNames_ > SECOND_NAMES_KEPT) {
            ++secondNamesDropped;
            return;
        }
    }
    entries.push_back(std::move(entry));
}

long romOffsetOf(int bank, uint16_t address, long imageSize) {
    if (bank < 0 || (address < ROMX_START && bank != 0) || imageSize <= 0) {
        return -1;
    }
    // Banks are counted in 32 bits; no image exported comes near their limit.
    const AddressMap image(static_cast<uint32_t>(std::min<long>(imageSize, UINT32_MAX)), false);
    uint32_t offset;
    // offset has no initial value and is read only when offsetOf reports success.
    return image.offsetOf(AddressMap::namedBank(bank, address), address, offset)
               ? static_cast<long>(offset)
               : -1;
}

void dropEntriesOutsideImage(SymbolFile &file, long imageSize) {
    std::vector<SymbolEntry> kept;
    for (SymbolEntry &entry : file.entries) {
        // Addresses outside ROM stay whatever their bank; only ROM places are measured against the
        // image.
        if (!isRomAddress(entry.address) ||
            romOffsetOf(entry.bank, entry.address, imageSize) >= 0) {
            kept.push_back(std::move(entry));
            continue;
        }
        // This entry has not been moved from, so its file and name are still there for the
        // message.
        file.problem(entry.file, entry.line, [&] { return outsideText(entry); });
    }
    file.entries = std::move(kept);
}

// Split at the first dot. ".loop" fails for its empty global part, and "Main.a.b" because the
// second dot lands in the local part.
bool isValidLabelName(std::string_view name) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return isValidGlobal(name);
    }
    return isValidGlobal(name.substr(0, dot)) && isValidLocalPart(name.substr(dot + 1));
}

// Picks a name for key but records only how far the suffixes have got; assign enters the result in
// given_ and byKey_.
std::string SymbolNames::unique(const std::string &name, uint64_t key) {
    auto free = [&](const std::string &candidate) {
        auto it = given_.find(candidate);
        // A name already given is decided by its key alone, without asking reserved_ or taken_, so
        // an address gets the same answer when it asks again.
        if (it != given_.end()) {
            return it->second == key;
        }
        if (auto own = reserved_.find(candidate); own != reserved_.end() && own->second != key) {
            return false;
        }
        return !taken_ || !taken_(candidate);
    };
    if (free(name)) {
        return name;
    }
    // The first free "name_N" from N = 2 on. Those below nextSuffix_ were found taken, by
    // another key or by the sources, and still are: only one that this key holds itself can be
    // free. Without it, many addresses of one name would try every suffix again each time.
    long &next = nextSuffix_.try_emplace(name, 2).first->second;
    const std::string stem = name + "_";
    // Looks for the lowest suffix of this base that key already holds, so that asking again gives
    // the old name: with next at 5 and "Main_3" held by key, "Main" yields "Main_3" and not
    // "Main_5".
    long own = next;
    for (auto [it, end] = byKey_.equal_range(key); it != end; ++it) {
        const std::string &held = it->second;
        // Only suffixes in the form written below count: digits alone and no leading 0, so
        // "Main_03" and "Main_x" are passed over. Fewer than 10 digits keeps stol in range even
        // where long has 32 bits.
        if (held.size() > stem.size() && held.compare(0, stem.size(), stem) == 0 &&
            held[stem.size()] != '0' &&
            held.find_first_not_of("0123456789", stem.size()) == std::string::npos &&
            held.size() - stem.size() < 10) {
            const long n = std::stol(held.substr(stem.size()));
            own = n >= 2 ? std::min(own, n) : own;
        }
    }
    // No further test is needed: the name comes from byKey_, so it is this key's own.
    if (own < next) {
        return stem + std::to_string(own);
    }
    for (;; ++next) {
        std::string candidate = stem + std::to_string(next);
        if (free(candidate)) {
            // next refers into nextSuffix_, so the step is remembered: if "Main" is held by one
            // address, the second gets "Main_2" and the third starts at 3.
            ++next;
            return candidate;
        }
    }
}

std::string SymbolNames::assign(const SymbolEntry &entry, uint64_t key, bool constant) {
    std::string name;
    std::string why;
    if (entry.local && constant) {
        // The + 1 skips the dot between parent and local part, so entry.name must begin with the
        // parent and a dot.
        name = cleaned(entry.parent, true) + "_" +
               cleaned(entry.name.substr(entry.parent.size() + 1), false);
        why = "a constant cannot be local";
        // The two parts may make a keyword or a built-in symbol ("STATIC.ASSERT").
        if (isReserved(name)) {
            name += '_';
            why += "; a name RGBDS keeps for itself";
        }
    } else if (entry.local) {
        // Only the parent is checked against the keywords: "halt.loop" becomes "halt_.loop", while
        // "Main.halt" stays.
        name = cleaned(entry.parent, true) + "." +
               cleaned(entry.name.substr(entry.parent.size() + 1), false);
    } else {
        name = cleaned(entry.name, true);
    }
    // Skipped for a local constant, whose reason is already set. For a local name the parent is
    // looked up, since that is the only part changed for being reserved.
    if (why.empty() && name != entry.name) {
        why =
            isReserved(entry.local ? std::string_view(entry.parent) : std::string_view(entry.name))
                ? "a name RGBDS keeps for itself"
                : "characters RGBDS does not take in a name";
    }
    std::string given = unique(name, key);
    if (given != name) {
        // Joined to an earlier reason, because one name can be both respelled and numbered.
        why = (why.empty() ? "" : why + "; ") + "the name is taken by another address";
    }
    // emplace fails when this key already had the name, which keeps byKey_ free of duplicates.
    if (given_.emplace(given, key).second) {
        byKey_.emplace(key, given);
    }
    if (given != entry.name) {
        changes_.push_back({entry.name, given, why, entry.file, entry.line});
    }
    return given;
}
