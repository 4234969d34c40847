// The map file rgblink writes with -m (RGBDS 1.0; the form of 0.6 and later): after a
// SUMMARY, one block per bank of each memory type,
//
//     ROMX bank #1:
//         SECTION: $4000-$4006 ($0007 bytes) ["far code"]
//                  $4000 = Far
//                  $4004 = Table
//         EMPTY: $4007-$7fff ($3ff9 bytes)
//         TOTAL EMPTY: $3ff9 bytes
//
// (a tab before each line of a block). Sections of ROM0 and ROMX become section regions of
// the analysis, their EMPTY ranges the ROM space no section holds; the names under every
// section, of ROM and of RAM, are read as a symbol file's lines would be. The file is read
// line by line: its size does not matter, only the sections and names it holds take memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge_analysis.h"
#include "export/symbol_file.h"

// ROM space that no section holds: bank as the analysis counts it (bank 1 for 4000H-7FFFH of
// ROM0 when rgblink -t made it 32 KB), CPU address and length, within one bank.
struct MapRange {
    int32_t bank = 0;
    uint16_t start = 0;
    uint32_t length = 0;
};

struct LinkerMap {
    std::vector<SectionRegion> sections;  // ROM0 and ROMX, ascending bank and start
    std::vector<MapRange> unused;         // ascending bank and start
    long ramSections = 0;                 // sections of the other memory types
    long names = 0;                       // names read, of ROM and RAM
};

// The file offset of bank:address as the analysis counts banks (see MapRange).
uint32_t analysisOffset(int32_t bank, uint16_t address);

// Reads the map at path for an image of imageSize bytes into map and its names into names
// (file and line of each as for a symbol file). False when the file cannot be opened or read,
// holds a line that is none of a map's, or places a section beyond the image: reason says
// why, errorLine which line (0: the file as a whole).
bool readLinkerMap(const std::string &path, long imageSize, LinkerMap &map, SymbolFile &names,
                   long &errorLine, std::string &reason);
