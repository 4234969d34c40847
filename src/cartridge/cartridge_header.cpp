/*
 * Turns a cartridge image's header into a layout, and models how the bank controller turns
 * register writes into a visible bank. The layout takes its bank count from the image size, while
 * the header supplies the controller and a size that is only compared. Disagreements don't stop
 * the analysis: they clear the trusted flag and leave a note. The chosen mapper is the key to the
 * other two steps: one says which bank bits a write sets, the other turns the resulting register
 * value into a bank of the image.
 */
#include "cartridge/cartridge_header.h"

#include <cstdio>

#include "cartridge/header_check.h"
#include "state/hex.h"

const char *mapperName(Mapper mapper) {
    switch (mapper) {
    // clang-format off
    case Mapper::None: return "none";
    case Mapper::Mbc1: return "MBC1";
    case Mapper::Mbc2: return "MBC2";
    case Mapper::Mbc3: return "MBC3";
    case Mapper::Mbc5: return "MBC5";
    case Mapper::Other: return "other (bank register at 2000H-3FFFH)";
    case Mapper::Unknown: return "unknown";
        // clang-format on
    }
    // Reached only by a value outside the enumerators, since the switch has no default.
    return "unknown";
}

namespace {

// One past the last header byte, so an image of at least this size makes both reads below in
// range.
constexpr uint32_t HEADER_END = 0x150;
constexpr uint32_t TYPE_ADDRESS = 0x147;
constexpr uint32_t SIZE_ADDRESS = 0x148;

// The controller of a cartridge type, from the table of the header check.
Mapper mapperOfType(uint8_t type) {
    const CartridgeType *known = findCartridgeType(type);
    return known != nullptr ? known->mapper : Mapper::Unknown;
}

}  // namespace

CartridgeLayout readCartridgeLayout(const std::vector<uint8_t> &image) {
    CartridgeLayout layout;
    const size_t size = image.size();
    // Rounds up, so a partial last bank counts: 0x4001 bytes give 2 banks, an empty image 0.
    layout.bankCount = static_cast<int>((size + BANK_SIZE - 1) / BANK_SIZE);
    if (size % BANK_SIZE != 0 && size > BANK_SIZE) {
        layout.notes.push_back("The last bank is short: the image holds " + std::to_string(size) +
                               " bytes, not a whole number of 16 KB banks.");
    }
    if (size < HEADER_END) {
        layout.headerTrusted = false;
        layout.notes.push_back("The image is too short for a cartridge header (" +
                               std::to_string(size) +
                               " bytes): analysed without a bank controller.");
        return layout;
    }
    layout.cartridgeType = image[TYPE_ADDRESS];
    layout.romSizeCode = image[SIZE_ADDRESS];
    layout.headerRomSize = static_cast<uint32_t>(romSizeOfCode(layout.romSizeCode));
    layout.headerMapper = mapperOfType(layout.cartridgeType);
    // headerMapper keeps what the header said, even Unknown; mapper is what the analysis works
    // with and may fall back to None below.
    layout.mapper = layout.headerMapper;
    if (layout.mapper == Mapper::Unknown) {
        layout.headerTrusted = false;
        layout.mapper = Mapper::None;
        layout.notes.push_back("The cartridge type " + hexString(layout.cartridgeType, 2) +
                               "H (0147H) is not a controller the analysis knows: analysed by "
                               "the file size, as without a controller (bank register writes "
                               "are not followed).");
    }
    // A size of 0 for an unlisted code also lands here, because the image holds at least 0x150
    // bytes by now.
    if (layout.headerRomSize != size) {
        layout.headerTrusted = false;
        std::string claim =
            layout.headerRomSize == 0
                ? "no ROM size the analysis knows"
                : "a ROM size of " + std::to_string(layout.headerRomSize) + " bytes";
        layout.notes.push_back("The header gives " + claim + " (0148H = " +
                               hexString(layout.romSizeCode, 2) + "H) but the image holds " +
                               std::to_string(size) + " bytes: analysed by the file size.");
    }
    if (layout.mapper == Mapper::None && layout.bankCount > 2) {
        layout.notes.push_back(
            "Without a bank controller only banks 0 and 1 are visible to the "
            "CPU: the banks behind them are reached by no entry.");
    }
    // Set after the fallback, so an unknown cartridge type also counts as flat.
    layout.flat = layout.mapper == Mapper::None;
    return layout;
}

// Returns false, with write reset to its defaults, when the address selects no bank bits.
bool bankRegisterWrite(Mapper mapper, uint16_t address, BankWrite &write) {
    write = BankWrite{};
    switch (mapper) {
    case Mapper::Mbc1:
        if (address >= 0x2000 && address <= 0x3FFF) {
            write.low = true;
            write.lowMask = 0x1F;
            return true;
        }
        if (address >= 0x4000 && address <= 0x5FFF) {
            // These two bits sit above the five low ones: a written 2 contributes 2 << 5 = 0x40.
            write.high = true;
            write.highShift = 5;
            write.highMask = 0x03;
            return true;
        }
        return false;
    case Mapper::Mbc2:
        // Address bit 8 decides: 0x2100 selects a bank, 0x2000 does not.
        if (address <= 0x3FFF && (address & 0x0100) != 0) {
            write.low = true;
            write.lowMask = 0x0F;
            return true;
        }
        return false;
    case Mapper::Mbc3:
    case Mapper::Other:
        if (address >= 0x2000 && address <= 0x3FFF) {
            write.low = true;
            write.lowMask = 0x7F;
            return true;
        }
        return false;
    case Mapper::Mbc5:
        if (address >= 0x2000 && address <= 0x2FFF) {
            write.low = true;
            write.lowMask = 0xFF;
            return true;
        }
        if (address >= 0x3000 && address <= 0x3FFF) {
            // Supplies bit 8, the ninth bit of the bank number, so banks reach 511.
            write.high = true;
            write.highShift = 8;
            write.highMask = 0x01;
            return true;
        }
        return false;
    case Mapper::None:
    case Mapper::Unknown:
        return false;
    }
    return false;
}

// Returns -1 when the bank falls in the gap between the image's end and the next power of two.
int32_t selectedBank(Mapper mapper, uint32_t registerValue, int bankCount) {
    uint32_t bank = registerValue;
    // MBC1 tests only the low five bits, so 0x20 becomes 0x21; MBC5 can select bank 0.
    if (mapper != Mapper::Mbc5 && (bank & 0x1F) == 0 && mapper == Mapper::Mbc1) {
        bank |= 1;
    } else if ((mapper == Mapper::Mbc2 || mapper == Mapper::Mbc3 || mapper == Mapper::Other) &&
               bank == 0) {
        bank = 1;
    }
    // The controller drives only as many address lines as the ROM has: a bank number past
    // the image wraps at the next power of two.
    uint32_t lines = 1;
    while (lines < static_cast<uint32_t>(bankCount)) {
        lines <<= 1;
    }
    // Masking follows the zero test, so bank 0 can still appear: MBC3 with 4 banks and value 4
    // gives 0. With 5 banks lines is 8: value 9 wraps to 1, while 6 stays 6 and is rejected below.
    bank &= lines - 1;
    if (bank >= static_cast<uint32_t>(bankCount)) {
        return -1;
    }
    return static_cast<int32_t>(bank);
}
