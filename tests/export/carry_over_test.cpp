// Carrying a disassembly on, through the real binary and RGBDS: names from symbol files in
// the sources and the build, the rename round trip, the lines of a symbol file that are
// skipped and the file that is missing, map.svg and the header check in DIR and on
// standard error, and --quiet.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "export/named_fixture.h"
#include "export/symbol_file.h"

namespace fs = std::filesystem;

namespace {

// Every source and include file of dir (bank_NNN.asm, ram.inc, ...), joined.
std::string allSources(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        if (extension == ".asm" || extension == ".inc") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &name : names) {
        text += readFile(dir + "/" + name);
    }
    return text;
}

bool definesLabel(const std::string &sources, const std::string &name) {
    const std::string pattern = std::regex_replace(name, std::regex("[.$]"), "\\$&");
    return std::regex_search(sources, std::regex("(^|\n)" + pattern + "::?\\s"));
}

bool definesConstant(const std::string &sources, const std::string &name) {
    return sources.find("DEF " + name + " EQU $") != std::string::npos;
}

// make check in dir: the rebuilt image equals the original.
void expectRebuilds(const std::string &dir) {
    const std::string tools = rgbdsDir();
    CommandResult made = runShell(dir, "make check RGBASM=" + shellQuote(tools + "/rgbasm") +
                                           " RGBLINK=" + shellQuote(tools + "/rgblink"));
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_NE(made.out.find("is identical to the original image."), std::string::npos) << made.out;
}

TEST(CarryOver, EveryNameOfTheSymbolFileInTheSources) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    buildNamedCartridge(dir);
    CommandResult r = runExporter(dir.path(), {"--sym", "named.sym", "-o", "out", "named.gb"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sources = withoutCrossReferences(allSources(dir.file("out")));
    for (const char *label :
         {"VBlankHandler", "Start", "Start.wait", "ClearBuffer", "ClearBuffer.clear", "CopyText",
          "CopyText.copy", "Greeting", "FarAdd", "PickColour", "ColourTable", "ThirdBank"}) {
        EXPECT_TRUE(definesLabel(sources, label)) << label;
    }
    for (const char *constant : {"wCounter", "wBuffer", "wBuffer_end", "hFrame"}) {
        EXPECT_TRUE(definesConstant(sources, constant)) << constant;
    }
    // Names of data stay data: the code uses them as data, so they are no entries.
    EXPECT_NE(sources.find("Greeting::\n\tdb \"HELLO, NAMES\""), std::string::npos);
    EXPECT_NE(sources.find("ColourTable::\n\tdb $00, $55, $AA, $FF"), std::string::npos);
    // The code uses them: the variables by name, not by number.
    EXPECT_NE(sources.find("[wCounter]"), std::string::npos);
    EXPECT_NE(sources.find("[hFrame]"), std::string::npos);
    const std::string readme = readFile(dir.file("out/README"));
    EXPECT_NE(readme.find("named.sym:16: wBuffer.end -> wBuffer_end (a constant cannot be local)"),
              std::string::npos)
        << readme;
    expectRebuilds(dir.file("out"));
    // The written symbol file (rgblink's, rebuilt) names the routines where the original did.
    const std::string sym = readFile(dir.file("out/named.sym"));
    for (const char *line :
         {"00:0150 Start\n", "01:4000 FarAdd\n", "02:4005 ColourTable\n", "00:0170 Start.wait\n"}) {
        EXPECT_NE(sym.find(line), std::string::npos) << line;
    }
}

// The accuracy harness's cartridges, built from our own sources (RGBDS; sdcc), each with its
// linker's symbol file (bench/accuracy/build.sh writes both): every name is in the sources,
// as a label where the written symbol file has it at the same place, or as a constant, or
// the README says what became of it; the build gives the image back.
TEST(CarryOver, OwnCartridgesWithTheirLinkersNames) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    for (const char *name : {"RGBTRUTH", "SDCTRUTH"}) {
        SCOPED_TRACE(name);
        const std::string roms = ROMSIEVE_SOURCE_DIR "/bench/accuracy/roms/";
        const std::string symPath = roms + name + ".sym";
        TempDir dir;
        writeFile(dir.file("rom.gb"), readFile(roms + name + ".GB"));
        CommandResult r = runExporter(dir.path(), {"--sym", symPath, "-o", "out", "rom.gb"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(", 0 lines skipped (README)"), std::string::npos) << r.err;
        const std::string sources = allSources(dir.file("out"));
        const std::string readme = readFile(dir.file("out/README"));
        const std::string written = readFile(dir.file("out/rom.sym"));
        SymbolFile symbols;
        parseSymbolText(readFile(symPath), symPath, symbols);
        ASSERT_GT(symbols.entries.size(), 10u);
        for (const SymbolEntry &e : symbols.entries) {
            SCOPED_TRACE(e.name);
            if (readme.find(symPath + ":" + std::to_string(e.line) + ": " + e.name + " -> ") !=
                std::string::npos) {
                continue;
            }
            if (e.address < 0x8000) {
                // At its place, or, in code the program copies to RAM (a LOAD block), at the
                // address it runs at.
                EXPECT_TRUE(definesLabel(sources, e.name));
                std::smatch found;
                ASSERT_TRUE(std::regex_search(
                    written, found,
                    std::regex("(^|\n)([0-9a-f]{2}):([0-9a-f]{4}) " +
                               std::regex_replace(e.name, std::regex("[.$]"), "\\$&") + "\n")));
                const long bank = std::stol(found[2].str(), nullptr, 16);
                const long address = std::stol(found[3].str(), nullptr, 16);
                EXPECT_TRUE((bank == e.bank && address == e.address) || address >= 0x8000)
                    << found[0];
            } else {
                // A constant, or a label in the LOAD block of code that runs there.
                EXPECT_TRUE(definesConstant(sources, e.name) ||
                            (definesLabel(sources, e.name) &&
                             written.find(e.name + "\n") != std::string::npos));
            }
        }
        expectRebuilds(dir.file("out"));
    }
}

// A name of data the code reaches only through an address it builds a byte at a time, whose
// bytes decode as instructions (tests/export/fixtures/names_data.asm), with rgblink's symbol
// file: a name is no entry, so the data stays data, its label on a db line, and the build
// gives the image back.
TEST(CarryOver, NamedDataStaysData) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    const std::string bin = shellQuote(rgbdsDir());
    CommandResult built = runShell(
        dir.path(), bin + "/rgbasm -o d.o " +
                        shellQuote(ROMSIEVE_SOURCE_DIR "/tests/export/fixtures/names_data.asm") +
                        " && " + bin + "/rgblink -n data.sym -o data.gb d.o && " + bin +
                        "/rgbfix -v -p 0 data.gb");
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_NE(readFile(dir.file("data.sym")).find("Message\n"), std::string::npos);
    CommandResult r = runExporter(dir.path(), {"-q", "--sym", "data.sym", "-o", "out", "data.gb"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string source = withoutCrossReferences(readFile(dir.file("out/bank_000.asm")));
    EXPECT_NE(source.find("Message::\n\tdb $3E, $01, $C9"), std::string::npos) << source;
    EXPECT_NE(source.find("CopyOut::\n\tld a, [hl+]"), std::string::npos) << source;
    expectRebuilds(dir.file("out"));
}

// The named cartridge with rgblink's map alone: every name of the map in the sources, the
// space no section holds as fill (the padding of bank 3 behind ThirdBank), what the README
// says of it, and the build.
TEST(CarryOver, LinkerMapGivesNamesAndPadding) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    buildNamedCartridge(dir);
    CommandResult r = runExporter(dir.path(), {"--map", "named.map", "-o", "out", "named.gb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("romsieve-rgbds: names: 12 labels and 4 constants from the map, 1 "
                         "changed, 0 lines skipped (README)\n"),
              std::string::npos)
        << r.err;
    const std::string sources = allSources(dir.file("out"));
    for (const char *label : {"VBlankHandler", "Start", "Start.wait", "Greeting", "FarAdd",
                              "PickColour", "ColourTable", "ThirdBank"}) {
        EXPECT_TRUE(definesLabel(sources, label)) << label;
    }
    EXPECT_TRUE(definesConstant(sources, "wBuffer_end"));
    const std::string third = readFile(dir.file("out/bank_003.asm"));
    EXPECT_NE(third.find("ThirdBank::\n\tdb $C9"), std::string::npos) << third;
    // The bank's fill is the linker's padding, as in the game's own build.
    EXPECT_EQ(third.find("\tds "), std::string::npos) << third;
    EXPECT_NE(readFile(dir.file("out/Makefile")).find("$(RGBLINK) -p 0x00 "), std::string::npos);
    const std::string readme = readFile(dir.file("out/README"));
    // Seven ROM sections; of the space between them, the header's (0104H-014FH, which rgbfix
    // filled) holds more than one value.
    for (const char *text :
         {"Names from the linker's map (--map): named.map\n",
          "    7 sections of ROM0 and ROMX (2 more of RAM) and 16 names.\n",
          " 1 more holds other bytes",
          "    No instruction the analysis found crosses the start of a section.\n"}) {
        EXPECT_NE(readme.find(text), std::string::npos) << text << "\n" << readme;
    }
    expectRebuilds(dir.file("out"));
}

TEST(CarryOver, RenamedLabelsComeBack) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    buildNamedCartridge(dir);
    CommandResult first = runExporter(dir.path(), {"-o", "first", "named.gb"});
    ASSERT_EQ(first.status, 0) << first.err;
    // Rename three labels of the written symbol file: those at 0040H, 0150H and 01:4000H.
    std::string sym = readFile(dir.file("first/named.sym"));
    const std::vector<std::pair<std::string, std::string>> renames = {
        {"00:0040 ", "OnVBlank"}, {"00:0150 ", "Boot"}, {"01:4000 ", "AddThree"}};
    for (const auto &[place, name] : renames) {
        size_t at = sym.find("\n" + place);
        ASSERT_NE(at, std::string::npos) << place << " not in\n" << sym;
        size_t end = sym.find('\n', at + 1);
        sym.replace(at + 1 + place.size(), end - at - 1 - place.size(), name);
    }
    writeFile(dir.file("renamed.sym"), sym);
    CommandResult second =
        runExporter(dir.path(), {"--sym", "renamed.sym", "-o", "second", "named.gb"});
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string sources = allSources(dir.file("second"));
    for (const auto &[place, name] : renames) {
        EXPECT_TRUE(definesLabel(sources, name)) << name;
    }
    expectRebuilds(dir.file("second"));
    const std::string rebuilt = readFile(dir.file("second/named.sym"));
    for (const auto &[place, name] : renames) {
        EXPECT_NE(rebuilt.find(place + name + "\n"), std::string::npos) << place << name;
    }
}

struct SymCase {
    const char *what;
    std::string symText;  // written as x.sym; "" : no file
    int status;
    std::string inErr;  // a line standard error must hold
};

TEST(CarryOver, SkippedLinesAndMissingFiles) {
    const SymCase cases[] = {
        {"a bad line is skipped", "00:0150 Start\nnonsense\n00:0153\n", 0,
         "romsieve-rgbds: x.sym:2: \"nonsense\" is no bank and address (BB:AAAA, both in "
         "hexadecimal)\n"
         "romsieve-rgbds: x.sym:3: no name after 00:0153\n"},
        {"a bank beyond the image", "09:4000 Far\n", 0,
         "romsieve-rgbds: x.sym:1: Far at 09:4000: the image has no bank 9\n"},
        {"a missing file", "", 2, "romsieve-rgbds: x.sym: No such file or directory\n"},
    };
    for (const SymCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::copy_file(ROMSIEVE_SOURCE_DIR "/demo/DEMO.GB", dir.file("DEMO.GB"));
        if (!c.symText.empty()) {
            writeFile(dir.file("x.sym"), c.symText);
        }
        CommandResult r = runExporter(dir.path(), {"-q", "--sym", "x.sym", "DEMO.GB"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(dir.file("DEMO-rgbds")), c.status == 0);
        if (c.status == 0) {
            // --quiet: nothing on standard error but the lines skipped.
            EXPECT_EQ(r.err, c.inErr);
            const std::string readme = readFile(dir.file("DEMO-rgbds/README"));
            EXPECT_NE(readme.find("Lines skipped:"), std::string::npos);
        }
    }
}

struct HeaderCase {
    const char *what;
    int patchAt;  // -1: none
    uint8_t value;
    std::string summary;
};

TEST(CarryOver, MapAndHeaderCheckInDirAndOnStandardError) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    const HeaderCase cases[] = {
        {"checksums right", -1, 0,
         "romsieve-rgbds: header: all 12 fields right (title \"NAMED\", MBC1, 64 KB ROM)\n"},
        {"header checksum wrong", 0x014D, 0x00,
         "romsieve-rgbds: header: 2 of 12 fields wrong: Header checksum: 00H, should be "},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes image = buildNamedCartridge(dir);
        if (c.patchAt >= 0) {
            image[static_cast<size_t>(c.patchAt)] = c.value;
            writeFile(dir.file("named.gb"), image);
        }
        CommandResult r = runExporter(dir.path(), {"-o", "out", "named.gb"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        const std::string readme = readFile(dir.file("out/README"));
        EXPECT_NE(readme.find("Cartridge header (0100H-014FH), checked against the image"),
                  std::string::npos);
        EXPECT_NE(readme.find("Map: map.svg"), std::string::npos);
        const std::string svg = readFile(dir.file("out/map.svg"));
        EXPECT_EQ(svg.compare(0, 5, "<?xml"), 0);
        EXPECT_NE(svg.find(">bank 3</text>"), std::string::npos);
        expectRebuilds(dir.file("out"));
        // --quiet leaves out the progress and the summary.
        CommandResult quiet = runExporter(dir.path(), {"-q", "-o", "quiet", "named.gb"});
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
    }
}

}  // namespace

namespace {

// Names of symbol files that meet a name the sources make themselves: a generated ROM label,
// a RAM name of ram.inc, an include guard, a fixed label, a register. Each is renamed where
// it must be, and the sources still rebuild the image.
TEST(CarryOver, NamesMeetingTheSourcesOwnAreRenamedAndRebuild) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    // The demo's code at 0150H is Jump_00_0150 and it uses C000H (Wram_C000 in ram.inc).
    const char *const lines[] = {
        "00:C000 Jump_00_0150", "00:0195 Wram_C000", "00:C000 RAM_INC", "00:C000 REGISTERS_INC",
        "00:C000 Entry",        "00:0170 rLCDC",     "00:C000 Rst_38",  "00:C000 HeaderTitle",
    };
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        TempDir dir;
        fs::copy_file(ROMSIEVE_SOURCE_DIR "/demo/DEMO.GB", dir.file("DEMO.GB"));
        writeFile(dir.file("x.sym"), std::string(line) + "\n");
        CommandResult r = runExporter(dir.path(), {"-q", "--sym", "x.sym", "DEMO.GB"});
        ASSERT_EQ(r.status, 0) << r.err;
        expectRebuilds(dir.file("DEMO-rgbds"));
    }
}

// Of many bad lines the first few are shown, then how many more there were.
TEST(CarryOver, ManyBadLinesCountedNotAllShown) {
    TempDir dir;
    fs::copy_file(ROMSIEVE_SOURCE_DIR "/demo/DEMO.GB", dir.file("DEMO.GB"));
    std::string text;
    for (int i = 0; i < 1020; ++i) {
        text += "nonsense\n";
    }
    writeFile(dir.file("x.sym"), text);
    CommandResult r = runExporter(dir.path(), {"-q", "--sym", "x.sym", "DEMO.GB"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("x.sym:20: \"nonsense\""), std::string::npos);
    EXPECT_EQ(r.err.find("x.sym:21:"), std::string::npos);
    EXPECT_NE(r.err.find("romsieve-rgbds: ... and 1,000 more bad lines\n"), std::string::npos);
    EXPECT_NE(readFile(dir.file("DEMO-rgbds/README")).find("... and 1,000 more bad lines"),
              std::string::npos);
}

}  // namespace

// Code copied to RAM keeps its labels in its LOAD block when the export's own symbol file
// names them again: no constant for them in ram.inc, the same sources, the same image.
TEST(CarryOver, RamCodeLabelsComeBackAsLabels) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    const std::string bin = shellQuote(rgbdsDir());
    CommandResult built = runShell(
        dir.path(), bin + "/rgbasm -o ram.o " +
                        shellQuote(ROMSIEVE_SOURCE_DIR "/tests/export/fixtures/ram_code.asm") +
                        " && " + bin + "/rgblink -o ram.gb ram.o && " + bin +
                        "/rgbfix -v -p 0 ram.gb");
    ASSERT_EQ(built.status, 0) << built.err;
    CommandResult first = runExporter(dir.path(), {"-o", "first", "ram.gb"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string sources = readFile(dir.file("first/bank_000.asm"));
    ASSERT_NE(sources.find("LOAD UNION"), std::string::npos) << sources;
    CommandResult second =
        runExporter(dir.path(), {"--sym", "first/ram.sym", "-o", "second", "ram.gb"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(readFile(dir.file("second/bank_000.asm")), sources);
    EXPECT_EQ(readFile(dir.file("second/ram.inc")), readFile(dir.file("first/ram.inc")));
    expectRebuilds(dir.file("second"));
}
