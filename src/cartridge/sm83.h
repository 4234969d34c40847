// Decoding one Game Boy CPU instruction from memory, on the rows of the instruction table.
// The table also holds rows that are no Game Boy instruction (the prefix ED) and lacks one
// that is (F2, ldh a, [c]); STOP takes two bytes on the CPU. This decoder follows the CPU.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/instruction_table.h"

// Where control goes after an instruction. Every pass asks this, never the opcode bytes.
enum class Flow : uint8_t {
    Next,      // falls through to the next instruction
    Jump,      // jp nn, jr e: goes to the target only
    JumpIf,    // jp cc, nn and jr cc, e: the target or the next instruction
    Call,      // call nn
    CallIf,    // call cc, nn
    Restart,   // rst n: a call to the vector n
    Return,    // ret
    ReturnIf,  // ret cc
    Reti,      // reti
    JumpHl,    // jp hl
    Halt,      // halt: waits for an interrupt, then goes on
    Stop,      // stop: waits for a button or a speed switch, then goes on
    Illegal,   // a byte that locks the CPU up (the decode fails)
};

// The instruction's flow class from its first byte.
Flow flowOf(uint8_t opcode);
// Flow classes that never fall through to the next instruction.
constexpr bool endsRun(Flow f) {
    return f == Flow::Jump || f == Flow::Return || f == Flow::Reti || f == Flow::JumpHl ||
           f == Flow::Illegal;
}
constexpr bool isCallFlow(Flow f) { return f == Flow::Call || f == Flow::CallIf; }
// jp, jr, call with a target in the operand (rst names its vector in the opcode).
constexpr bool hasTarget(Flow f) {
    return f == Flow::Jump || f == Flow::JumpIf || f == Flow::Call || f == Flow::CallIf;
}

// What an instruction reads and writes: one bit for each register, the flags, the stack
// pointer and memory. A call or restart reads everything (the callee may use any register).
namespace effect {
constexpr uint16_t A = 1 << 0, B = 1 << 1, C = 1 << 2, D = 1 << 3, E = 1 << 4, H = 1 << 5,
                   L = 1 << 6, F = 1 << 7, SP = 1 << 8, MEM = 1 << 9;
constexpr uint16_t REGISTERS = A | B | C | D | E | H | L;
constexpr uint16_t ALL = REGISTERS | F | SP | MEM;
}  // namespace effect

struct Effects {
    uint16_t reads = 0;
    uint16_t writes = 0;
};

struct Sm83Instruction {
    int16_t row = NOT_AN_OPCODE;  // row of instructionTable, ROW_LDH_A_FROM_C, or NOT_AN_OPCODE
    uint8_t length = 0;
    uint8_t opcode = 0;    // first byte
    uint8_t cbOpcode = 0;  // second byte of a CB instruction
    uint8_t operandKind = OPK_NONE;
    uint16_t operand = 0;  // 8 or 16 bits as they stand in the bytes
    Flow flow = Flow::Illegal;
    bool relative = false;  // jr: the operand is a signed displacement from the next byte
};

// The registers, flags and memory the instruction reads and writes.
Effects effectsOf(const Sm83Instruction &in);

// ld r, r with the same register: it does nothing, and data holds it far more than code.
bool selfLoad(const Sm83Instruction &in);
// What compiled and written code hardly ever holds and data often does: self-loads,
// ld [nn], sp and stop.
bool rareInCode(const Sm83Instruction &in);
// push bc, push de, push hl: the pair's high register (B 0, D 2, H 4); -1 for anything else.
int pushedPair(const Sm83Instruction &in);
// in sets registers that next sets again without reading them, and nothing else: a dead
// write, which no program makes and data decoded as code makes often (tile rows repeat each
// byte: 7E 7E is ld a, [hl] twice). A read of a port (ldh a, [n], ldh a, [c], ld a, [nn] of
// an I/O address) is kept apart: reading a port twice waits for it to settle.
bool deadWrite(const Sm83Instruction &in, const Sm83Instruction &next);

// Follows straight-line code for a byte loaded from memory into A and stored twice, one
// store behind the other, as a copy does that widens tiles of 1 bit a pixel into 2 (the
// byte of a row is both its planes).
class DoubledStore {
  public:
    // Whether in stores the byte loaded into A the second time.
    bool step(const Sm83Instruction &in);

  private:
    bool loaded_ = false;  // A holds a byte a load from memory put there
    int stores_ = 0;       // its stores since
};
// nop.
inline bool isNop(const Sm83Instruction &in) { return in.opcode == 0x00; }
// xor a, sub a: A becomes zero whatever it held.
bool clearsA(const Sm83Instruction &in);

// The target of a jump or call at CPU address `address`; a restart's vector.
inline uint16_t branchTarget(const Sm83Instruction &in, uint16_t address) {
    if (in.flow == Flow::Restart) {
        return static_cast<uint16_t>(in.opcode & 0x38);
    }
    if (in.relative) {
        return static_cast<uint16_t>(address + 2 + static_cast<int8_t>(in.operand));
    }
    return in.operand;
}

// Decodes the instruction at bytes[0], of which available bytes may be read. Returns false
// for a byte that is no instruction of the CPU and for an instruction cut off by the end.
bool decodeSm83(const uint8_t *bytes, size_t available, Sm83Instruction &out);

// Whether the instruction leaves the flags as they were: loads, stores, pushes and pops of
// pairs but AF, 16-bit inc and dec, jumps, calls, returns and restarts, di, ei, nop.
bool keepsFlags(uint8_t op);
