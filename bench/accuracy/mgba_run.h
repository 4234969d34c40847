// What the harness's programs that run a ROM in the mGBA core (Debian's libmgba-dev) share:
// the clock of libmgba's Game Boy core, the fixed button pattern, the silenced log, the
// loading of a ROM into a headless core and the naming of a ROM place by its bank.
// Header-only: tracer.cpp and edit_runner.cpp are each one source file (trace.sh builds the
// tracer with g++, CMake or edit.py the runner).
#ifndef ROMSIEVE_BENCH_ACCURACY_MGBA_RUN_H
#define ROMSIEVE_BENCH_ACCURACY_MGBA_RUN_H

#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba/core/timing.h>
#include <mgba/gb/core.h>
#include <mgba/internal/gb/gb.h>
#include <mgba/internal/gb/memory.h>
#include <mgba/internal/sm83/sm83.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace mgbarun {

// libmgba 0.10 keeps a Game Boy's time in units of half a T-cycle at normal speed (one
// T-cycle in CGB double speed), so its clock runs at twice the DMG's 4194304 Hz: a frame of
// 70224 T-cycles is 140448 units.
constexpr uint64_t CLOCK_HZ = 2 * 4194304;  // units of libmgba's time a second
constexpr uint64_t UNITS_PER_T_CYCLE = 2;
constexpr uint32_t PRESS_PERIOD = 20;  // frames between presses
constexpr uint32_t PRESS_LENGTH = 3;   // frames a button is held
// START A RIGHT DOWN A LEFT UP B START SELECT
constexpr int PRESS_ORDER[] = {3, 0, 4, 7, 0, 5, 6, 1, 3, 2};

// The buttons held during a frame counted by emulated time (not by the video's count, which
// stops while the LCD is off): every PRESS_PERIOD frames the next button of PRESS_ORDER is
// held for PRESS_LENGTH frames.
inline uint32_t keysAt(uint64_t frame) {
    if (frame % PRESS_PERIOD >= PRESS_LENGTH) {
        return 0;
    }
    const size_t press = frame / PRESS_PERIOD % std::size(PRESS_ORDER);
    return 1u << PRESS_ORDER[press];
}

// The core's messages (an illegal opcode, which some test ROMs end on, is reported at every
// step) are of no use here.
inline void quiet(mLogger*, int, mLogLevel, const char*, va_list) {}
inline mLogger silentLogger = {quiet, nullptr};

// A headless core with ROM loaded and reset, drawing into its own frame buffer. The core
// picks the model from the header: an image marked for the CGB runs on a CGB.
struct Machine {
    mCore* core = nullptr;
    GB* gb = nullptr;
    SM83Core* cpu = nullptr;
    std::vector<color_t> video;
    uint64_t frameUnits = 0;  // libmgba time units a frame
    uint64_t start = 0;       // the global time at reset

    // Emulated time since the reset, in libmgba's units.
    uint64_t now() const { return mTimingGlobalTime(core->timing) - start; }
};

// Loads ROM into machine; false (saying why on stderr, after PROGRAM) when it cannot.
inline bool open(Machine& machine, const char* program, const char* rom) {
    mLogSetDefaultLogger(&silentLogger);
    machine.core = GBCoreCreate();
    if (machine.core == nullptr || !machine.core->init(machine.core)) {
        std::cerr << program << ": the emulator core does not start\n";
        return false;
    }
    mCore* core = machine.core;
    mCoreInitConfig(core, nullptr);
    unsigned width = 0;
    unsigned height = 0;
    core->desiredVideoDimensions(core, &width, &height);
    machine.video.assign(static_cast<size_t>(width) * height, 0);
    core->setVideoBuffer(core, machine.video.data(), width);
    if (!mCoreLoadFile(core, rom)) {
        std::cerr << program << ": " << rom << ": not a ROM the emulator can load\n";
        return false;
    }
    core->reset(core);
    machine.gb = static_cast<GB*>(core->board);
    machine.cpu = machine.gb->cpu;
    machine.frameUnits = static_cast<uint64_t>(core->frameCycles(core)) * UNITS_PER_T_CYCLE;
    machine.start = mTimingGlobalTime(core->timing);
    return true;
}

// A ROM location as bank * 0x10000 + address (address 0000-7FFF).
using Where = uint32_t;

// The ROM place that address (below 8000H) reads at this moment: 0000-3FFF is the bank mapped
// there (0, except an MBC1 in its large-ROM mode), 4000-7FFF the switched bank; bank 0
// switched into 4000-7FFF (an MBC5 can) is named by its 0000-3FFF address, so that each ROM
// byte has one name.
inline Where where(const GB* gb, uint16_t address) {
    const GBMemory& memory = gb->memory;
    if (address < 0x4000) {
        return static_cast<Where>(memory.currentBank0) << 16 | address;
    }
    if (memory.currentBank == 0) {
        return address - 0x4000u;
    }
    return static_cast<Where>(memory.currentBank) << 16 | address;
}

// "BB:AAAA".
inline std::string name(Where w) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%04X", static_cast<unsigned>(w >> 16),
                  static_cast<unsigned>(w & 0xFFFF));
    return text;
}

}  // namespace mgbarun

#endif
