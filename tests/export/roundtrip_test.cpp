// Round trips through the real RGBDS: romsieve-rgbds exports an image, make assembles and
// links it with rgbasm and rgblink, and the rebuilt image must equal the original byte for
// byte; the symbol file written by the exporter must equal the one rgblink -n writes, the
// listings kept with --listings must be those romsieve writes for the banks, and the sources
// must be code, not a byte dump.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "export/export_test_util.h"

namespace fs = std::filesystem;

namespace {

// Exports dir/romName with the extra arguments into dir/out and rebuilds it.
void expectRoundTrip(const std::string &dir, const std::string &romName,
                     const std::vector<std::string> &extra, bool checkShare = true) {
    const std::string tools = rgbdsDir();
    if (tools.empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"-o", "out", romName});
    CommandResult exported = runExporter(dir, args);
    ASSERT_EQ(exported.status, 0) << exported.err;

    const std::string name = fs::path(romName).stem().string();
    const std::string out = dir + "/out";
    const std::string ours = readFile(out + "/" + name + ".sym");
    ASSERT_FALSE(ours.empty());
    ASSERT_TRUE(fs::remove(out + "/" + name + ".sym"));

    CommandResult made = runShell(out, "make check RGBASM=" + shellQuote(tools + "/rgbasm") +
                                           " RGBLINK=" + shellQuote(tools + "/rgblink"));
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_NE(made.out.find(name + ".gb is identical to the original image."), std::string::npos)
        << made.out;
    // make check said so; the bytes say so too.
    EXPECT_TRUE(readFile(out + "/" + name + ".gb") == readFile(dir + "/" + romName));
    EXPECT_EQ(readFile(out + "/" + name + ".sym"), ours)
        << "the symbol file differs from rgblink -n's";

    // Readable code: of the instructions without the prefix ED at least 99% are written as
    // instructions; every ED one is db.
    if (!checkShare) {
        return;
    }
    ShareCounts share = countShare(out);
    long plain = share.instructionLines - share.edLines;
    long plainFallbacks = share.fallbacks - share.edFallbacks;
    EXPECT_LE(plainFallbacks * 100, plain) << plainFallbacks << " of " << plain;
    EXPECT_EQ(share.edFallbacks, share.edLines);
}

// The listing the exporter kept for a bank equals what romsieve writes for a copy of it.
void expectListingOfBank(const std::string &dir, const Bytes &image, int bank,
                         const std::vector<std::string> &options) {
    TempDir run;
    char name[16];
    std::snprintf(name, sizeof name, "bank_%03d", bank);
    const bool banked = image.size() > 0x8000;
    const size_t offset = banked ? static_cast<size_t>(bank) * 0x4000 : 0;
    const size_t length = banked ? std::min<size_t>(0x4000, image.size() - offset) : image.size();
    writeFile(run.file(std::string(name) + ".gb"),
              Bytes(image.begin() + static_cast<long>(offset),
                    image.begin() + static_cast<long>(offset + length)));
    std::vector<std::string> args = options;
    if (banked && bank == 0) {
        args.push_back("/e3fff");
    } else if (banked) {
        args.insert(args.end(), {"/o4000", "/s4000", "/e7fff"});
    }
    args.push_back(std::string(name) + ".gb");
    ProcessResult r = runRomsieveBinary(run.path(), args);
    ASSERT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(readFile(run.file(std::string(name) + ".lst")) ==
                readFile(dir + "/out/" + name + ".lst"))
        << name << ".lst differs from romsieve's listing of the bank";
}

Bytes demoImage() {
    const std::string bytes = readFile(ROMSIEVE_SOURCE_DIR "/demo/DEMO.GB");
    return Bytes(bytes.begin(), bytes.end());
}

TEST(RgbdsRoundTrip, DemoRom) {
    for (bool detailed : {false, true}) {
        TempDir dir;
        Bytes image = demoImage();
        writeFile(dir.file("DEMO.GB"), image);
        std::vector<std::string> extra = {"--listings"};
        if (detailed) {
            extra.push_back("-d");
        }
        expectRoundTrip(dir.path(), "DEMO.GB", extra);
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        expectListingOfBank(dir.path(), image, 0,
                            detailed ? std::vector<std::string>{"/d"} : std::vector<std::string>{});
    }
}

// The round trip of roms/name, plain and with -d.
void expectRoundTripBothModes(const std::string &roms, const std::string &name) {
    for (const char *mode : {"", "-d"}) {
        TempDir dir;
        fs::copy_file(roms + "/" + name, dir.file(name));
        std::vector<std::string> extra;
        if (*mode != 0) {
            extra.push_back(mode);
        }
        SCOPED_TRACE(name + " " + mode);
        expectRoundTrip(dir.path(), name, extra);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) {
            return;
        }
    }
}

class RgbdsRealRom : public ::testing::TestWithParam<std::string> {};

TEST_P(RgbdsRealRom, PlainAndDetailed) {
    const std::string roms = sharedRomsDir();
    if (roms.empty()) {
        GTEST_SKIP() << "no shared ROM images (../shared/roms)";
    }
    expectRoundTripBothModes(roms, GetParam());
}

// The images of a directory (*.GB), sorted; "(none)" when it has none.
std::vector<std::string> romsIn(const char *directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(directory, ec)) {
        if (entry.path().extension() == ".GB") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        names.push_back("(none)");
    }
    return names;
}

std::string romTestName(const ::testing::TestParamInfo<std::string> &info) {
    std::string n = info.param;
    for (char &c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(SharedRoms, RgbdsRealRom, ::testing::ValuesIn(romsIn(ROMSIEVE_ROMS_DIR)),
                         romTestName);

// The accuracy harness's own cartridges, built from our sources (bench/accuracy/roms: the
// truth ROMs and the fixtures of one construct each), committed with the project.
class RgbdsAccuracyRom : public ::testing::TestWithParam<std::string> {};

TEST_P(RgbdsAccuracyRom, PlainAndDetailed) {
    expectRoundTripBothModes(ROMSIEVE_SOURCE_DIR "/bench/accuracy/roms", GetParam());
}

INSTANTIATE_TEST_SUITE_P(AccuracyRoms, RgbdsAccuracyRom,
                         ::testing::ValuesIn(romsIn(ROMSIEVE_SOURCE_DIR "/bench/accuracy/roms")),
                         romTestName);

TEST(RgbdsRoundTrip, EveryInstructionRow) {
    TempDir dir;
    writeFile(dir.file("ROWS.GB"), everyRowImage());
    expectRoundTrip(dir.path(), "ROWS.GB", {});
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    const std::string source = readFile(dir.file("out/bank_000.asm"));
    ShareCounts share = countShare(dir.file("out"));
    EXPECT_EQ(share.fallbacks, 0);
    EXPECT_GT(share.instructionLines, 500);
    EXPECT_NE(source.find("\tstop\t\t\t\t; "), std::string::npos);
    EXPECT_NE(source.find("\tstop $3C\t\t\t; "), std::string::npos);
    EXPECT_NE(source.find("\tldh a, [c]\t\t\t; "), std::string::npos);
    EXPECT_NE(source.find("\tld hl, sp-3\t"), std::string::npos);
    EXPECT_NE(source.find("\tadd sp, -3\t"), std::string::npos);
    EXPECT_NE(source.find("\tjp hl\t"), std::string::npos);
    EXPECT_NE(source.find("\tldh [c], a\t"), std::string::npos);
    EXPECT_NE(source.find("\tld [Wram_C123], sp\t"), std::string::npos);
    EXPECT_NE(source.find("\tldh a, [rLY]\t"), std::string::npos);
    // ld [bc], a behind it writes through the constant: a RAM name; the stack's is a number.
    EXPECT_NE(source.find("\tld bc, Wram_C000\t"), std::string::npos);
    EXPECT_NE(source.find("\tld sp, $C000\t"), std::string::npos);
    // Both ends of the relative range, forward and back, and across 4000H.
    for (const char *jump : {"; 3FFE 1802", "; 4002 18F0", "; 3FFC 2008"}) {
        size_t at = source.find(jump);
        ASSERT_NE(at, std::string::npos) << jump;
        size_t lineStart = source.rfind('\n', at) + 1;
        EXPECT_EQ(source.compare(lineStart, 4, "\tjr "), 0)
            << source.substr(lineStart, at - lineStart);
    }
    size_t lines = 0;
    for (const std::string &line : splitLines(source)) {
        if (line.rfind("\tjr ", 0) == 0 &&
            (line.find(" 207F") != std::string::npos || line.find(" 2080") != std::string::npos ||
             line.find(" 1880") != std::string::npos || line.find(" 187F") != std::string::npos)) {
            ++lines;
        }
    }
    EXPECT_EQ(lines, 4u) << "the relative jumps of -128 and +127";
}

// More call targets than romsieve's code table holds and more data addresses than its
// address table: the whole-cartridge analysis has no such limit, so every call and every
// address is used by name, the RAM names in ram.inc; the README says of the listings
// romsieve wrote (-l) that they filled its tables.
TEST(RgbdsRoundTrip, FullTablesLeaveNoNumberBehind) {
    TempDir dir;
    writeFile(dir.file("TABLES.GB"), tableFillingImage());
    expectRoundTrip(dir.path(), "TABLES.GB", {"-l"}, false);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    const std::string source = readFile(dir.file("out/bank_000.asm"));
    const std::string ram = readFile(dir.file("out/ram.inc"));
    size_t calls = 0;
    for (const std::string &line : splitLines(source)) {
        if (line.rfind("\tcall ", 0) == 0) {
            ++calls;
            EXPECT_EQ(line.rfind("\tcall Call_0", 0), 0u) << line;
        }
    }
    EXPECT_EQ(calls, 4632u);  // every one of the chain
    EXPECT_NE(ram.find("DEF Sram_A000 EQU $A000\n"), std::string::npos);
    EXPECT_NE(ram.find("DEF Sram_A5DB EQU $A5DB\n"), std::string::npos);
    EXPECT_NE(ram.find("DEF Sram_B217 EQU $B217\n"), std::string::npos);
    const std::string readme = readFile(dir.file("out/README"));
    EXPECT_NE(readme.find("code table filled"), std::string::npos);
    EXPECT_NE(readme.find("address table filled"), std::string::npos);
}

TEST(RgbdsRoundTrip, BankedMbc1ImageOfEightBanks) {
    const Bytes image = banked8Image();
    for (bool detailed : {false, true}) {
        TempDir dir;
        writeFile(dir.file("BANKS.GB"), image);
        std::vector<std::string> extra = {"-l"};
        if (detailed) {
            extra.push_back("--detailed");
        }
        expectRoundTrip(dir.path(), "BANKS.GB", extra);
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        for (int bank = 0; bank < 8; ++bank) {
            char name[32];
            std::snprintf(name, sizeof name, "out/bank_%03d.asm", bank);
            const std::string source = readFile(dir.file(name));
            char section[64];
            if (bank == 0) {
                std::snprintf(section, sizeof section, "SECTION \"bank 0\", ROM0[$0000]\n");
            } else {
                std::snprintf(section, sizeof section,
                              "SECTION \"bank %d\", ROMX[$4000], BANK[%d]\n", bank, bank);
            }
            EXPECT_NE(source.find(section), std::string::npos) << name;
        }
        const std::string sym = readFile(dir.file("out/BANKS.sym"));
        EXPECT_NE(sym.find("\n01:4000 Call_01_4000\n"), std::string::npos) << sym;
        EXPECT_NE(sym.find("\n07:4010 Call_07_4010\n"), std::string::npos) << sym;
        // The routine nothing calls is found in both modes: it scores as this image's code.
        const std::string bank3 = readFile(dir.file("out/bank_003.asm"));
        EXPECT_NE(bank3.find("\tldh a, [rLY]\t"), std::string::npos);
        // A name of bank 0 is used by name in bank 3, and defined in bank 0 alone.
        EXPECT_NE(bank3.find("\tcall Call_00_0200\t"), std::string::npos);
        EXPECT_EQ(bank3.find("Call_00_0200::"), std::string::npos);
        const std::string bank0 = readFile(dir.file("out/bank_000.asm"));
        // Defined there with its callers, which the other banks hold.
        const size_t defined = bank0.find("\nCall_00_0200::\t");
        ASSERT_NE(defined, std::string::npos);
        EXPECT_NE(bank0.substr(defined, bank0.find('\n', defined + 1) - defined)
                      .find("; called from Jump_00_0150, Call_01_4000, "),
                  std::string::npos)
            << bank0.substr(defined, 200);
        // Each bank switch names the bank it selects by a label in it, and the call after
        // it the routine in that bank.
        for (int bank = 1; bank < 8; ++bank) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "\tld a, BANK(Call_%02X_4000)\t; %04X 3E%02X\n"
                          "\tld [MBC_ROM_BANK], a\t\t; %04X EA0020\n"
                          "\tcall Call_%02X_4000\t\t; %04X CD0040\n",
                          bank, 0x150 + 8 * (bank - 1), bank, 0x152 + 8 * (bank - 1), bank,
                          0x155 + 8 * (bank - 1));
            EXPECT_NE(bank0.find(text), std::string::npos) << text;
        }
        // The JP cut by the bank edge stays bytes in bank 0.
        EXPECT_NE(bank0.find("\tdb $C3, $50\t"), std::string::npos);
        for (int bank : {0, 3, 7}) {
            expectListingOfBank(
                dir.path(), image, bank,
                detailed ? std::vector<std::string>{"/d"} : std::vector<std::string>{});
        }
    }
}

// A bank that begins with a byte that is no instruction: the analysis finds no code there,
// nor does romsieve, which writes no listing; the bank's source is all data, and so is an
// image without any code (its vectors no labels, its header the header's fields).
TEST(RgbdsRoundTrip, BanksWithoutCode) {
    Bytes banked = banked8Image();
    std::fill(banked.begin() + 2 * 0x4000, banked.begin() + 3 * 0x4000, 0x41);
    banked[2 * 0x4000] = 0xDD;
    const Bytes none(0x6000, 0xDD);
    for (const auto &[name, image] : {std::pair{"NOCODE.GB", banked}, std::pair{"DD.GB", none}}) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir.file(name), image);
        expectRoundTrip(dir.path(), name, {"-d", "-l"});
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        const std::string bank = image.size() > 0x8000 ? "bank_002" : "bank_000";
        EXPECT_FALSE(fileExists(dir.file("out/" + bank + ".lst")));
        const std::string source = readFile(dir.file("out/" + bank + ".asm"));
        // The banked image's bank 2 ends in its only trailing fill: left to the linker's
        // padding (-p 0x41), the source ends with the byte before it.
        const bool banks = image.size() > 0x8000;
        const char *first =
            banks ? "\tdb $DD\t\t\t\t; 4000 \".\"\n" : "\tds 260, $DD\t\t\t; 0000\nHeaderLogo::\n";
        const size_t at = source.find(first);
        ASSERT_NE(at, std::string::npos) << source.substr(0, 600);
        if (banks) {
            EXPECT_EQ(at + std::strlen(first), source.size());
            EXPECT_NE(readFile(dir.file("out/Makefile")).find("$(RGBLINK) -p 0x41 "),
                      std::string::npos);
        }
        EXPECT_NE(readFile(dir.file("out/README")).find("no code found"), std::string::npos);
    }
}

// File names that a Makefile or a shell would take apart: the rebuilt files get a plain
// name, the original's path stays whole for make check.
TEST(RgbdsRoundTrip, NamesWithSpacesAndShellCharacters) {
    const std::string tools = rgbdsDir();
    if (tools.empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    fs::create_directory(dir.file("we ird"));
    const std::string rom = "we ird/my game's $rom#1.gb";
    fs::copy_file(ROMSIEVE_SOURCE_DIR "/demo/DEMO.GB", dir.file(rom));
    CommandResult exported = runExporter(dir.path(), {"-o", "o u t", rom});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_TRUE(fileExists(dir.file("o u t/my_game_s__rom_1.sym")));
    CommandResult made =
        runShell(dir.file("o u t"), "PATH=" + shellQuote(tools) + ":$PATH make check");
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_NE(made.out.find("my_game_s__rom_1.gb is identical to the original image."),
              std::string::npos)
        << made.out;
}

// Random bytes traced as code: whatever the listing holds, the sources rebuild it.
TEST(RgbdsRoundTrip, RandomImages) {
    std::mt19937 random(12);
    const size_t sizes[] = {0x150, 0x3001, 0x8000, 0x8000, 0xC000, 0x10000};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        Bytes image(sizes[i]);
        for (uint8_t &b : image) {
            b = static_cast<uint8_t>(random());
        }
        SCOPED_TRACE("image " + std::to_string(i));
        TempDir dir;
        writeFile(dir.file("RANDOM.GB"), image);
        expectRoundTrip(dir.path(), "RANDOM.GB", {i % 2 ? "-d" : "-f"}, false);
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
    }
}

TEST(RgbdsRoundTrip, ImagesOf16KbSmallerAndWithAShortLastBank) {
    const Bytes demo = demoImage();
    const Bytes banked = banked8Image();
    struct Case {
        const char *name;
        Bytes image;
    };
    const Case cases[] = {
        {"K16.GB", Bytes(demo.begin(), demo.begin() + 0x4000)},
        {"SMALL.GB", Bytes(demo.begin(), demo.begin() + 0x2345)},
        {"TINY.GB", Bytes(demo.begin(), demo.begin() + 0x100)},
        {"SHORT.GB", Bytes(banked.begin(), banked.begin() + 0x9123)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file(c.name), c.image);
        expectRoundTrip(dir.path(), c.name, {"-d"});
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
    }
}

}  // namespace
