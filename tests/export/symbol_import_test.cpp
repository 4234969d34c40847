// The names of a symbol file brought into the whole-cartridge analysis: a cartridge built
// from our own sources with RGBDS, whose rgblink symbol file says where every name lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cartridge/cartridge_analysis.h"
#include "export/named_fixture.h"
#include "export/symbol_import.h"

namespace {

const LabelRecord *labelNamed(const CartridgeMap &map, const std::string &name) {
    for (const LabelRecord &l : map.labels) {
        if (l.name == name) {
            return &l;
        }
    }
    return nullptr;
}

TEST(SymbolImport, EveryNameOfTheLinkerReachesTheMap) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    const Bytes image = buildNamedCartridge(dir);
    ASSERT_EQ(image.size(), 0x10000u);
    SymbolFile symbols;
    std::string path;
    std::string error;
    ASSERT_TRUE(readSymbolFiles({dir.file("named.sym")}, static_cast<long>(image.size()), symbols,
                                path, error))
        << error;
    EXPECT_TRUE(symbols.problems.empty());
    SymbolReport report;
    CartridgeMap map = analyseWithSymbols(image, symbols, false, report);
    nameLabels(symbols, map, report, [](const std::string &) { return false; });

    // Every name of a ROM address labels its offset, every RAM name is a constant; the one
    // local RAM name loses its dot.
    for (const SymbolEntry &e : symbols.entries) {
        SCOPED_TRACE(e.name);
        const std::string expected = e.name == "wBuffer.end" ? "wBuffer_end" : e.name;
        const LabelRecord *label = labelNamed(map, expected);
        ASSERT_NE(label, nullptr);
        if (e.address < 0x8000) {
            EXPECT_EQ(label->offset,
                      static_cast<uint32_t>(romOffsetOf(e.bank, e.address, 0x10000)));
            EXPECT_NE(label->kind, LabelKind::Ram);
        } else {
            EXPECT_TRUE(label->kind == LabelKind::Ram || label->kind == LabelKind::Io);
            EXPECT_EQ(label->address, e.address);
        }
    }
    EXPECT_EQ(report.labels, 12);
    EXPECT_EQ(report.constants, 4);
    ASSERT_EQ(report.changes.size(), 1u);
    EXPECT_EQ(report.changes[0].from, "wBuffer.end");
    EXPECT_EQ(report.changes[0].why, "a constant cannot be local");
    // The routines of the switched banks are code, reached from their names alone where the
    // analysis does not follow the switch.
    for (const char *routine : {"FarAdd", "PickColour", "ThirdBank"}) {
        const LabelRecord *label = labelNamed(map, routine);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(map.kind[label->offset], ByteKind::Code) << routine;
    }
    // rgblink names the data too: the places the code reads stay data and are no entries
    // (twelve ROM names, Greeting and ColourTable among them).
    for (const char *data : {"Greeting", "ColourTable"}) {
        const LabelRecord *label = labelNamed(map, data);
        ASSERT_NE(label, nullptr);
        EXPECT_NE(map.kind[label->offset], ByteKind::Code) << data;
    }
    EXPECT_EQ(report.entries, 10);
}

TEST(SymbolImport, DataRegionKeepsANameOutOfTheCode) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    const Bytes image = buildNamedCartridge(dir);
    // ThirdBank (a lone RET) marked data: no entry, and its byte stays data.
    SymbolFile symbols;
    parseSymbolText("03:4000 ThirdBank\n03:4000 .data:0001\n02:4005 .text:0004\n", "d.sym",
                    symbols);
    SymbolReport report;
    CartridgeMap map = analyseWithSymbols(image, symbols, false, report);
    EXPECT_EQ(report.entries, 0);
    EXPECT_EQ(report.regions, 2);
    EXPECT_EQ(map.kind[3 * 0x4000], ByteKind::Data);
    EXPECT_EQ(map.kind[2 * 0x4000 + 5], ByteKind::Text);
    nameLabels(symbols, map, report, nullptr);
    const LabelRecord *label = labelNamed(map, "ThirdBank");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->kind, LabelKind::Data);
}

// A table named beside the routine that reads it, the routine reached only through its own
// name: the first analysis sees neither, the second traces both (the table's bytes decode
// as code), and the read it finds there keeps the table out of the third's entries.
TEST(SymbolImport, TableReadByANamedRoutineStaysData) {
    std::vector<uint8_t> image(0x8000, 0x00);
    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> code = {
        {0x0100, {0x00, 0xC3, 0x50, 0x01}},        // nop; jp $0150
        {0x0150, {0x18, 0xFE}},                    // jr @
        {0x0200, {0x21, 0x10, 0x02, 0x7E, 0xC9}},  // ld hl, Table; ld a, [hl]; ret
        {0x0210, {0x3E, 0x01, 0xC9}},              // Table: as code ld a, 1; ret
    };
    for (const auto &[at, bytes] : code) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + at);
    }
    SymbolFile symbols;
    parseSymbolText("00:0200 Orphan\n00:0210 Table\n", "t.sym", symbols);
    SymbolReport report;
    const CartridgeMap map = analyseWithSymbols(image, symbols, false, report);
    EXPECT_EQ(map.kind[0x200], ByteKind::Code);
    EXPECT_NE(map.kind[0x210], ByteKind::Code);
    EXPECT_EQ(report.entries, 1);
}

// One name a place: a second name of a labelled byte or of a RAM address is left out, and
// the README's list says which name stands instead.
TEST(SymbolImport, SecondNameOfAPlaceLeftOut) {
    CartridgeMap map;
    map.kind.assign(0x8000, ByteKind::Code);
    map.instructions.push_back({0x150, -1, -1, 0x150, 0, 0, 1, OperandUse::None});
    SymbolFile symbols;
    parseSymbolText("00:0150 Start\n00:0150 Main\n00:0150 Start\n00:c000 wA\n00:c000 wB\n", "t.sym",
                    symbols);
    SymbolReport report;
    nameLabels(symbols, map, report, nullptr);
    std::vector<std::string> names;
    for (const LabelRecord &l : map.labels) {
        names.push_back(l.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Start", "wA"}));
    ASSERT_EQ(report.changes.size(), 2u);
    EXPECT_EQ(report.changes[0].from + " " + report.changes[0].to, "Main Start");
    EXPECT_EQ(report.changes[0].line, 2);
    EXPECT_EQ(report.changes[1].from + " " + report.changes[1].to, "wB wA");
    EXPECT_EQ(report.labels, 1);
    EXPECT_EQ(report.constants, 1);
}

}  // namespace
