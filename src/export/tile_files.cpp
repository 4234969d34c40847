/*
 * Builds a grayscale PNG in memory from Game Boy tile bytes, along with the file names and rgbgfx
 * options that go with a tile block. The picture is made of packed scanlines, which are wrapped in
 * a zlib stream and then in PNG chunks. Options and picture must stay in step: the colour list has
 * to match the grays drawn, and the padding count the blank tiles that end the last row.
 */
#include "export/tile_files.h"

#include <array>
#include <cstdio>

#include "cartridge/address_map.h"

namespace {

// Each entry is the CRC-32 of one byte value, worked out bit by bit with the reflected polynomial,
// so putChunk can take a byte per step.
std::array<uint32_t, 256> crcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

void putBig32(std::string &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(value >> shift & 0xFF);
    }
}

// The length field counts data alone, while the CRC covers the four type bytes as well, hence the
// joined body. type must point to at least four characters.
void putChunk(std::string &png, const char *type, const std::string &data) {
    static const std::array<uint32_t, 256> table = crcTable();
    putBig32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    uint32_t crc = 0xFFFFFFFFU;
    for (char c : body) {
        crc = table[(crc ^ static_cast<uint8_t>(c)) & 0xFF] ^ (crc >> 8);
    }
    png += body;
    putBig32(png, crc ^ 0xFFFFFFFFU);
}

// A zlib stream of stored (uncompressed) blocks.
std::string zlibStored(const std::string &raw) {
    std::string out = "\x78\x01";
    size_t p = 0;
    // Runs at least once, so empty input still gets the final block a deflate stream needs. A
    // stored block's length has 16 bits: 70000 bytes become blocks of 65535 and 4465, the second
    // flagged final.
    do {
        const size_t n = std::min<size_t>(raw.size() - p, 0xFFFF);
        out += static_cast<char>(p + n == raw.size() ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>(~n >> 8 & 0xFF);
        out.append(raw, p, n);
        p += n;
    } while (p < raw.size());
    // Adler-32 of the uncompressed bytes, which ends a zlib stream high byte first.
    uint32_t a = 1, b = 0;
    for (char c : raw) {
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    putBig32(out, b << 16 | a);
    return out;
}

}  // namespace

std::string tileFileStem(const TileBlock &block) {
    char text[32];
    std::snprintf(text, sizeof text, "tiles_%02X_%04X",
                  static_cast<unsigned>(AddressMap::bankOf(block.offset)),
                  static_cast<unsigned>(AddressMap::bankedAddressOf(block.offset)));
    return text;
}

std::string tileDataFile(const TileBlock &block) {
    return tileFileStem(block) + (block.bitsPerPixel == 1 ? ".1bpp" : ".2bpp");
}

// A single row needs no padding because tilePng narrows the picture to its tiles. With 16 tiles a
// row, 20 tiles would leave 12 blanks.
uint32_t tilePadding(const TileBlock &block) {
    const uint32_t tiles = block.length / (8u * block.bitsPerPixel);
    return tiles <= TILES_PER_ROW || tiles % TILES_PER_ROW == 0
               ? 0
               : TILES_PER_ROW - tiles % TILES_PER_ROW;
}

std::string rgbgfxOptions(const TileBlock &block) {
    // The grays of the picture, colour 0 to 3 (or white and black, -d 1 for tiles of 1 bit a
    // pixel); -x the blank tiles of the last row.
    std::string options = block.bitsPerPixel == 1 ? "-d 1 -c '#FFFFFF,#000000'"
                                                  : "-c '#FFFFFF,#AAAAAA,#555555,#000000'";
    if (const uint32_t padding = tilePadding(block); padding > 0) {
        options += " -x " + std::to_string(padding);
    }
    return options;
}

std::string tilePng(const uint8_t *bytes, uint32_t length, uint8_t bitsPerPixel) {
    const uint32_t depth = bitsPerPixel == 1 ? 1 : 2;
    const uint32_t tileBytes = 8 * depth;
    const uint32_t tiles = length / tileBytes;
    const uint32_t across = std::min(tiles, TILES_PER_ROW);
    const uint32_t rows = across == 0 ? 0 : (tiles + across - 1) / across;
    const uint32_t width = across * 8;
    const uint32_t height = rows * 8;
    std::string raw;
    const uint32_t perByte = 8 / depth;  // pixels a byte of the picture holds
    const int white = (1 << depth) - 1;
    raw.reserve(static_cast<size_t>(height) * (width / perByte + 1));
    for (uint32_t y = 0; y < height; ++y) {
        raw += '\0';  // filter: none
        uint8_t packed = 0;
        for (uint32_t x = 0; x < width; ++x) {
            // Tiles run left to right, then down; those past the last stay colour 0, so white.
            const uint32_t tile = y / 8 * across + x / 8;
            int colour = 0;
            if (tile < tiles) {
                const uint8_t *row = bytes + tile * tileBytes + (y % 8) * depth;
                const int bit = 7 - static_cast<int>(x % 8);
                colour = row[0] >> bit & 1;
                // The second byte of a tile row holds the high bits: 80H, 80H makes the leftmost
                // pixel colour 3.
                if (depth == 2) {
                    colour |= (row[1] >> bit & 1) << 1;
                }
            }
            // Gray: the brightest is white, colour 0.
            packed = static_cast<uint8_t>(packed << depth | (white - colour));
            // Width is a multiple of 8, so no row ends with a part-filled byte. At 2 bits, colours
            // 0, 1, 2, 3 pack to E4H.
            if (x % perByte == perByte - 1) {
                raw += static_cast<char>(packed);
                packed = 0;
            }
        }
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBig32(header, width);
    putBig32(header, height);
    header += static_cast<char>(depth);            // bits a pixel
    header += std::string("\x00\x00\x00\x00", 4);  // gray, deflate, no filter, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", zlibStored(raw));
    putChunk(png, "IEND", "");
    return png;
}
