// The names of --sym files brought into an export: the entries and the data regions they
// give the analysis; after it, the names of the map's labels (ROM addresses)
// and the constants for RAM and I/O addresses, made valid for RGBDS and unique.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cartridge/cartridge_analysis.h"
#include "cartridge/cartridge_map.h"
#include "export/report_texts.h"
#include "export/symbol_file.h"

// Reads every file into into and drops the entries outside an image of imageSize bytes
// (they become problems). False, with the file in failedPath and the reason, when a file is
// missing or unreadable.
bool readSymbolFiles(const std::vector<std::string> &paths, long imageSize, SymbolFile &into,
                     std::string &failedPath, std::string &reason);

// The analysis of image with the places the symbol files name: every named ROM address is
// an entry unless a region marker says data there or the analysis shows its place as data
// (code reads it, a proved table holds or points at it, it lies inside an instruction, or
// code loads its address as a number and nothing reaches it as code); .data, .text
// and .image regions are data of that kind, .code regions entries. report counts the
// region markers and the names the analysis took as entries.
CartridgeMap analyseWithSymbols(const std::vector<uint8_t> &image, const SymbolFile &symbols,
                                bool detailed, SymbolReport &report);

// Gives the map's labels the names of the symbol files: a ROM label at a named offset takes
// the name, a named offset without a label gets one (a constant when it lies inside an
// instruction), and every named RAM or I/O address a Ram or Io label. taken tells which
// names the writer makes itself, so that no name of a symbol file hides one. Changes and
// counts go to report.
void nameLabels(const SymbolFile &symbols, CartridgeMap &map, SymbolReport &report,
                const std::function<bool(const std::string &)> &taken);
