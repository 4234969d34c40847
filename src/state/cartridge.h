// The layout of a cartridge's first 0150H bytes, which header mode relies on: the restart
// and interrupt vectors, the program start at 0100H and the cartridge header behind it.
#pragma once

#include <cstdint>

// Entry points seeded in header mode, as BL entries 0 to 13: the restart and interrupt
// vectors and the program start.
constexpr int VECTOR_COUNT = 14;
inline constexpr uint16_t VECTOR_ENTRY_POINTS[VECTOR_COUNT] = {
    0x0000, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0030,
    0x0038, 0x0040, 0x0048, 0x0050, 0x0058, 0x0060, 0x0100,
};

// The program start and its seeded entry, the last of the vectors.
constexpr int32_t PROGRAM_START = 0x0100;
constexpr int PROGRAM_START_ENTRY = VECTOR_COUNT - 1;
static_assert(VECTOR_ENTRY_POINTS[PROGRAM_START_ENTRY] == PROGRAM_START);

// Data addresses of the cartridge header seeded in header mode, as M entries 0 to 9.
constexpr int HEADER_DATA_COUNT = 10;
inline constexpr uint16_t HEADER_DATA_ADDRESSES[HEADER_DATA_COUNT] = {
    0x0104, 0x0134, 0x0144, 0x0147, 0x0148, 0x0149, 0x014A, 0x014B, 0x014C, 0x014E,
};

// The last byte of the cartridge header; in header mode the listed range always reaches it.
constexpr int32_t HEADER_LAST_ADDRESS = 0x014F;
// The first address behind the header.
constexpr int32_t HEADER_END = HEADER_LAST_ADDRESS + 1;

// Address ranges (inclusive) where no instruction may start in header mode: in each vector
// slot only the first three bytes can hold code (one three-byte jump), and the cartridge
// header is data.
struct AddressRange {
    int32_t from;
    int32_t to;
};
// clang-format off
inline constexpr AddressRange EXCLUDED_RANGES[] = {
    {0x0003, 0x0007}, {0x000B, 0x000F}, {0x0013, 0x0017}, {0x001B, 0x001F}, {0x0023, 0x0027},
    {0x002B, 0x002F}, {0x0033, 0x0037}, {0x003B, 0x003F}, {0x0043, 0x0047}, {0x004B, 0x004F},
    {0x0053, 0x0057}, {0x005B, 0x005F}, {0x0063, 0x00FF}, {0x0104, HEADER_LAST_ADDRESS},
};
// clang-format on
