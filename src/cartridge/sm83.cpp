/*
 * Turns instruction bytes into decoded records and answers questions about them: where control
 * goes, what is read and written, whether the flags survive. decodeSm83 fills a Sm83Instruction,
 * taking the flow class from flowOf, and the other functions work from that record or from the
 * opcode alone. Effects are computed once per opcode into a constant table while the program
 * starts, so effectsOf is a plain lookup; static initialisers in other source files must not rely
 * on it, as their order against the table is not fixed. DoubledStore is the one piece that carries
 * state from instruction to instruction, so it has to be fed them in the order they are walked.
 */
#include "cartridge/sm83.h"

#include <array>

#include "cartridge/cartridge_map.h"

// The first byte is enough, since no CB instruction branches: CB itself ends up as Next.
Flow flowOf(uint8_t op) {
    switch (op) {
    case 0xC3:
    case 0x18:
        return Flow::Jump;
    case 0xC2:
    case 0xCA:
    case 0xD2:
    case 0xDA:
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38:
        return Flow::JumpIf;
    case 0xCD:
        return Flow::Call;
    case 0xC4:
    case 0xCC:
    case 0xD4:
    case 0xDC:
        return Flow::CallIf;
    case 0xC9:
        return Flow::Return;
    case 0xC0:
    case 0xC8:
    case 0xD0:
    case 0xD8:
        return Flow::ReturnIf;
    case 0xD9:
        return Flow::Reti;
    case 0xE9:
        return Flow::JumpHl;
    case 0x76:
        return Flow::Halt;
    case 0x10:
        return Flow::Stop;
    // The eleven bytes that are no instruction on this CPU.
    case 0xD3:
    case 0xDB:
    case 0xDD:
    case 0xE3:
    case 0xE4:
    case 0xEB:
    case 0xEC:
    case 0xED:
    case 0xF4:
    case 0xFC:
    case 0xFD:
        return Flow::Illegal;
    default:
        // Restarts have the form 11nnn111, with the vector in the middle bits: EF & C7 is C7, and
        // EF & 38 gives vector 28.
        return (op & 0xC7) == 0xC7 ? Flow::Restart : Flow::Next;
    }
}

namespace {

// The register of an operand field (B C D E H L (HL) A), as effect bits; (HL) reads the pair
// and touches memory.
uint16_t operandBits(int r) {
    static constexpr uint16_t BITS[8] = {effect::B, effect::C, effect::D, effect::E,
                                         effect::H, effect::L, 0,         effect::A};
    // Index 6 stands for memory and yields no bit here; callers have to add HL and MEM themselves.
    return BITS[r & 7];
}

// The pair of the field in bits 4-5 (BC DE HL SP).
uint16_t pairBits(uint8_t op) {
    static constexpr uint16_t BITS[4] = {effect::B | effect::C, effect::D | effect::E,
                                         effect::H | effect::L, effect::SP};
    // The same field works for 19 (add hl, de) and D5 (push de), both giving 1. Value 3 means SP,
    // so push af and pop af, which share that field value, must not come through here.
    return BITS[op >> 4 & 3];
}

}  // namespace

namespace {

// What one opcode does, worked out from its bits (the table below holds every answer).
Effects opcodeEffects(const Sm83Instruction &in) {
    using namespace effect;
    const uint8_t op = in.opcode;
    constexpr uint16_t HL = H | L;
    Effects e;
    // Adds one operand to the effects. Storing to (HL) still reads HL for the address, but writes
    // MEM in place of reading it.
    auto operand = [&](int r, bool write) {
        if ((r & 7) == 6) {
            e.reads |= HL | (write ? 0 : MEM);
            e.writes |= write ? MEM : 0;
        } else if (write) {
            e.writes |= operandBits(r);
        } else {
            e.reads |= operandBits(r);
        }
    };
    if (op == 0xCB) {
        const uint8_t cb = in.cbOpcode;
        const int r = cb & 7;
        operand(r, false);
        // bit only tests, so the operand is not written back. The remaining CB instructions read
        // and write the same operand.
        if (cb >= 0x40 && cb < 0x80) {  // bit n, r
            e.writes |= F;
        } else {
            operand(r, true);
            if (cb < 0x40) {
                e.writes |= F;
                // rl and rr shift the old carry in; the other shifts and rotates only produce one.
                // CB 11 (rl c) has 2 in this field, so F is read. res and set, from 80 up, leave
                // the flags alone.
                e.reads |= (cb >> 3 & 7) == 2 || (cb >> 3 & 7) == 3 ? F : 0;  // rl, rr
            }
        }
        return e;
    }
    // 76 would be a load from (HL) to (HL) by its bits, but it is halt.
    if (op >= 0x40 && op < 0x80 && op != 0x76) {  // ld r, r'
        operand(op & 7, false);
        operand(op >> 3 & 7, true);
        return e;
    }
    if (op >= 0x80 && op < 0xC0) {  // alu a, r
        operand(op & 7, false);
        // Operations 1 and 3 are adc and sbc, which take the carry in. Operation 7 is cp, which
        // sets flags and keeps A: B9 (cp c) reads A and C and writes F only.
        e.reads |= A | ((op >> 3 & 7) == 1 || (op >> 3 & 7) == 3 ? F : 0);
        e.writes |= F | ((op >> 3 & 7) == 7 ? 0 : A);
        return e;
    }
    switch (op) {
    case 0x01:
    case 0x11:
    case 0x21:
    case 0x31:
        e.writes = pairBits(op);
        break;
    case 0x02:
    case 0x12:
        e.reads = A | pairBits(op);
        e.writes = MEM;
        break;
    case 0x22:
    case 0x32:
        e.reads = A | HL;
        e.writes = HL | MEM;
        break;
    case 0x0A:
    case 0x1A:
        e.reads = pairBits(op) | MEM;
        e.writes = A;
        break;
    case 0x2A:
    case 0x3A:
        e.reads = HL | MEM;
        e.writes = A | HL;
        break;
    case 0x03:
    case 0x13:
    case 0x23:
    case 0x33:
    case 0x0B:
    case 0x1B:
    case 0x2B:
    case 0x3B:
        // Stepping a pair leaves the flags alone, unlike the 8-bit inc and dec.
        e.reads = e.writes = pairBits(op);
        break;
    case 0x34:
    case 0x35:
        e.reads = HL | MEM;
        e.writes = MEM | F;
        break;
    case 0x36:
        e.reads = HL;
        e.writes = MEM;
        break;
    case 0x07:
    case 0x0F:
        e.reads = A;
        e.writes = A | F;
        break;
    case 0x17:
    case 0x1F:
    case 0x27:
        e.reads = A | F;
        e.writes = A | F;
        break;
    case 0x2F:
        e.reads = A;
        e.writes = A | F;
        break;
    case 0x37:
        e.writes = F;
        break;
    case 0x3F:
        e.reads = e.writes = F;
        break;
    case 0x08:
        e.reads = SP;
        e.writes = MEM;
        break;
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39:
        e.reads = HL | pairBits(op);
        e.writes = HL | F;
        break;
    case 0xC1:
    case 0xD1:
    case 0xE1:
        e.reads = SP | MEM;
        e.writes = SP | pairBits(op);
        break;
    // pop af restores the flags as well, so F is written without any arithmetic.
    case 0xF1:
        e.reads = SP | MEM;
        e.writes = SP | A | F;
        break;
    case 0xC5:
    case 0xD5:
    case 0xE5:
        e.reads = SP | pairBits(op);
        e.writes = SP | MEM;
        break;
    case 0xF5:
        e.reads = SP | A | F;
        e.writes = SP | MEM;
        break;
    case 0xC6:
    case 0xD6:
    case 0xE6:
    case 0xEE:
    case 0xF6:
        e.reads = A;
        e.writes = A | F;
        break;
    case 0xCE:
    case 0xDE:
        e.reads = A | F;
        e.writes = A | F;
        break;
    case 0xFE:
        e.reads = A;
        e.writes = F;
        break;
    case 0xE0:
    case 0xEA:
        e.reads = A;
        e.writes = MEM;
        break;
    case 0xE2:
        e.reads = A | C;
        e.writes = MEM;
        break;
    case 0xF0:
    case 0xFA:
        e.reads = MEM;
        e.writes = A;
        break;
    case 0xF2:
        e.reads = C | MEM;
        e.writes = A;
        break;
    case 0xE8:
        e.reads = SP;
        e.writes = SP | F;
        break;
    case 0xF8:
        e.reads = SP;
        e.writes = HL | F;
        break;
    case 0xF9:
        e.reads = HL;
        e.writes = SP;
        break;
    case 0xE9:
        e.reads = HL;
        break;
    case 0xC9:
    case 0xD9:
        e.reads = SP | MEM;
        e.writes = SP;
        break;
    default:
        break;
    }
    // The control flow adds its share on top of the opcode's own effects. A condition reads F, and
    // a conditional return may also pop the address.
    switch (in.flow) {
    case Flow::JumpIf:
        e.reads |= F;
        break;
    case Flow::ReturnIf:
        e.reads |= F | SP | MEM;
        e.writes |= SP;
        break;
    case Flow::Call:
    case Flow::CallIf:
    case Flow::Restart:
        // The callee is unknown here, so a call counts as reading and writing everything. Because
        // it reads everything, deadWrite never takes a call as overwriting a register unread.
        e.reads |= ALL;
        e.writes |= ALL;
        break;
    default:
        break;
    }
    return e;
}

// The effects of every opcode, and of every CB-prefixed one behind it.
struct EffectsTable {
    std::array<Effects, 256> plain{};
    std::array<Effects, 256> prefixed{};
    EffectsTable() {
        for (int op = 0; op < 256; ++op) {
            Sm83Instruction in;
            in.opcode = static_cast<uint8_t>(op);
            // The flow has to be set before opcodeEffects runs, as its last switch depends on it.
            in.flow = flowOf(in.opcode);
            plain[static_cast<size_t>(op)] = opcodeEffects(in);
            Sm83Instruction cb;
            cb.opcode = 0xCB;
            cb.cbOpcode = static_cast<uint8_t>(op);
            cb.flow = Flow::Next;
            prefixed[static_cast<size_t>(op)] = opcodeEffects(cb);
        }
    }
};

const EffectsTable EFFECTS;

}  // namespace

Effects effectsOf(const Sm83Instruction &in) {
    // The entry for CB in plain is never consulted, because the second byte decides what such an
    // instruction does.
    return in.opcode == 0xCB ? EFFECTS.prefixed[in.cbOpcode] : EFFECTS.plain[in.opcode];
}

bool selfLoad(const Sm83Instruction &in) {
    const uint8_t op = in.opcode;
    // Source and destination fields are equal, as in 52 (ld d, d). 76 has equal fields as well but
    // is halt, so it is excluded.
    return op >= 0x40 && op < 0x80 && op != 0x76 && (op & 7) == (op >> 3 & 7);
}

bool rareInCode(const Sm83Instruction &in) {
    return selfLoad(in) || in.opcode == 0x08 || in.flow == Flow::Stop;
}

int pushedPair(const Sm83Instruction &in) {
    // D5 gives (D - C) * 2 = 2, the number of register D. push af is not included and gives -1.
    return in.opcode == 0xC5 || in.opcode == 0xD5 || in.opcode == 0xE5
               ? ((in.opcode >> 4) - 0xC) * 2
               : -1;
}

namespace {

bool readsPort(const Sm83Instruction &in) {
    // The test for a memory read keeps out stores to the same addresses, such as ldh [n], a.
    return (effectsOf(in).reads & effect::MEM) != 0 &&
           (in.operandKind == OPK_HIGHPAGE || in.row == ROW_LDH_A_FROM_C ||
            (in.operandKind == OPK_MEM16 && in.operand >= 0xFF00));
}

}  // namespace

// For 1A 22 22 (ld a, [de], then ld [hl+], a twice) the load sets the count to 0, the first store
// makes it 1, and the second returns true.
bool DoubledStore::step(const Sm83Instruction &in) {
    switch (in.opcode) {
    case 0x02:  // ld [bc], a
    case 0x12:  // ld [de], a
    case 0x22:  // ld [hl+], a
    case 0x32:  // ld [hl-], a
    case 0x77:  // ld [hl], a
        // Equality makes this true once per load: a third store of the same byte gives false.
        return loaded_ && ++stores_ == 2;
    case 0x0A:  // ld a, [bc]
    case 0x1A:  // ld a, [de]
    case 0x2A:  // ld a, [hl+]
    case 0x3A:  // ld a, [hl-]
    case 0x7E:  // ld a, [hl]
        loaded_ = true;
        stores_ = 0;
        return false;
    default:
        // The byte is given up when A is written, when straight-line code ends, or at a call. A
        // conditional jump keeps it, since the walk may fall through.
        if ((effectsOf(in).writes & effect::A) != 0 || endsRun(in.flow) || in.flow == Flow::Call ||
            in.flow == Flow::CallIf || in.flow == Flow::Restart) {
            loaded_ = false;
        }
        return false;
    }
}

bool deadWrite(const Sm83Instruction &in, const Sm83Instruction &next) {
    if (endsRun(in.flow) || readsPort(in)) {
        return false;
    }
    const Effects mine = effectsOf(in);
    const Effects theirs = effectsOf(next);
    const uint16_t set = mine.writes & effect::REGISTERS;
    // What next reads does not count as overwritten. In 2A 2A the second ld a, [hl+] needs the HL
    // the first one stepped, so the pair is no dead write.
    const uint16_t overwritten = theirs.writes & ~theirs.reads;
    // Requiring a nonempty set keeps out nop and others that write no register.
    return set != 0 && (mine.writes & effect::MEM) == 0 && (set & ~overwritten) == 0;
}

bool clearsA(const Sm83Instruction &in) { return in.opcode == 0xAF || in.opcode == 0x97; }

// The record is reset first, so nothing of an earlier decode lingers. A false return leaves flow
// as Illegal, but other fields may already be filled in.
bool decodeSm83(const uint8_t *bytes, size_t available, Sm83Instruction &out) {
    out = Sm83Instruction{};
    if (available == 0) {
        return false;
    }
    const uint8_t opcode = bytes[0];
    out.opcode = opcode;
    out.flow = flowOf(opcode);
    // The mask folds the four conditional jr opcodes, 20, 28, 30 and 38, onto 20.
    out.relative = opcode == 0x18 || (opcode & 0xE7) == 0x20;
    // This has to come before the table lookup, which has no row for F2.
    if (opcode == 0xF2) {
        out.row = ROW_LDH_A_FROM_C;
        out.length = 1;
        return true;
    }
    int16_t row = OPCODE_LOOKUP.first[opcode];
    if (row == PREFIXED) {
        // ED is no prefix on this CPU: the byte locks it up.
        if (opcode != 0xCB || available < 2) {
            out.flow = Flow::Illegal;
            return false;
        }
        out.cbOpcode = bytes[1];
        row = OPCODE_LOOKUP.cb[bytes[1]];
    }
    if (row < 0) {
        out.flow = Flow::Illegal;
        return false;
    }
    const OpcodeRow &r = instructionTable[row];
    out.row = row;
    out.length = opcode == 0x10 ? 2 : r.length;
    out.operandKind = r.operandKind;
    // The operand bytes are read only after this check, so nothing behind the available bytes is
    // touched.
    if (out.length > available) {
        out.flow = Flow::Illegal;
        return false;
    }
    if (r.length - r.opcodeLength == 1) {
        out.operand = bytes[r.opcodeLength];
    } else if (r.length - r.opcodeLength == 2) {
        // Low byte first: 21 34 12 (ld hl, nn) gives operand 1234.
        out.operand = static_cast<uint16_t>(bytes[r.opcodeLength] | bytes[r.opcodeLength + 1] << 8);
    }
    return true;
}

bool keepsFlags(uint8_t op) {
    // The register loads and halt.
    if (op >= 0x40 && op < 0x80) {
        return true;
    }
    // Clearing bits 4 and 5 folds the rows of the four pairs together, so 03, 13, 23 and 33 (inc
    // of a pair) all become 03. The 8-bit inc and dec match none of the cases, as they set flags.
    switch (op & 0xCF) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x06:
    case 0x0A:
    case 0x0B:
    case 0x0E:
        return true;
    default:
        break;
    }
    // pop af (F1) is left out because it loads F from the stack. CB answers false as a whole,
    // since the second byte is not seen here.
    switch (op) {
    case 0x00:
    case 0x08:
    case 0x18:
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38:
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xC4:
    case 0xC5:
    case 0xC8:
    case 0xC9:
    case 0xCA:
    case 0xCC:
    case 0xCD:
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD4:
    case 0xD5:
    case 0xD8:
    case 0xD9:
    case 0xDA:
    case 0xDC:
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE5:
    case 0xE9:
    case 0xEA:
    case 0xF0:
    case 0xF2:
    case 0xF3:
    case 0xF9:
    case 0xFA:
    case 0xFB:
        return true;
    default:
        return (op & 0xC7) == 0xC7;  // rst n
    }
}
