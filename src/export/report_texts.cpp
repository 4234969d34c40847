/*
 * Writes three parts of the README as plain text into a TextOut, from figures handed in by the
 * caller, which it leaves unchanged. In the header and map tables a first pass finds the widest
 * text and a second one pads to it. The third part is a chain of blocks, each printed only when
 * its source was given. Each part and each block closes with a blank line, so they can follow one
 * another in any combination. The three put functions share no state and need no order of calls.
 */
#include "export/report_texts.h"

#include <algorithm>
#include <cstdio>

#include "export/map_svg.h"

namespace {

// text padded with spaces to width (longer text is kept whole).
std::string padded(const std::string &text, size_t width) {
    // The sizes are compared first because they are unsigned: a text of 9 characters in a width of
    // 5 would make the subtraction wrap to a huge count. A text of 3 in a width of 5 gets two
    // spaces.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

// An image that ends too early leaves through the first branch with one sentence and no table, so
// the fields and the count are used only when check.present is set.
void putHeaderSection(TextOut &r, const HeaderCheck &check) {
    r.put("Cartridge header (0100H-014FH), checked against the image: ");
    if (!check.present) {
        r.put("none, the image ends\nbefore 0150H.\n\n");
        return;
    }
    // The count is taken from wrongCount and not recounted from the fields, so it has to agree
    // with the verdicts in the table below. With 2 wrong among 10 fields the line ends "2 of 10
    // fields wrong."
    r.put(check.wrongCount == 0 ? "every field right.\n\n"
                                : std::to_string(check.wrongCount) + " of " +
                                      std::to_string(check.fields.size()) + " fields wrong.\n\n");
    // The widths start at the lengths of the headings "field", "address" and "value", so that a
    // column holding only short texts is still as wide as its heading.
    size_t nameWidth = 5;
    size_t addressWidth = 7;
    size_t valueWidth = 5;
    for (const CheckedField &f : check.fields) {
        nameWidth = std::max(nameWidth, f.name.size());
        addressWidth = std::max(addressWidth, f.address.size());
        valueWidth = std::max(valueWidth, f.value.size());
    }
    // The last column, meaning and verdict, is not padded: nothing follows it on the line, so its
    // length cannot push another column out of place.
    r.put("    " + padded("field", nameWidth) + "  " + padded("address", addressWidth) + "  " +
          padded("value", valueWidth) + "  meaning; verdict\n");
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
    for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
        char column[32];
        // Each kind takes 15 characters, two spaces and a name set to the right in 13. putRow
        // formats its shares with the same pattern, so a change here has to be made there too or
        // the headings no longer stand over their figures.
        std::snprintf(column, sizeof column, "  %13s", byteKindName(static_cast<ByteKind>(k)));
        head += column;
    }
    r.put(head + "\n");
    std::array<long, BYTE_KIND_COUNT> totals{};
    long size = 0;
    // Prints one line of the table for a row or for the totals. The shares are taken of rowSize,
    // so bytes and rowSize must cover the same stretch of the image.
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
    for (const MapRow &row : rows) {
        putRow(mapRowName(map, row), row.bytes, row.size);
        for (int k = 0; k < BYTE_KIND_COUNT; ++k) {
            // Bytes are added up, not percentages, so that rows of different size count by their
            // weight. A row of 16384 bytes with 8192 of one kind and a row of 8192 bytes with none
            // give 8192 of 24576, a third, where the mean of 50% and 0% would be a quarter.
            totals[static_cast<size_t>(k)] += row.bytes[static_cast<size_t>(k)];
        }
        size += row.size;
    }
    // With a single row the totals would only repeat it.
    if (rows.size() > 1) {
        putRow("all", totals, size);
    }
    r.put("\n");
}

void putSymbolSection(TextOut &r, const SymbolReport &report) {
    if (!report.files.empty() || !report.mapFile.empty()) {
        // The heading names the options that were really used: symbol files alone, the map alone,
        // or both. The outer condition has already ruled out that both are missing.
        r.put(report.mapFile.empty() ? "Names from symbol files (--sym):"
              : report.files.empty()
                  ? "Names from the linker's map (--map):"
                  : "Names from symbol files and the linker's map (--sym, --map):");
        for (const std::string &file : report.files) {
            r.put(" " + file);
        }
        if (!report.mapFile.empty()) {
            r.put(" " + report.mapFile);
        }
        r.put("\n    " + std::to_string(report.labels) + " names of ROM addresses became labels, " +
              std::to_string(report.constants) + " names of RAM and I/O addresses DEF lines.\n");
        if (!report.files.empty()) {
            r.put("    " + std::to_string(report.regions) +
                  " region markers marked code or data, " + std::to_string(report.markedEntries) +
                  " of them .code markers, entries of the\n    analysis.");
        } else {
            // Three spaces, not four: the sentence put next begins with a space of its own, which
            // completes the indent. After the text about region markers the same space separates
            // two sentences.
            r.put("   ");
        }
        r.put(" A name is no entry of the analysis: it labels what the analysis finds there.\n");
        if (report.numbers > 0) {
            r.put("    " + std::to_string(report.numbers) +
                  " exported numeric constants (\"VALUE name\" lines) name numbers, not places;\n"
                  "    they are not used.\n");
        }
        if (!report.problems.empty()) {
            // The problems are listed in the order they are stored. moreProblems is a finished
            // line for those beyond the kept ones, and it is printed only below a list that has
            // entries.
            r.put("    Lines skipped:\n");
            for (const SymbolProblem &p : report.problems) {
                r.put("        " + p.text() + "\n");
            }
            if (!report.moreProblems.empty()) {
                r.put("        " + report.moreProblems + "\n");
            }
        }
        if (!report.changes.empty()) {
            r.put(
                "    Names changed (RGBDS would refuse them, another address has them) or left "
                "out\n    (a second name of one address):\n");
            for (const SymbolNames::Change &c : report.changes) {
                r.put("        " + pathOf(c.file) + ":" + std::to_string(c.line) + ": " + c.from +
                      " -> " + c.to + " (" + c.why + ")\n");
            }
            if (report.secondNamesDropped > 0) {
                r.put("        ... and " + std::to_string(report.secondNamesDropped) +
                      " more names of places named already, left out\n");
            }
        }
        r.put("\n");
    }
    // A map therefore shows up in two blocks: its names are counted with those of the symbol files
    // above, while its sections, padding and crossings are told here.
    if (!report.mapFile.empty()) {
        r.put("The linker's map (--map): " + report.mapFile + "\n    " +
              std::to_string(report.mapSections) + " sections of ROM0 and ROMX (" +
              std::to_string(report.mapRamSections) + " more of RAM) and " +
              std::to_string(report.mapNames) + " names.\n    " +
              std::to_string(report.paddingRanges) + " ranges of ROM that no section holds (" +
              std::to_string(report.paddingBytes) +
              " bytes) hold one repeated byte, the linker's\n"
              "    padding: fill, never traced as code.");
        // The space continues the paragraph on the same line, which is why the text before it ends
        // without a line break and the break follows after this block.
        if (report.otherRanges > 0) {
            r.put(" ");
            r.put(std::to_string(report.otherRanges) +
                  (report.otherRanges == 1 ? " more holds" : " more hold") +
                  " other bytes (an overlay, the header rgbfix\n"
                  "    wrote, or a map of another build) and is left to the analysis.");
        }
        r.put("\n");
        if (report.crossings == 0) {
            r.put("    No instruction the analysis found crosses the start of a section.\n");
        } else {
            r.put("    ");
            r.put(std::to_string(report.crossings) +
                  (report.crossings == 1 ? " instruction" : " instructions") +
                  " the analysis found cross the start of a section, as no\n"
                  "    instruction of the program does (data decoded as code there, or a map of "
                  "another\n    build):\n");
            for (const std::string &text : report.crossingTexts) {
                r.put("        " + text + "\n");
            }
            // crossings counts all of them, crossingTexts holds only those kept for listing. With
            // 23 crossings and 20 texts the last line reads "... and 3 more". The size is cast to
            // long so that the comparison and the subtraction stay signed.
            if (report.crossings > static_cast<long>(report.crossingTexts.size())) {
                r.put("        ... and " +
                      std::to_string(report.crossings -
                                     static_cast<long>(report.crossingTexts.size())) +
                      " more\n");
            }
        }
        r.put("\n");
    }
    if (!report.entryTexts.empty()) {
        r.put("Entries given (--entry):");
        for (const std::string &text : report.entryTexts) {
            r.put(" " + text);
        }
        r.put("\n\n");
    }
    if (!report.cdlFile.empty()) {
        r.put("The code/data log (--cdl): " + report.cdlFile + "\n    " +
              std::to_string(report.cdlRun) + " instructions ran; " +
              std::to_string(report.cdlEntries) +
              " of them were entries of the analysis, the first of each run\n"
              "    it did not reach otherwise. " +
              std::to_string(report.cdlDataBytes) +
              " bytes it read as data and never ran, which the analysis took for\n"
              "    code, are data.\n");
        // Left out when the count is zero, so a log that agrees with the listing adds no line
        // about disagreement.
        if (report.cdlMissed > 0) {
            r.put("    " + std::to_string(report.cdlMissed) +
                  " instructions that ran are not shown as instructions: inside another the\n"
                  "    analysis decoded, or on bytes it holds to be data.\n");
        }
        r.put("\n");
    }
}
