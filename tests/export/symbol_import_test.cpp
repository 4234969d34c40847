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

CartridgeMap analyseWithNames(const std::vector<uint8_t> &image, const SymbolFile &symbols,
                              SymbolReport &report) {
    OutsideKnowledge known;
    known.symbols = symbols;
    return analyseWithKnowledge(image, known, false, report);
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
    // The exported numbers are constants, no names of places.
    ASSERT_EQ(symbols.constants.size(), 2u);
    EXPECT_EQ(symbols.constants[0].name + " " + std::to_string(symbols.constants[0].value),
              "SCORE_STEP 3");
    EXPECT_EQ(symbols.constants[1].name + " " + std::to_string(symbols.constants[1].value),
              "BUFFER_SIZE 272");
    SymbolReport report;
    CartridgeMap map = analyseWithNames(image, symbols, report);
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
    // The names label what the analysis finds: the routines it reaches through the bank
    // switches are code; the data they read stays data, and so does ThirdBank, a routine no
    // code calls: its name alone makes no entry.
    for (const char *routine : {"FarAdd", "PickColour"}) {
        const LabelRecord *label = labelNamed(map, routine);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(map.kind[label->offset], ByteKind::Code) << routine;
    }
    for (const char *data : {"Greeting", "ColourTable", "ThirdBank"}) {
        const LabelRecord *label = labelNamed(map, data);
        ASSERT_NE(label, nullptr);
        EXPECT_NE(map.kind[label->offset], ByteKind::Code) << data;
    }
}

// The region markers are what a symbol file says of code and data: .code an entry, .data and
// .text data of that kind (ThirdBank, a lone RET no code calls, at 03:4000; four bytes of
// PickColour's bank).
TEST(SymbolImport, RegionMarkersMarkCodeAndData) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    const Bytes image = buildNamedCartridge(dir);
    struct Case {
        const char *lines;
        ByteKind third;  // the kind of 03:4000
        long entries;
    };
    const Case cases[] = {
        {"03:4000 ThirdBank\n", ByteKind::Unreached, 0},
        {"03:4000 ThirdBank\n03:4000 .code:0001\n", ByteKind::Code, 1},
        {"03:4000 ThirdBank\n03:4000 .data:0001\n", ByteKind::Data, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        SymbolFile symbols;
        parseSymbolText(c.lines, "d.sym", symbols);
        SymbolReport report;
        CartridgeMap map = analyseWithNames(image, symbols, report);
        EXPECT_EQ(report.markedEntries, c.entries);
        EXPECT_EQ(map.kind[3 * 0x4000], c.third);
        nameLabels(symbols, map, report, nullptr);
        const LabelRecord *label = labelNamed(map, "ThirdBank");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->kind, c.third == ByteKind::Code ? LabelKind::Call : LabelKind::Data);
    }
    SymbolFile symbols;
    parseSymbolText("02:4005 .text:0004\n", "d.sym", symbols);
    SymbolReport report;
    EXPECT_EQ(analyseWithNames(image, symbols, report).kind[2 * 0x4000 + 5], ByteKind::Text);
}

// A routine nothing calls, named, and a table it reads, named: names alone make neither code
// (the bytes of both decode as instructions); a .code marker on the routine traces it, and
// the read keeps the table data.
TEST(SymbolImport, NameIsNoEntry) {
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
    for (const char *lines : {"00:0200 Orphan\n00:0210 Table\n",
                              "00:0200 Orphan\n00:0210 Table\n00:0200 .code:0005\n"}) {
        SCOPED_TRACE(lines);
        const bool marked = std::string(lines).find(".code") != std::string::npos;
        SymbolFile symbols;
        parseSymbolText(lines, "t.sym", symbols);
        SymbolReport report;
        CartridgeMap map = analyseWithNames(image, symbols, report);
        EXPECT_EQ(map.kind[0x200] == ByteKind::Code, marked);
        EXPECT_NE(map.kind[0x210], ByteKind::Code);
        nameLabels(symbols, map, report, nullptr);
        ASSERT_NE(labelNamed(map, "Table"), nullptr);
        EXPECT_EQ(labelNamed(map, "Table")->kind, LabelKind::Data);
    }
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
