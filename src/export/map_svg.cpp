/*
 * Turns the byte kinds of a cartridge image into one SVG string, and supplies the row figures
 * behind it. mapRows cuts the image into 16 KB rows and counts the bytes of each kind; mapSvg sums
 * those rows for the legend, then goes back to map.kind to draw the runs in each bar. The layout
 * constants are shared by mapSvg, mapPointOf and the size functions, so the point computed for an
 * offset lies on that byte's place in the picture. No state is kept between calls.
 */
#include "export/map_svg.h"

#include <algorithm>
#include <cstdio>

#include "cartridge/address_map.h"

namespace {

// A long, so that std::min can compare it with the remaining size and file offsets are not
// narrowed.
constexpr long ROW_BYTES = BANK_SIZE;  // a row per bank

// The layout, in pixels.
constexpr int MARGIN = 16;
constexpr int LABEL_WIDTH = 100;  // the row names, left of the bars
constexpr int BAR_X = MARGIN + LABEL_WIDTH;
constexpr int TITLE_Y = 28;
constexpr int LEGEND_Y = 48;  // top of the legend's swatches
constexpr int AXIS_Y = 100;   // the baseline of the address axis's numbers
constexpr int ROWS_Y = 112;   // top of the first bar
constexpr int BAR_HEIGHT = 14;
constexpr int FIGURES_DY = BAR_HEIGHT + 12;  // baseline of a row's figures, under its bar
// The figures' baseline lies 26 pixels below the top of the bar, which leaves 8 for descenders and
// the gap to the next bar.
constexpr int ROW_PITCH = 34;

struct KindStyle {
    const char *name;
    const char *colour;
};

// Indexed by ByteKind.
constexpr KindStyle STYLES[BYTE_KIND_COUNT] = {
    {"unreached", "#5a5a5a"},     {"code", "#1f6fd1"}, {"data", "#f08c1e"},  {"text", "#2e9e3e"},
    {"pointer table", "#9b45c8"}, {"fill", "#dcdcdc"}, {"tiles", "#d13a8a"},
};
// The assertion pins the two ends of the enumeration; kinds between them must be kept in step with
// STYLES by hand.
static_assert(static_cast<int>(ByteKind::Unreached) == 0 && static_cast<int>(ByteKind::Tiles) == 6,
              "STYLES follows the order of ByteKind");

// Puts a comma wherever the number of digits still to come is a multiple of three: 32768 has three
// left at index 2 and becomes "32,768". n must not be negative, since a minus sign would be
// counted as a digit.
std::string grouped(long n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

// Rounds up, so that a part of a bank gets a row too and the count agrees with mapRows: 40000
// bytes give 3 rows, an empty image 0.
int rowCount(const CartridgeMap &map) {
    return static_cast<int>((static_cast<long>(map.kind.size()) + ROW_BYTES - 1) / ROW_BYTES);
}

}  // namespace

// Works on the original characters one by one, so the "&" of an entity it has just written is not
// escaped again. The apostrophe stays as it is: the result suits element text and double-quoted
// attributes, not single-quoted ones.
std::string markupEscaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // The cast matters where char is signed: without it the bytes of a UTF-8 name from 80H up
        // would compare as negative and turn into "?".
        default:
            // Control characters cannot stand in XML at all.
            out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return out;
}

// The names and colours are string literals, so the returned pointers stay valid for the whole
// run.
const char *byteKindName(ByteKind kind) { return STYLES[static_cast<int>(kind)].name; }
const char *byteKindColour(ByteKind kind) { return STYLES[static_cast<int>(kind)].colour; }

std::vector<MapRow> mapRows(const CartridgeMap &map) {
    std::vector<MapRow> rows;
    const long size = static_cast<long>(map.kind.size());
    for (long first = 0; first < size; first += ROW_BYTES) {
        MapRow row;
        row.first = first;
        row.size = std::min(ROW_BYTES, size - first);
        for (long i = first; i < first + row.size; ++i) {
            // The kind's value is the index, so it must be below BYTE_KIND_COUNT. The counts of a
            // row add up to row.size.
            ++row.bytes[static_cast<size_t>(map.kind[static_cast<size_t>(i)])];
        }
        rows.push_back(row);
    }
    return rows;
}

std::string mapRowName(const CartridgeMap &map, const MapRow &row) {
    if (!AddressMap::ofImageSize(static_cast<uint32_t>(map.kind.size())).flat) {
        return "bank " + std::to_string(AddressMap::bankOf(static_cast<uint32_t>(row.first)));
    }
    char text[32];
    // The end is the last byte present, not the end of the bank: the second row of a 20000-byte
    // image reads "4000H-4E1FH".
    std::snprintf(text, sizeof text, "%04lXH-%04lXH", row.first, row.first + row.size - 1);
    return text;
}

std::string percentText(long part, long whole) {
    // Tested first, so that an empty whole gives "0%" and is never divided by.
    if (whole <= 0 || part <= 0) {
        return "0%";
    }
    if (part >= whole) {
        return "100%";
    }
    // Tenths, rounded, but never to 0% or 100% when the part is neither.
    long tenths = (part * 1000 + whole / 2) / whole;
    // One byte of 16384 rounds to 0 tenths and is raised to "0.1%"; 16383 of 16384 round to 1000
    // and are lowered to "99.9%".
    tenths = std::max(1L, std::min(999L, tenths));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

MapPoint mapPointOf(long offset) {
    const long row = offset / ROW_BYTES;
    const long inRow = offset % ROW_BYTES;
    const double scale = static_cast<double>(MAP_BAR_WIDTH) / ROW_BYTES;
    // The half byte moves x to the centre of the byte's place. With 16 bytes to a pixel, offset
    // 16384 is the first byte of row 1: x is 116.03125 and y is 112 + 34 + 7 = 153.
    return {BAR_X + (static_cast<double>(inRow) + 0.5) * scale,
            ROWS_Y + static_cast<double>(row) * ROW_PITCH + BAR_HEIGHT / 2.0};
}

// The figures go under each bar, so that the picture fits a window of 1200 pixels.
int mapSvgWidth() { return BAR_X + MAP_BAR_WIDTH + MARGIN; }

int mapSvgHeight(const CartridgeMap &map) {
    // An empty image still gets the height of one row.
    return ROWS_Y + std::max(1, rowCount(map)) * ROW_PITCH + MARGIN;
}

std::string mapSvg(const CartridgeMap &map, const std::string &title) {
    const std::vector<MapRow> rows = mapRows(map);
    const long size = static_cast<long>(map.kind.size());
    std::array<long, BYTE_KIND_COUNT> totals{};
    for (const MapRow &row : rows) {
        for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
            totals[static_cast<size_t>(k)] += row.bytes[static_cast<size_t>(k)];
        }
    }

    const int width = mapSvgWidth();
    const int height = mapSvgHeight(map);
    std::string s;
    s.reserve(4096 + rows.size() * 600);
    // Holds the pieces of bounded length. The title, the path data and the figures can be longer
    // and are appended to s directly, because snprintf would cut them off.
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n",
                  width, height, width, height);
    s += buf;
    s += "<title>" + markupEscaped(title) + ": code and data by bank</title>\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\" font-size=\"16\" font-weight=\"bold\">",
                  MARGIN, TITLE_Y);
    s += buf;
    s += markupEscaped(title) + ": " + grouped(size) + " bytes, " + std::to_string(rows.size()) +
         (rows.size() == 1 ? " row" : " rows") + " of 16 KB</text>\n";

    // The legend: a swatch per kind with the whole image's figures.
    int x = MARGIN;
    for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
        const KindStyle &style = STYLES[k];
        const long bytes = totals[static_cast<size_t>(k)];
        std::snprintf(buf, sizeof buf,
                      "<rect x=\"%d\" y=\"%d\" width=\"14\" height=\"14\" fill=\"%s\" "
                      "stroke=\"#000000\" stroke-width=\"0.5\"/>"
                      "<text x=\"%d\" y=\"%d\">%s %s (%s)</text>\n",
                      x, LEGEND_Y, style.colour, x + 19, LEGEND_Y + 11, style.name,
                      grouped(bytes).c_str(), percentText(bytes, size).c_str());
        s += buf;
        // About 6.4 pixels to a character of the 12-pixel sans-serif font.
        const int characters =
            static_cast<int>(std::string(style.name).size() + grouped(bytes).size() +
                             percentText(bytes, size).size() + 4);
        // The 4 above counts the two spaces and two parentheses. Multiplying by 32 before dividing
        // by 5 gives 6.4 in integers: "code 12,345 (37.7%)" has 19 characters and moves x by 30 +
        // 121 = 151.
        x += 30 + characters * 32 / 5;
    }
    std::snprintf(buf, sizeof buf,
                  "<text x=\"%d\" y=\"%d\" fill=\"#444444\">Each row is 16 KB, %d bytes to a "
                  "pixel; the figures under a row are its shares.</text>\n",
                  MARGIN, LEGEND_Y + 30, static_cast<int>(ROW_BYTES / MAP_BAR_WIDTH));
    s += buf;
    // The address axis: a tick every 4 KB, with the address in bank 0 (or the first 16 KB)
    // and in every other bank (or the second 16 KB).
    for (long at = 0; at <= ROW_BYTES; at += 0x1000) {
        const int tx = BAR_X + static_cast<int>(at * MAP_BAR_WIDTH / ROW_BYTES);
        // The outer labels are anchored at their own ends, so that they stay within the width of
        // the bar.
        const char *anchor = at == 0 ? "start" : at == ROW_BYTES ? "end" : "middle";
        // The last tick names the last byte rather than the one after it: "3FFFH | 7FFFH".
        std::snprintf(buf, sizeof buf,
                      "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"#444444\" "
                      "text-anchor=\"%s\">%04lXH | %04lXH</text>"
                      "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444444\"/>\n",
                      tx, AXIS_Y, anchor, at == ROW_BYTES ? at - 1 : at,
                      (at == ROW_BYTES ? at - 1 : at) + ROW_BYTES, tx, AXIS_Y + 3, tx, ROWS_Y);
        s += buf;
    }

    // Applied to x alone below, so path lengths count bytes while the stroke's height stays in
    // pixels.
    const double scale = static_cast<double>(MAP_BAR_WIDTH) / ROW_BYTES;
    for (size_t r = 0; r < rows.size(); ++r) {
        const MapRow &row = rows[r];
        const int y = ROWS_Y + static_cast<int>(r) * ROW_PITCH;
        std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\">%s</text>\n", MARGIN,
                      y + BAR_HEIGHT - 2, markupEscaped(mapRowName(map, row)).c_str());
        s += buf;
        // One path per kind: a stroke BAR_HEIGHT wide along the middle of the bar, one
        // segment per run, in bytes (the group scales them to pixels).
        std::snprintf(buf, sizeof buf,
                      "<g transform=\"translate(%d %d) scale(%.6g 1)\" fill=\"none\" "
                      "stroke-width=\"%d\">\n",
                      BAR_X, y, scale, BAR_HEIGHT);
        s += buf;
        for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
            // A kind that the row lacks gets no path, which would have an empty "d".
            if (row.bytes[static_cast<size_t>(k)] == 0) {
                continue;
            }
            std::string d;
            long i = 0;
            while (i < row.size) {
                long start = i;
                const ByteKind kind = map.kind[static_cast<size_t>(row.first + i)];
                // The first byte always matches its own kind, so each pass moves i on. A run that
                // crosses into the next bank is split at the row's end and continues in the next
                // row's path.
                while (i < row.size && map.kind[static_cast<size_t>(row.first + i)] == kind) {
                    ++i;
                }
                if (static_cast<int>(kind) == k) {
                    // Moves to the run's start at half the bar's height, then draws a horizontal
                    // line relative to it: bytes 256 to 511 become "M256 7h256", which covers
                    // pixels 16 to 32 of the bar.
                    std::snprintf(buf, sizeof buf, "M%ld %gh%ld", start, BAR_HEIGHT / 2.0,
                                  i - start);
                    d += buf;
                }
            }
            s += "<path stroke=\"";
            s += STYLES[k].colour;
            s += "\" d=\"" + d + "\"/>\n";
        }
        s += "</g>\n";
        // The outline of a whole bank, also where the image ends inside it.
        std::snprintf(buf, sizeof buf,
                      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
                      "stroke=\"#000000\" stroke-width=\"0.5\"/>\n",
                      BAR_X, y, MAP_BAR_WIDTH, BAR_HEIGHT);
        s += buf;
        std::string figures;
        for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
            const long bytes = row.bytes[static_cast<size_t>(k)];
            if (bytes == 0) {
                continue;
            }
            if (!figures.empty()) {
                figures += ", ";
            }
            // The share is of the bytes present, not of 16 KB, so a short last row is not made to
            // look partly empty; its size is added below.
            figures += std::string(STYLES[k].name) + " " + percentText(bytes, row.size);
        }
        if (row.size < ROW_BYTES) {
            figures += " (" + grouped(row.size) + " bytes)";
        }
        std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\" font-size=\"11\">", BAR_X,
                      y + FIGURES_DY);
        s += buf;
        s += figures + "</text>\n";
    }
    s += "</svg>\n";
    return s;
}
