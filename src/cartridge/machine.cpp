#include "cartridge/machine.h"

namespace {

Value constant(uint16_t number, int32_t provenance) {
    Value v;
    v.kind = ValueKind::Constant;
    v.number = number;
    v.provenance = provenance;
    return v;
}

// Indexed counts as well as Argument: such a value still names the caller's register it came from,
// so a pair is recognised after an index was added to one half.
bool fromArgument(const Value &v) {
    return v.kind == ValueKind::Argument || v.kind == ValueKind::Indexed;
}

Value indexed(uint8_t argument) {
    Value v;
    v.kind = ValueKind::Indexed;
    v.argument = argument;
    return v;
}

// The caller's register pair (its high register) that HIGH and LOW hold as the routine was
// entered, wherever they were copied to since, perhaps plus an index; -1 when they hold no
// such pair.
int argumentPair(const Value &high, const Value &low) {
    // The halves must come from neighbouring registers with an even high index. H and L copied to
    // D and E still carry 4 and 5 and give 4, while C and D (1 and 2) make no pair.
    if (!fromArgument(high) || !fromArgument(low) || low.argument != high.argument + 1 ||
        (high.argument & 1) != 0 || high.argument >= REG_A) {
        return -1;
    }
    return high.argument;
}

// A pair that is stepped or offset: one that holds a caller's pair then points somewhere
// into what that pair points at (indexed); any other holds nothing known.
void offsetArgumentPair(Value &high, Value &low) {
    if (argumentPair(high, low) >= 0) {
        high = indexed(high.argument);
        low = indexed(low.argument);
    } else {
        high = Value{};
        low = Value{};
    }
}

bool lowRegister(int r) { return r == REG_C || r == REG_E || r == REG_L; }

// A pointer and the same pointer plus an index the model does not know share a root.
PointerBase rootOf(PointerBase base) {
    return base == PointerBase::ReturnIndexed ? PointerBase::ReturnAddress : base;
}

// The two halves of one pointer; one half moved on by an index (add a, l; ld l, a; jr nc;
// inc h) makes the whole an indexed pointer.
bool samePointer(const Value &high, const Value &low) {
    return high.kind == ValueKind::PointerHigh && low.kind == ValueKind::PointerLow &&
           rootOf(high.base) == rootOf(low.base) && high.number == low.number &&
           high.baseAddress == low.baseAddress;
}

// A word read from memory, low byte first: both halves loaded through one pointer, the high
// byte from the address behind the low one's (a pointer a structure or a variable holds).
bool loadedWord(const Value &high, const Value &low) {
    return high.kind == ValueKind::Loaded && low.kind == ValueKind::Loaded &&
           high.base == low.base && high.baseAddress == low.baseAddress &&
           high.number == low.number + 1;
}

// What the pointer of two halves samePointer accepts is relative to.
PointerBase pointerBase(const Value &high, const Value &low) {
    return high.base == PointerBase::ReturnIndexed || low.base == PointerBase::ReturnIndexed
               ? PointerBase::ReturnIndexed
               : high.base;
}

// The half of a pointer that an unknown index was added to.
Value indexedHalf(Value half) {
    if (half.base == PointerBase::ReturnAddress) {
        half.base = PointerBase::ReturnIndexed;
    }
    half.provenance = -1;
    return half;
}

Value pointerHalf(ValueKind kind, PointerBase base, uint16_t number, uint16_t baseAddress,
                  int32_t provenance) {
    Value v;
    v.kind = kind;
    v.base = base;
    v.number = number;
    v.baseAddress = baseAddress;
    v.provenance = provenance;
    return v;
}

}  // namespace

Machine::Machine(bool routine) : routine_(routine) {
    if (routine_) {
        for (int r = 0; r < 8; ++r) {
            regs_[r].kind = ValueKind::Argument;
            regs_[r].argument = static_cast<uint8_t>(r);
        }
        stack_[0] = pointerHalf(ValueKind::PointerHigh, PointerBase::ReturnAddress, 0, 0, -1);
        stack_[1] = pointerHalf(ValueKind::PointerLow, PointerBase::ReturnAddress, 0, 0, -1);
        depth_ = 2;
    }
}

void Machine::forgetRegisters() {
    for (Value &v : regs_) {
        v = Value{};
    }
    flags_ = Value{};
    // The callee may have taken its arguments off the stack: what lies there is not known,
    // but what is pushed from here on is.
    depth_ = 0;
    stackLost_ = false;
    moved_ = false;
}

// value and provenance are written only when this returns true, so callers must test the result
// first.
bool Machine::pairConstant(int high, int low, uint16_t &value, int32_t &provenance) const {
    const Value &h = regs_[high];
    const Value &l = regs_[low];
    if (h.kind != ValueKind::Constant || l.kind != ValueKind::Constant) {
        return false;
    }
    value = static_cast<uint16_t>(h.number << 8 | l.number);
    // One load of a whole pair gives both halves the same offset. Two separate 8-bit loads leave
    // no single instruction to name, hence -1.
    provenance = h.provenance == l.provenance ? h.provenance : -1;
    return true;
}

bool Machine::stackByte(int k, Value &value) const {
    const int at = depth_ - 1 - k;
    if (stackLost_ || k < 0 || depth_ > STACK_BYTES || at < 0) {
        return false;
    }
    value = stack_[at];
    return true;
}

bool Machine::stackTop(Value &high, Value &low) const {
    if (stackLost_ || moved_ || depth_ < 2 || depth_ > STACK_BYTES) {
        return false;
    }
    high = stack_[depth_ - 2];
    low = stack_[depth_ - 1];
    return true;
}

void Machine::push(const Value &high, const Value &low) {
    if (depth_ >= 0 && depth_ + 2 <= STACK_BYTES) {
        stack_[depth_] = high;
        stack_[depth_ + 1] = low;
    }
    depth_ += 2;
}

void Machine::pop(Value &high, Value &low) {
    if (!stackLost_ && depth_ >= 2 && depth_ <= STACK_BYTES) {
        high = stack_[depth_ - 2];
        low = stack_[depth_ - 1];
    } else {
        high = Value{};
        low = Value{};
    }
    depth_ -= 2;
    if (!routine_ && depth_ < 0) {
        depth_ = 0;  // as for add sp, n: what lies below what this code pushed is not known
    }
}

void Machine::moveStack(int bytes) {
    // inc sp after push af keeps the pushed byte of A alone (an 8-bit argument); add sp, n
    // takes arguments off; dec sp and add sp, -n make room whose bytes are not known.
    if (stackLost_) {
        return;
    }
    moved_ = true;
    if (bytes > 0) {
        depth_ -= bytes;
        if (!routine_ && depth_ < 0) {
            depth_ = 0;  // what lies below what this code pushed is not known anyway
        }
        return;
    }
    for (int i = 0; i < -bytes; ++i) {
        if (depth_ >= 0 && depth_ < STACK_BYTES) {
            stack_[depth_] = Value{};
        }
        ++depth_;
    }
}

void Machine::setPair(int high, int low, const Value &hv, const Value &lv) {
    regs_[high] = hv;
    regs_[low] = lv;
}

Value Machine::load(int high, int low, int32_t offset, MachineEvents &events) {
    (void)offset;
    const Value &h = regs_[high];
    const Value &l = regs_[low];
    Value result;
    if (h.kind == ValueKind::Constant && l.kind == ValueKind::Constant) {
        result.kind = ValueKind::Loaded;
        result.base = PointerBase::Constant;
        result.baseAddress = static_cast<uint16_t>(h.number << 8 | l.number);
        events.pointerRead = true;
        events.pointerAddress = result.baseAddress;
        events.pointerProvenance = h.provenance == l.provenance ? h.provenance : -1;
    } else if (argumentPair(h, l) >= 0) {
        result.kind = ValueKind::Loaded;
        result.base = h.kind == ValueKind::Indexed || l.kind == ValueKind::Indexed
                          ? PointerBase::ArgumentIndexed
                          : PointerBase::ArgumentPair;
        result.baseAddress = static_cast<uint16_t>(argumentPair(h, l));
        events.argumentRead = argumentPair(h, l);
    } else if (samePointer(h, l)) {
        result.kind = ValueKind::Loaded;
        result.base = pointerBase(h, l);
        result.number = h.number;
        result.baseAddress = h.baseAddress;
        result.provenance = h.provenance;
        if (result.base == PointerBase::ReturnAddress && h.number + 1 > inlineRead_) {
            inlineRead_ = h.number + 1;
        }
        if (result.base == PointerBase::Stack) {
            events.stackRead = h.number;
        }
        noteIndexed(h, events);
    }
    return result;
}

void Machine::store(int high, int low, const Value &value, MachineEvents &events) {
    uint16_t address;
    int32_t provenance;
    if (pairConstant(high, low, address, provenance)) {
        events.storeConstantAddress = true;
        events.storeAddress = address;
        events.stored = value;
        events.storeAddressProvenance = provenance;
    } else if (argumentPair(regs_[high], regs_[low]) >= 0) {
        events.storeArgumentPair = true;
        events.storePairHigh = argumentPair(regs_[high], regs_[low]);
        events.stored = value;
    } else if (samePointer(regs_[high], regs_[low])) {
        noteIndexed(regs_[high], events);
        events.storeIndexed = events.indexedAccess;
        events.stored = value;
    }
}

void Machine::noteIndexed(const Value &pointer, MachineEvents &events) const {
    // A base without provenance has no instruction to name, so nothing is reported. indexBase
    // stays the start of the table after the pointer was stepped, because number is not added to
    // it.
    if (pointer.base == PointerBase::ConstantIndexed && pointer.provenance >= 0) {
        events.indexedAccess = true;
        events.indexBase = pointer.baseAddress;
        events.indexProvenance = pointer.provenance;
    }
}

void Machine::addToPair(int high, int low, int16_t delta) {
    Value &h = regs_[high];
    Value &l = regs_[low];
    if (h.kind == ValueKind::Constant && l.kind == ValueKind::Constant) {
        const uint16_t v = static_cast<uint16_t>((h.number << 8 | l.number) + delta);
        h.number = v >> 8;
        l.number = v & 0xFF;
        // No instruction holds the new value: it names nothing to annotate or follow.
        h.provenance = -1;
        l.provenance = -1;
    } else if (samePointer(h, l)) {
        h.number = static_cast<uint16_t>(h.number + delta);
        l.number = h.number;
        h.base = l.base = pointerBase(h, l);
    } else {
        offsetArgumentPair(h, l);
    }
}

// The flags an instruction leaves where they follow from constants: the logic operations
// and the rotations of A (rlca, rrca) on constants, xor a. Compiled code pushes them with A
// (push af) for a 16-bit argument: xor a; rrca; push af pushes 0000H.
Value Machine::flagsAfter(const Sm83Instruction &in) const {
    const uint8_t op = in.opcode;
    if (keepsFlags(op)) {
        return flags_;
    }
    const Value &a = regs_[REG_A];
    if (op == 0xAF) {
        return constant(0x80, -1);  // xor a: zero
    }
    if (op == 0x97 || op == 0xBF) {
        return constant(0xC0, -1);  // sub a, cp a: zero and subtract
    }
    Value operand;
    int logic = -1;  // 0 and, 1 xor, 2 or
    if (op >= 0xA0 && op < 0xB8 && (op & 7) != 6) {
        operand = regs_[op & 7];
        logic = (op - 0xA0) / 8;
    } else if (op == 0xE6 || op == 0xEE || op == 0xF6) {
        operand = constant(in.operand, -1);
        logic = (op - 0xE6) / 8;
    }
    if (a.kind != ValueKind::Constant) {
        return Value{};
    }
    if (logic >= 0 && operand.kind == ValueKind::Constant) {
        const uint16_t r = logic == 0   ? (a.number & operand.number)
                           : logic == 1 ? (a.number ^ operand.number)
                                        : (a.number | operand.number);
        return constant(
            static_cast<uint16_t>(((r & 0xFF) == 0 ? 0x80 : 0) | (logic == 0 ? 0x20 : 0)), -1);
    }
    if (op == 0x07 || op == 0x0F) {
        const bool carry = op == 0x07 ? (a.number & 0x80) != 0 : (a.number & 1) != 0;
        return constant(carry ? 0x10 : 0x00, -1);
    }
    return Value{};
}

void Machine::step(const Sm83Instruction &in, int32_t offset, MachineEvents &events) {
    Value flags = flagsAfter(in);
    if (in.opcode == 0xF1) {
        Value popped;
        flags = stackByte(0, popped) && popped.kind == ValueKind::Constant
                    ? constant(popped.number & 0xF0, -1)
                    : Value{};
    }
    stepRegisters(in, offset, events);
    flags_ = flags;
}

void Machine::stepRegisters(const Sm83Instruction &in, int32_t offset, MachineEvents &events) {
    events = MachineEvents{};
    const uint8_t op = in.opcode;
    Value &a = regs_[REG_A];
    auto pairOf = [](int code, int &high, int &low) {
        static const int highs[4] = {REG_B, REG_D, REG_H, -1};
        static const int lows[4] = {REG_C, REG_E, REG_L, -1};
        high = highs[code];
        low = lows[code];
    };

    if (op == 0xCB) {
        const uint8_t cb = in.cbOpcode;
        const int target = cb & 7;
        if (target == 6) {
            // Reads (and but for BIT writes back) the byte HL points at.
            (void)load(REG_H, REG_L, offset, events);
        }
        if (cb >= 0x40 && cb < 0x80) {
            return;  // BIT: flags only
        }
        if (target != 6) {
            regs_[target] = Value{};
        }
        return;
    }
    if (op >= 0x40 && op < 0x80 && op != 0x76) {
        const int dst = (op >> 3) & 7;
        const int src = op & 7;
        if (dst == 6) {
            store(REG_H, REG_L, regs_[src], events);
        } else if (src == 6) {
            regs_[dst] = load(REG_H, REG_L, offset, events);
        } else {
            regs_[dst] = regs_[src];
        }
        return;
    }
    if (op >= 0x80 && op < 0xC0) {
        const int src = op & 7;
        if (src == 6) {
            (void)load(REG_H, REG_L, offset, events);
        }
        const Value operand = src == 6 ? Value{} : regs_[src];
        const int alu = (op >> 3) & 7;
        if ((alu == 5 || alu == 2) && src == 7) {  // xor a, sub a
            a = constant(0, offset);
            return;
        }
        if (alu == 7) {  // cp
            return;
        }
        if (alu == 2 && a.kind == ValueKind::Constant) {  // ld a, n then sub r: 0..n
            events.compareBound = true;
            events.bound = static_cast<uint16_t>(a.number + 1);
        }
        if ((alu == 4 || alu == 6) && src == 7) {  // and a, or a
            return;
        }
        // A table's address plus an index, eight bits at a time (ld hl, table; add a, l;
        // ld l, a; adc a, h; sub l; ld h, a): the low half, then the high half with its carry.
        if ((alu == 0 || alu == 1) && a.kind != ValueKind::Constant &&
            a.kind != ValueKind::PointerLow && operand.kind == ValueKind::Constant &&
            lowRegister(src) && regs_[src - 1].kind == ValueKind::Constant &&
            regs_[src - 1].provenance == operand.provenance && operand.provenance >= 0) {
            const uint16_t base =
                static_cast<uint16_t>(regs_[src - 1].number << 8 | operand.number);
            a = pointerHalf(ValueKind::PointerLow, PointerBase::ConstantIndexed, 0, base,
                            operand.provenance);
            return;
        }
        if ((alu == 0 || alu == 1) && a.kind == ValueKind::PointerLow &&
            a.base == PointerBase::ConstantIndexed && operand.kind == ValueKind::Constant &&
            operand.provenance == a.provenance && operand.number == (a.baseAddress >> 8)) {
            a = pointerHalf(ValueKind::PointerHigh, PointerBase::ConstantIndexed, 0, a.baseAddress,
                            a.provenance);
            return;
        }
        if (alu == 2 && a.kind == ValueKind::PointerHigh && operand.kind == ValueKind::PointerLow &&
            a.base == operand.base && a.baseAddress == operand.baseAddress) {
            return;  // adc a, h then sub l: the high half and the carry out of the low
        }
        if ((alu == 0 || alu == 1) &&
            (operand.kind == ValueKind::PointerLow || a.kind == ValueKind::PointerLow)) {
            // An index added to the low half of a pointer (add a, l): the pointer moved on by
            // an index, once the sum goes back to L.
            a = indexedHalf(operand.kind == ValueKind::PointerLow ? operand : a);
            return;
        }
        if ((alu == 0 || alu == 1) && (fromArgument(operand) || fromArgument(a))) {
            // An index added to the caller's address (add a, l): the address plus an index.
            const Value &base =
                fromArgument(operand) && lowRegister(operand.argument) ? operand : a;
            a = fromArgument(base) ? indexed(base.argument) : Value{};
            return;
        }
        if (a.kind == ValueKind::Constant && operand.kind == ValueKind::Constant) {
            uint16_t v = a.number;
            // clang-format off
            switch (alu) {
            case 0: v = static_cast<uint16_t>((v + operand.number) & 0xFF); break;
            case 2: v = static_cast<uint16_t>((v - operand.number) & 0xFF); break;
            case 4: v &= operand.number; break;
            case 5: v ^= operand.number; break;
            case 6: v |= operand.number; break;
            default: a = Value{}; return;
            }
            // clang-format on
            a = constant(v, -1);
        } else {
            a = Value{};
        }
        return;
    }

    int high, low;
    switch (op) {
    case 0x01:
    case 0x11:
    case 0x21:
        pairOf(op >> 4, high, low);
        setPair(high, low, constant(in.operand >> 8, offset), constant(in.operand & 0xFF, offset));
        return;
    case 0x06:
    case 0x0E:
    case 0x16:
    case 0x1E:
    case 0x26:
    case 0x2E:
    case 0x3E:
        regs_[(op >> 3) & 7] = constant(in.operand, offset);
        return;
    case 0x36:
        store(REG_H, REG_L, constant(in.operand, offset), events);
        return;
    case 0x34:
    case 0x35:
        // inc [hl], dec [hl]: reads and writes back the byte HL points at.
        (void)load(REG_H, REG_L, offset, events);
        return;
    case 0x02:
    case 0x12:
        pairOf(op >> 4, high, low);
        store(high, low, a, events);
        return;
    case 0x0A:
    case 0x1A:
        pairOf(op >> 4, high, low);
        a = load(high, low, offset, events);
        return;
    case 0x22:
    case 0x32:
        store(REG_H, REG_L, a, events);
        addToPair(REG_H, REG_L, op == 0x22 ? 1 : -1);
        return;
    case 0x2A:
    case 0x3A:
        a = load(REG_H, REG_L, offset, events);
        addToPair(REG_H, REG_L, op == 0x2A ? 1 : -1);
        return;
    case 0x03:
    case 0x13:
    case 0x23:
        pairOf(op >> 4, high, low);
        addToPair(high, low, 1);
        return;
    case 0x0B:
    case 0x1B:
    case 0x2B:
        pairOf(op >> 4, high, low);
        addToPair(high, low, -1);
        return;
    case 0x04:
    case 0x0C:
    case 0x14:
    case 0x1C:
    case 0x24:
    case 0x2C:
    case 0x3C:
    case 0x05:
    case 0x0D:
    case 0x15:
    case 0x1D:
    case 0x25:
    case 0x2D:
    case 0x3D: {
        Value &r = regs_[(op >> 3) & 7];
        if (r.kind == ValueKind::Constant) {
            r = constant(static_cast<uint16_t>((r.number + ((op & 1) ? -1 : 1)) & 0xFF), -1);
        } else if (fromArgument(r)) {
            r = indexed(r.argument);
        } else if (r.kind == ValueKind::PointerHigh) {
            r = indexedHalf(r);  // the carry of an index added to the low half
        } else {
            r = Value{};
        }
        return;
    }
    case 0x09:
    case 0x19:
    case 0x29: {
        Value &h = regs_[REG_H];
        Value &l = regs_[REG_L];
        pairOf(op >> 4, high, low);
        uint16_t hl, rr;
        int32_t hlProv, rrProv;
        const bool hlConst = pairConstant(REG_H, REG_L, hl, hlProv);
        const bool rrConst = pairConstant(high, low, rr, rrProv);
        if (op == 0x29) {
            if (hlConst) {
                setPair(REG_H, REG_L, constant((hl * 2) >> 8 & 0xFF, -1),
                        constant(hl * 2 & 0xFF, -1));
            } else if (!(samePointer(h, l) && h.base == PointerBase::ConstantIndexed)) {
                h = Value{};
                l = Value{};
            }
            return;
        }
        if (hlConst && rrConst) {
            const uint16_t sum = static_cast<uint16_t>(hl + rr);
            setPair(REG_H, REG_L, constant(sum >> 8, -1), constant(sum & 0xFF, -1));
        } else if (hlConst || rrConst) {
            const uint16_t base = hlConst ? hl : rr;
            const int32_t prov = hlConst ? hlProv : rrProv;
            // A constant added to a pointer, to a word read from memory, or below 100H to
            // any value of 16 bits (not an index of 8), is an offset into what the other
            // points at (a field of a structure, as compiled C reaches one), no table's
            // address.
            const Value &otherHigh = hlConst ? regs_[high] : h;
            const Value &otherLow = hlConst ? regs_[low] : l;
            const bool otherIsPointer = samePointer(otherHigh, otherLow) ||
                                        loadedWord(otherHigh, otherLow) ||
                                        (base < 0x100 && otherHigh.kind != ValueKind::Constant);
            if (otherIsPointer) {
                h = Value{};
                l = Value{};
            } else {
                setPair(REG_H, REG_L,
                        pointerHalf(ValueKind::PointerHigh, PointerBase::ConstantIndexed, 0, base,
                                    prov),
                        pointerHalf(ValueKind::PointerLow, PointerBase::ConstantIndexed, 0, base,
                                    prov));
            }
        } else if (samePointer(h, l)) {
            if (h.base == PointerBase::ReturnAddress) {
                h.base = PointerBase::ReturnIndexed;
                l.base = PointerBase::ReturnIndexed;
            }
        } else {
            offsetArgumentPair(h, l);
        }
        return;
    }
    case 0xF8: {
        // A routine's pointer to what its caller pushed (ld hl, sp+3: the bank of a far
        // call handed on the stack); the stack pointer has moved down two bytes a push.
        const int above = static_cast<int8_t>(in.operand) - (depth_ - 2);
        if (routine_ && !stackLost_ && depth_ >= 2 && above >= 2) {
            setPair(REG_H, REG_L,
                    pointerHalf(ValueKind::PointerHigh, PointerBase::Stack,
                                static_cast<uint16_t>(above), 0, -1),
                    pointerHalf(ValueKind::PointerLow, PointerBase::Stack,
                                static_cast<uint16_t>(above), 0, -1));
        } else {
            regs_[REG_H] = Value{};
            regs_[REG_L] = Value{};
        }
        return;
    }
    case 0x39:
        regs_[REG_H] = Value{};
        regs_[REG_L] = Value{};
        return;
    case 0x07:
    case 0x0F:
        // rlca, rrca of a constant: the bits go round.
        a = a.kind == ValueKind::Constant
                ? constant(op == 0x07 ? ((a.number << 1 | a.number >> 7) & 0xFF)
                                      : ((a.number >> 1 | a.number << 7) & 0xFF),
                           -1)
                : Value{};
        return;
    case 0x17:
    case 0x1F:
    case 0x27:
        a = Value{};
        return;
    case 0x2F:
        a = a.kind == ValueKind::Constant ? constant(~a.number & 0xFF, -1) : Value{};
        return;
    case 0xC6:
    case 0xD6:
    case 0xE6:
    case 0xF6:
    case 0xEE:
    case 0xCE:
    case 0xDE: {
        if (op == 0xE6 && ((in.operand + 1) & in.operand) == 0) {
            // and 2^n-1: a number below 2^n (an index into a table of that many).
            events.compareBound = true;
            events.bound = static_cast<uint16_t>(in.operand + 1);
        }
        if ((op == 0xC6 || op == 0xCE) && fromArgument(a)) {
            a = indexed(a.argument);
            return;
        }
        if (a.kind != ValueKind::Constant) {
            a = Value{};
            return;
        }
        uint16_t v = a.number;
        // clang-format off
        switch (op) {
        case 0xC6: v = static_cast<uint16_t>((v + in.operand) & 0xFF); break;
        case 0xD6: v = static_cast<uint16_t>((v - in.operand) & 0xFF); break;
        case 0xE6: v &= in.operand; break;
        case 0xF6: v |= in.operand; break;
        case 0xEE: v ^= in.operand; break;
        default: a = Value{}; return;
        }
        // clang-format on
        a = constant(v, -1);
        return;
    }
    case 0xFE:
        events.compareBound = true;
        events.bound = in.operand;
        return;
    case 0xEA: {
        events.storeConstantAddress = true;
        events.storeAddress = in.operand;
        events.stored = a;
        events.storeAddressProvenance = offset;
        return;
    }
    case 0xFA: {
        Value v;
        v.kind = ValueKind::Loaded;
        v.base = PointerBase::Constant;
        v.baseAddress = in.operand;
        a = v;
        return;
    }
    case 0xE0:
        events.storeConstantAddress = true;
        events.storeAddress = static_cast<uint16_t>(0xFF00 | in.operand);
        events.stored = a;
        return;
    case 0xE2:
        if (regs_[REG_C].kind == ValueKind::Constant) {
            events.storeConstantAddress = true;
            events.storeAddress = static_cast<uint16_t>(0xFF00 | regs_[REG_C].number);
            events.stored = a;
        }
        return;
    case 0xF0:
        // HRAM keeps values like any RAM (a vector installed there); an I/O register's value
        // comes from the hardware.
        if (in.operand >= 0x80 && in.operand != 0xFF) {
            Value v;
            v.kind = ValueKind::Loaded;
            v.base = PointerBase::Constant;
            v.baseAddress = static_cast<uint16_t>(0xFF00 | in.operand);
            a = v;
        } else {
            a = Value{};
        }
        return;
    case 0xF2:
        a = Value{};
        return;
    case 0xC5:
    case 0xD5:
    case 0xE5:
        pairOf((op >> 4) - 0xC, high, low);
        // A routine that pushes its return address moved on puts back where its caller
        // goes on: the bytes behind the call up to there are its arguments, read or not.
        if (routine_ && samePointer(regs_[high], regs_[low]) &&
            pointerBase(regs_[high], regs_[low]) == PointerBase::ReturnAddress &&
            regs_[high].number > pushedReturn_) {
            pushedReturn_ = regs_[high].number;
        }
        push(regs_[high], regs_[low]);
        return;
    case 0xF5:
        push(a, flags_);
        return;
    case 0xC1:
    case 0xD1:
    case 0xE1: {
        pairOf((op >> 4) - 0xC, high, low);
        Value hv, lv;
        pop(hv, lv);
        setPair(high, low, hv, lv);
        return;
    }
    case 0xF1: {
        Value hv, lv;
        pop(hv, lv);
        a = hv;
        return;
    }
    case 0x33:
        moveStack(1);
        return;
    case 0x3B:
        moveStack(-1);
        return;
    case 0xE8:
        moveStack(static_cast<int8_t>(in.operand));
        return;
    case 0xF9:
        stackLost_ = true;
        return;
    case 0xE9:
        events.jumpHl = true;
        events.jumpHigh = regs_[REG_H];
        events.jumpLow = regs_[REG_L];
        if (samePointer(regs_[REG_H], regs_[REG_L]) &&
            pointerBase(regs_[REG_H], regs_[REG_L]) == PointerBase::ReturnAddress) {
            returnOffset_ = regs_[REG_H].number;
        }
        return;
    case 0xC9:
    case 0xD9:
    case 0xC0:
    case 0xC8:
    case 0xD0:
    case 0xD8: {
        Value hv, lv;
        if (stackTop(hv, lv)) {
            if (samePointer(hv, lv) && pointerBase(hv, lv) == PointerBase::ReturnAddress) {
                if (hv.number != 0 || routine_) {
                    returnOffset_ = hv.number;
                }
            } else {
                events.returnToPushed = true;
                events.jumpHigh = hv;
                events.jumpLow = lv;
            }
        }
        if (op == 0xC9 || op == 0xD9) {
            depth_ -= 2;
        }
        return;
    }
    default:
        return;
    }
}
