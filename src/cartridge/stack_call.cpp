#include "cartridge/stack_call.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "cartridge/mapper.h"
#include "cartridge/sm83.h"

namespace {

// Where the run puts the stack: echo RAM, which programs do not address, so that the
// caller's bytes never stand for a RAM variable the routine reads.
constexpr uint16_t RUN_STACK = 0xF000;
// Calls into the routines it calls, at most this deep.
constexpr int RUN_CALL_DEPTH = 8;
// An address this far before a constant of the caller, or below this far behind it, is
// taken for that constant used as a pointer.
constexpr uint16_t POINTER_BEFORE = 0x100;
constexpr uint16_t POINTER_REACH = 0x4000;
// The caller's return address as the run sees it: outside ROM, where no code is followed.
constexpr uint16_t RETURN_ADDRESS = 0xFFFF;

struct Byte {
    bool known = false;
    uint8_t v = 0;
    int32_t provenance = -1;  // the instruction that loaded the constant, -1 computed
    int32_t rom = -1;         // the file offset it was read from, -1 none
    // The caller's constant it was worked out from (known or not), -1 none: what the run
    // does with it says whether that constant is an address or a number.
    int32_t origin = -1;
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
        b.origin = value.provenance;
    }
    return b;
}

// A byte worked out from others: known or not, with the origin of its inputs.
Byte derived(bool known, uint8_t v, int32_t origin) {
    Byte b;
    b.known = known;
    b.v = v;
    b.origin = origin;
    return b;
}

// What a run stored in RAM, by address: a flat table kept from run to run (a run touches a
// few addresses, a loader by number is run hundreds of times), cleared where it was written.
class RunMemory {
  public:
    const Byte *find(uint16_t address) const {
        return present_[address] != 0 ? &bytes_[address] : nullptr;
    }
    Byte &operator[](uint16_t address) {
        if (present_[address] == 0) {
            present_[address] = 1;
            touched_.push_back(address);
        }
        return bytes_[address];
    }
    // Forgets every address but those in [low, high).
    void keepOnly(uint16_t low, uint16_t high) {
        std::vector<uint16_t> kept;
        for (const uint16_t address : touched_) {
            if (address >= low && address < high) {
                kept.push_back(address);
            } else {
                present_[address] = 0;
            }
        }
        touched_.swap(kept);
    }
    void clear() { keepOnly(0, 0); }

    // The instruction at file offset off of image, decoded once (the runs' loops decode the
    // same few instructions again and again): a slot holds the offset and the bytes it was
    // decoded from (packed in one word), which the decode depends on alone.
    bool decode(const std::vector<uint8_t> &image, uint32_t off, Sm83Instruction &in) {
        Decoded &d = decoded_[off % DECODED_SLOTS];
        const size_t avail = std::min<size_t>(4, image.size() - off);
        uint32_t bytes = static_cast<uint32_t>(avail) << 29;  // no instruction is 4 bytes
        for (size_t i = 0; i < avail && i < 3; ++i) {
            bytes |= static_cast<uint32_t>(image[off + i]) << (8 * i);
        }
        if (!d.used || d.offset != off || d.bytes != bytes) {
            d.used = true;
            d.offset = off;
            d.bytes = bytes;
            d.valid = decodeSm83(&image[off], image.size() - off, d.in);
        }
        in = d.in;
        return d.valid;
    }

  private:
    std::vector<Byte> bytes_ = std::vector<Byte>(0x10000);
    std::vector<uint8_t> present_ = std::vector<uint8_t>(0x10000);
    std::vector<uint16_t> touched_;
    struct Decoded {
        bool used = false;
        bool valid = false;
        uint32_t offset = 0;
        uint32_t bytes = 0;
        Sm83Instruction in;
    };
    static constexpr uint32_t DECODED_SLOTS = 4096;
    std::vector<Decoded> decoded_ = std::vector<Decoded>(DECODED_SLOTS);
};

class Runner {
  public:
    Runner(const std::vector<uint8_t> &image, const CartridgeLayout &layout,
           const StackCallInput &input)
        : image_(image), layout_(layout), bank_(input.currentBank), ram_(memory()) {
        ram_.clear();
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
        pushed_ = input.stack.size();
        consumed_.assign(pushed_, false);
        for (const Value &v : input.stack) {
            original_.push_back(v.kind == ValueKind::Constant ? v.provenance : -1);
        }
        for (size_t k = 0; k + 1 < pushed_; ++k) {
            if (original_[k] >= 0 && original_[k + 1] == original_[k]) {
                words_[original_[k]] =
                    static_cast<uint16_t>(input.stack[k + 1].number << 8 | input.stack[k].number);
            }
        }
        sp_ = RUN_STACK;
        // The return address, outside ROM: the run ends where the routine returns to it.
        push(knownByte(RETURN_ADDRESS >> 8), knownByte(RETURN_ADDRESS & 0xFF));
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
        if (result.returned) {
            noteNumbers(result);
            for (int r = 0; r < 8; ++r) {
                if (r != 6 && regs_[r].known) {
                    result.registers[r].kind = ValueKind::Constant;
                    result.registers[r].number = regs_[r].v;
                }
            }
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
        if (address >= RUN_STACK && static_cast<size_t>(address - RUN_STACK) < pushed_) {
            consumed_[address - RUN_STACK] = true;
        }
        const Byte *b = ram_.find(address);
        return b == nullptr ? Byte{} : *b;
    }

    // The pushed constants every byte of which the run read, and none of which it used as
    // an address or stored in RAM.
    void noteNumbers(StackCallResult &result) const {
        std::unordered_set<int32_t> seen;
        for (size_t k = 0; k < pushed_; ++k) {
            const int32_t p = original_[k];
            if (p < 0 || !seen.insert(p).second || addressed_.count(p) != 0) {
                continue;
            }
            bool all = true;
            for (size_t j = 0; j < pushed_; ++j) {
                all = all && (original_[j] != p || consumed_[j]);
            }
            if (all) {
                result.numbers.push_back(p);
            }
        }
    }

    void write(uint16_t address, const Byte &b) {
        // A constant of the caller stored anywhere but on the stack the routine works on: the
        // program may take it for an address later.
        const bool onStack = address >= sp_ && address >= 0xE000 && address < 0xFE00;
        if (b.origin >= 0 && !onStack) {
            noteAddress(b.origin);
        }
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
        // What the routine reads back from its stack is still its caller's constant; from
        // anywhere else it is no longer.
        Byte stored = b;
        if (!onStack) {
            stored.provenance = -1;
            stored.origin = -1;
        }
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

    // What the run stored anywhere but on the stack it works on is no longer known.
    void forgetVariables() { ram_.keepOnly(0xE000, 0xFE00); }

    // A read through the pair high, low: a constant the caller loaded names what it reads.
    Byte readThrough(int high, int low) {
        const Byte &h = regs_[high];
        const Byte &l = regs_[low];
        noteAddressed(h, l);
        if (!h.known || !l.known) {
            return Byte{};
        }
        const uint16_t address = static_cast<uint16_t>(h.v << 8 | l.v);
        if (h.provenance >= 0 && h.provenance == l.provenance) {
            noteRead(h.provenance, address);
        }
        return read(address);
    }

    // A pair used as an address: what either half came from is no number.
    // A pair used as an address (read or written through, jumped to): a constant of the
    // caller it was worked out from is that address where the address lies at the constant
    // or a little behind it (a pointer, an index added). A number the routine works an
    // address out from (a tile's number times 16 on a base) is not.
    void noteAddressed(const Byte &h, const Byte &l) {
        const uint16_t address = static_cast<uint16_t>(h.v << 8 | l.v);
        for (const Byte *b : {&h, &l}) {
            if (b->origin < 0) {
                continue;
            }
            const auto it = words_.find(b->origin);
            if (!h.known || !l.known || it == words_.end() ||
                static_cast<uint16_t>(address - it->second + POINTER_BEFORE) <
                    POINTER_BEFORE + POINTER_REACH) {
                noteAddress(b->origin);
            }
        }
    }

    // A constant of the caller taken for an address (a copy loop takes it byte after byte).
    void noteAddress(int32_t origin) {
        if (origin != lastAddressed_) {
            addressed_.insert(origin);
            lastAddressed_ = origin;
        }
    }

    // The origin of a result worked out from x and y. Two constants of the caller mixed
    // are taken for addresses both: the run no longer tells them apart.
    int32_t merge(int32_t x, int32_t y) {
        if (x < 0 || x == y) {
            return y;
        }
        if (y >= 0) {
            noteAddress(x);
            noteAddress(y);
        }
        return x;
    }

    void writeThrough(int high, int low, const Byte &b) {
        const Byte &h = regs_[high];
        const Byte &l = regs_[low];
        noteAddressed(h, l);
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
    void setPair(int high, bool known, uint16_t value, int32_t origin = -1) {
        regs_[high] = derived(known, static_cast<uint8_t>(value >> 8), origin);
        regs_[high + 1] = derived(known, static_cast<uint8_t>(value), origin);
    }
    int32_t pairOrigin(int high) { return merge(regs_[high].origin, regs_[high + 1].origin); }
    void stepPair(int high, int delta) {
        const bool known = pairKnown(high);
        setPair(high, known, static_cast<uint16_t>(pairValue(high) + delta), pairOrigin(high));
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
        const int32_t origin = merge(a.origin, operand.origin);
        if (!a.known || !operand.known || (usesCarry && !carryKnown())) {
            if (op != 7) {
                a = derived(false, 0, origin);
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
            a = derived(true, static_cast<uint8_t>(r), origin);
        }
    }

    // rlc rrc rl rr sla sra swap srl of b (op 0..7); flags as the CPU sets them.
    Byte shift(int op, const Byte &b) {
        if (!b.known || ((op == 2 || op == 3) && !carryKnown())) {
            setFlags(false, false, false);
            return derived(false, 0, b.origin);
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
        return derived(true, static_cast<uint8_t>(r), b.origin);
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
        if (depth_ == 0 || sp_ >= top_) {
            result_->returned = depth_ == 0 && sp_ == top_;  // back to the caller: over
            return false;
        }
        Byte h, l;
        pop(h, l);
        --depth_;
        noteAddressed(h, l);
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
        if (!ram_.decode(image_, off, in)) {
            return false;
        }
        const Byte f = flagsAfter(in);
        const bool going = execute(in, off);
        f_ = f;
        return going;
    }

    // F as the instruction leaves it, where it follows from known bytes: the logic
    // operations, cp and sub of A itself, rlca and rrca (compiled code pushes it with A for a
    // 16-bit argument: xor a; rrca; push af pushes 0000H). pop af sets it apart.
    Byte flagsAfter(const Sm83Instruction &in) const {
        const uint8_t op = in.opcode;
        const Byte &a = regs_[7];
        if (keepsFlags(op)) {
            return f_;
        }
        if (op == 0xAF) {
            return knownByte(0x80);
        }
        if (op == 0x97 || op == 0xBF) {
            return knownByte(0xC0);
        }
        if (op == 0xF1) {
            const Byte low = read(sp_);
            return low.known ? knownByte(low.v & 0xF0) : Byte{};
        }
        Byte operand;
        int logic = -1;  // 0 and, 1 xor, 2 or
        if (op >= 0xA0 && op < 0xB8 && (op & 7) != 6) {
            operand = regs_[op & 7];
            logic = (op - 0xA0) / 8;
        } else if (op == 0xE6 || op == 0xEE || op == 0xF6) {
            operand = knownByte(static_cast<uint8_t>(in.operand));
            logic = (op - 0xE6) / 8;
        }
        if (!a.known) {
            return Byte{};
        }
        if (logic >= 0 && operand.known) {
            const int r = logic == 0   ? (a.v & operand.v)
                          : logic == 1 ? (a.v ^ operand.v)
                                       : (a.v | operand.v);
            return knownByte(static_cast<uint8_t>((r == 0 ? 0x80 : 0) | (logic == 0 ? 0x20 : 0)));
        }
        if (op == 0x07 || op == 0x0F) {
            const bool carry = op == 0x07 ? (a.v & 0x80) != 0 : (a.v & 1) != 0;
            return knownByte(carry ? 0x10 : 0x00);
        }
        return Byte{};
    }

    // Runs the instruction at pc_, which lies at file offset off.
    bool execute(const Sm83Instruction &in, uint32_t off) {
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
                    b = derived(
                        true,
                        static_cast<uint8_t>(kind == 2 ? b.v & ~(1 << bit) : b.v | (1 << bit)),
                        b.origin);
                }
                setOperand8(target, b);
            }
            return true;
        }
        if (op >= 0x40 && op < 0x80) {
            if (op == 0x76) {
                forgetVariables();  // halt: an interrupt wakes it, whose handler may change them
                return true;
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
            const int32_t origin = merge(pairOrigin(4), h < 0 ? -1 : pairOrigin(h));
            setPair(4, known, static_cast<uint16_t>(sum), origin);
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
                b = derived(true, static_cast<uint8_t>(b.v + ((op & 1) ? -1 : 1)), b.origin);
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
            regs_[7] = derived(false, 0, regs_[7].origin);
            setFlags(false, false, false);
            return true;
        case 0x2F:
            if (regs_[7].known) {
                regs_[7] = derived(true, static_cast<uint8_t>(~regs_[7].v), regs_[7].origin);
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
            noteAddressed(regs_[4], regs_[5]);
            if (depth_ == 0 && pairKnown(4) && pairValue(4) == RETURN_ADDRESS && sp_ == top_ + 2) {
                result_->returned = true;  // back to the caller through its return address
                return false;
            }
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
            push(regs_[7], f_);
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
    Byte f_;                 // F where it is known as a whole (see flagsAfter)
    bool zeroOnly_ = false;  // only the zero flag is known (inc, dec on unknown flags)
    bool zero_ = false, carry_ = false;
    uint16_t sp_ = 0, top_ = 0, pc_ = 0;
    int depth_ = 0;
    RunMemory &ram_;
    // One table for the runs of this thread, one after the other.
    static RunMemory &memory() {
        static thread_local RunMemory table;
        return table;
    }
    StackCallResult *result_ = nullptr;
    size_t pushed_ = 0;                      // the caller's bytes, from RUN_STACK on
    mutable std::vector<bool> consumed_;     // ... which the run read
    std::vector<int32_t> original_;          // ... the instruction each came from
    std::unordered_set<int32_t> addressed_;  // constants used as an address or kept in RAM
    int32_t lastAddressed_ = -1;
    std::unordered_map<int32_t, uint16_t> words_;  // the pushed pairs' constants, by origin
};

}  // namespace

StackCallResult runStackCall(const std::vector<uint8_t> &image, const CartridgeLayout &layout,
                             const StackCallInput &input, uint32_t stepLimit) {
    StackCallResult result;
    Runner runner(image, layout, input);
    runner.run(input.callee, stepLimit, result);
    return result;
}
