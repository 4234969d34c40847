// The whole-cartridge analysis: separates code from data across all banks of an image held
// in memory, following control flow through bank switches, banked-call trampolines, code
// copied to RAM and jump tables, and fills a CartridgeMap for the exporter's writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge_map.h"

// A place the caller knows to be code (a .code marker of a symbol file, --entry, an instruction
// an emulator ran): bank and CPU address.
struct CodeEntry {
    int32_t bank = 0;
    uint16_t address = 0;
};

// A place the caller knows to be data, never traced as code.
struct DataRegion {
    int32_t bank = 0;
    uint16_t address = 0;
    uint32_t length = 0;
    ByteKind kind = ByteKind::Data;  // Data, Text or PointerTable
};

// A section of the linker's map (rgblink -m): bytes that one SECTION of the program's sources
// put together, in bank bank from CPU address start on (length 0: an empty section). A map
// says nothing of whether a section holds code or data; what it does say is that no
// instruction crosses the start of a section. The exporter checks the analysis's instructions
// against these starts and lists those that cross one; the analysis does not take them into
// account yet.
struct SectionRegion {
    int32_t bank = 0;
    uint16_t start = 0;
    uint32_t length = 0;
    std::string name;
};

struct AnalysisOptions {
    // Also accept code behind the blocks found, where a conservative check finds it plausible
    // (never over known data).
    bool detailed = false;
    // The work of discovery (instructions traced, bytes scored, routine steps) the image may
    // take, per byte of it: when it is spent, discovery stops where it is and a note says so.
    // The real cartridges take 1 to 4 a byte, the crafted images of bench/ up to 49 (a jump
    // target every other byte); at 128 an image of 8 MiB stays within half a minute of CPU.
    uint32_t workPerByte = 128;
    std::vector<CodeEntry> extraEntries;
    std::vector<DataRegion> dataRegions;
    std::vector<SectionRegion> sections;  // ascending bank and start
};

// The whole image, at most 8 MiB. Any input is analysed: an empty image gives an empty map.
CartridgeMap analyseCartridge(const std::vector<uint8_t> &image, const AnalysisOptions &options);
