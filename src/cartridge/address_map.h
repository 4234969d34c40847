// The Game Boy's address space as the cartridge analysis and the exporter see it: the areas
// of the CPU's 64 KB, and where each byte of a ROM image appears in them. Every conversion
// between a file offset and a bank and CPU address goes through here.
//
// A bank is 16 KB of the image: bank n holds the offsets n*4000H .. n*4000H+3FFFH (the last
// bank may be short). Bank 0 runs at 0000H-3FFFH; every other bank at 4000H-7FFFH, where the
// bank controller puts it. An image without banks is flat: its first 32 KB run at their own
// offsets, 4000H-7FFFH always showing bank 1. (An image larger than that without a bank
// controller keeps the banks behind, which the CPU never sees, at 4000H each.)
#pragma once

#include <cstdint>

constexpr uint32_t BANK_SIZE = 0x4000;         // one ROM bank, 16 KB
constexpr uint32_t FLAT_SIZE = 2 * BANK_SIZE;  // the ROM space of a flat image, 32 KB
constexpr uint16_t ROMX_START = 0x4000;        // the switchable bank's window: 4000H-7FFFH
constexpr uint16_t ROM_END = 0x8000;           // the first address behind ROM

// The areas of the CPU's address space.
enum class MemoryArea : uint8_t {
    Rom0,      // 0000H-3FFFH: bank 0
    Romx,      // 4000H-7FFFH: the bank the controller selects
    Vram,      // 8000H-9FFFH
    Sram,      // A000H-BFFFH: the cartridge's RAM
    Wram,      // C000H-DFFFH
    Echo,      // E000H-FDFFH: a mirror of C000H-DDFFH
    Oam,       // FE00H-FE9FH
    Unusable,  // FEA0H-FEFFH
    Io,        // FF00H-FF7FH and FFFFH (the interrupt enable register)
    Hram,      // FF80H-FFFEH
};

constexpr MemoryArea areaOf(uint16_t address) {
    if (address < ROMX_START) {
        return MemoryArea::Rom0;
    }
    if (address < ROM_END) {
        return MemoryArea::Romx;
    }
    if (address < 0xA000) {
        return MemoryArea::Vram;
    }
    if (address < 0xC000) {
        return MemoryArea::Sram;
    }
    if (address < 0xE000) {
        return MemoryArea::Wram;
    }
    if (address < 0xFE00) {
        return MemoryArea::Echo;
    }
    if (address < 0xFEA0) {
        return MemoryArea::Oam;
    }
    if (address < 0xFF00) {
        return MemoryArea::Unusable;
    }
    if (address < 0xFF80 || address == 0xFFFF) {
        return MemoryArea::Io;
    }
    return MemoryArea::Hram;
}

constexpr bool isRomAddress(uint16_t address) { return address < ROM_END; }
constexpr bool isIoAddress(uint16_t address) { return areaOf(address) == MemoryArea::Io; }

// Where the bytes of one image appear: a small value, copied freely.
struct AddressMap {
    uint32_t size = 0;      // bytes of the image
    int32_t bankCount = 0;  // its banks, the last perhaps short
    bool flat = false;      // 0000H-7FFFH is one space (no bank controller)

    constexpr AddressMap() = default;
    constexpr AddressMap(uint32_t imageSize, bool flatSpace)
        : size(imageSize),
          bankCount(static_cast<int32_t>((imageSize + BANK_SIZE - 1) / BANK_SIZE)),
          flat(flatSpace) {}

    // An image laid out by its size alone, as a linker lays it out: flat when it holds at
    // most 32 KB, bank by bank when more.
    static constexpr AddressMap ofImageSize(uint32_t imageSize) {
        return AddressMap(imageSize, imageSize <= FLAT_SIZE);
    }

    // The bank that holds a file offset, and a bank's first offset.
    static constexpr int32_t bankOf(uint32_t offset) {
        return static_cast<int32_t>(offset / BANK_SIZE);
    }
    static constexpr uint32_t bankStart(int32_t bank) {
        return static_cast<uint32_t>(bank) * BANK_SIZE;
    }
    // The offset behind a bank's last byte (the image's end for the short last bank).
    constexpr uint32_t bankEnd(int32_t bank) const {
        const uint32_t end = bankStart(bank) + BANK_SIZE;
        return end < size ? end : size;
    }

    // The bank a symbol file means by bank:address: bank 0 written for 4000H-7FFFH is the
    // second 16 KB, as a linker numbers the banks of an image without banks.
    static constexpr int32_t namedBank(int32_t bank, uint16_t address) {
        return bank == 0 && address >= ROMX_START && address < ROM_END ? 1 : bank;
    }

    // The file offset of bank:address in a banked image, whatever its size: below 4000H the
    // address itself, above it the bank's 16 KB.
    static constexpr uint32_t placeOf(int32_t bank, uint16_t address) {
        return address < ROMX_START ? address : bankStart(bank) + (address - ROMX_START);
    }

    // The bank and address a file offset has in a banked image (bank 0 for the first 16 KB).
    static constexpr uint16_t bankedAddressOf(uint32_t offset) {
        return static_cast<uint16_t>(offset < BANK_SIZE ? offset : ROMX_START + offset % BANK_SIZE);
    }

    // Whether offset lies in the flat space (the first 32 KB of a flat image).
    constexpr bool inFlatSpace(uint32_t offset) const { return flat && offset < FLAT_SIZE; }

    // The file offsets of the space code at offset runs in, without a bank switch: its bank,
    // or the whole flat space. Offsets inside the image.
    constexpr uint32_t spaceStart(uint32_t offset) const {
        return inFlatSpace(offset) ? 0 : bankStart(bankOf(offset));
    }
    constexpr uint32_t spaceEnd(uint32_t offset) const {
        if (inFlatSpace(offset)) {
            return size < FLAT_SIZE ? size : FLAT_SIZE;
        }
        return bankEnd(bankOf(offset));
    }

    // The CPU address the byte at offset runs at.
    constexpr uint16_t addressOf(uint32_t offset) const {
        if (offset < BANK_SIZE || inFlatSpace(offset)) {
            return static_cast<uint16_t>(offset);
        }
        return static_cast<uint16_t>(ROMX_START + offset % BANK_SIZE);
    }

    // The bank the CPU sees at a ROM address while romxBank (-1: not known) is selected at
    // 4000H-7FFFH: 0 below 4000H; above, 1 in a flat image, and 1 when the selection is
    // not known but the image has no other bank to show there (two banks or fewer).
    // -1 outside ROM or when the bank stays unknown.
    constexpr int32_t bankAt(uint16_t address, int32_t romxBank) const {
        if (!isRomAddress(address)) {
            return -1;
        }
        if (address < ROMX_START) {
            return 0;
        }
        if (flat || (romxBank < 0 && bankCount <= 2)) {
            return 1;
        }
        return romxBank;
    }

    // The file offset of the byte at address with bank at 4000H-7FFFH, when it lies in the
    // image. 0000H-3FFFH is bank 0 whatever bank says; above, bank n is the n-th 16 KB of the
    // image, bank 0 too (an MBC5 can select it there). The bank is taken as named, in a flat
    // image too: bankAt gives the one the CPU sees.
    constexpr bool offsetOf(int32_t bank, uint16_t address, uint32_t &offset) const {
        if (!isRomAddress(address)) {
            return false;
        }
        uint32_t o = address;
        if (address >= ROMX_START) {
            if (bank < 0 || bank >= bankCount) {
                return false;
            }
            o = bankStart(bank) + (address - ROMX_START);
        }
        if (o >= size) {
            return false;
        }
        offset = o;
        return true;
    }
};
