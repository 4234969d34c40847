#include "export/symbol_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cartridge/address_map.h"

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
    if (out.empty()) {
        out += '_';
    }
    if (global && !startsName(out[0])) {
        out.insert(out.begin(), '_');
    }
    if (global && isReserved(out)) {
        out += '_';
    }
    return out;
}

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
        int digit = isDigit(c)               ? c - '0'
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                             : -1;
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

struct RegionName {
    const char *prefix;
    RegionKind kind;
};
const RegionName REGIONS[] = {
    {".code:", RegionKind::Code},
    {".data:", RegionKind::Data},
    {".text:", RegionKind::Text},
    {".image:", RegionKind::Image},
};

}  // namespace

void parseSymbolText(std::string_view text, const std::string &fileName, SymbolFile &into) {
    long lineNumber = 0;
    std::string parent;  // the last global name of this file, for ".local"
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        std::string_view line =
            text.substr(start, lf == std::string_view::npos ? text.npos : lf - start);
        start = lf == std::string_view::npos ? text.size() : lf + 1;
        ++lineNumber;
        auto problem = [&](std::string message) {
            into.problems.push_back({fileName, lineNumber, std::move(message)});
        };
        if (size_t semicolon = line.find(';'); semicolon != std::string_view::npos) {
            line = line.substr(0, semicolon);
        }
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        size_t space = line.find_first_of(" \t");
        std::string_view place = line.substr(0, space);
        std::string_view name =
            space == std::string_view::npos ? std::string_view() : trim(line.substr(space));
        uint32_t bank = 0;
        uint32_t address = 0;
        uint32_t value = 0;
        const bool constant =
            place.find(':') == std::string_view::npos && parseHex(place, 8, value);
        if (!constant && !parseBankAddress(place, bank, address)) {
            std::string text = "\"";
            text += place;
            problem(text + "\" is no bank and address (BB:AAAA, both in hexadecimal)");
            continue;
        }
        if (name.empty()) {
            problem("no name after " + std::string(place));
            continue;
        }
        if (name.find_first_of(" \t") != std::string_view::npos) {
            problem("more than one name after " + std::string(place) + ": \"" + std::string(name) +
                    "\"");
            continue;
        }
        if (constant) {
            into.constants.push_back({std::string(name), value, fileName, lineNumber});
            continue;
        }
        SymbolEntry entry;
        entry.bank = static_cast<int>(bank);
        entry.address = static_cast<uint16_t>(address);
        entry.file = fileName;
        entry.line = lineNumber;
        bool isRegion = false;
        for (const RegionName &r : REGIONS) {
            size_t n = std::strlen(r.prefix);
            if (name.size() >= n && strncasecmp(name.data(), r.prefix, n) == 0) {
                isRegion = true;
                uint32_t length = 0;
                if (!parseHex(name.substr(n), 8, length) || length == 0) {
                    problem("region marker " + std::string(name) +
                            " without a length (hexadecimal, not 0)");
                    break;
                }
                entry.region = r.kind;
                entry.regionLength = length;
                into.entries.push_back(std::move(entry));
                break;
            }
        }
        if (isRegion) {
            continue;
        }
        size_t dot = name.find('.');
        if (dot == 0) {
            if (parent.empty()) {
                problem("local name " + std::string(name) + " with no global name before it");
                continue;
            }
            entry.local = true;
            entry.parent = parent;
            entry.name = parent + std::string(name);
        } else if (dot != std::string_view::npos) {
            entry.local = true;
            entry.parent = std::string(name.substr(0, dot));
            entry.name = std::string(name);
        } else {
            entry.name = std::string(name);
            parent = entry.name;
        }
        into.entries.push_back(std::move(entry));
    }
}

bool parseBankAddress(std::string_view text, uint32_t &bank, uint32_t &address) {
    const size_t colon = text.find(':');
    return colon != std::string_view::npos && parseHex(text.substr(0, colon), 4, bank) &&
           parseHex(text.substr(colon + 1), 4, address);
}

bool readSymbolFile(const std::string &path, SymbolFile &into, std::string &error) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, n);
    }
    const bool failed = std::ferror(file) != 0;
    const int number = errno;
    std::fclose(file);
    if (failed) {
        error = std::string("read error: ") + std::strerror(number != 0 ? number : EIO);
        return false;
    }
    parseSymbolText(text, path, into);
    return true;
}

long romOffsetOf(int bank, uint16_t address, long imageSize) {
    if (bank < 0 || (address < ROMX_START && bank != 0) || imageSize <= 0) {
        return -1;
    }
    // Banks are counted in 32 bits; no image exported comes near their limit.
    const AddressMap image(static_cast<uint32_t>(std::min<long>(imageSize, UINT32_MAX)), false);
    uint32_t offset;
    return image.offsetOf(AddressMap::namedBank(bank, address), address, offset)
               ? static_cast<long>(offset)
               : -1;
}

void dropEntriesOutsideImage(SymbolFile &file, long imageSize) {
    std::vector<SymbolEntry> kept;
    for (SymbolEntry &entry : file.entries) {
        if (!isRomAddress(entry.address) ||
            romOffsetOf(entry.bank, entry.address, imageSize) >= 0) {
            kept.push_back(std::move(entry));
            continue;
        }
        char place[16];
        std::snprintf(place, sizeof place, "%02X:%04X", static_cast<unsigned>(entry.bank),
                      entry.address);
        std::string what = entry.region != RegionKind::None ? "region marker" : entry.name;
        file.problems.push_back({entry.file, entry.line,
                                 entry.address < ROMX_START
                                     ? what + " at " + place + ": 0000H-3FFFH is bank 0"
                                     : what + " at " + place + ": the image has no bank " +
                                           std::to_string(entry.bank)});
    }
    file.entries = std::move(kept);
}

bool isValidLabelName(std::string_view name) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return isValidGlobal(name);
    }
    return isValidGlobal(name.substr(0, dot)) && isValidLocalPart(name.substr(dot + 1));
}

std::string SymbolNames::unique(const std::string &name, uint64_t key) {
    auto free = [&](const std::string &candidate) {
        auto it = given_.find(candidate);
        if (it != given_.end()) {
            return it->second == key;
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
    long own = next;
    for (auto [it, end] = byKey_.equal_range(key); it != end; ++it) {
        const std::string &held = it->second;
        if (held.size() > stem.size() && held.compare(0, stem.size(), stem) == 0 &&
            held[stem.size()] != '0' &&
            held.find_first_not_of("0123456789", stem.size()) == std::string::npos &&
            held.size() - stem.size() < 10) {
            const long n = std::stol(held.substr(stem.size()));
            own = n >= 2 ? std::min(own, n) : own;
        }
    }
    if (own < next) {
        return stem + std::to_string(own);
    }
    for (;; ++next) {
        std::string candidate = stem + std::to_string(next);
        if (free(candidate)) {
            ++next;
            return candidate;
        }
    }
}

std::string SymbolNames::assign(const SymbolEntry &entry, uint64_t key, bool constant) {
    std::string name;
    std::string why;
    if (entry.local && constant) {
        name = cleaned(entry.parent, true) + "_" +
               cleaned(entry.name.substr(entry.parent.size() + 1), false);
        why = "a constant cannot be local";
        // The two parts may make a keyword or a built-in symbol ("STATIC.ASSERT").
        if (isReserved(name)) {
            name += '_';
            why += "; a name RGBDS keeps for itself";
        }
    } else if (entry.local) {
        name = cleaned(entry.parent, true) + "." +
               cleaned(entry.name.substr(entry.parent.size() + 1), false);
    } else {
        name = cleaned(entry.name, true);
    }
    if (why.empty() && name != entry.name) {
        why =
            isReserved(entry.local ? std::string_view(entry.parent) : std::string_view(entry.name))
                ? "a name RGBDS keeps for itself"
                : "characters RGBDS does not take in a name";
    }
    std::string given = unique(name, key);
    if (given != name) {
        why = (why.empty() ? "" : why + "; ") + "the name is taken by another address";
    }
    if (given_.emplace(given, key).second) {
        byKey_.emplace(key, given);
    }
    if (given != entry.name) {
        changes_.push_back({entry.name, given, why, entry.file, entry.line});
    }
    return given;
}
