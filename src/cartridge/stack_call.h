// A call whose arguments lie on the stack, as compiled C passes them (a pointer and a count
// pushed, an 8-bit argument pushed with push af; inc sp), run on the values its caller left
// there and in the registers: what the routine reads through a constant its caller handed it
// (which then names data), and which ROM bytes it stores where (a copy of tiles to tile
// memory, of a block to RAM). The routine summary says which routines read their caller's
// stack; only those calls are run.
//
// The run is concrete where the values are: a byte is known (with the instruction that loaded
// it, and the ROM byte it was read from) or not. ROM reads give the image's bytes, in the bank
// the caller or the routine selected; RAM and the hardware registers give unknown bytes unless
// the run stored there. A condition the run cannot know (a wait for the hardware, a count read
// from RAM) does not branch: the run goes on behind it.
#pragma once

#include <cstdint>
#include <vector>

#include "cartridge/cartridge_header.h"
#include "cartridge/machine.h"

struct StackCallInput {
    uint32_t callee = 0;       // file offset of the routine called
    int32_t currentBank = -1;  // bank at 4000H-7FFFH, -1 unknown
    Value regs[8];             // the caller's registers (Constant ones are used)
    std::vector<Value> stack;  // the bytes the caller pushed, [0] at its stack pointer
};

// A read through a register pair that holds a constant the caller loaded: the instruction
// that loaded it (provenance), the address and the bank it lay in (0 below 4000H).
struct StackCallRead {
    int32_t provenance = -1;
    uint16_t address = 0;
    int32_t bank = -1;
};

// ROM bytes stored one behind the other: length bytes from file offset source to dest on.
struct StackCallCopy {
    uint32_t source = 0;
    uint16_t dest = 0;
    uint32_t length = 0;
};

struct StackCallResult {
    std::vector<StackCallRead> reads;
    std::vector<StackCallCopy> copies;
    // The constants the caller pushed that the routine took for numbers: every byte of them
    // read, none read or written through, jumped to or stored in RAM (where the program could
    // take it for an address later). Only for a run that returned to its caller.
    std::vector<int32_t> numbers;
    bool returned = false;  // the routine returned to its caller within the steps
    Value registers[8];     // as it returned: a constant where the run knows the byte
    uint64_t steps = 0;     // instructions run
};

StackCallResult runStackCall(const std::vector<uint8_t> &image, const CartridgeLayout &layout,
                             const StackCallInput &input, uint32_t stepLimit);
