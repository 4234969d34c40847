// The names of --sym files brought into an export: before the analysis, the entries and
// the data regions they give it; after it, the names of the map's labels (ROM addresses)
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

// Every named ROM address is an entry of the analysis unless a region marker says data
// there; .data, .text and .image regions are data of that kind, .code regions entries.
void addAnalysisInputs(const SymbolFile &symbols, long imageSize, AnalysisOptions &options,
                       SymbolReport &report);

// The file offsets of the entries options holds, ascending, each once.
std::vector<uint32_t> entryOffsets(const AnalysisOptions &options, long imageSize);

// Marks the bytes the analysis left unreached inside a .data or .image region as data, and
// inside a .text region as text (written as strings where they are printable). Code the
// analysis found there stays code.
void markRegions(const SymbolFile &symbols, CartridgeMap &map);

// Gives the map's labels the names of the symbol files: a ROM label at a named offset takes
// the name, a named offset without a label gets one (a constant when it lies inside an
// instruction), and every named RAM or I/O address a Ram or Io label. taken tells which
// names the writer makes itself, so that no name of a symbol file hides one. Changes and
// counts go to report.
void nameLabels(const SymbolFile &symbols, CartridgeMap &map, SymbolReport &report,
                const std::function<bool(const std::string &)> &taken);
