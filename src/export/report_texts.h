// Sections of the README of DIR beside the sources: the check of the cartridge header, the
// map's figures per bank, and what became of the names of the symbol files (--sym).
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

// What the symbol files gave: how many names, where they went, each line skipped and each
// name changed, with its file and line.
struct SymbolReport {
    std::vector<std::string> files;
    long labels = 0;     // names of ROM addresses written as labels
    long constants = 0;  // names of RAM and I/O addresses written as DEF lines
    long entries = 0;    // named places the analysis traced from
    long regions = 0;    // region markers
    std::vector<SymbolProblem> problems;
    std::vector<SymbolNames::Change> changes;
};
void putSymbolSection(TextOut &r, const SymbolReport &report);
