// What a routine does with the registers and the return address its caller hands it, worked
// out once per routine from its own code (with the caller's values left as symbols): whether
// it switches to a bank its caller names, jumps on through its caller's registers, takes its
// target and bank from the bytes behind its call, dispatches through a table, or copies
// through the pairs it gets. A call site applies the summary to the values it has.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cartridge/cartridge_header.h"

enum class RoutineKind : uint8_t {
    Plain,        // an ordinary routine
    JumpHl,       // jumps through a register pair its caller set (jp hl)
    Register,     // far-call trampoline: bank and target from the caller's registers
    BankSetter,   // switches to the bank its caller names in a register, and returns
    Inline,       // banked call whose target (and bank) follow the call as data
    InlineTable,  // dispatch through a table of addresses behind the call (rst n)
    TableJump,    // jumps to an entry of the table of addresses its caller points a pair at
                  // (targetHigh: the pair's high register), the index in another register
    Stack,        // far-call trampoline: bank and target from what the caller pushed
};

struct Routine {
    RoutineKind kind = RoutineKind::Plain;
    int bankRegister = -1;  // Register, BankSetter: register holding the bank
    int targetHigh = -1;    // Register, JumpHl: registers holding the target
    int targetLow = -1;
    int stackBank = -1;        // Stack: the bank's byte above the stack pointer at entry
    int stackTarget = -1;      // Stack: the target's low byte there
    int inlineTarget = -1;     // Inline: offset of the target word behind the call
    int inlineBank = -1;       // Inline: offset of the bank byte, -1 none
    int inlineLength = 0;      // Inline: bytes skipped behind the call
    int copyFrom = -1;         // copies from the pair whose high register this is ...
    int copyTo = -1;           // ... to this one (memcpy)
    bool copyExpands = false;  // ... storing each byte twice (tiles of 1 bit a pixel)
    uint8_t readsPairs = 0;    // the caller's pairs it reads through: bit 0 BC, 1 DE, 2 HL
    uint8_t writesPairs = 0;   // ... and writes through
    uint8_t countsPairs = 0;   // ... and counts down to zero (dec bc / ld a, c / or b): what
                               // the caller hands it there is a number of times, no address
    bool readsStack = false;   // reads what its caller pushed (ld hl, sp+n): arguments on
                               // the stack
    bool passesStack = false;  // pushes arguments for a routine that reads them (or passes
                               // them on in turn): a wrapper, whose own arguments may be
                               // registers
};

class RoutineSummaries {
  public:
    RoutineSummaries(const std::vector<uint8_t> &image, const CartridgeLayout &layout)
        : image_(image), layout_(layout) {}

    // The summary of the routine at file offset, worked out the first time it is asked for.
    // The reference stays valid while the summaries live.
    const Routine &at(uint32_t offset);
    // The instructions read to work the summaries out so far.
    uint64_t steps() const { return steps_; }

  private:
    Routine analyse(uint32_t start);

    const std::vector<uint8_t> &image_;
    const CartridgeLayout &layout_;
    // Most routines do nothing their callers must know of: those are one bit each, the others
    // summaries of their own (a call or jump target every few bytes must not cost a record).
    std::vector<uint64_t> plain_;
    std::unordered_map<uint32_t, Routine> routines_;
    int depth_ = 0;
    uint64_t steps_ = 0;  // routines whose summary is being worked out, one inside the other
};
