/*
 * Writes three plain-text sections of the README, each appended to the TextOut that the caller
 * passes in. The functions share no state and only read their input, so the order of the sections
 * is the order of the calls. The header and map tables take two passes over their rows: the first
 * finds the column widths, the second writes the padded cells. Each section written ends with a
 * blank line, which keeps it apart from the next.
 */
#include "export/report_texts.h"

#include <algorithm>
#include <cstdio>

#include "export/map_svg.h"

namespace {

// text padded with spaces to width (longer text is kept whole).
std::string padded(const std::string &text, size_t width) {
    // The comparison must come first: the sizes are unsigned, so for longer text the subtraction
    // would wrap round to a huge count.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

void putHeaderSection(TextOut &r, const HeaderCheck &check) {
    r.put("Cartridge header (0100H-014FH), checked against the image: ");
    if (!check.present) {
        r.put("none, the image ends\nbefore 0150H.\n\n");
        return;
    }
    r.put(check.wrongCount == 0 ? "every field right.\n\n"
                                : std::to_string(check.wrongCount) + " of " +
                                      std::to_string(check.fields.size()) + " fields wrong.\n\n");
    // The widths start at the lengths of the headings "field", "address" and "value", so short
    // cells never push a heading out of line.
    size_t nameWidth = 5;
    size_t addressWidth = 7;
    size_t valueWidth = 5;
    for (const CheckedField &f : check.fields) {
        nameWidth = std::max(nameWidth, f.name.size());
        addressWidth = std::max(addressWidth, f.address.size());
        valueWidth = std::max(valueWidth, f.value.size());
    }
    r.put("    " + padded("field", nameWidth) + "  " + padded("address", addressWidth) + "  " +
          padded("value", valueWidth) + "  meaning; verdict\n");
    // Meaning and verdict come last and are not padded, since no column follows them.
    for (const CheckedField &f : check.fields) {
        r.put("    " + padded(f.name, nameWidth) + "  " + padded(f.address, addressWidth) + "  " +
              padded(f.value, valueWidth) + "  " + f.meaning + "; " +
              (f.right ? "right" : "WRONG, should be " + f.shouldBe) + "\n");
    }
    r.put("\n");
}

void putMapSection(TextOut &r, const CartridgeMap &map, const std::string &svgName) {
    r.put("Map: " + svgName +
          " (open it in a browser) shows every byte of the image, one row per\n"
          "16 KB, coloured by what the sources show there. The shares of each row:\n\n");
    std::vector<MapRow> rows = mapRows(map);
    size_t nameWidth = 4;
    for (const MapRow &row : rows) {
        nameWidth = std::max(nameWidth, mapRowName(map, row).size());
    }
    std::string head = "    " + padded("row", nameWidth);
    // Kinds run by number here and in putRow below, so each figure stands under its own heading. A
    // column takes 15 characters, two spaces and 13 right-aligned; snprintf cuts a name that would
    // not fit the buffer.
    for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
        char column[32];
        std::snprintf(column, sizeof column, "  %13s", byteKindName(static_cast<ByteKind>(k)));
        head += column;
    }
    r.put(head + "\n");
    std::array<long, BYTE_KIND_COUNT> totals{};
    long size = 0;
    auto putRow = [&](const std::string &name, const std::array<long, BYTE_KIND_COUNT> &bytes,
                      long rowSize) {
        std::string line = "    " + padded(name, nameWidth);
        for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
            char column[32];
            std::snprintf(column, sizeof column, "  %13s",
                          percentText(bytes[static_cast<size_t>(k)], rowSize).c_str());
            line += column;
        }
        r.put(line + "\n");
    };
    // The totals add up bytes, not percentages, because rows can differ in size: 8192 of 16384
    // bytes in one row and 0 of 4096 in the next make 8192 of 20480, 40 %, where the mean of the
    // two shares would say 25 %.
    for (const MapRow &row : rows) {
        putRow(mapRowName(map, row), row.bytes, row.size);
        for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
            totals[static_cast<size_t>(k)] += row.bytes[static_cast<size_t>(k)];
        }
        size += row.size;
    }
    // With a single row the line "all" would only repeat it.
    if (rows.size() > 1) {
        putRow("all", totals, size);
    }
    r.put("\n");
}

void putSymbolSection(TextOut &r, const SymbolReport &report) {
    // The list of files decides, not the counts: a symbol file that gave no names still gets its
    // section.
    if (report.files.empty()) {
        return;
    }
    r.put("Names from symbol files (--sym):");
    for (const std::string &file : report.files) {
        r.put(" " + file);
    }
    r.put("\n    " + std::to_string(report.labels) + " names of ROM addresses became labels, " +
          std::to_string(report.constants) + " names of RAM and I/O addresses DEF lines;\n    " +
          std::to_string(report.regions) + " region markers marked code or data; " +
          std::to_string(report.entries) +
          " named places were entries of the analysis\n    (a place the analysis shows as data, "
          "or a region marker calls data, is none).\n");
    if (!report.problems.empty()) {
        r.put("    Lines skipped:\n");
        for (const SymbolProblem &p : report.problems) {
            r.put("        " + p.text() + "\n");
        }
    }
    if (!report.changes.empty()) {
        r.put(
            "    Names changed (RGBDS would refuse them, another address has them) or left out\n"
            "    (a second name of one address):\n");
        for (const SymbolNames::Change &c : report.changes) {
            r.put("        " + c.file + ":" + std::to_string(c.line) + ": " + c.from + " -> " +
                  c.to + " (" + c.why + ")\n");
        }
    }
    r.put("\n");
}
