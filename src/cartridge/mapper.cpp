/*
 * Works out which ROM bank a controller shows, from table rows rather than code per controller.
 * applyBankWrite keeps the masked bits of a write, a 0 included, in a BankState the caller owns;
 * romxNumber later joins them under the zero rule, and bankInImage fits the number to the image.
 * Write and lookup need the same row, since the upper bits are stored already shifted.
 * bankRegisterWrite and selectedBank serve callers that keep the number themselves.
 */
#include "cartridge/mapper.h"

namespace {

// The zero rule looking at the whole number.
constexpr uint32_t WHOLE_NUMBER = 0xFFFFFFFF;

// A register at first..last taking the bits valueMask of a write to bit shift of the number.
constexpr BankRegisterRow bankRegister(uint16_t first, uint16_t last, uint8_t valueMask,
                                       uint8_t shift = 0, RemapWindow remaps = RemapWindow::Romx) {
    return {first, last, 0, 0, valueMask, shift, remaps};
}

// A valueMask of 0 makes answers() false even at address 0, which the range 0..0 would otherwise
// take in.
constexpr BankRegisterRow NO_REGISTER{};

// One row per controller, in the order of Mapper.
constexpr MapperRow MAPPERS[] = {
    {.mapper = Mapper::None, .name = "none", .low = NO_REGISTER, .high = NO_REGISTER},
    {.mapper = Mapper::Mbc1,
     .name = "MBC1",
     .low = bankRegister(0x2000, 0x3FFF, 0x1F),
     .high = bankRegister(0x4000, 0x5FFF, 0x03, 5, RemapWindow::RomxAndRom0),
     .zeroMask = 0x1F,
     .modeFirst = 0x6000,
     .modeLast = 0x7FFF},
    // The register answers where address bit 8 is set; with it clear the write enables RAM.
    {.mapper = Mapper::Mbc2,
     .name = "MBC2",
     .low = {0x0000, 0x3FFF, 0x0100, 0x0100, 0x0F, 0, RemapWindow::Romx},
     .high = NO_REGISTER,
     .zeroMask = WHOLE_NUMBER},
    // 4000H-5FFFH selects a RAM bank or a clock register, 6000H-7FFFH latches the clock.
    {.mapper = Mapper::Mbc3,
     .name = "MBC3",
     .low = bankRegister(0x2000, 0x3FFF, 0x7F),
     .high = NO_REGISTER,
     .zeroMask = WHOLE_NUMBER},
    {.mapper = Mapper::Mbc5,
     .name = "MBC5",
     .low = bankRegister(0x2000, 0x2FFF, 0xFF),
     .high = bankRegister(0x3000, 0x3FFF, 0x01, 8)},
    {.mapper = Mapper::Other,
     .name = "other (bank register at 2000H-3FFFH)",
     .low = bankRegister(0x2000, 0x3FFF, 0x7F),
     .high = NO_REGISTER,
     .zeroMask = WHOLE_NUMBER},
    {.mapper = Mapper::Unknown, .name = "unknown", .low = NO_REGISTER, .high = NO_REGISTER},
};

// mapperRow indexes MAPPERS by the enum's value, so a row out of place would give another
// controller's registers; the final count also catches a missing last row.
constexpr bool inMapperOrder() {
    int row = 0;
    for (const MapperRow &controller : MAPPERS) {
        if (static_cast<int>(controller.mapper) != row++) {
            return false;
        }
    }
    return row == static_cast<int>(Mapper::Unknown) + 1;
}
static_assert(inMapperOrder(), "MAPPERS holds one row per Mapper, in its order");

constexpr MapperRow MBC1_MULTICART = {
    .mapper = Mapper::Mbc1,
    .name = "MBC1 (multicart)",
    .low = bankRegister(0x2000, 0x3FFF, 0x1F),
    .high = bankRegister(0x4000, 0x5FFF, 0x03, 4, RemapWindow::RomxAndRom0),
    .zeroMask = 0x1F,
    .unwiredLow = 0x10,
    .modeFirst = 0x6000,
    .modeLast = 0x7FFF};

// The number with the zero rule applied.
constexpr uint32_t withZeroRule(const MapperRow &controller, uint32_t number) {
    // Setting bit 0 adds exactly one, because each nonzero zeroMask covers that bit and the test
    // found it clear.
    return controller.zeroMask != 0 && (number & controller.zeroMask) == 0 ? number | 1 : number;
}

}  // namespace

const MapperRow &mapperRow(Mapper mapper) {
    const size_t row = static_cast<size_t>(mapper);
    return row < sizeof MAPPERS / sizeof MAPPERS[0] ? MAPPERS[row]
                                                    : MAPPERS[static_cast<int>(Mapper::Unknown)];
}

const MapperRow &mbc1MulticartRow() { return MBC1_MULTICART; }

const char *mapperName(Mapper mapper) { return mapperRow(mapper).name; }

BankWriteEffect applyBankWrite(const MapperRow &controller, uint16_t address, uint8_t value,
                               BankState &state) {
    if (controller.low.answers(address)) {
        state.low = value & controller.low.valueMask;
        return BankWriteEffect::Low;
    }
    if (controller.high.answers(address)) {
        state.high = static_cast<uint32_t>(value & controller.high.valueMask)
                     << controller.high.shift;
        return BankWriteEffect::High;
    }
    if (controller.answersMode(address)) {
        state.mode = (value & 1) != 0;
        return BankWriteEffect::Mode;
    }
    return BankWriteEffect::None;
}

uint32_t romxNumber(const MapperRow &controller, const BankState &state) {
    // The zero rule runs before the unwired bit is dropped: on the multicart row a low of 10H
    // passes it as nonzero, then becomes 0, so with high 20H the number is 20H, while a low of 0
    // gives 21H.
    return (withZeroRule(controller, state.low) & ~static_cast<uint32_t>(controller.unwiredLow)) |
           state.high;
}

int32_t bankInImage(uint32_t number, int bankCount) {
    // lines becomes the smallest power of two not below bankCount. With 72 banks it is 128: number
    // 130 wraps to 2, while 100 stays 100 and gives -1.
    uint32_t lines = 1;
    while (lines < static_cast<uint32_t>(bankCount)) {
        lines <<= 1;
    }
    number &= lines - 1;
    return number < static_cast<uint32_t>(bankCount) ? static_cast<int32_t>(number) : -1;
}

int32_t romxBank(const MapperRow &controller, const BankState &state, int bankCount) {
    return bankInImage(romxNumber(controller, state), bankCount);
}

int32_t rom0Bank(const MapperRow &controller, const BankState &state, int bankCount) {
    if (!state.mode || controller.high.remaps != RemapWindow::RomxAndRom0) {
        return 0;
    }
    // high is already in place and no zero rule applies: an MBC1 write of 1 gives 20H, which is
    // bank 32 of 64 but bank 0 of 32.
    return bankInImage(state.high, bankCount);
}

bool bankRegisterWrite(Mapper mapper, uint16_t address, BankWrite &write) {
    write = BankWrite{};
    const MapperRow &controller = mapperRow(mapper);
    if (controller.low.answers(address)) {
        write.low = true;
        write.lowMask = controller.low.valueMask;
        return true;
    }
    if (controller.high.answers(address)) {
        write.high = true;
        write.highShift = controller.high.shift;
        write.highMask = controller.high.valueMask;
        return true;
    }
    return false;
}

int32_t selectedBank(Mapper mapper, uint32_t registerValue, int bankCount) {
    // The wrap follows the zero rule, so on MBC3 20H in an image of 32 banks comes to bank 0, not
    // 1.
    return bankInImage(withZeroRule(mapperRow(mapper), registerValue), bankCount);
}
