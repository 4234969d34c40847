// Symbol files in the usual "BB:AAAA name" form, as rgblink writes them and debuggers and
// emulators read and write them: one symbol per line, bank and address in hexadecimal, a
// comment after ";". A name is global ("Main"), local to the global before it (".loop"),
// or local and qualified ("Main.loop"). A name of the form ".code:LLLL", ".data:LLLL",
// ".text:LLLL" or ".image:LLLL" is no symbol but a region marker: LLLL (hexadecimal) bytes
// of that kind from the address on. A line "VALUE name" without a bank (2, 4 or 8 hexadecimal
// digits, as rgblink writes the numeric constants a program exports) is a constant: a number,
// no place.
//
// The reader takes a file line by line and turns each into an entry, or counts it as a
// problem, with its file and line number (the first PROBLEMS_KEPT are kept to be shown); the
// names are taken as written. Given the image's size it keeps one entry per place and name
// and drops what lies outside the image, so that the memory it takes grows with the places
// named, not with the file. SymbolNames then makes the names ones RGBDS accepts, one per
// address, and records each change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The path of the file a line came from, shared by every entry and problem of that file.
using SourceFile = std::shared_ptr<const std::string>;
const std::string &pathOf(const SourceFile &file);

enum class RegionKind : uint8_t { None, Code, Data, Text, Image };

struct SymbolEntry {
    int bank = 0;
    uint16_t address = 0;
    std::string name;    // the full name ("Main.loop" also for ".loop"); empty for a region
    std::string parent;  // the global part of a local name
    bool local = false;
    RegionKind region = RegionKind::None;
    uint32_t regionLength = 0;  // bytes of a region marker
    SourceFile file;            // where it was read, for messages
    long line = 0;
};

// An exported numeric constant ("1234 MY_CONSTANT"): a name of a number, not of an address.
struct SymbolConstant {
    std::string name;
    uint32_t value = 0;
    SourceFile file;
    long line = 0;
};

struct SymbolProblem {
    SourceFile file;
    long line = 0;
    std::string message;
    std::string text() const { return pathOf(file) + ":" + std::to_string(line) + ": " + message; }
};

struct SymbolFile {
    static constexpr size_t PROBLEMS_KEPT = 20;
    static constexpr size_t CONSTANTS_KEPT = 20;
    static constexpr size_t SECOND_NAMES_KEPT = 100;

    std::vector<SymbolEntry> entries;       // in the order of the lines
    std::vector<SymbolConstant> constants;  // the first CONSTANTS_KEPT, in the order of the lines
    long constantCount = 0;
    std::vector<SymbolProblem> problems;  // the first PROBLEMS_KEPT lines skipped, in order
    long problemCount = 0;                // every line skipped
    long secondNamesDropped = 0;          // further names of a named place beyond SECOND_NAMES_KEPT
    // With the image's size known: the .data, .text and .image markers painted in the order
    // of the lines, each byte of the kind of the last marker that holds it (file offset of a
    // run -> its end and kind), instead of entries; and the markers not kept as entries.
    struct Run {
        uint32_t end = 0;
        RegionKind kind = RegionKind::Data;
    };
    std::map<uint32_t, Run> dataRuns;
    long markersFolded = 0;      // region markers painted or the same .code marker again
    long codeMarkersFolded = 0;  // of those, .code markers

    // Counts a problem; message() makes its text only when it is one of those kept.
    template <typename Message>
    void problem(const SourceFile &file, long line, Message message) {
        if (static_cast<size_t>(++problemCount) <= PROBLEMS_KEPT) {
            problems.push_back({file, line, message()});
        }
    }
    // "... and 1,204,311 more bad lines" when more were counted than kept; empty otherwise.
    std::string moreProblemsText() const;

    // Adds entry. imageSize < 0: as it is. Otherwise an entry for a ROM place outside an
    // image of imageSize bytes becomes a problem (or, with quietOutside, is dropped), the same
    // entry again is dropped, and of the further names of a named place the first
    // SECOND_NAMES_KEPT are kept (to be listed as left out) and the rest counted.
    void add(SymbolEntry entry, long imageSize, bool quietOutside = false);

  private:
    // Name entries by place (ROM offset, or 1 << 40 | RAM address): the first name there.
    std::unordered_map<uint64_t, size_t> named_;
    std::unordered_set<uint64_t> codeMarked_;  // places of the .code markers kept
    void paint(uint32_t start, uint32_t end, RegionKind kind);
    size_t secondNames_ = 0;
};

// Adds the entries of text (a symbol file's contents, LF or CR LF line ends) to into;
// every line it cannot read becomes a problem naming fileName and the line.
void parseSymbolText(std::string_view text, const std::string &fileName, SymbolFile &into);

// "BB:AAAA", all of text: bank and CPU address in hexadecimal, 1 to 4 digits each.
bool parseBankAddress(std::string_view text, uint32_t &bank, uint32_t &address);

// Reads the file at path line by line and parses it (for an image of imageSize bytes: see
// SymbolFile::add). False, with the reason in error, when the file is missing, is no regular
// file (a directory, a named pipe, a device: refused at once, never waited on) or cannot be
// read (the lines it holds are another matter: problems; a line longer than
// LineReader::MAX_LINE is one).
bool readSymbolFile(const std::string &path, SymbolFile &into, std::string &error,
                    long imageSize = -1);

// The file offset of bank:address in an image of imageSize bytes, or -1 when it lies
// outside ROM or beyond the image, or names a bank other than 0 for 0000H..3FFFH. Bank 0 at
// 4000H..7FFFH is the second 16 KB, as a linker writes it for an image without banks
// (AddressMap::namedBank). ROM addresses label the sources, the others become constants.
long romOffsetOf(int bank, uint16_t address, long imageSize);

// Moves the entries that cannot belong to an image of imageSize bytes (a ROM bank beyond
// its end, bank 0 named for 0000H..3FFFH with another number) to the problems.
void dropEntriesOutsideImage(SymbolFile &file, long imageSize);

// Whether RGBDS takes name as a label: a global name, or Parent.child.
bool isValidLabelName(std::string_view name);

// Names for the sources: valid for RGBDS (a character it refuses becomes "_", a keyword
// gets a "_" behind it, a name that starts with a digit one before it), local only where
// a label may be (constants are global: "wTable.end" becomes "wTable_end"), and one name
// for one address (a name taken by another address, or by a name the sources make
// themselves, gets "_2", "_3", ... behind it: the first n not taken, counted on from the
// last n given to that base name).
class SymbolNames {
  public:
    struct Change {
        std::string from;
        std::string to;
        std::string why;
        SourceFile file;
        long line = 0;
    };

    // taken tells whether the sources already define a name (their own labels).
    explicit SymbolNames(std::function<bool(const std::string &)> taken = nullptr)
        : taken_(std::move(taken)) {}

    // The name for entry at the address whose identity is key (the same key: the same
    // address; a second name for one key is kept as a second label). constant: the name
    // becomes a DEF line, which cannot be local.
    std::string assign(const SymbolEntry &entry, uint64_t key, bool constant);

    const std::vector<Change> &changes() const { return changes_; }

    // A name the sources make themselves for the address whose identity is key: free for
    // that address only (the sources then write the given name in its place).
    void reserve(std::string name, uint64_t key) { reserved_.emplace(std::move(name), key); }

  private:
    std::string unique(const std::string &name, uint64_t key);

    std::function<bool(const std::string &)> taken_;
    std::unordered_map<std::string, uint64_t> given_;     // name -> key of its address
    std::unordered_map<std::string, uint64_t> reserved_;  // name -> the one key it is free for
    std::multimap<uint64_t, std::string> byKey_;          // key -> the names given to it
    std::unordered_map<std::string, long> nextSuffix_;    // name -> the first "_N" not yet taken
    std::vector<Change> changes_;
};
