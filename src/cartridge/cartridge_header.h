// The cartridge header as the analysis reads it: the memory bank controller, the ROM size
// it claims, and where the controller's ROM bank register lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge_map.h"

constexpr uint32_t BANK_SIZE = 0x4000;

// The header facts and the controller the image is analysed with.
struct CartridgeLayout {
    Mapper mapper = Mapper::None;  // None also for a type the analysis does not know
    Mapper headerMapper = Mapper::None;
    int bankCount = 0;
    uint8_t cartridgeType = 0;
    uint8_t romSizeCode = 0;
    uint32_t headerRomSize = 0;  // 0: the size code stands for no size
    bool headerTrusted = true;
    // No controller (or one the analysis does not know): 0000H-7FFFH is one flat space,
    // 4000H-7FFFH always bank 1.
    bool flat = true;
    std::vector<std::string> notes;
};

CartridgeLayout readCartridgeLayout(const std::vector<uint8_t> &image);

// What a write of value to address does to the ROM bank register. Returns false when the
// address is no part of that register. Otherwise low, when set, receives the low bits of the
// bank number (lowMask says which), high the upper bits (highShift says where they go).
struct BankWrite {
    bool low = false;      // the write sets the low bits
    uint16_t lowMask = 0;  // bits of the value that reach the register
    bool high = false;     // the write sets the upper bits
    int highShift = 0;
    uint16_t highMask = 0;
};
bool bankRegisterWrite(Mapper mapper, uint16_t address, BankWrite &write);

// The bank a register value selects on this controller (MBC1, MBC2 and MBC3 select bank 1 for
// 0), or -1 when it lies outside the image.
int32_t selectedBank(Mapper mapper, uint32_t registerValue, int bankCount);
