// map.svg: a picture of the cartridge, one row per 16 KB bank, every byte coloured by what
// the sources show there (code, data, text, pointer table, fill, unreached), with a legend
// that gives the whole image's figures, the bank numbers and each bank's figures. The file
// stands alone (no script, no font or style sheet from elsewhere) and stays small for the
// largest image: each run of bytes of one kind is one segment of a path per kind and bank,
// not a shape per byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge_map.h"

inline constexpr int BYTE_KIND_COUNT = 7;

// In the order of the legend, which is the order of ByteKind.
const char *byteKindName(ByteKind kind);    // "code", "pointer table", ...
const char *byteKindColour(ByteKind kind);  // "#RRGGBB"
// text as it may stand in SVG or HTML: & < > " as entities, control characters as '?'.
std::string markupEscaped(const std::string &text);

// The figures of one row: the bytes of each kind.
struct MapRow {
    long first = 0;  // file offset of its first byte
    long size = 0;   // 16 KB, or less for the last row of an image that ends inside a bank
    std::array<long, BYTE_KIND_COUNT> bytes{};
};

// One row per 16 KB of the image (map.kind).
std::vector<MapRow> mapRows(const CartridgeMap &map);

// The row's name in the picture and the README: "bank 3", or, for an image of 32 KB or
// less (no banks), its addresses "0000H-3FFFH".
std::string mapRowName(const CartridgeMap &map, const MapRow &row);

// The share of part in whole, as "12.3%" ("0%" and "100%" only when exactly so).
std::string percentText(long part, long whole);

// The picture, titled title (the ROM's file name).
std::string mapSvg(const CartridgeMap &map, const std::string &title);

// Where a byte lies in the picture, for tests and the README: x and y of the centre of
// the byte's place in its row (the row's bar is BAR_WIDTH wide for 16 KB).
struct MapPoint {
    double x = 0;
    double y = 0;
};
MapPoint mapPointOf(long offset);
inline constexpr int MAP_BAR_WIDTH = 1024;

// The picture's size.
int mapSvgWidth();
int mapSvgHeight(const CartridgeMap &map);
