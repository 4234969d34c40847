// The table of bank controllers: which writes reach the ROM bank registers and which bank
// they select, worked out by hand from the controllers' wiring (MBC1: five low bits at
// 2000H-3FFFH, two upper bits at 4000H-5FFFH, 0 selecting 1; MBC2: four bits where address
// bit 8 is set; MBC3: seven bits; MBC5: eight bits and bit 8 at 3000H-3FFFH, 0 selecting 0).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cartridge/mapper.h"

namespace {

struct Write {
    uint16_t address;
    uint8_t value;
};

// The bank at 4000H-7FFFH after writes from the power-on state, in an image of bankCount
// banks.
int32_t bankAfter(const MapperRow &controller, const std::vector<Write> &writes, int bankCount) {
    BankState state;
    for (const Write &w : writes) {
        applyBankWrite(controller, w.address, w.value, state);
    }
    return romxBank(controller, state, bankCount);
}

TEST(Mapper, WritesSelectBanks) {
    struct Case {
        const char *what;
        Mapper mapper;
        std::vector<Write> writes;
        int bankCount;
        int32_t bank;
    };
    const Case cases[] = {
        {"power-on", Mapper::Mbc1, {}, 128, 1},
        {"MBC1 0 selects 1", Mapper::Mbc1, {{0x2000, 0x00}}, 128, 1},
        {"MBC1 keeps five bits", Mapper::Mbc1, {{0x3FFF, 0x25}}, 128, 0x05},
        {"MBC1 20H is 0 to it", Mapper::Mbc1, {{0x2000, 0x20}}, 128, 1},
        {"MBC1 upper bits", Mapper::Mbc1, {{0x2000, 0x05}, {0x4000, 0x02}}, 128, 0x45},
        {"MBC1 upper bits, low 0", Mapper::Mbc1, {{0x4000, 0x01}, {0x2000, 0x00}}, 128, 0x21},
        {"MBC1 upper bits keep two", Mapper::Mbc1, {{0x5FFF, 0xFF}, {0x2000, 0x01}}, 128, 0x61},
        {"MBC1 beyond a 512 KB ROM", Mapper::Mbc1, {{0x2000, 0x03}, {0x4000, 0x01}}, 32, 3},
        {"MBC1 mode register", Mapper::Mbc1, {{0x2000, 0x03}, {0x6000, 0x01}}, 128, 3},
        {"MBC2 0 selects 1", Mapper::Mbc2, {{0x2100, 0x00}}, 16, 1},
        {"MBC2 keeps four bits", Mapper::Mbc2, {{0x0100, 0x37}}, 16, 7},
        {"MBC2 bit 8 clear: RAM enable", Mapper::Mbc2, {{0x2000, 0x05}}, 16, 1},
        {"MBC3 0 selects 1", Mapper::Mbc3, {{0x2000, 0x00}}, 128, 1},
        {"MBC3 keeps seven bits", Mapper::Mbc3, {{0x2000, 0x85}}, 128, 5},
        {"MBC3 4000H is RAM or RTC", Mapper::Mbc3, {{0x2000, 0x05}, {0x4000, 0x03}}, 128, 5},
        {"MBC5 0 selects 0", Mapper::Mbc5, {{0x2000, 0x00}}, 512, 0},
        {"MBC5 bit 8", Mapper::Mbc5, {{0x2FFF, 0x23}, {0x3000, 0x01}}, 512, 0x123},
        {"MBC5 bit 8 only", Mapper::Mbc5, {{0x2000, 0x23}, {0x3FFF, 0xFE}}, 512, 0x23},
        {"other 0 selects 1", Mapper::Other, {{0x2000, 0x00}}, 128, 1},
        {"other keeps seven bits", Mapper::Other, {{0x2000, 0xFF}}, 128, 0x7F},
        // A number past a short image wraps at the next power of two: 48 banks take six
        // address lines.
        {"wraps", Mapper::Mbc5, {{0x2000, 70}}, 48, 6},
        {"past a short image", Mapper::Mbc5, {{0x2000, 50}}, 48, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(bankAfter(mapperRow(c.mapper), c.writes, c.bankCount), c.bank) << c.what;
    }
}

TEST(Mapper, WhereTheRegistersAnswer) {
    struct Case {
        Mapper mapper;
        uint16_t address;
        BankWriteEffect effect;
    };
    const Case cases[] = {
        {Mapper::Mbc1, 0x1FFF, BankWriteEffect::None},
        {Mapper::Mbc1, 0x2000, BankWriteEffect::Low},
        {Mapper::Mbc1, 0x3FFF, BankWriteEffect::Low},
        {Mapper::Mbc1, 0x4000, BankWriteEffect::High},
        {Mapper::Mbc1, 0x5FFF, BankWriteEffect::High},
        {Mapper::Mbc1, 0x6000, BankWriteEffect::Mode},
        {Mapper::Mbc1, 0x7FFF, BankWriteEffect::Mode},
        {Mapper::Mbc1, 0x8000, BankWriteEffect::None},
        {Mapper::Mbc2, 0x0000, BankWriteEffect::None},
        {Mapper::Mbc2, 0x0100, BankWriteEffect::Low},
        {Mapper::Mbc2, 0x21FF, BankWriteEffect::Low},
        {Mapper::Mbc2, 0x3EFF, BankWriteEffect::None},
        {Mapper::Mbc2, 0x3FFF, BankWriteEffect::Low},
        {Mapper::Mbc2, 0x4100, BankWriteEffect::None},
        {Mapper::Mbc3, 0x2000, BankWriteEffect::Low},
        {Mapper::Mbc3, 0x4000, BankWriteEffect::None},
        {Mapper::Mbc3, 0x6000, BankWriteEffect::None},
        {Mapper::Mbc5, 0x2FFF, BankWriteEffect::Low},
        {Mapper::Mbc5, 0x3000, BankWriteEffect::High},
        {Mapper::Mbc5, 0x4000, BankWriteEffect::None},
        {Mapper::Other, 0x2000, BankWriteEffect::Low},
        {Mapper::Other, 0x1FFF, BankWriteEffect::None},
    };
    for (const Case &c : cases) {
        BankState state;
        EXPECT_EQ(applyBankWrite(mapperRow(c.mapper), c.address, 0x02, state), c.effect)
            << mapperName(c.mapper) << " " << std::hex << c.address;
    }
    // Without a controller, or with one the analysis does not know, no write switches banks.
    for (Mapper m : {Mapper::None, Mapper::Unknown}) {
        for (uint32_t a = 0; a < 0x10000; ++a) {
            BankState state;
            ASSERT_EQ(applyBankWrite(mapperRow(m), static_cast<uint16_t>(a), 0x02, state),
                      BankWriteEffect::None);
        }
    }
}

// In banking mode 1, MBC1's upper bits also select the bank at 0000H-3FFFH.
TEST(Mapper, Mbc1ModeOneMapsBankZero) {
    const MapperRow &mbc1 = mapperRow(Mapper::Mbc1);
    BankState state;
    applyBankWrite(mbc1, 0x4000, 0x01, state);
    EXPECT_EQ(rom0Bank(mbc1, state, 128), 0);
    applyBankWrite(mbc1, 0x6000, 0x01, state);
    EXPECT_EQ(rom0Bank(mbc1, state, 128), 0x20);
    EXPECT_EQ(rom0Bank(mbc1, state, 32), 0);  // a 512 KB ROM has no bank 20H
    EXPECT_EQ(romxBank(mbc1, state, 128), 0x21);
    // No other controller remaps 0000H-3FFFH.
    const MapperRow &mbc5 = mapperRow(Mapper::Mbc5);
    BankState other;
    applyBankWrite(mbc5, 0x3000, 0x01, other);
    other.mode = true;
    EXPECT_EQ(rom0Bank(mbc5, other, 512), 0);
}

// MBC1 wired for a multicart: the low register's bit 4 goes nowhere, the upper bits go to
// bits 4 and 5; the zero rule still looks at all five bits of the register.
TEST(Mapper, Mbc1Multicart) {
    const MapperRow &multi = mbc1MulticartRow();
    EXPECT_EQ(bankAfter(multi, {{0x4000, 0x01}, {0x2000, 0x00}}, 64), 0x11);
    EXPECT_EQ(bankAfter(multi, {{0x4000, 0x01}, {0x2000, 0x10}}, 64), 0x10);
    EXPECT_EQ(bankAfter(multi, {{0x4000, 0x03}, {0x2000, 0x0F}}, 64), 0x3F);
    BankState state;
    applyBankWrite(multi, 0x4000, 0x02, state);
    applyBankWrite(multi, 0x6000, 0x01, state);
    EXPECT_EQ(rom0Bank(multi, state, 64), 0x20);
}

// The forms the analysis's trace uses: the register a write reaches, and the bank a number
// selects (the zero rule on the number as given).
TEST(Mapper, TraceForms) {
    BankWrite w;
    ASSERT_TRUE(bankRegisterWrite(Mapper::Mbc1, 0x2000, w));
    EXPECT_TRUE(w.low && !w.high && w.lowMask == 0x1F);
    ASSERT_TRUE(bankRegisterWrite(Mapper::Mbc1, 0x4000, w));
    EXPECT_TRUE(!w.low && w.high && w.highShift == 5 && w.highMask == 0x03);
    EXPECT_FALSE(bankRegisterWrite(Mapper::Mbc1, 0x6000, w));  // the mode is no bank number
    ASSERT_TRUE(bankRegisterWrite(Mapper::Mbc5, 0x3000, w));
    EXPECT_TRUE(w.high && w.highShift == 8 && w.highMask == 0x01);
    EXPECT_FALSE(bankRegisterWrite(Mapper::Mbc2, 0x2000, w));
    EXPECT_FALSE(bankRegisterWrite(Mapper::None, 0x2000, w));

    struct Case {
        Mapper mapper;
        uint32_t number;
        int bankCount;
        int32_t bank;
    };
    const Case cases[] = {
        {Mapper::Mbc1, 0x00, 128, 1}, {Mapper::Mbc1, 0x20, 128, 0x21}, {Mapper::Mbc1, 0x40, 32, 1},
        {Mapper::Mbc2, 0x00, 16, 1},  {Mapper::Mbc3, 0x00, 128, 1},    {Mapper::Mbc3, 0x80, 128, 0},
        {Mapper::Mbc5, 0x00, 512, 0}, {Mapper::Other, 0x00, 128, 1},   {Mapper::None, 0x00, 2, 0},
        {Mapper::Mbc5, 0x05, 4, 1},   {Mapper::Mbc5, 0x05, 0, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(selectedBank(c.mapper, c.number, c.bankCount), c.bank)
            << mapperName(c.mapper) << " " << c.number << " of " << c.bankCount;
    }
}

}  // namespace
