// The memory bank controllers as data: one row per controller gives the registers that hold
// the ROM bank number (where they answer, which bits of a write they keep, where those go),
// the rule for the number 0 and what a write remaps; one routine applies a write to the
// registers' state. The analysis follows bank switches by it.
#pragma once

#include <cstdint>

#include "cartridge/cartridge_map.h"

// The part of the ROM space a bank register's write remaps.
enum class RemapWindow : uint8_t {
    None,
    Romx,         // the bank at 4000H-7FFFH
    RomxAndRom0,  // that one, and in banking mode 1 the bank at 0000H-3FFFH (MBC1's upper bits)
};

// One register that holds bits of the ROM bank number. It answers at the addresses
// first..last whose bits addressMask equal addressMatch (MBC2: address bit 8 set).
struct BankRegisterRow {
    uint16_t first = 0;
    uint16_t last = 0;
    uint16_t addressMask = 0;
    uint16_t addressMatch = 0;
    uint8_t valueMask = 0;  // the bits of a written value it keeps; 0: no such register
    uint8_t shift = 0;      // where they go in the bank number
    RemapWindow remaps = RemapWindow::None;

    constexpr bool present() const { return valueMask != 0; }
    constexpr bool answers(uint16_t address) const {
        return present() && address >= first && address <= last &&
               (address & addressMask) == addressMatch;
    }
};

struct MapperRow {
    Mapper mapper = Mapper::None;
    const char *name = "";  // for the README: "none", "MBC1", ...
    BankRegisterRow low;    // the low bits of the bank number
    BankRegisterRow high;   // its upper bits (MBC1: 4000H-5FFFH; MBC5: bit 8 at 3000H-3FFFH)
    // The rule for bank 0: a number whose bits zeroMask are all 0 selects one more (MBC1
    // looks at its low register's five bits only: 20H selects 21H; MBC2, MBC3 at all of it).
    // 0: no rule, 0 selects bank 0 at 4000H-7FFFH (MBC5).
    uint32_t zeroMask = 0;
    // Bits of the low register that no ROM address line takes (MBC1 wired for a multicart:
    // bit 4, its upper bits then going to bits 4 and 5 of the bank number).
    uint8_t unwiredLow = 0;
    // MBC1's banking mode register (bit 0 of a write): modeLast 0 when there is none.
    uint16_t modeFirst = 0;
    uint16_t modeLast = 0;

    constexpr bool answersMode(uint16_t address) const {
        return modeLast != 0 && address >= modeFirst && address <= modeLast;
    }
};

// The row of a controller (None and Unknown: no bank registers).
const MapperRow &mapperRow(Mapper mapper);
// MBC1 wired for a multicart (four bits of the low register, the upper bits at bit 4). The
// header does not tell it from a plain MBC1; no layout selects it on its own.
const MapperRow &mbc1MulticartRow();

// What the controller's registers hold. The bank number is low (the zero rule applied) with
// high's bits in place.
struct BankState {
    uint32_t low = 1;   // the low register (or, not knowing the registers, the whole number)
    uint32_t high = 0;  // the upper bits, shifted into place
    bool mode = false;  // MBC1: banking mode 1
};

enum class BankWriteEffect : uint8_t { None, Low, High, Mode };

// A write of value to address: what it changes of state (None: no ROM bank register of the
// controller answers there).
BankWriteEffect applyBankWrite(const MapperRow &controller, uint16_t address, uint8_t value,
                               BankState &state);

// The bank number state selects at 4000H-7FFFH, the zero rule applied.
uint32_t romxNumber(const MapperRow &controller, const BankState &state);

// The bank a number selects in an image of bankCount banks: the controller drives only as
// many address lines as the ROM has, so a number past the image wraps at the next power of
// two; -1 when the bank it comes to lies outside the image (a short image).
int32_t bankInImage(uint32_t number, int bankCount);

// The banks state shows at 4000H-7FFFH and at 0000H-3FFFH (0 but in MBC1's mode 1).
int32_t romxBank(const MapperRow &controller, const BankState &state, int bankCount);
int32_t rom0Bank(const MapperRow &controller, const BankState &state, int bankCount);

// What a write to address does to the ROM bank register, in the form the analysis's trace
// keeps it. Returns false when the address is no part of that register. Otherwise low, when
// set, receives the low bits of the bank number (lowMask says which), high the upper bits
// (highShift says where they go).
struct BankWrite {
    bool low = false;      // the write sets the low bits
    uint16_t lowMask = 0;  // bits of the value that reach the register
    bool high = false;     // the write sets the upper bits
    int highShift = 0;
    uint16_t highMask = 0;
};
bool bankRegisterWrite(Mapper mapper, uint16_t address, BankWrite &write);

// The bank a bank number (low and high bits together) selects on this controller, the zero
// rule applied, or -1 when it lies outside the image.
int32_t selectedBank(Mapper mapper, uint32_t registerValue, int bankCount);
