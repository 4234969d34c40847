// The cartridge header as the analysis reads it: the memory bank controller and the ROM
// size it claims; with the image's size, the address map the analysis works in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/address_map.h"
#include "cartridge/cartridge_map.h"
#include "cartridge/mapper.h"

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
    AddressMap addresses;  // the image's size, its banks and flat, as above
    std::vector<std::string> notes;
};

CartridgeLayout readCartridgeLayout(const std::vector<uint8_t> &image);
