// Runs an original Game Boy ROM and a build of edited sources side by side, headless in the
// mGBA core (Debian's libmgba-dev), for a fixed span of emulated time with the button pattern
// of the tracer (mgba_run.h), and writes what each did, for edit.py to compare:
//   NAME frames N            the frames the LCD showed
//   NAME stopped BB:AAAA     where the CPU stopped for good, emulated time standing still
//   NAME hash K HHHH         a hash (FNV-1a, 64 bits) of the frame buffer at the end of every
//                            60th frame shown, K being that frame's count
//   NAME serial HH...        the bytes sent on the serial port (SB at each write to SC that
//                            starts a transfer), "-" for none
//   NAME ldbb A=.. F=.. ...  the registers at the first `ld b, b` (40H) executed, or "none"
//                            (the PC as the ROM place BB:AAAA; in the edited build it is
//                            given as the original place it stands for)
// NAME is "original" or "edited". The edited build moves one block of one bank: --moved
// B:AT:SIZE:END says that SIZE bytes were inserted at AT in bank B and the bytes that stood
// from AT up to END - SIZE stand SIZE bytes further on, up to END (hex). Each edited ROM
// place maps to the original place it stands for, and the two runs are stepped one
// instruction at a time together until they part: the first instruction started at places
// that do not map to each other, or the first instruction whose loads from ROM read places
// that do not, is written as
//   diverge pc|load step N frame F original BB:AAAA edited BB:AAAA (BB:AAAA) after BB:AAAA
//           [read BB:AAAA edited BB:AAAA (BB:AAAA)]
// (the edited place with the original place it maps to in brackets, "inserted" for the new
// bytes, and the original place of the instruction run before; for a load, the original
// instruction and the places read), or "diverge none"; after a divergence,
//   trail BB:AAAA ...        the original places of the last 64 instructions run together
//
//   romsieve_edit_runner [--seconds N] [--moved B:AT:SIZE:END] ORIGINAL EDITED
#include "mgba_run.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

using mgbarun::name;
using mgbarun::Where;

constexpr uint32_t HASH_EVERY = 60;  // frames shown between hashes
constexpr uint8_t LD_B_B = 0x40;
constexpr Where INSERTED = 0xFFFFFFFF;
constexpr uint64_t STUCK_STEPS = 1000000;  // steps (or ticks of one) taking no time that end a run
constexpr uint64_t TRAIL = 64;  // instructions of the original listed before a divergence

struct Run {
    mgbarun::Machine machine;
    uint8_t (*load)(SM83Core*, uint16_t) = nullptr;
    void (*store)(SM83Core*, uint16_t, int8_t) = nullptr;
    mCoreCallbacks callbacks{};
    uint64_t stuck = 0;             // steps in a row that took no emulated time
    uint64_t frame = ~uint64_t{0};  // the frame by emulated time whose keys are held
    uint32_t framesShown = 0;
    std::vector<std::pair<uint32_t, uint64_t>> hashes;
    uint8_t serialData = 0;
    std::vector<uint8_t> serial;
    bool sawLdBB = false;
    std::string ldBB;
    std::vector<Where> romLoads;  // the ROM places read as data by the current instruction
};

Run runs[2];

Run& runOf(SM83Core* cpu) { return cpu == runs[0].machine.cpu ? runs[0] : runs[1]; }

uint8_t loadHook(SM83Core* cpu, uint16_t address) {
    Run& run = runOf(cpu);
    if (address < 0x8000) {
        run.romLoads.push_back(mgbarun::where(run.machine.gb, address));
    }
    return run.load(cpu, address);
}

void storeHook(SM83Core* cpu, uint16_t address, int8_t value) {
    Run& run = runOf(cpu);
    const auto byte = static_cast<uint8_t>(value);
    if (address == 0xFF01) {
        run.serialData = byte;
    } else if (address == 0xFF02 && (byte & 0x80) != 0) {
        run.serial.push_back(run.serialData);
    }
    run.store(cpu, address, value);
}

void frameEnded(void* context) {
    Run& run = *static_cast<Run*>(context);
    ++run.framesShown;
    if (run.framesShown % HASH_EVERY != 0) {
        return;
    }
    uint64_t hash = 0xcbf29ce484222325u;
    const auto* bytes = reinterpret_cast<const uint8_t*>(run.machine.video.data());
    for (size_t i = 0; i < run.machine.video.size() * sizeof(color_t); ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001b3u;
    }
    run.hashes.emplace_back(run.framesShown, hash);
}

bool start(Run& run, const char* rom) {
    if (!mgbarun::open(run.machine, "romsieve_edit_runner", rom)) {
        return false;
    }
    SM83Core* cpu = run.machine.cpu;
    run.load = cpu->memory.load8;
    cpu->memory.load8 = loadHook;
    run.store = cpu->memory.store8;
    cpu->memory.store8 = storeHook;
    run.callbacks.context = &run;
    run.callbacks.videoFrameEnded = frameEnded;
    run.machine.core->addCoreCallbacks(run.machine.core, &run.callbacks);
    return true;
}

// The block the edit moved (see the head of this file); none when size is 0.
struct Moved {
    uint32_t bank = 0;
    uint32_t at = 0;
    uint32_t size = 0;
    uint32_t end = 0;

    Where original(Where edited) const {
        if (size == 0 || edited >> 16 != bank) {
            return edited;
        }
        const uint32_t address = edited & 0xFFFF;
        if (address >= at && address < at + size) {
            return INSERTED;
        }
        if (address >= at + size && address < end) {
            return edited - size;
        }
        return edited;
    }
};

// The place an instruction starts at: its ROM place below 8000H, else the address itself
// (RAM) with bit 31 set, so that RAM and ROM places never compare equal.
Where startOf(const Run& run) {
    const uint16_t pc = run.machine.cpu->pc;
    return pc < 0x8000 ? mgbarun::where(run.machine.gb, pc) : (0x80000000u | pc);
}

std::string placeName(Where w) {
    if (w == INSERTED) {
        return "inserted";
    }
    if ((w & 0x80000000u) != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "RAM:%04X", static_cast<unsigned>(w & 0xFFFF));
        return text;
    }
    return name(w);
}

// One instruction of run, with its keys; records the registers at the first `ld b, b`.
void step(Run& run, const Moved& moved, bool edited, uint64_t end) {
    mgbarun::Machine& machine = run.machine;
    const uint64_t frame = machine.now() / machine.frameUnits;
    if (frame != run.frame) {
        run.frame = frame;
        machine.core->setKeys(machine.core, mgbarun::keysAt(frame));
    }
    SM83Core* cpu = machine.cpu;
    if (!run.sawLdBB && !cpu->halted && GBView8(cpu, cpu->pc, -1) == LD_B_B) {
        run.sawLdBB = true;
        Where at = startOf(run);
        if (edited && (at & 0x80000000u) == 0) {
            at = moved.original(at);
        }
        char text[96];
        std::snprintf(text, sizeof text,
                      "A=%02X F=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X", cpu->a,
                      cpu->f.packed, cpu->b, cpu->c, cpu->d, cpu->e, cpu->h, cpu->l, cpu->sp);
        run.ldBB = std::string(text) + " PC=" + placeName(at);
    }
    run.romLoads.clear();
    const uint64_t before = machine.now();
    // The core's own step ticks until the next instruction fetch, which a CPU stopped for
    // good (a build gone astray) never reaches: the ticks stop at the end too, and after
    // STUCK_STEPS of them.
    uint64_t ticks = 0;
    do {
        SM83Tick(cpu);
    } while (cpu->executionState != SM83_CORE_FETCH && machine.now() < end &&
             ++ticks < STUCK_STEPS);
    run.stuck = ticks >= STUCK_STEPS ? STUCK_STEPS : machine.now() == before ? run.stuck + 1 : 0;
}

// Whether run is still to be stepped: within the time and not stuck (the CPU stopped for
// good, by a STOP no button ends, while the emulated time stands still).
bool running(const Run& run, uint64_t end) {
    return run.machine.now() < end && run.stuck < STUCK_STEPS;
}

void report(const char* label, const Run& run) {
    std::printf("%s frames %u\n", label, run.framesShown);
    if (run.stuck >= STUCK_STEPS) {
        std::printf("%s stopped %s\n", label, placeName(startOf(run)).c_str());
    }
    for (const auto& [frame, hash] : run.hashes) {
        std::printf("%s hash %u %016llx\n", label, frame, static_cast<unsigned long long>(hash));
    }
    std::printf("%s serial ", label);
    if (run.serial.empty()) {
        std::printf("-");
    }
    for (uint8_t byte : run.serial) {
        std::printf("%02X", byte);
    }
    std::printf("\n%s ldbb %s\n", label, run.sawLdBB ? run.ldBB.c_str() : "none");
}

// libmgba can loop for good inside one tick of a build gone astray (seen after the runs part):
// once they have, a watchdog ends the program after HANG_SECONDS of wall time with
//   hung
// in place of the report.
constexpr auto HANG_SECONDS = std::chrono::seconds(60);
std::atomic<bool> parted{false};
std::atomic<bool> finished{false};

void watch() {
    while (!parted && !finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto since = std::chrono::steady_clock::now();
    while (!finished) {
        if (std::chrono::steady_clock::now() - since > HANG_SECONDS) {
            std::printf("hung\n");
            std::fflush(stdout);
            std::_Exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Writes the divergence at once (should the emulator hang on the edited build later on, the
// harness still has it) with the original's last instructions.
void part(const std::string& divergence, const std::vector<Where>& trail, uint64_t steps) {
    std::printf("diverge %s\ntrail", divergence.c_str());
    for (uint64_t i = steps > TRAIL ? steps - TRAIL : 0; i < steps; ++i) {
        std::printf(" %s", placeName(trail[i % TRAIL]).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
    parted = true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: romsieve_edit_runner [--seconds N] [--moved B:AT:SIZE:END] "
                 "ORIGINAL EDITED\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seconds = 60;
    Moved moved;
    int arg = 1;
    while (arg + 1 < argc && argv[arg][0] == '-') {
        if (std::strcmp(argv[arg], "--seconds") == 0) {
            seconds = std::strtoull(argv[arg + 1], nullptr, 10);
        } else if (std::strcmp(argv[arg], "--moved") == 0) {
            if (std::sscanf(argv[arg + 1], "%x:%x:%x:%x", &moved.bank, &moved.at, &moved.size,
                            &moved.end) != 4) {
                return usage();
            }
        } else {
            return usage();
        }
        arg += 2;
    }
    if (argc - arg != 2 || seconds == 0) {
        return usage();
    }
    if (!start(runs[0], argv[arg]) || !start(runs[1], argv[arg + 1])) {
        return 1;
    }
    std::thread watchdog(watch);
    const uint64_t end = seconds * mgbarun::CLOCK_HZ;
    Run& original = runs[0];
    Run& edited = runs[1];
    std::string divergence = "none";
    bool together = true;
    Where before = 0;
    uint64_t steps = 0;
    std::vector<Where> trail(TRAIL, INSERTED);  // the original's last instructions, a ring
    while (running(original, end) || running(edited, end)) {
        if (!together || !running(original, end) || !running(edited, end)) {
            if (running(original, end)) {
                step(original, moved, false, end);
            }
            if (running(edited, end)) {
                step(edited, moved, true, end);
            }
            continue;
        }
        const Where at = startOf(original);
        const Where editedAt = startOf(edited);
        const Where mapped = (editedAt & 0x80000000u) != 0 ? editedAt : moved.original(editedAt);
        const uint64_t frame = original.machine.now() / original.machine.frameUnits;
        if (mapped != at) {
            divergence = "pc step " + std::to_string(steps) + " frame " + std::to_string(frame) +
                         " original " + placeName(at) + " edited " + placeName(editedAt) + " (" +
                         placeName(mapped) + ") after " + placeName(before);
            together = false;
            part(divergence, trail, steps);
            continue;
        }
        step(original, moved, false, end);
        step(edited, moved, true, end);
        trail[steps % TRAIL] = at;
        ++steps;
        before = at;
        size_t differ = 0;
        while (differ < original.romLoads.size() && differ < edited.romLoads.size() &&
               moved.original(edited.romLoads[differ]) == original.romLoads[differ]) {
            ++differ;
        }
        if (differ < original.romLoads.size() || differ < edited.romLoads.size()) {
            const Where read = differ < original.romLoads.size() ? original.romLoads[differ] : 0;
            const Where editedRead = differ < edited.romLoads.size() ? edited.romLoads[differ] : 0;
            divergence = "load step " + std::to_string(steps) + " frame " + std::to_string(frame) +
                         " original " + placeName(at) + " edited " + placeName(editedAt) + " (" +
                         placeName(mapped) + ") after " + placeName(at) + " read " +
                         placeName(read) + " edited " + placeName(editedRead) + " (" +
                         placeName(moved.original(editedRead)) + ")";
            together = false;
            part(divergence, trail, steps);
        }
    }
    finished = true;
    watchdog.join();
    if (together) {
        std::printf("diverge none\n");
    }
    report("original", original);
    report("edited", edited);
    original.machine.core->deinit(original.machine.core);
    edited.machine.core->deinit(edited.machine.core);
    return 0;
}
