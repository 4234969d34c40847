// What an export knows from outside the image (--sym, --map, --entry, --cdl) brought into the
// analysis: entries, data regions and sections; after it, the names of the map's labels (ROM
// addresses) and the constants for RAM and I/O addresses, made valid for RGBDS and unique.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cartridge/cartridge_analysis.h"
#include "cartridge/cartridge_map.h"
#include "export/linker_map.h"
#include "export/report_texts.h"
#include "export/symbol_file.h"

// Reads every file into into and drops the entries outside an image of imageSize bytes
// (they become problems). False, with the file in failedPath and the reason, when a file is
// missing or unreadable.
bool readSymbolFiles(const std::vector<std::string> &paths, long imageSize, SymbolFile &into,
                     std::string &failedPath, std::string &reason);

// What the command line brings from outside the image.
struct OutsideKnowledge {
    SymbolFile symbols;              // --sym files, and the names of the --map file
    std::vector<CodeEntry> entries;  // --entry
    LinkerMap linkerMap;             // --map
    std::vector<uint8_t> cdl;        // --cdl: the log's flags, one per byte; empty: none
};

// The place of --entry BB:AAAA in an image of imageSize bytes (bank 00 for 0000H-3FFFH; for
// 4000H-7FFFH bank 01 or higher, or 00 in an image of 32 KB or less), or the reason it has
// none.
bool entryPlace(uint32_t bank, uint32_t address, long imageSize, CodeEntry &entry,
                std::string &reason);

// The analysis of image with what is known from outside. A name is a name, not an entry: it
// labels what the analysis finds there, whatever that is. Entries are the .code markers, the
// places of --entry and the instructions the emulator's log shows run (see withLoggedCode);
// .data, .text and .image markers and what the log shows read as data and never run are data.
// Of the linker's map, the ROM sections go to the analysis, the space no section holds is
// fill, never traced, where it holds one repeated byte throughout (the linker's padding), and
// every instruction the analysis shows across the start of a section is listed. report counts
// what each gave.
CartridgeMap analyseWithKnowledge(const std::vector<uint8_t> &image, const OutsideKnowledge &known,
                                  bool detailed, SymbolReport &report);

// Gives the map's labels the names of the symbol files: a ROM label at a named offset takes
// the name, a named offset without a label gets one (a constant when it lies inside an
// instruction), and every named RAM or I/O address a Ram or Io label. taken tells which
// names the writer makes itself, so that no name of a symbol file hides one. Changes and
// counts go to report.
// reserved: names the writer makes for one RAM or I/O address each (ramKey), free for a name
// of that address only.
void nameLabels(const SymbolFile &symbols, CartridgeMap &map, SymbolReport &report,
                const std::function<bool(const std::string &)> &taken,
                const std::vector<std::pair<std::string, uint16_t>> &reserved = {});

// The identity of a RAM or I/O address among the places names are given to (ROM places are
// file offsets, below it).
constexpr uint64_t ramKey(uint16_t address) { return (uint64_t{1} << 40) | address; }
