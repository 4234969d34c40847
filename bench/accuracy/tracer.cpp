// Runs a Game Boy ROM headless in the mGBA core (Debian's libmgba-dev) for a fixed span of
// emulated time, pressing buttons in a fixed pattern, and writes what the CPU did with the
// cartridge ROM:
//   OUT.exec  every distinct (bank, address) where an instruction started, "BB:AAAA" a line
//   OUT.data  ROM bytes read as data (loads, OAM DMA) and never fetched as an instruction
//             byte, neither from ROM nor from a copy in RAM, as ranges "BB:AAAA-AAAA"
//             (inclusive)
//   OUT.copy  the ROM places of instructions that ran from a copy in RAM, "BB:AAAA" a line
//   OUT.tiles ROM bytes copied to tile memory (8000-97FF: stored there with the value of the
//             last ROM byte loaded), as ranges "BB:AAAA-AAAA" (inclusive)
// Banks: 0000-3FFF is the bank mapped there (0, except an MBC1 in its large-ROM mode),
// 4000-7FFF the switched bank at that moment (bank 0 there, which an MBC5 can map, is
// written as 0000-3FFF). Code run from RAM (8000-FFFF: an OAM DMA routine copied to HRAM,
// say) is traced back to the ROM bytes it was copied from: a byte stored to RAM with the
// value of the last ROM byte loaded is taken as that byte's copy (the copy loops of these
// programs load a byte and store it). Starts in RAM with no such origin are counted, not
// listed. The core picks the model from the header: an image marked for the CGB (CGB-only
// or CGB-compatible) runs on a CGB, with its work RAM banks and double speed.
//
//   romsieve_tracer [--seconds N] ROM OUT
//
// The button pattern is deterministic, so the same ROM always gives the same files: every
// 20 frames one button is held for 3 frames, in the order START, A, RIGHT, DOWN, A, LEFT,
// UP, B, START, SELECT (a title screen is left by START, menus answer A and the arrows).
#include "mgba_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mgbarun::name;
using mgbarun::Where;

struct Trace {
    GB* gb = nullptr;
    uint8_t (*fetch)(SM83Core*, uint16_t) = nullptr;
    uint8_t (*load)(SM83Core*, uint16_t) = nullptr;
    void (*setActiveRegion)(SM83Core*, uint16_t) = nullptr;
    std::set<Where> starts;
    std::set<Where> fetched;       // every byte read by instruction fetch (opcodes, operands)
    std::set<Where> loaded;        // every byte read as data
    std::set<uint16_t> ramStarts;  // distinct addresses outside the image, origin unknown
    void (*store)(SM83Core*, uint16_t, int8_t) = nullptr;
    Where lastLoad = 0;
    int lastValue = -1;                // the last ROM byte loaded, -1 after a load from RAM
    std::map<uint32_t, Where> origin;  // RAM byte (ramByte) -> the ROM byte copied there
    std::set<Where> copiedStarts;      // ROM places of instructions run from their RAM copy
    std::set<Where> tileBytes;         // ROM bytes copied to tile memory
};

Trace trace;

Where where(uint16_t address) { return mgbarun::where(trace.gb, address); }

// A byte of RAM as one key whatever address reaches it: echo RAM (E000-FDFF) is work RAM
// C000-DDFF, and D000-DFFF is the work RAM bank switched in at that moment (1 to 7 on a CGB,
// always 1 on a DMG), so that a copy into one bank is not taken for what another bank holds.
uint32_t ramByte(uint16_t address) {
    if (address >= 0xE000 && address < 0xFE00) {
        address = static_cast<uint16_t>(address - 0x2000);
    }
    if (address >= 0xD000 && address < 0xE000) {
        return static_cast<uint32_t>(trace.gb->memory.wramCurrentBank) << 16 | address;
    }
    return address;
}

uint8_t fetchHook(SM83Core* cpu, uint16_t address) {
    if (address < 0x8000) {
        trace.fetched.insert(where(address));
    } else if (auto copied = trace.origin.find(ramByte(address)); copied != trace.origin.end()) {
        trace.fetched.insert(copied->second);
    }
    return trace.fetch(cpu, address);
}

void storeHook(SM83Core* cpu, uint16_t address, int8_t value) {
    if (address >= 0x8000) {
        if (trace.lastValue == static_cast<uint8_t>(value)) {
            trace.origin[ramByte(address)] = trace.lastLoad;
            if (address < 0x9800) {
                trace.tileBytes.insert(trace.lastLoad);
            }
        } else {
            trace.origin.erase(ramByte(address));
        }
    }
    trace.store(cpu, address, value);
}

uint8_t loadHook(SM83Core* cpu, uint16_t address) {
    const uint8_t value = trace.load(cpu, address);
    if (address < 0x8000) {
        trace.loaded.insert(where(address));
        trace.lastLoad = where(address);
        trace.lastValue = value;
    } else {
        trace.lastValue = -1;
    }
    return value;
}

// The core swaps its fetch function whenever the PC moves to another region; the hook is
// put back in front of whichever one it chose.
void setActiveRegionHook(SM83Core* cpu, uint16_t address) {
    trace.setActiveRegion(cpu, address);
    trace.fetch = cpu->memory.cpuLoad8;
    cpu->memory.cpuLoad8 = fetchHook;
}

// Consecutive places as ranges "BB:AAAA-AAAA" (inclusive), a line each.
void writeRanges(std::ofstream& file, const std::vector<Where>& places) {
    for (size_t i = 0; i < places.size();) {
        size_t j = i;
        while (j + 1 < places.size() && places[j + 1] == places[j] + 1) {
            ++j;
        }
        file << name(places[i]) << '-' << name(places[j]).substr(3) << '\n';
        i = j + 1;
    }
}

bool writeFiles(const std::string& out, const std::string& header) {
    std::ofstream exec(out + ".exec");
    exec << header << '\n';
    for (Where w : trace.starts) {
        exec << name(w) << '\n';
    }
    std::ofstream data(out + ".data");
    std::vector<Where> only;
    std::set_difference(trace.loaded.begin(), trace.loaded.end(), trace.fetched.begin(),
                        trace.fetched.end(), std::back_inserter(only));
    writeRanges(data, only);
    std::ofstream copy(out + ".copy");
    for (Where w : trace.copiedStarts) {
        copy << name(w) << '\n';
    }
    std::ofstream tiles(out + ".tiles");
    writeRanges(tiles, std::vector<Where>(trace.tileBytes.begin(), trace.tileBytes.end()));
    exec.close();
    data.close();
    copy.close();
    tiles.close();
    return exec && data && copy && tiles;
}

int usage() {
    std::cerr << "usage: romsieve_tracer [--seconds N] ROM OUT\n"
                 "  writes OUT.exec (instruction starts), OUT.copy (starts run from a copy in\n"
                 "  RAM) and OUT.data (ROM bytes read as data,\n"
                 "  never executed) after N seconds of emulated time (default 60)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seconds = 60;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--help") == 0) {
        usage();
        return 0;
    }
    if (arg + 1 < argc && std::strcmp(argv[arg], "--seconds") == 0) {
        seconds = std::strtoull(argv[arg + 1], nullptr, 10);
        arg += 2;
    }
    if (argc - arg != 2 || seconds == 0) {
        return usage();
    }
    const char* romPath = argv[arg];
    const std::string out = argv[arg + 1];

    mgbarun::Machine machine;
    if (!mgbarun::open(machine, "romsieve_tracer", romPath)) {
        return 1;
    }
    mCore* core = machine.core;
    trace.gb = machine.gb;
    SM83Core* cpu = trace.gb->cpu;
    trace.load = cpu->memory.load8;
    cpu->memory.load8 = loadHook;
    trace.store = cpu->memory.store8;
    cpu->memory.store8 = storeHook;
    trace.setActiveRegion = cpu->memory.setActiveRegion;
    cpu->memory.setActiveRegion = setActiveRegionHook;
    trace.fetch = cpu->memory.cpuLoad8;
    cpu->memory.cpuLoad8 = fetchHook;

    const uint64_t end = seconds * mgbarun::CLOCK_HZ;
    const uint64_t frameUnits = machine.frameUnits;
    const uint32_t firstFrame = trace.gb->video.frameCounter;
    for (;;) {
        const uint64_t now = machine.now();
        if (now >= end) {
            break;
        }
        core->setKeys(core, mgbarun::keysAt(now / frameUnits));
        // At an instruction boundary the PC names the next instruction's first byte.
        const uint16_t pc = cpu->pc;
        if (pc < 0x8000) {
            trace.starts.insert(where(pc));
        } else if (auto copied = trace.origin.find(ramByte(pc)); copied != trace.origin.end()) {
            trace.copiedStarts.insert(copied->second);
        } else {
            trace.ramStarts.insert(pc);
        }
        core->step(core);
    }
    const uint64_t shown = trace.gb->video.frameCounter - firstFrame;
    if (shown > end / frameUnits + 1) {
        std::cerr << "romsieve_tracer: the LCD showed " << shown << " frames in " << seconds
                  << " s, more than there are: this libmgba keeps time in other units\n";
        return 1;
    }
    std::ostringstream header;
    header << "# " << std::filesystem::path(romPath).filename().string() << ": " << seconds
           << " s emulated (" << shown << " frames shown); " << trace.starts.size()
           << " instruction starts in ROM; " << trace.copiedStarts.size()
           << " run from a copy in RAM; " << trace.ramStarts.size() << " more in RAM, not listed";
    if (!writeFiles(out, header.str())) {
        std::cerr << "romsieve_tracer: " << out << ": cannot write the trace\n";
        return 1;
    }
    std::cout << header.str().substr(2) << '\n';
    core->deinit(core);
    return 0;
}
