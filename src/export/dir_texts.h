// The texts romsieve-rgbds writes into DIR beside the sources: the README (where the
// sources came from, how to rebuild them, a row per bank) and the Makefile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/rgbds_writer.h"
#include "export/text_out.h"

// What the texts say of the export.
struct ExportFacts {
    std::string romFileName;  // the image's file name
    std::string romPath;      // its absolute path, for make check
    std::string commandLine;  // as given, arguments quoted where the shell needs it
    std::string name;         // base of the rebuilt image, the map and the symbol file
    long romSize = 0;
    int bankCount = 1;
    bool banked = false;     // more than 32 KB: bank by bank
    bool detailed = false;   // -d
    bool listings = false;   // --listings
    std::string controller;  // the bank controller the analysis used, as the README says it
    int padByte = -1;        // make fix pads a grown image with it (rgbfix -p); -1: never
    int linkPadByte = -1;    // rgblink pads the gaps the sections leave with it (-p); -1: none
    std::vector<TileBlock> tiles;  // the blocks written as gfx/NAME.2bpp and gfx/NAME.png
    std::string charmapFile;       // --charmap, written as charmap.inc; empty without one
};

// The byte make fix pads the image with should it grow past a cartridge size (rgbfix -p):
// the original's fill, the byte its last bank ends in where the analysis found a fill
// there, and only where the image is of the size its header names (0148H). Then padding
// leaves the unchanged image as it is, and where no fill is known, or the image is of
// another size, make fix pads nothing. -1 for none.
int fixPadByte(const std::vector<uint8_t> &image, const CartridgeMap &map);

// "bank_007.asm" and the like.
std::string bankFileName(int bank, const char *extension);

void putReadmeHead(TextOut &r, const ExportFacts &facts);
// One bank: its addresses (first, size bytes), counts and what the analysis found there.
void putReadmeRow(TextOut &r, int bank, int32_t first, int32_t size, const SectionCounts &counts,
                  const std::string &summary);
// The totals, what the header or the analysis found wrong, and the targets whose bank
// stayed unknown.
void putReadmeTail(TextOut &r, long asInstructions, long instructionLines,
                   const std::vector<std::string> &findings,
                   const std::vector<std::string> &unknownTargets);

// make assembles every bank and links the image with its map and symbol file; make check
// compares it with the original; make fix makes the image's header and global checksums
// right with rgbfix.
void putMakefile(TextOut &m, const ExportFacts &facts);
