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
