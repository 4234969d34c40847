// Sections of the README of DIR beside the sources: the check of the cartridge header, the
// map's figures per bank, and what came from outside the image (--sym, --map, --entry, --cdl).
#pragma once

#include <string>
#include <vector>

#include "cartridge/cartridge_map.h"
#include "cartridge/header_check.h"
#include "export/symbol_file.h"
#include "export/text_out.h"

// Every field with its value, meaning and verdict ("right", or "WRONG, should be ...").
void putHeaderSection(TextOut &r, const HeaderCheck &check);

// The picture's file name and, per row of 16 KB, the share of each kind of byte.
void putMapSection(TextOut &r, const CartridgeMap &map, const std::string &svgName);

// What came from outside the image: the names of the symbol files and the map, with each line
// skipped and each name changed (file and line), the linker's map, the entries given, the
// emulator's code/data log.
struct SymbolReport {
    static constexpr long CROSSINGS_LISTED = 20;

    std::vector<std::string> files;       // --sym
    long labels = 0;                      // names of ROM addresses written as labels
    long constants = 0;                   // names of RAM and I/O addresses written as DEF lines
    long numbers = 0;                     // exported numeric constants ("VALUE name"), not used
    long regions = 0;                     // region markers
    long markedEntries = 0;               // .code markers: entries
    std::vector<SymbolProblem> problems;  // the first SymbolFile::PROBLEMS_KEPT
    std::string moreProblems;             // "... and N more bad lines", or empty
    std::vector<SymbolNames::Change> changes;
    long secondNamesDropped = 0;  // further names of named places left out and not listed

    std::string mapFile;  // --map
    long mapSections = 0;
    long mapRamSections = 0;
    long mapNames = 0;
    long paddingRanges = 0;  // ROM space no section holds, one repeated byte: fill
    long paddingBytes = 0;
    long otherRanges = 0;                    // ... holding other bytes: left to the analysis
    long crossings = 0;                      // instructions across the start of a section
    std::vector<std::string> crossingTexts;  // the first CROSSINGS_LISTED

    std::vector<std::string> entryTexts;  // --entry, as given

    std::string cdlFile;    // --cdl
    long cdlRun = 0;        // instructions the log shows run
    long cdlEntries = 0;    // of those, entries of the analysis
    long cdlMissed = 0;     // of those, not shown as instructions in the end
    long cdlDataBytes = 0;  // bytes read as data and never run: data
};
void putSymbolSection(TextOut &r, const SymbolReport &report);
