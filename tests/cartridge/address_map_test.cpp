// The address map: the areas of the CPU's address space at their edges, and where the bytes
// of banked, flat and short images appear, worked out by hand from the bank layout (bank n
// at n*4000H, every bank but 0 at 4000H, a flat image at its own offsets).
#include <gtest/gtest.h>

#include <cstdint>

#include "cartridge/address_map.h"

namespace {

TEST(AddressMap, AreasAtTheirEdges) {
    struct Case {
        uint16_t address;
        MemoryArea area;
    };
    const Case cases[] = {
        {0x0000, MemoryArea::Rom0},     {0x3FFF, MemoryArea::Rom0}, {0x4000, MemoryArea::Romx},
        {0x7FFF, MemoryArea::Romx},     {0x8000, MemoryArea::Vram}, {0x9FFF, MemoryArea::Vram},
        {0xA000, MemoryArea::Sram},     {0xBFFF, MemoryArea::Sram}, {0xC000, MemoryArea::Wram},
        {0xDFFF, MemoryArea::Wram},     {0xE000, MemoryArea::Echo}, {0xFDFF, MemoryArea::Echo},
        {0xFE00, MemoryArea::Oam},      {0xFE9F, MemoryArea::Oam},  {0xFEA0, MemoryArea::Unusable},
        {0xFEFF, MemoryArea::Unusable}, {0xFF00, MemoryArea::Io},   {0xFF7F, MemoryArea::Io},
        {0xFF80, MemoryArea::Hram},     {0xFFFE, MemoryArea::Hram}, {0xFFFF, MemoryArea::Io},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(areaOf(c.address), c.area) << std::hex << c.address;
        EXPECT_EQ(isRomAddress(c.address), c.address < 0x8000) << std::hex << c.address;
        EXPECT_EQ(isIoAddress(c.address), c.area == MemoryArea::Io) << std::hex << c.address;
    }
}

TEST(AddressMap, BanksOfImages) {
    struct Case {
        uint32_t size;
        bool flat;
        int32_t bankCount;
    };
    const Case cases[] = {
        {0, true, 0},      {0x150, true, 1},   {0x4000, true, 1},   {0x4001, true, 2},
        {0x8000, true, 2}, {0x9000, false, 3}, {0x10000, false, 4}, {0x800000, false, 512},
    };
    for (const Case &c : cases) {
        const AddressMap map = AddressMap::ofImageSize(c.size);
        EXPECT_EQ(map.flat, c.flat) << c.size;
        EXPECT_EQ(map.bankCount, c.bankCount) << c.size;
    }
    EXPECT_EQ(AddressMap::ofImageSize(0x9000).bankEnd(2), 0x9000u);  // the short last bank
    EXPECT_EQ(AddressMap::ofImageSize(0x9000).bankEnd(1), 0x8000u);
}

// Where a byte runs, and the space it runs in without a bank switch.
TEST(AddressMap, OffsetToBankAndAddress) {
    const AddressMap banked(0x10000, false);
    const AddressMap flat(0x8000, true);
    const AddressMap shortLast(0x9000, false);
    // No controller and 48 KB: the first 32 KB are flat, bank 2 lies behind at 4000H.
    const AddressMap flatLong(0xC000, true);
    struct Case {
        const AddressMap *map;
        uint32_t offset;
        int32_t bank;
        uint16_t address;
        uint32_t spaceStart, spaceEnd;
    };
    const Case cases[] = {
        {&banked, 0x0000, 0, 0x0000, 0x0000, 0x4000},
        {&banked, 0x3FFF, 0, 0x3FFF, 0x0000, 0x4000},
        {&banked, 0x4000, 1, 0x4000, 0x4000, 0x8000},
        {&banked, 0x8123, 2, 0x4123, 0x8000, 0xC000},
        {&banked, 0xFFFF, 3, 0x7FFF, 0xC000, 0x10000},
        {&flat, 0x3FFF, 0, 0x3FFF, 0x0000, 0x8000},
        {&flat, 0x4000, 1, 0x4000, 0x0000, 0x8000},
        {&flat, 0x7FFF, 1, 0x7FFF, 0x0000, 0x8000},
        {&shortLast, 0x8FFF, 2, 0x4FFF, 0x8000, 0x9000},
        {&flatLong, 0x7FFF, 1, 0x7FFF, 0x0000, 0x8000},
        {&flatLong, 0x8000, 2, 0x4000, 0x8000, 0xC000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AddressMap::bankOf(c.offset), c.bank) << std::hex << c.offset;
        EXPECT_EQ(c.map->addressOf(c.offset), c.address) << std::hex << c.offset;
        EXPECT_EQ(c.map->spaceStart(c.offset), c.spaceStart) << std::hex << c.offset;
        EXPECT_EQ(c.map->spaceEnd(c.offset), c.spaceEnd) << std::hex << c.offset;
    }
    // A flat image shorter than 32 KB: one space up to its end.
    EXPECT_EQ(AddressMap(0x5000, true).spaceEnd(0x10), 0x5000u);
}

TEST(AddressMap, BankAndAddressToOffset) {
    const AddressMap banked(0x10000, false);
    const AddressMap shortLast(0x9000, false);
    const AddressMap flat(0x8000, true);
    const AddressMap tiny(0x150, true);
    struct Case {
        const AddressMap *map;
        int32_t bank;
        uint16_t address;
        int64_t offset;  // -1: outside ROM or the image
    };
    const Case cases[] = {
        {&banked, 0, 0x0000, 0x0000},
        {&banked, 5, 0x3FFF, 0x3FFF},  // 0000H-3FFFH is bank 0 whatever bank says
        {&banked, -1, 0x0150, 0x0150},
        {&banked, 1, 0x4000, 0x4000},
        {&banked, 3, 0x7FFF, 0xFFFF},
        {&banked, 0, 0x4000, 0x0000},  // bank 0 at 4000H (an MBC5 selects it)
        {&banked, 4, 0x4000, -1},      // past the image
        {&banked, 1000000, 0x4000, -1},
        {&banked, -1, 0x4000, -1},  // bank not known
        {&banked, 1, 0x8000, -1},   // not ROM
        {&banked, 1, 0xFFFF, -1},
        {&shortLast, 2, 0x4FFF, 0x8FFF},
        {&shortLast, 2, 0x5000, -1},  // behind the short last bank
        {&flat, 1, 0x7FFF, 0x7FFF},
        {&tiny, 0, 0x014F, 0x014F},
        {&tiny, 0, 0x0150, -1},
        {&tiny, 1, 0x4000, -1},
    };
    for (const Case &c : cases) {
        uint32_t offset = 0xDEAD;
        const bool found = c.map->offsetOf(c.bank, c.address, offset);
        EXPECT_EQ(found, c.offset >= 0) << c.bank << ":" << std::hex << c.address;
        EXPECT_EQ(offset, found ? static_cast<uint32_t>(c.offset) : 0xDEADu)
            << c.bank << ":" << std::hex << c.address;
    }
}

// The bank the CPU sees at an address with a bank (or none known) selected at 4000H.
TEST(AddressMap, BankTheCpuSees) {
    const AddressMap banked(0x10000, false);
    const AddressMap twoBanks(0x8000, false);  // a controller, but only bank 1 to show
    const AddressMap flat(0x8000, true);
    struct Case {
        const AddressMap *map;
        uint16_t address;
        int32_t romxBank;
        int32_t bank;
    };
    const Case cases[] = {
        {&banked, 0x2000, 3, 0},   {&banked, 0x5000, 3, 3},  {&banked, 0x5000, 0, 0},
        {&banked, 0x5000, -1, -1}, {&banked, 0x8000, 3, -1}, {&twoBanks, 0x5000, -1, 1},
        {&twoBanks, 0x5000, 0, 0}, {&flat, 0x5000, -1, 1},   {&flat, 0x5000, 3, 1},
        {&flat, 0x3FFF, 3, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.map->bankAt(c.address, c.romxBank), c.bank)
            << std::hex << c.address << " with bank " << std::dec << c.romxBank;
    }
}

TEST(AddressMap, SymbolFileBanks) {
    EXPECT_EQ(AddressMap::namedBank(0, 0x4000), 1);  // a linker's bank 0 of an image without banks
    EXPECT_EQ(AddressMap::namedBank(0, 0x7FFF), 1);
    EXPECT_EQ(AddressMap::namedBank(0, 0x3FFF), 0);
    EXPECT_EQ(AddressMap::namedBank(0, 0xC000), 0);
    EXPECT_EQ(AddressMap::namedBank(2, 0x4000), 2);
}

// Every byte of a banked image with a short last bank, and of a flat one, comes back to its
// offset from the bank and address it runs at.
TEST(AddressMap, EveryOffsetComesBack) {
    for (const AddressMap &map : {AddressMap(0x12345, false), AddressMap(0x7ABC, true)}) {
        for (uint32_t o = 0; o < map.size; ++o) {
            const uint16_t address = map.addressOf(o);
            const int32_t bank = map.bankAt(address, AddressMap::bankOf(o));
            uint32_t back = 0;
            ASSERT_TRUE(map.offsetOf(bank, address, back)) << std::hex << o;
            ASSERT_EQ(back, o);
            ASSERT_GE(o, map.spaceStart(o));
            ASSERT_LT(o, map.spaceEnd(o));
        }
    }
}

}  // namespace
