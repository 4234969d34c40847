#include "cartridge/stack_call.h"

#include <unordered_map>

#include "cartridge/mapper.h"
#include "cartridge/sm83.h"

namespace {

// Where the run puts the stack: echo RAM, which programs do not address, so that the
// caller's bytes never stand for a RAM variable the routine reads.
constexpr uint16_t RUN_STACK = 0xF000;
// Calls into the routines it calls, at most this deep.
constexpr int RUN_CALL_DEPTH = 8;

struct Byte {
    bool known = false;
    uint8_t v = 0;
    int32_t provenance = -1;  // the instruction that loaded the constant, -1 computed
    int32_t rom = -1;         // the file offset it was read from, -1 none
};

Byte knownByte(uint8_t v) {
    Byte b;
    b.known = true;
    b.v = v;
    return b;
}

Byte fromValue(const Value &value) {
    Byte b;
    if (value.kind == ValueKind::Constant) {
        b.known = true;
        b.v = static_cast<uint8_t>(value.number);
        b.provenance = value.provenance;
    }
    return b;
}

class Runner {
  public:
    Runner(const std::vector<uint8_t> &image, const CartridgeLayout &layout,
           const StackCallInput &input)
        : image_(image), layout_(layout), bank_(input.currentBank) {
        static const int order[8] = {REG_B, REG_C, REG_D, REG_E, REG_H, REG_L, -1, REG_A};
        for (int r = 0; r < 8; ++r) {
            if (order[r] >= 0) {
                regs_[r] = fromValue(input.regs[order[r]]);
            }
        }
        if (layout_.mapper != Mapper::None && layout_.mapper != Mapper::Unknown) {
            controller_ = &mapperRow(layout_.mapper);
        }
        for (size_t k = 0; k < input.stack.size(); ++k) {
            ram_[static_cast<uint16_t>(RUN_STACK + k)] = fromValue(input.stack[k]);
        }
        sp_ = RUN_STACK;
        // The return address, outside ROM: the run ends where the routine returns to it.
        push(knownByte(0xFF), knownByte(0xFF));
        top_ = sp_;
    }

    void run(uint32_t callee, uint32_t stepLimit, StackCallResult &result) {
        if (!layout_.addresses.size || callee >= image_.size()) {
            return;
        }
        pc_ = layout_.addresses.addressOf(callee);
        if (callee >= ROMX_START) {
            bank_ = AddressMap::bankOf(callee);
        }
        result_ = &result;
        while (result.steps < stepLimit && step()) {
            ++result.steps;
        }
    }

  private:
    // The file offset of the ROM byte at address, false outside ROM or the image.
    bool romOffset(uint16_t address, uint32_t &offset) const {
        const int32_t bank = layout_.addresses.bankAt(address, bank_);
        return bank >= 0 && layout_.addresses.offsetOf(bank, address, offset) &&
               offset < image_.size();
    }

    Byte read(uint16_t address) const {
        uint32_t o;
        if (isRomAddress(address)) {
            if (!romOffset(address, o)) {
                return Byte{};
            }
            Byte b = knownByte(image_[o]);
            b.rom = static_cast<int32_t>(o);
            return b;
        }
        auto it = ram_.find(address);
        return it == ram_.end() ? Byte{} : it->second;
    }

    void write(uint16_t address, const Byte &b) {
        if (isRomAddress(address)) {
            if (controller_ == nullptr) {
                return;
            }
            BankWrite bw;
            if (!bankRegisterWrite(layout_.mapper, address, bw)) {
                return;
            }
            if (!b.known) {
                bank_ = bw.low ? -1 : bank_;
                return;
            }
            if (applyBankWrite(*controller_, address, b.v, banks_) != BankWriteEffect::None) {
                bank_ = romxBank(*controller_, banks_, layout_.bankCount);
            }
            return;
        }
        Byte stored = b;
        stored.provenance = -1;
        ram_[address] = stored;
        if (b.rom >= 0 && address < 0xE000) {
            std::vector<StackCallCopy> &copies = result_->copies;
            if (!copies.empty() &&
                copies.back().source + copies.back().length == static_cast<uint32_t>(b.rom) &&
                static_cast<uint16_t>(copies.back().dest + copies.back().length) == address) {
                ++copies.back().length;
            } else {
                copies.push_back(StackCallCopy{static_cast<uint32_t>(b.rom), address, 1});
            }
        }
    }

    // A read through the pair high, low: a constant the caller loaded names what it reads.
    Byte readThrough(int high, int low) {
        const Byte &h = regs_[high];
        const Byte &l = regs_[low];
        if (!h.known || !l.known) {
            return Byte{};
        }
        const uint16_t address = static_cast<uint16_t>(h.v << 8 | l.v);
        if (h.provenance >= 0 && h.provenance == l.provenance) {
            noteRead(h.provenance, address);
        }
        return read(address);
    }

    void writeThrough(int high, int low, const Byte &b) {
        const Byte &h = regs_[high];
        const Byte &l = regs_[low];
        if (h.known && l.known) {
            const uint16_t address = static_cast<uint16_t>(h.v << 8 | l.v);
            if (h.provenance >= 0 && h.provenance == l.provenance && !isRomAddress(address)) {
                noteRead(h.provenance, address);  // a pointer to RAM written through
            }
            write(address, b);
        }
    }

    void noteRead(int32_t provenance, uint16_t address) {
        for (const StackCallRead &r : result_->reads) {
            if (r.provenance == provenance) {
                return;
            }
        }
        result_->reads.push_back(
            StackCallRead{provenance, address, layout_.addresses.bankAt(address, bank_)});
    }

    Byte &reg(int r) { return regs_[r]; }
    Byte operand8(int r) {
        return r == 6 ? readThrough(4, 5) : regs_[r];  // 6: [hl]
    }
    void setOperand8(int r, const Byte &b) {
        if (r == 6) {
            writeThrough(4, 5, b);
        } else {
            regs_[r] = b;
        }
    }

    uint16_t pairValue(int high) const {
        return static_cast<uint16_t>(regs_[high].v << 8 | regs_[high + 1].v);
    }
    bool pairKnown(int high) const { return regs_[high].known && regs_[high + 1].known; }
    void setPair(int high, bool known, uint16_t value) {
        regs_[high] = Byte{};
        regs_[high + 1] = Byte{};
        regs_[high].known = regs_[high + 1].known = known;
        regs_[high].v = static_cast<uint8_t>(value >> 8);
        regs_[high + 1].v = static_cast<uint8_t>(value);
    }
    void stepPair(int high, int delta) {
        const bool known = pairKnown(high);
        setPair(high, known, static_cast<uint16_t>(pairValue(high) + delta));
    }

    void push(const Byte &high, const Byte &low) {
        sp_ = static_cast<uint16_t>(sp_ - 1);
        ram_[sp_] = high;
        sp_ = static_cast<uint16_t>(sp_ - 1);
        ram_[sp_] = low;
    }
    void pop(Byte &high, Byte &low) {
        low = read(sp_);
        sp_ = static_cast<uint16_t>(sp_ + 1);
        high = read(sp_);
        sp_ = static_cast<uint16_t>(sp_ + 1);
    }

    void setFlags(bool known, bool z, bool c) {
        flagsKnown_ = known;
        zeroOnly_ = false;
        zero_ = z;
        carry_ = c;
    }
    bool carryKnown() const { return flagsKnown_ && !zeroOnly_; }
    // inc, dec, bit: the zero flag set, the carry left as it was.
    void setZero(bool z) {
        zeroOnly_ = !carryKnown();
        flagsKnown_ = true;
        zero_ = z;
    }

    void alu(int op, const Byte &operand) {
        Byte &a = regs_[7];
        if ((op == 5 || op == 2) && &operand == &regs_[7]) {
            a = knownByte(0);  // xor a, sub a
            setFlags(true, true, false);
            return;
        }
        const bool usesCarry = op == 1 || op == 3;
        if (!a.known || !operand.known || (usesCarry && !carryKnown())) {
            if (op != 7) {
                a = Byte{};
            }
            setFlags(false, false, false);
            return;
        }
        const int x = a.v, y = operand.v, cin = usesCarry && carry_ ? 1 : 0;
        int r = 0;
        bool c = false;
        switch (op) {
        case 0:
        case 1:
            r = x + y + cin;
            c = r > 0xFF;
            break;
        case 2:
        case 3:
        case 7:
            r = x - y - cin;
            c = r < 0;
            break;
        case 4:
            r = x & y;
            break;
        case 5:
            r = x ^ y;
            break;
        default:
            r = x | y;
            break;
        }
        setFlags(true, (r & 0xFF) == 0, c);
        if (op != 7) {
            a = knownByte(static_cast<uint8_t>(r));
        }
    }

    // rlc rrc rl rr sla sra swap srl of b (op 0..7); flags as the CPU sets them.
    Byte shift(int op, const Byte &b) {
        if (!b.known || ((op == 2 || op == 3) && !carryKnown())) {
            setFlags(false, false, false);
            return Byte{};
        }
        const int x = b.v;
        int r = 0;
        bool c = false;
        switch (op) {
        case 0:
            r = (x << 1 | x >> 7) & 0xFF;
            c = x & 0x80;
            break;
        case 1:
            r = (x >> 1 | x << 7) & 0xFF;
            c = x & 1;
            break;
        case 2:
            r = (x << 1 | (carry_ ? 1 : 0)) & 0xFF;
            c = x & 0x80;
            break;
        case 3:
            r = x >> 1 | (carry_ ? 0x80 : 0);
            c = x & 1;
            break;
        case 4:
            r = (x << 1) & 0xFF;
            c = x & 0x80;
            break;
        case 5:
            r = x >> 1 | (x & 0x80);
            c = x & 1;
            break;
        case 6:
            r = (x << 4 | x >> 4) & 0xFF;
            break;
        default:
            r = x >> 1;
            c = x & 1;
            break;
        }
        setFlags(true, r == 0, c);
        return knownByte(static_cast<uint8_t>(r));
    }

    // The condition cc of a conditional instruction; false where it cannot be known: the
    // run goes on behind it.
    bool condition(uint8_t op) const {
        if (!flagsKnown_) {
            return false;
        }
        switch ((op >> 3) & 3) {
        case 0:
            return !zero_;
        case 1:
            return zero_;
        case 2:
            return !carry_;
        default:
            return carry_;
        }
    }

    bool jumpTo(uint16_t target) {
        if (!isRomAddress(target)) {
            return false;  // code in RAM: not followed
        }
        pc_ = target;
        return true;
    }

    bool call(uint16_t target) {
        if (++depth_ > RUN_CALL_DEPTH) {
            return false;
        }
        push(knownByte(static_cast<uint8_t>(pc_ >> 8)), knownByte(static_cast<uint8_t>(pc_)));
        return jumpTo(target);
    }

    bool ret() {
        if (sp_ >= top_) {
            return false;  // back to the caller: the run is over
        }
        Byte h, l;
        pop(h, l);
        --depth_;
        if (!h.known || !l.known) {
            return false;
        }
        return jumpTo(static_cast<uint16_t>(h.v << 8 | l.v));
    }

    bool step() {
        uint32_t off;
        if (!romOffset(pc_, off)) {
            return false;
        }
        Sm83Instruction in;
        if (!decodeSm83(&image_[off], image_.size() - off, in)) {
            return false;
        }
        const uint16_t here = pc_;
        pc_ = static_cast<uint16_t>(pc_ + in.length);
        const uint8_t op = in.opcode;
        const int32_t prov = static_cast<int32_t>(off);
        static const int pairHigh[4] = {0, 2, 4, -1};
        if (op == 0xCB) {
            const int target = in.cbOpcode & 7;
            const int kind = in.cbOpcode >> 6;
            const int bit = (in.cbOpcode >> 3) & 7;
            Byte b = operand8(target);
            if (kind == 0) {
                setOperand8(target, shift(bit, b));
            } else if (kind == 1) {
                if (b.known) {
                    setZero((b.v >> bit & 1) == 0);
                } else {
                    setFlags(false, false, false);
                }
            } else {
                if (b.known) {
                    b = knownByte(
                        static_cast<uint8_t>(kind == 2 ? b.v & ~(1 << bit) : b.v | (1 << bit)));
                }
                setOperand8(target, b);
            }
            return true;
        }
        if (op >= 0x40 && op < 0x80) {
            if (op == 0x76) {
                return true;  // halt: an interrupt wakes it
            }
            const Byte b = operand8(op & 7);
            setOperand8((op >> 3) & 7, b);
            return true;
        }
        if (op >= 0x80 && op < 0xC0) {
            if ((op & 7) == 7) {
                alu((op >> 3) & 7, regs_[7]);
            } else {
                const Byte b = operand8(op & 7);
                alu((op >> 3) & 7, b);
            }
            return true;
        }
        switch (op) {
        case 0x00:
        case 0xF3:
        case 0xFB:
            return true;
        case 0x01:
        case 0x11:
        case 0x21: {
            const int h = pairHigh[op >> 4];
            regs_[h] = knownByte(static_cast<uint8_t>(in.operand >> 8));
            regs_[h + 1] = knownByte(static_cast<uint8_t>(in.operand));
            regs_[h].provenance = regs_[h + 1].provenance = prov;
            return true;
        }
        case 0x31:
        case 0xF9:
        case 0x08:
        case 0x10:
            return false;  // the stack moved elsewhere, or stop
        case 0x02:
        case 0x12:
            writeThrough(pairHigh[op >> 4], pairHigh[op >> 4] + 1, regs_[7]);
            return true;
        case 0x0A:
        case 0x1A:
            regs_[7] = readThrough(pairHigh[op >> 4], pairHigh[op >> 4] + 1);
            return true;
        case 0x22:
        case 0x32:
            writeThrough(4, 5, regs_[7]);
            stepPair(4, op == 0x22 ? 1 : -1);
            return true;
        case 0x2A:
        case 0x3A:
            regs_[7] = readThrough(4, 5);
            stepPair(4, op == 0x2A ? 1 : -1);
            return true;
        case 0x03:
        case 0x13:
        case 0x23:
            stepPair(pairHigh[op >> 4], 1);
            return true;
        case 0x0B:
        case 0x1B:
        case 0x2B:
            stepPair(pairHigh[op >> 4], -1);
            return true;
        case 0x33:
        case 0x3B:
            sp_ = static_cast<uint16_t>(sp_ + (op == 0x33 ? 1 : -1));
            return true;
        case 0xE8:
            sp_ = static_cast<uint16_t>(sp_ + static_cast<int8_t>(in.operand));
            flagsKnown_ = false;
            return true;
        case 0xF8:
            setPair(4, true, static_cast<uint16_t>(sp_ + static_cast<int8_t>(in.operand)));
            flagsKnown_ = false;
            return true;
        case 0x09:
        case 0x19:
        case 0x29:
        case 0x39: {
            const int h = pairHigh[(op >> 4) & 3];
            const bool known = pairKnown(4) && (h < 0 || pairKnown(h));
            const uint32_t sum = uint32_t{pairValue(4)} + (h < 0 ? sp_ : pairValue(h));
            setPair(4, known, static_cast<uint16_t>(sum));
            if (!known) {
                setFlags(false, false, false);
            } else if (flagsKnown_) {
                carry_ = sum > 0xFFFF;
                zeroOnly_ = false;
            }
            return true;
        }
        case 0x04:
        case 0x0C:
        case 0x14:
        case 0x1C:
        case 0x24:
        case 0x2C:
        case 0x34:
        case 0x3C:
        case 0x05:
        case 0x0D:
        case 0x15:
        case 0x1D:
        case 0x25:
        case 0x2D:
        case 0x35:
        case 0x3D: {
            const int r = (op >> 3) & 7;
            Byte b = operand8(r);
            if (b.known) {
                b = knownByte(static_cast<uint8_t>(b.v + ((op & 1) ? -1 : 1)));
                setZero(b.v == 0);
            } else {
                setFlags(false, false, false);
            }
            setOperand8(r, b);
            return true;
        }
        case 0x06:
        case 0x0E:
        case 0x16:
        case 0x1E:
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E: {
            Byte b = knownByte(static_cast<uint8_t>(in.operand));
            b.provenance = prov;
            setOperand8((op >> 3) & 7, b);
            return true;
        }
        case 0x07:
        case 0x0F:
        case 0x17:
        case 0x1F: {
            static const int shifts[4] = {0, 1, 2, 3};
            regs_[7] = shift(shifts[(op >> 3) & 3], regs_[7]);
            zero_ = false;
            return true;
        }
        case 0x27:
            regs_[7] = Byte{};
            setFlags(false, false, false);
            return true;
        case 0x2F:
            if (regs_[7].known) {
                regs_[7] = knownByte(static_cast<uint8_t>(~regs_[7].v));
            }
            return true;
        case 0x37:
            carry_ = true;
            zeroOnly_ = false;
            return true;
        case 0x3F:
            carry_ = !carry_;
            flagsKnown_ = carryKnown();
            return true;
        case 0x18:
        case 0xC3:
            return jumpTo(branchTarget(in, here));
        case 0x20:
        case 0x28:
        case 0x30:
        case 0x38:
        case 0xC2:
        case 0xCA:
        case 0xD2:
        case 0xDA:
            return !conditionKnown(op) || !condition(op) || jumpTo(branchTarget(in, here));
        case 0xCD:
            return call(in.operand);
        case 0xC4:
        case 0xCC:
        case 0xD4:
        case 0xDC:
            return !conditionKnown(op) || !condition(op) || call(in.operand);
        case 0xC7:
        case 0xCF:
        case 0xD7:
        case 0xDF:
        case 0xE7:
        case 0xEF:
        case 0xF7:
        case 0xFF:
            return call(static_cast<uint16_t>(op & 0x38));
        case 0xC9:
        case 0xD9:
            return ret();
        case 0xC0:
        case 0xC8:
        case 0xD0:
        case 0xD8:
            return !conditionKnown(op) || !condition(op) || ret();
        case 0xE9:
            return pairKnown(4) && jumpTo(pairValue(4));
        case 0xC1:
        case 0xD1:
        case 0xE1: {
            const int h = pairHigh[(op >> 4) - 0xC];
            pop(regs_[h], regs_[h + 1]);
            return true;
        }
        case 0xF1: {
            Byte f;
            pop(regs_[7], f);
            setFlags(false, false, false);
            return true;
        }
        case 0xC5:
        case 0xD5:
        case 0xE5: {
            const int h = pairHigh[(op >> 4) - 0xC];
            push(regs_[h], regs_[h + 1]);
            return true;
        }
        case 0xF5:
            push(regs_[7], Byte{});
            return true;
        case 0xC6:
        case 0xCE:
        case 0xD6:
        case 0xDE:
        case 0xE6:
        case 0xEE:
        case 0xF6:
        case 0xFE: {
            Byte b = knownByte(static_cast<uint8_t>(in.operand));
            alu((op >> 3) & 7, b);
            return true;
        }
        case 0xE0:
            write(static_cast<uint16_t>(0xFF00 | in.operand), regs_[7]);
            return true;
        case 0xF0:
            regs_[7] = read(static_cast<uint16_t>(0xFF00 | in.operand));
            return true;
        case 0xE2:
            if (regs_[1].known) {
                write(static_cast<uint16_t>(0xFF00 | regs_[1].v), regs_[7]);
            }
            return true;
        case 0xF2:
            regs_[7] = regs_[1].known ? read(static_cast<uint16_t>(0xFF00 | regs_[1].v)) : Byte{};
            return true;
        case 0xEA:
            write(in.operand, regs_[7]);
            return true;
        case 0xFA:
            regs_[7] = read(in.operand);
            return true;
        default:
            return false;
        }
    }

    // Whether the condition of op is known: the zero flag alone may be known after inc, dec.
    bool conditionKnown(uint8_t op) const {
        return ((op >> 3) & 3) >= 2 ? carryKnown() : flagsKnown_;
    }

    const std::vector<uint8_t> &image_;
    const CartridgeLayout &layout_;
    const MapperRow *controller_ = nullptr;
    BankState banks_;
    int32_t bank_;
    Byte regs_[8];
    bool flagsKnown_ = false;
    bool zeroOnly_ = false;  // only the zero flag is known (inc, dec on unknown flags)
    bool zero_ = false, carry_ = false;
    uint16_t sp_ = 0, top_ = 0, pc_ = 0;
    int depth_ = 0;
    std::unordered_map<uint16_t, Byte> ram_;
    StackCallResult *result_ = nullptr;
};

}  // namespace

StackCallResult runStackCall(const std::vector<uint8_t> &image, const CartridgeLayout &layout,
                             const StackCallInput &input, uint32_t stepLimit) {
    StackCallResult result;
    Runner runner(image, layout, input);
    runner.run(input.callee, stepLimit, result);
    return result;
}
