// The RGBDS text of the plan of records made by hand: the line each instruction record
// becomes (its operand as a number, a register, a RAM name or a label, or db where the
// assembler does not give its bytes), the data kinds (ds, strings, dw), the labels and their
// names, LOAD blocks for code that runs in RAM, the symbol file (checked against rgbasm and
// rgblink); and the small assembler that decides between an instruction and db.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/instruction_table.h"
#include "export/export_test_util.h"
#include "export/hardware_names.h"
#include "export/sm83_assembler.h"
#include "export/hand_records.h"
#include "export/rgbds_writer.h"

namespace fs = std::filesystem;

namespace {

// The lines of one section after its SECTION line.
struct Written {
    std::vector<std::string> sections;  // the text of each section after its SECTION line
    std::string sym;
    std::string ram;
    std::vector<std::string> unknown;
};

Written writeAll(const Cartridge &c, bool crossReferences = false) {
    Written w;
    const SourcePlan plan(c.map, c.image);
    RgbdsWriter writer(plan);
    writer.setCrossReferences(crossReferences);
    for (size_t i = 0; i < plan.sections().size(); ++i) {
        std::string text;
        {
            TextOut out(&text);
            writer.writeSection(i, "; head\n", out);
            out.flush();
        }
        w.sections.push_back(text.substr(text.find("]\n\n") + 3));
    }
    TextOut sym(&w.sym);
    writer.writeSymbols(sym);
    sym.flush();
    TextOut ram(&w.ram);
    writer.writeRamInclude(ram);
    ram.flush();
    w.unknown = plan.unknownTargets();
    return w;
}

// The sources of c through rgbasm and rgblink: the image comes back, and the symbol file
// is rgblink's.
void expectRebuilt(const std::string &tools, const Cartridge &c, const Written &w) {
    TempDir dir;
    std::string registers;
    TextOut out(&registers);
    putRegistersInclude(out);
    out.flush();
    writeFile(dir.file("registers.inc"), registers);
    writeFile(dir.file("ram.inc"), w.ram);
    std::vector<std::string> objects;
    for (size_t i = 0; i < w.sections.size(); ++i) {
        const SourceSection s = sourceSections(c.image.size())[i];
        std::string head = "INCLUDE \"registers.inc\"\nINCLUDE \"ram.inc\"\nSECTION \"" + s.name +
                           (s.romx ? "\", ROMX[$4000], BANK[" + std::to_string(s.bank) + "]\n\n"
                                   : std::string("\", ROM0[$0000]\n\n"));
        // Appended, not "b" + ...: g++ 12 warns (-Wrestrict) on a literal before a string.
        std::string name(1, 'b');
        name += std::to_string(i);
        writeFile(dir.file(name + ".asm"), head + w.sections[i]);
        objects.push_back(name + ".o");
        CommandResult r = runShell(
            dir.path(), shellQuote(tools + "/rgbasm") + " -o " + name + ".o " + name + ".asm");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string linked;
    for (const std::string &o : objects) {
        linked += " " + o;
    }
    CommandResult r =
        runShell(dir.path(), shellQuote(tools + "/rgblink") + " -n out.sym -o out.gb" + linked);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("out.gb")) == std::string(c.image.begin(), c.image.end()));
    EXPECT_EQ(readFile(dir.file("out.sym")), w.sym);
}

struct InstructionCase {
    std::vector<uint8_t> bytes;
    OperandUse use;
    int32_t targetBank;
    const char *line;
};

// In bank 0 of a 64 KB image, at 0200H; a label for the data at 0300H and in bank 2.
TEST(RgbdsWriter, EachInstructionRecordBecomesOneLine) {
    const InstructionCase cases[] = {
        {{0x3E, 0x0A}, OperandUse::Number, -1, "\tld a, $0A\t\t\t; 0200 3E0A\n"},
        {{0xEA, 0x00, 0xC0}, OperandUse::Ram, -1, "\tld [Wram_C000], a\t\t; 0200 EA00C0\n"},
        {{0xF0, 0x44}, OperandUse::IoRegister, -1, "\tldh a, [rLY]\t\t\t; 0200 F044\n"},
        {{0xE0, 0x8A}, OperandUse::Ram, -1, "\tldh [Hram_FF8A], a\t\t; 0200 E08A\n"},
        {{0x21, 0x40, 0xFF}, OperandUse::IoRegister, -1, "\tld hl, rLCDC\t\t\t; 0200 2140FF\n"},
        // A count stays a number, whatever it looks like.
        {{0x01, 0xFC, 0x0F}, OperandUse::Number, -1, "\tld bc, $0FFC\t\t\t; 0200 01FC0F\n"},
        {{0x11, 0x00, 0xC0}, OperandUse::Number, -1, "\tld de, $C000\t\t\t; 0200 1100C0\n"},
        {{0xF8, 0xFD}, OperandUse::Number, -1, "\tld hl, sp-3\t\t\t; 0200 F8FD\n"},
        {{0xF8, 0x05}, OperandUse::Number, -1, "\tld hl, sp+5\t\t\t; 0200 F805\n"},
        {{0xE8, 0x80}, OperandUse::Number, -1, "\tadd sp, -128\t\t\t; 0200 E880\n"},
        {{0xE9}, OperandUse::None, -1, "\tjp hl\t\t\t\t; 0200 E9\n"},
        {{0xE2}, OperandUse::None, -1, "\tldh [c], a\t\t\t; 0200 E2\n"},
        {{0xFF}, OperandUse::None, -1, "\trst $38\t\t\t\t; 0200 FF\n"},
        {{0xCB, 0x7E}, OperandUse::None, -1, "\tbit 7, [hl]\t\t\t; 0200 CB7E\n"},
        {{0xEA, 0x00, 0x20}, OperandUse::Number, -1, "\tld [MBC_ROM_BANK], a\t\t; 0200 EA0020\n"},
        {{0xEA, 0x00, 0x21}, OperandUse::Number, -1, "\tld [$2100], a\t\t\t; 0200 EA0021\n"},
        {{0xCD, 0x00, 0x03}, OperandUse::CodeTarget, 0, "\tcall Call_00_0300\t\t; 0200 CD0003\n"},
        {{0x21, 0x10, 0x40}, OperandUse::RomData, 2, "\tld hl, Data_02_4010\t\t; 0200 211040\n"},
        {{0x18, 0xFE}, OperandUse::CodeTarget, 0, "\tjr Jump_00_0200\t\t\t; 0200 18FE\n"},
        // The target lies in a switched bank the records do not know.
        {{0xC3, 0x00, 0x45},
         OperandUse::CodeTarget,
         -1,
         "\tjp $4500\t\t\t; 0200 C30045 (bank of the target unknown)\n"},
        // Z80 instructions of the ED page: no SM83 instruction has their bytes.
        {{0xED, 0x44}, OperandUse::None, -1, "\tdb $ED, $44\t\t\t; 0200 ED44 neg\n"},
        {{0xED, 0x73, 0x00, 0xC0},
         OperandUse::Ram,
         -1,
         "\tdb $ED, $73, $00, $C0\t\t; 0200 ED7300C0 ld [$C000], sp\n"},
        // STOP alone in the records, without 00 behind it.
        {{0x10}, OperandUse::None, -1, "\tdb $10\t\t\t\t; 0200 10 stop\n"},
        // STOP with the byte behind it, which the CPU skips.
        {{0x10, 0x00}, OperandUse::None, -1, "\tstop\t\t\t\t; 0200 1000\n"},
        {{0x10, 0x3C}, OperandUse::None, -1, "\tstop $3C\t\t\t; 0200 103C\n"},
        // The one instruction the table has no row for.
        {{0xF2}, OperandUse::None, -1, "\tldh a, [c]\t\t\t; 0200 F2\n"},
        {{0x21, 0x00, 0x20},
         OperandUse::BankRegister,
         -1,
         "\tld hl, MBC_ROM_BANK\t\t; 0200 210020\n"},
    };
    for (const InstructionCase &ic : cases) {
        Cartridge c(0x10000);
        c.code(0x200, ic.bytes, ic.use, ic.targetBank);
        c.label(0x300, LabelKind::Data);
        c.label(0x8010, LabelKind::Data);
        Written w = writeAll(c);
        const std::string &bank0 = w.sections[0];
        size_t at = bank0.find("; 0200 ");
        ASSERT_NE(at, std::string::npos) << ic.line;
        size_t start = bank0.rfind('\n', at) + 1;
        EXPECT_EQ(bank0.substr(start, bank0.find('\n', at) + 1 - start), ic.line);
    }
}

TEST(RgbdsWriter, DataKindsBecomeDsStringsAndDw) {
    Cartridge c(0x8000);
    c.code(0x200, {0xC9});
    c.bytes(0x300, std::vector<uint8_t>(20, 0xFF), ByteKind::Fill);
    c.bytes(0x314, std::vector<uint8_t>(5, 0xAA), ByteKind::Fill);  // too short for ds
    const std::string text = "Say \"hi\" {x}\\";
    c.bytes(0x320, std::vector<uint8_t>(text.begin(), text.end()), ByteKind::Text);
    c.bytes(0x320 + text.size(), {0x00, 0x0A}, ByteKind::Text);
    c.bytes(0x340, {0x00, 0x02, 0x00, 0xC1, 0x34, 0x12, 0x07}, ByteKind::PointerTable);
    c.bytes(0x350, {0x48, 0x69}, ByteKind::Data);
    Written w = writeAll(c);
    const std::string &s = w.sections[0];
    for (const char *line : {
             "\tds 20, $FF\t\t\t; 0300\n",
             "\tdb $AA, $AA, $AA, $AA\t\t; 0314 \"....\"\n\tdb $AA\t\t\t\t; 0318 \".\"\n",
             "\tdb \"Say \\\"hi\\\" \\{x\\}\\\\\"\t\t; 0320\n\tdb $00, $0A\t\t\t; 032D \"..\"\n",
             "Table_00_0340::\n\tdw Jump_00_0200\t\t\t; 0340\n\tdw Wram_C100\t\t\t; 0342\n"
             "\tdw Data_00_1234\t\t\t; 0344\n\tdb $07\t\t\t\t; 0346 \".\"\n",
             "\tdb $48, $69\t\t\t; 0350 \"Hi\"\n",
         }) {
        EXPECT_NE(s.find(line), std::string::npos) << line << "\n"
                                                   << s.substr(s.find("; 0300") - 30, 900);
    }
    EXPECT_NE(w.ram.find("DEF Wram_C100 EQU $C100\n"), std::string::npos) << w.ram;
}

TEST(RgbdsWriter, LabelsAreUniqueNamedWithTheirBankAndPlacedOnlyAtALineStart) {
    Cartridge c(0x10000);
    c.code(0x150, {0xCD, 0x00, 0x40}, OperandUse::CodeTarget, 1);  // call into bank 1
    c.code(0x153, {0xC3, 0x00, 0x40}, OperandUse::CodeTarget, 2);  // jp into bank 2
    c.code(0x156, {0xC3, 0x59, 0x01}, OperandUse::CodeTarget, 0);
    c.code(0x159, {0x21, 0x51, 0x01}, OperandUse::RomData, 0);  // inside the call: no label
    c.code(0x4000, {0xC9});
    c.code(0x8000, {0xC9});
    c.label(0x0, LabelKind::Jump);
    c.label(0x40, LabelKind::Jump);
    c.label(0x4000, LabelKind::Jump);                 // the call is the stronger kind
    c.label(0x159, LabelKind::Data, "Call_01_4000");  // a given name that a made one meets
    Written w = writeAll(c);
    EXPECT_NE(w.sections[0].find("Rst_00::\n"), std::string::npos);
    EXPECT_NE(w.sections[0].find("VBlankInterrupt::\n"), std::string::npos);
    EXPECT_NE(w.sections[0].find("\tcall Call_01_4000_4000\t\t; 0150 CD0040\n"), std::string::npos)
        << w.sections[0].substr(0, 3000);
    EXPECT_NE(w.sections[0].find("\tjp Jump_02_4000\t\t\t; 0153 C30040\n"), std::string::npos);
    EXPECT_NE(w.sections[0].find("\tjp Call_01_4000\t\t\t; 0156 C35901\nCall_01_4000::\n"),
              std::string::npos);
    EXPECT_NE(w.sections[0].find("\tld hl, $0151\t\t\t; 0159"), std::string::npos);
    EXPECT_NE(w.sections[1].find("Call_01_4000_4000::\n\tret"), std::string::npos);
    EXPECT_NE(w.sections[2].find("Jump_02_4000::\n\tret"), std::string::npos);
    EXPECT_EQ(
        w.sym.rfind("; File generated by rgblink\n00:0000 Rst_00\n00:0040 VBlankInterrupt\n", 0),
        0u)
        << w.sym;
    EXPECT_NE(w.sym.find("00:0159 Call_01_4000\n"), std::string::npos) << w.sym;
    EXPECT_NE(w.sym.find("01:4000 Call_01_4000_4000\n02:4000 Jump_02_4000\n"), std::string::npos)
        << w.sym;
    EXPECT_TRUE(w.unknown.empty());
}

TEST(RgbdsWriter, UnknownBanksAreListedWithTheirUses) {
    Cartridge c(0x10000);
    c.code(0x150, {0xCD, 0x00, 0x45}, OperandUse::CodeTarget, -1);
    c.code(0x153, {0xC3, 0x00, 0x45}, OperandUse::CodeTarget, -1);
    c.code(0x4010, {0xC3, 0x00, 0x45}, OperandUse::CodeTarget, -1);
    Written w = writeAll(c);
    EXPECT_EQ(w.unknown, std::vector<std::string>{"$4500: used at 00:0150, 00:0153, 01:4010"});
}

// Who refers to a label, named by the label whose lines hold the reference: each one once,
// a loop back to its own label left out, a place without a label before it in its bank by
// bank and address, the rest after three names counted. Comments only: the image rebuilds.
TEST(RgbdsWriter, LabelLinesNameTheirReferrers) {
    Cartridge c(0x10000);
    c.label(0x150, LabelKind::Jump);
    c.code(0x150, {0xCD, 0x00, 0x02}, OperandUse::CodeTarget, 0);
    c.code(0x153, {0xCD, 0x00, 0x02}, OperandUse::CodeTarget, 0);  // the same caller again
    c.code(0x156, {0x21, 0x00, 0x03}, OperandUse::RomData, 0);
    c.code(0x159, {0xC3, 0x60, 0x01}, OperandUse::CodeTarget, 0);
    c.code(0x160, {0xCD, 0x00, 0x02}, OperandUse::CodeTarget, 0);
    c.code(0x163, {0x18, 0xFB}, OperandUse::CodeTarget, 0);  // back to 0160H: its own label
    c.code(0x200, {0xC9});
    c.bytes(0x300, {1, 2, 3, 4}, ByteKind::Data);
    c.code(0x4010, {0xCD, 0x00, 0x02}, OperandUse::CodeTarget, 0);  // no label before it
    for (uint32_t o = 0x8000; o < 0x8040; o += 0x10) {
        c.label(o, LabelKind::Jump);
        c.code(o, {0xCD, 0x00, 0x02}, OperandUse::CodeTarget, 0);
    }
    Written w = writeAll(c, true);
    EXPECT_NE(w.sections[0].find("Call_00_0200::\t\t\t\t; called from Jump_00_0150, "
                                 "Jump_00_0160, 01:4010 (+4 more)\n\tret"),
              std::string::npos)
        << w.sections[0].substr(0, 3000);
    EXPECT_NE(w.sections[0].find("Jump_00_0160::\t\t\t\t; jumped to from Jump_00_0150\n"),
              std::string::npos);
    EXPECT_NE(w.sections[0].find("Data_00_0300::\t\t\t\t; read by Jump_00_0150\n"),
              std::string::npos);
    EXPECT_NE(w.sections[0].find("Jump_00_0150::\n"), std::string::npos);  // no one refers to it

    Written plain = writeAll(c, false);
    EXPECT_NE(plain.sections[0].find("Call_00_0200::\n\tret"), std::string::npos);

    const SourcePlan plan(c.map, c.image);
    const std::vector<LabelReferences> all = plan.labelReferences();
    auto it = std::find_if(all.begin(), all.end(),
                           [](const LabelReferences &l) { return l.name == "Call_00_0200"; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->from,
              (std::vector<std::string>{"Jump_00_0150", "Jump_00_0160", "01:4010", "Jump_02_4000",
                                        "Jump_02_4010", "Jump_02_4020", "Jump_02_4030"}));

    const std::string tools = rgbdsDir();
    if (tools.empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    expectRebuilt(tools, c, w);
}

// The records through rgbasm and rgblink: the image comes back, and the symbol file is
// rgblink's. A bank switch by name, code that runs in HRAM and WRAM, a header.
TEST(RgbdsWriter, RebuildsThroughRgbdsWithLoadBlocksAndBankNames) {
    const std::string tools = rgbdsDir();
    if (tools.empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    Cartridge c(0x10000);
    c.image[0x147] = 0x01;
    const std::string title = "LOADTEST";
    std::copy(title.begin(), title.end(), c.image.begin() + 0x134);
    c.code(0x100, {0x00});
    c.code(0x101, {0xC3, 0x50, 0x01}, OperandUse::CodeTarget, 0);
    c.code(0x150, {0x3E, 0x03}, OperandUse::BankNumber, 3);
    c.code(0x152, {0xEA, 0x00, 0x20}, OperandUse::Number);
    c.code(0x155, {0xCD, 0x00, 0x40}, OperandUse::CodeTarget, 3);
    c.code(0x158, {0xCD, 0x80, 0xFF}, OperandUse::CodeTarget, -1);
    c.code(0x15B, {0xCD, 0x00, 0xC0}, OperandUse::CodeTarget, -1);
    c.code(0x15E, {0x21, 0x00, 0x02}, OperandUse::RomData, 0);  // the copy's source in ROM
    c.code(0x161, {0x18, 0xFE}, OperandUse::CodeTarget, 0);
    c.code(0x163, {0x21, 0x0A, 0x01}, OperandUse::RomData, 0);  // a label inside the logo
    // 0200H: 5 bytes run at FF80H (a jump back to their start); 0205H: 4 bytes at C000H.
    c.code(0x200, {0x3E, 0xC1}, OperandUse::Number, -1, 0xFF80);
    c.code(0x202, {0x18, 0xFC}, OperandUse::CodeTarget, -1, 0xFF82);
    c.code(0x204, {0xC9}, OperandUse::None, -1, 0xFF84);
    c.code(0x205, {0xFA, 0x80, 0xFF}, OperandUse::Ram, -1, 0xC000);
    c.code(0x208, {0xC9}, OperandUse::None, -1, 0xC003);
    c.map.ramBlocks.push_back({0x200, 5, 0xFF80});
    c.map.ramBlocks.push_back({0x205, 4, 0xC000});
    c.code(0xC000, {0xC9});
    for (int i = 0; i < 0x100; ++i) {
        c.image[0xC100 + static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    Written w = writeAll(c);
    EXPECT_NE(w.sections[0].find("\tld a, BANK(Call_03_4000)\t; 0150 3E03\n"), std::string::npos)
        << w.sections[0].substr(0, 4000);
    EXPECT_NE(w.sections[0].find("\tcall Call_00_FF80\t\t; 0158 CD80FF\n"), std::string::npos);
    EXPECT_NE(w.sections[0].find("\tld hl, Data_00_0200\t\t; 015E 210002\n"), std::string::npos);
    EXPECT_NE(w.sections[0].find(
                  "Data_00_0200::\n\n; Code copied to RAM: the next 5 bytes run at $FF80.\n"
                  "\tLOAD UNION \"RAM code at $FF80\", HRAM[$FF80]\nCall_00_FF80::\n"
                  "\tld a, $C1\t\t\t; 0200 3EC1\n\tjr Call_00_FF80\t\t\t; 0202 18FC\n"),
              std::string::npos);
    EXPECT_NE(w.sections[0].find("\tld a, [Call_00_FF80]\t\t; 0205 FA80FF\n"), std::string::npos);
    EXPECT_NE(w.sections[0].find("HeaderTitle::\n\tdb \"LOADTEST\"\t\t\t; 0134 title\n"),
              std::string::npos);
    EXPECT_NE(w.sections[0].find("\nData_00_010A::\n\tdb $00, $00, $00, $00\t\t; 010A \"....\"\n"),
              std::string::npos);

    expectRebuilt(tools, c, w);
}

// What the whole-cartridge analysis adds to the records: the entry a bank number selects,
// the bank register, a jump into the middle of an instruction, addresses proved in data
// (a table, a banked call's arguments behind the call), and code whose RAM address no LOAD
// block can hold. Rebuilt through rgbasm and rgblink.
TEST(RgbdsWriter, RecordsOfTheWholeCartridgeAnalysisRebuild) {
    const std::string tools = rgbdsDir();
    if (tools.empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    Cartridge c(0x10000);
    c.image[0x147] = 0x01;
    c.code(0x150, {0x3E, 0x02}, OperandUse::BankNumber, 2).targetOffset = 0x8123;
    c.code(0x152, {0xEA, 0x00, 0x20}, OperandUse::BankRegister);
    c.code(0x155, {0xCD, 0x23, 0x41}, OperandUse::CodeTarget, 2).targetOffset = 0x8123;
    c.code(0x158, {0xC3, 0x62, 0x01}, OperandUse::CodeTarget, 0).targetOffset = 0x162;
    c.code(0x15B, {0xCD, 0x70, 0x01}, OperandUse::CodeTarget, 0).targetOffset = 0x170;
    c.bytes(0x15E, {0x23, 0x41, 0x02}, ByteKind::Data);  // dw 4123H, db 2 behind the call
    c.code(0x161, {0x3E, 0xC9}, OperandUse::Number);
    c.code(0x163, {0xC9});
    c.code(0x170, {0xC9});
    c.bytes(0x180, {0x23, 0x41, 0x50, 0x01}, ByteKind::PointerTable);
    c.code(0x190, {0x18, 0xFE}, OperandUse::CodeTarget, -1, 0xFE00);  // runs in OAM
    c.map.ramBlocks.push_back({0x190, 2, 0xFE00});
    c.code(0x8000, {0xC9});
    c.code(0x8123, {0xC9});
    c.label(0x8000, LabelKind::Jump);
    c.label(0x8123, LabelKind::Call);
    c.label(0x162, LabelKind::Jump);
    c.map.labels.back().insideInstruction = true;
    c.map.pointers.push_back({0x15E, 3, 0x4123, 2, 0x8123, true});
    c.map.pointers.push_back({0x180, 2, 0x4123, 2, 0x8123, true});
    c.map.pointers.push_back({0x182, 2, 0x0150, 0, 0x150, true});
    Written w = writeAll(c);
    const std::string &bank0 = w.sections[0];
    for (const char *text : {
             "\tld a, BANK(Call_02_4123)\t; 0150 3E02\n\tld [MBC_ROM_BANK], a\t\t; 0152 EA0020\n"
             "\tcall Call_02_4123\t\t; 0155 CD2341\n\tjp Jump_00_0162\t\t\t; 0158 C36201\n"
             "\tcall Call_00_0170\t\t; 015B CD7001\n"
             "\tdw Call_02_4123\t\t\t; 015E\n\tdb BANK(Call_02_4123)\t\t; 0160\n",
             "EXPORT DEF Jump_00_0162 EQU $0162\t\t; inside the next instruction, where the "
             "program jumps\n\tld a, $C9\t\t\t; 0161 3EC9\n\tret\t\t\t\t; 0163 C9\n",
             "Table_00_0180::\n\tdw Call_02_4123\t\t\t; 0180\n\tdw Jump_00_0150\t\t\t; 0182\n",
             "\tjr $0190\t\t\t; 0190 18FE\n",
         }) {
        EXPECT_NE(bank0.find(text), std::string::npos)
            << text << "\n"
            << bank0.substr(bank0.find("; 0150") - 40, 1200);
    }
    EXPECT_NE(w.sym.find("\n0162 Jump_00_0162\n"), std::string::npos) << w.sym;
    expectRebuilt(tools, c, w);
}

// An address no label stands at, inside the bytes of an instruction, is the label of the
// instructions that hold it plus the bytes between them: an operand, a jump, a proved pointer
// and its bank. Inside a LOAD block it stays a number. Rebuilt through rgbasm and rgblink.
TEST(RgbdsWriter, AnAddressInsideALabelsLinesIsThatLabelPlusTheDistance) {
    Cartridge c(0x10000);
    c.label(0x150, LabelKind::Jump);
    c.code(0x150, {0x21, 0x54, 0x01}, OperandUse::RomData, 0).targetOffset = 0x154;
    c.code(0x153, {0x3E, 0xC9});
    c.code(0x155, {0xC3, 0x54, 0x01}, OperandUse::CodeTarget, 0).targetOffset = 0x154;
    c.code(0x158, {0x11, 0x01, 0x41}, OperandUse::RomData, 2).targetOffset = 0x8101;
    c.bytes(0x15B, {0x01, 0x41, 0x02}, ByteKind::Data);
    c.map.pointers.push_back({0x15B, 3, 0x4101, 2, 0x8101, false});
    c.code(0x15E, {0x21, 0x62, 0x01}, OperandUse::RomData, 0).targetOffset = 0x162;
    c.code(0x161, {0x3E, 0xC1}, OperandUse::Number, -1, 0xFF80);
    c.code(0x163, {0xC9}, OperandUse::None, -1, 0xFF82);
    c.map.ramBlocks.push_back({0x161, 3, 0xFF80});
    c.label(0x8100, LabelKind::Call);
    c.code(0x8100, {0xCD, 0x00, 0x41}, OperandUse::CodeTarget, 2);
    c.code(0x8103, {0xC9});
    Written w = writeAll(c);
    const std::string &bank0 = w.sections[0];
    EXPECT_NE(bank0.find("Jump_00_0150::\n"
                         "\tld hl, Jump_00_0150 + 4\t\t; 0150 215401\n"
                         "\tld a, $C9\t\t\t; 0153 3EC9\n"
                         "\tjp Jump_00_0150 + 4\t\t; 0155 C35401\n"
                         "\tld de, Call_02_4100 + 1\t\t; 0158 110141\n"
                         "\tdw Call_02_4100 + 1\t\t; 015B\n"
                         "\tdb BANK(Call_02_4100)\t\t; 015D\n"
                         "\tld hl, $0162\t\t\t; 015E 216201\n"),
              std::string::npos)
        << bank0.substr(bank0.find("Jump_00_0150::"), 600);
    const std::string tools = rgbdsDir();
    if (tools.empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    expectRebuilt(tools, c, w);
}

TEST(Sm83Assembler, FormsWhoseBytesTheToolchainFacts) {
    // Bytes as RGBDS 1.0.3 writes them for these lines.
    struct Case {
        const char *text;
        std::vector<uint8_t> bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"ld [$FF43], a", {0xEA, 0x43, 0xFF}}, {"ldh [$FF43], a", {0xE0, 0x43}},
        {"ldh a, [c]", {0xF2}},                {"ldh [c], a", {0xE2}},
        {"jp hl", {0xE9}},                     {"stop", {0x10, 0x00}},
        {"halt", {0x76}},                      {"ld hl, sp+5", {0xF8, 0x05}},
        {"ld hl, sp-3", {0xF8, 0xFD}},         {"add sp, -3", {0xE8, 0xFD}},
        {"ld [hl+], a", {0x22}},               {"ld a, [hl-]", {0x3A}},
        {"rst $38", {0xFF}},                   {"ld [$C000], sp", {0x08, 0x00, 0xC0}},
        {"set 0, a", {0xCB, 0xC7}},            {"ld [hl], $12", {0x36, 0x12}},
    };
    // clang-format on
    for (const Case &c : cases) {
        uint8_t out[SM83_MAX_LENGTH] = {};
        int n = assembleSm83(c.text, 0x0200, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.text;
    }
    // Out of range or no such form: nothing.
    const char *const refused[] = {"jr $0282",    "jr $0181",  "ldh [$FE00], a", "rst $39",
                                   "add sp, 128", "ld [c], a", "sbc hl, bc",     "bit 8, a",
                                   "ld a, $100",  "neg",       "ld b, b, b"};
    for (const char *text : refused) {
        uint8_t out[SM83_MAX_LENGTH] = {};
        EXPECT_EQ(assembleSm83(text, 0x0200, out), 0) << text;
    }
    uint8_t out[SM83_MAX_LENGTH] = {};
    EXPECT_EQ(assembleSm83("jr $0281", 0x0200, out), 2);  // +127
    EXPECT_EQ(out[1], 0x7F);
    EXPECT_EQ(assembleSm83("jr $0182", 0x0200, out), 2);  // -128
    EXPECT_EQ(out[1], 0x80);
}

}  // namespace
