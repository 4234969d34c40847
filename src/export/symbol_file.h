// Symbol files in the usual "BB:AAAA name" form, as rgblink writes them and debuggers and
// emulators read and write them: one symbol per line, bank and address in hexadecimal, a
// comment after ";". A name is global ("Main"), local to the global before it (".loop"),
// or local and qualified ("Main.loop"). A name of the form ".code:LLLL", ".data:LLLL",
// ".text:LLLL" or ".image:LLLL" is no symbol but a region marker: LLLL (hexadecimal) bytes
// of that kind from the address on. A line "VALUE name" without a bank (2, 4 or 8 hexadecimal
// digits, as rgblink writes the numeric constants a program exports) is a constant: a number,
// no place.
//
// The reader turns text into entries and lists each line it cannot take, with its file and
// line number; the names are taken as written. SymbolNames then makes them names RGBDS
// accepts, one per address, and records each change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class RegionKind : uint8_t { None, Code, Data, Text, Image };

struct SymbolEntry {
    int bank = 0;
    uint16_t address = 0;
    std::string name;    // the full name ("Main.loop" also for ".loop"); empty for a region
    std::string parent;  // the global part of a local name
    bool local = false;
    RegionKind region = RegionKind::None;
    uint32_t regionLength = 0;  // bytes of a region marker
    std::string file;           // where it was read, for messages
    long line = 0;
};

// An exported numeric constant ("1234 MY_CONSTANT"): a name of a number, not of an address.
struct SymbolConstant {
    std::string name;
    uint32_t value = 0;
    std::string file;
    long line = 0;
};

struct SymbolProblem {
    std::string file;
    long line = 0;
    std::string message;
    std::string text() const { return file + ":" + std::to_string(line) + ": " + message; }
};

struct SymbolFile {
    std::vector<SymbolEntry> entries;       // in the order of the lines
    std::vector<SymbolConstant> constants;  // in the order of the lines
    std::vector<SymbolProblem> problems;    // lines skipped, in order
};

// Adds the entries of text (a symbol file's contents, LF or CR LF line ends) to into;
// every line it cannot read becomes a problem naming fileName and the line.
void parseSymbolText(std::string_view text, const std::string &fileName, SymbolFile &into);

// "BB:AAAA", all of text: bank and CPU address in hexadecimal, 1 to 4 digits each.
bool parseBankAddress(std::string_view text, uint32_t &bank, uint32_t &address);

// Reads the file at path and parses it. False, with the reason in error, when the file is
// missing or cannot be read (the lines it holds are another matter: problems).
bool readSymbolFile(const std::string &path, SymbolFile &into, std::string &error);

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
// themselves, gets "_2", "_3", ... behind it).
class SymbolNames {
  public:
    struct Change {
        std::string from;
        std::string to;
        std::string why;
        std::string file;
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

  private:
    std::string unique(const std::string &name, uint64_t key);

    std::function<bool(const std::string &)> taken_;
    std::map<std::string, uint64_t> given_;       // name -> key of its address
    std::multimap<uint64_t, std::string> byKey_;  // key -> the names given to it
    std::map<std::string, long> nextSuffix_;      // name -> the first "_N" not yet found taken
    std::vector<Change> changes_;
};
