// The tiles of an export: every TileBlock of the map becomes gfx/NAME.2bpp, or gfx/NAME.1bpp
// for tiles of 1 bit a pixel (its bytes as they stand in the image), and gfx/NAME.png, a
// picture of it that rgbgfx turns back into the same bytes. The picture is written here rather than
// by rgbgfx --reverse, so that the export needs no program beside its own: it is what rgbgfx
// --reverse writes (2 bits a pixel, gray, colour 0 white to colour 3 black, 16 tiles a row, row by
// row), the last row filled with blank tiles that rgbgfx -x leaves out again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge_map.h"

inline constexpr char TILE_FOLDER[] = "gfx";
inline constexpr uint32_t TILES_PER_ROW = 16;

// "tiles_BB_AAAA": the bank and CPU address of the block's first byte.
std::string tileFileStem(const TileBlock &block);
// The file of the block's bytes, "tiles_BB_AAAA.2bpp" or ".1bpp", without the folder.
std::string tileDataFile(const TileBlock &block);
// The blank tiles that fill the picture's last row.
uint32_t tilePadding(const TileBlock &block);
// The options of rgbgfx that turn the picture back into the block's bytes.
std::string rgbgfxOptions(const TileBlock &block);
// The PNG file of length bytes of tiles of bitsPerPixel (1 or 2) bits a pixel, length a
// multiple of 8 * bitsPerPixel: gray of that many bits, colour 0 white.
std::string tilePng(const uint8_t *bytes, uint32_t length, uint8_t bitsPerPixel = 2);
