// Fills the records of a CartridgeMap from the disassembler's own analysis, run once per
// bank as romsieve-rgbds runs it (bank 0 in header mode, every other bank from 4000H): the
// chained code blocks of each run, decoded from the image in memory, their instructions and
// what their operands name, a label at every code-table entry, and among the bytes the code
// does not reach the runs of equal bytes and of text.
#pragma once

#include <cstdint>
#include <vector>

#include "cartridge/cartridge_map.h"
#include "state/run_state.h"

// Where one run's input lies: the bank's bytes in the image and the address of the first.
struct RunLayout {
    int bank = 0;          // 0 for an image without banks
    uint32_t offset = 0;   // first byte in the image
    uint32_t length = 0;
    uint16_t base = 0;     // CPU address of the first byte (0000H or 4000H)
    bool banked = false;   // the image is larger than 32 KB
};

// Before the first run: the map's size, mapper and bank count, every byte unreached.
void startRunRecords(const std::vector<uint8_t> &image, CartridgeMap &map);

// After the analysis passes of one run (rs holds its chains): the run's code and labels.
// Runs must come in ascending bank order.
void addRunRecords(const RunState &rs, const std::vector<uint8_t> &image, const RunLayout &layout,
                   CartridgeMap &map);

// After the last run: runs of 16 or more equal bytes and of text among the bytes that are
// no code; the labels in order.
void finishRunRecords(const std::vector<uint8_t> &image, CartridgeMap &map);
