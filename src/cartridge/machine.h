// A symbolic model of the CPU's registers along straight-line code. The tracer runs it
// through the code it follows to learn the constants in the registers (bank numbers,
// addresses, table bases); the routine check runs it through a routine with the caller's
// registers and return address left as symbols, to see whether the routine switches to a
// bank its caller names and jumps on (a far-call trampoline).
#pragma once

#include <algorithm>
#include <cstdint>

#include "cartridge/sm83.h"

// What a register holds.
enum class ValueKind : uint8_t {
    Unknown,
    Constant,     // number
    Argument,     // the value the register (base) held when the routine was entered
    PointerLow,   // low byte of a pointer: base, plus offset number
    PointerHigh,  // high byte of the same pointer
    Loaded,       // the byte read from a pointer: base, plus offset number
    Indexed,      // routine: the value the register (argument) held on entry, plus an amount
                  // the model does not know (an index added to a table's address)
};

// What a pointer is relative to.
enum class PointerBase : uint8_t {
    ReturnAddress,    // the routine's return address: the bytes behind its call
    ReturnIndexed,    // the return address plus an index the analysis does not know
    ConstantIndexed,  // a constant address (baseAddress) plus an unknown index
    Constant,         // a constant address (baseAddress), for Loaded only
    ArgumentPair,     // the pair of registers whose high register is baseAddress, as
                      // the routine was entered (for Loaded only)
    ArgumentIndexed,  // that pair plus an unknown index (for Loaded only): a table
    Stack,            // routine: the stack as it was entered, number bytes above its
                      // pointer (0 and 1 the return address, 2 on what the caller pushed)
};

struct Value {
    ValueKind kind = ValueKind::Unknown;
    PointerBase base = PointerBase::Constant;
    uint8_t argument = 0;      // register index of an Argument
    uint16_t number = 0;       // constant, or offset from the base
    uint16_t baseAddress = 0;  // ConstantIndexed and Constant bases
    int32_t provenance = -1;   // file offset of the instruction that set a constant
};

// Register indexes as the opcodes encode them: B C D E H L (HL) A.
constexpr int REG_B = 0, REG_C = 1, REG_D = 2, REG_E = 3, REG_H = 4, REG_L = 5, REG_A = 7;

// One thing an instruction did that the tracer or the routine check acts on.
struct MachineEvents {
    bool storeConstantAddress = false;  // a write to a constant address (storeAddress)
    uint16_t storeAddress = 0;
    Value stored;  // the value written there
    int32_t storeAddressProvenance = -1;
    bool jumpHl = false;             // jp hl (or a return to a pushed HL)
    Value jumpHigh, jumpLow;         // what H and L held
    bool returnToPushed = false;     // ret with a value the routine pushed on top
    bool storeArgumentPair = false;  // a write through a pair the caller set
    int storePairHigh = -1;          // its high register
    bool pointerRead = false;        // a read through a constant pointer
    uint16_t pointerAddress = 0;
    int32_t pointerProvenance = -1;
    bool compareBound = false;  // cp n / ld a, n then sub r: an upper bound
    uint16_t bound = 0;
    int argumentRead = -1;         // routine: the caller's pair (its high register)
                                   // read through, also from a copy of it
    bool indexedAccess = false;    // a read or write through a constant address plus
    uint16_t indexBase = 0;        // an index: that address, and the instruction
    int32_t indexProvenance = -1;  // that loaded it
    int stackRead = -1;            // routine: a read of the byte this far above the stack
                                   // pointer it was entered with (2 on: what its caller pushed)
    bool storeIndexed = false;     // a write through a constant address plus an index
                                   // (indexBase): stored holds the value written
};

class Machine {
  public:
    // routine: registers hold Argument values and the stack the return address.
    explicit Machine(bool routine);

    // Applies one decoded instruction at file offset `offset`.
    void step(const Sm83Instruction &in, int32_t offset, MachineEvents &events);
    // After a call: the callee may have changed every register and popped what was pushed.
    void forgetRegisters();
    // What a run of the callee showed a register to hold when it returned.
    void setRegister(int index, const Value &value) { regs_[index] = value; }

    const Value &reg(int index) const { return regs_[index]; }
    // The 16-bit constant of a register pair (high, low), when both halves are constants.
    bool pairConstant(int high, int low, uint16_t &value, int32_t &provenance) const;
    // Inline bytes read behind the return address: the furthest offset + 1, and where the
    // routine returns to (an offset behind the call, -1 when not seen).
    int inlineBytesRead() const { return inlineRead_; }
    int returnOffset() const { return returnOffset_; }
    // The furthest return address moved on (an offset behind the call) that the routine
    // pushed, 0 when none: where a return through the stack later goes on.
    int pushedReturnOffset() const { return pushedReturn_; }
    void setReturnOffset(int offset) { returnOffset_ = offset; }
    bool routineMode() const { return routine_; }
    // The value a ret would return to, when the routine pushed one: stack top.
    bool stackTop(Value &high, Value &low) const;
    // Byte k above the stack pointer (0 the low byte of what was pushed last), while the
    // stack is followed.
    bool stackByte(int k, Value &value) const;
    // The bytes pushed since entry (or since the last call) that the model follows, 0 when
    // it lost the stack.
    int stackDepth() const { return stackLost_ || depth_ < 0 ? 0 : std::min(depth_, STACK_BYTES); }

  private:
    static constexpr int STACK_BYTES = 16;
    void stepRegisters(const Sm83Instruction &in, int32_t offset, MachineEvents &events);
    Value flagsAfter(const Sm83Instruction &in) const;
    Value load(int high, int low, int32_t offset, MachineEvents &events);
    void store(int high, int low, const Value &value, MachineEvents &events);
    void noteIndexed(const Value &pointer, MachineEvents &events) const;
    void addToPair(int high, int low, int16_t delta);
    void setPair(int high, int low, const Value &hv, const Value &lv);
    void push(const Value &high, const Value &low);
    void pop(Value &high, Value &low);
    void moveStack(int bytes);  // the stack pointer moved up by bytes (down when negative)

    bool routine_;
    Value regs_[8];
    Value flags_;               // F, a constant where the flags follow from constants
    Value stack_[STACK_BYTES];  // [depth_ - 1] the byte at the stack pointer
    int depth_ = 0;             // bytes pushed since entry; negative: popped past the entry
    bool stackLost_ = false;    // the stack pointer moved in a way the model cannot follow
    // It moved by a byte or a constant (inc sp, add sp, n): the bytes are followed, but what
    // lies on top is no return address to take a ret or a jump through.
    bool moved_ = false;
    int inlineRead_ = 0;
    int returnOffset_ = -1;
    int pushedReturn_ = 0;
};
