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
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba/core/timing.h>
#include <mgba/internal/gb/gb.h>
#include <mgba/internal/gb/memory.h>
#include <mgba/internal/sm83/sm83.h>
#include <mgba/gb/core.h>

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

// libmgba 0.10 keeps a Game Boy's time in units of half a T-cycle at normal speed (one
// T-cycle in CGB double speed), so its clock runs at twice the DMG's 4194304 Hz: a frame of
// 70224 T-cycles is 140448 units. The video's frame counter, which counts the frames the LCD
// shows, must not run ahead of the frames so reckoned (checked at the end).
constexpr uint64_t CLOCK_HZ = 2 * 4194304;  // units of libmgba's time a second
constexpr uint64_t UNITS_PER_T_CYCLE = 2;
constexpr uint32_t PRESS_PERIOD = 20;  // frames between presses
constexpr uint32_t PRESS_LENGTH = 3;   // frames a button is held
// START A RIGHT DOWN A LEFT UP B START SELECT
constexpr int PRESS_ORDER[] = {3, 0, 4, 7, 0, 5, 6, 1, 3, 2};

// A ROM location as bank * 0x10000 + address (address 0000-7FFF).
using Where = uint32_t;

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

// The core's messages (an illegal opcode, which some test ROMs end on, is reported at every
// step) are of no use here.
void quiet(mLogger*, int, mLogLevel, const char*, va_list) {}
mLogger silentLogger = {quiet, nullptr};

// Bank 0 switched into 4000-7FFF (an MBC5 can) is the ROM's first 16 KB: its bytes are named
// by their 0000-3FFF address, so that each ROM byte has one name.
Where where(uint16_t address) {
    const GBMemory& memory = trace.gb->memory;
    if (address < 0x4000) {
        return static_cast<Where>(memory.currentBank0) << 16 | address;
    }
    if (memory.currentBank == 0) {
        return address - 0x4000u;
    }
    return static_cast<Where>(memory.currentBank) << 16 | address;
}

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

std::string name(Where w) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%04X", static_cast<unsigned>(w >> 16),
                  static_cast<unsigned>(w & 0xFFFF));
    return text;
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

    mLogSetDefaultLogger(&silentLogger);
    mCore* core = GBCoreCreate();
    if (core == nullptr || !core->init(core)) {
        std::cerr << "romsieve_tracer: the emulator core does not start\n";
        return 1;
    }
    mCoreInitConfig(core, nullptr);
    unsigned width = 0;
    unsigned height = 0;
    core->desiredVideoDimensions(core, &width, &height);
    std::vector<color_t> video(static_cast<size_t>(width) * height);
    core->setVideoBuffer(core, video.data(), width);
    if (!mCoreLoadFile(core, romPath)) {
        std::cerr << "romsieve_tracer: " << romPath << ": not a ROM the emulator can load\n";
        return 1;
    }
    core->reset(core);

    trace.gb = static_cast<GB*>(core->board);
    SM83Core* cpu = trace.gb->cpu;
    trace.load = cpu->memory.load8;
    cpu->memory.load8 = loadHook;
    trace.store = cpu->memory.store8;
    cpu->memory.store8 = storeHook;
    trace.setActiveRegion = cpu->memory.setActiveRegion;
    cpu->memory.setActiveRegion = setActiveRegionHook;
    trace.fetch = cpu->memory.cpuLoad8;
    cpu->memory.cpuLoad8 = fetchHook;

    const uint64_t end = seconds * CLOCK_HZ;
    const uint64_t frameUnits = static_cast<uint64_t>(core->frameCycles(core)) * UNITS_PER_T_CYCLE;
    const uint32_t firstFrame = trace.gb->video.frameCounter;
    const uint64_t start = mTimingGlobalTime(core->timing);
    for (;;) {
        const uint64_t now = mTimingGlobalTime(core->timing) - start;
        if (now >= end) {
            break;
        }
        // Frames by emulated time, not by the video's count, which stops while the LCD is off.
        const uint64_t frame = now / frameUnits;
        uint32_t keys = 0;
        if (frame % PRESS_PERIOD < PRESS_LENGTH) {
            const size_t press = frame / PRESS_PERIOD % std::size(PRESS_ORDER);
            keys = 1u << PRESS_ORDER[press];
        }
        core->setKeys(core, keys);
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
