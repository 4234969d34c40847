// The translation of single listing lines into RGBDS lines, as tables of a listing line (TAB
// written \t, without its CR LF) and the source lines it becomes; and the assembler that
// decides between an instruction and db, on the forms where RGBDS and the listing differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/listing_translator.h"
#include "export/sm83_assembler.h"

namespace {

struct Translated {
    bool ok = false;
    std::string error;
    std::string source;  // what the lines added, after the section line
    std::string ending;  // what the end added: the DEF lines of names used, not defined
};

// Translates the lines into a section that starts at the first line's address.
Translated translate(const std::vector<std::string> &lines, int32_t base) {
    BankSection section;
    section.base = base;
    section.size = 0x8000 - base;
    section.name = "ROM";
    std::string text;
    Translated result;
    {
        TextOut out(&text);
        ListingTranslator translator(section, out, nullptr);
        translator.begin("");
        size_t head = 0;
        out.flush();
        head = text.size();
        result.ok = true;
        long number = 0;
        for (const std::string &line : lines) {
            if (!translator.addLine(line, ++number)) {
                result.ok = false;
                result.error = translator.error();
                break;
            }
        }
        out.flush();
        result.source = text.substr(head);
        if (result.ok) {
            translator.addLine("\tEND", ++number);
            translator.finish();
        }
        out.flush();
        result.ending = text.substr(head + result.source.size());
    }
    return result;
}

struct LineCase {
    const char *listing;
    int32_t address;
    const char *source;
};

// Each instruction written in RGBDS syntax, labels kept as operands, the address and bytes
// (and a header field's name) in the comment at column 40.
const LineCase INSTRUCTIONS[] = {
    {"L0150:\tLD   A,0AH     \t\t\t;0150 3E0A\t<0AH>", 0x150,
     "L0150:\n\tld a, $0A\t\t\t; 0150 3E0A\n"},
    {"\tLD   [MC000],A   \t\t;0152 EA00C0\t<MC000>", 0x152,
     "\tld [MC000], a\t\t\t; 0152 EA00C0\n"},
    {"\tCALL L0160       \t\t;0155 CD6001\t<L0160>", 0x155, "\tcall L0160\t\t\t; 0155 CD6001\n"},
    {"L0158:\tJR   L0158       \t\t;0158 18FE\t<L0158>", 0x158,
     "L0158:\n\tjr L0158\t\t\t; 0158 18FE\n"},
    {"L0160:\tLDH  A,[IFF44]   \t\t;0160 F044\t<IFF44>", 0x160,
     "L0160:\n\tldh a, [IFF44]\t\t\t; 0160 F044\n"},
    {"\tLDH  [C],A   \t\t\t;0200 E2", 0x200, "\tldh [c], a\t\t\t; 0200 E2\n"},
    {"\tJP   [HL]    \t\t\t;0200 E9", 0x200, "\tjp hl\t\t\t\t; 0200 E9\n"},
    {"\tLDHL SP,0FDH     \t\t;0200 F8FD\t<FDH>", 0x200, "\tld hl, sp-3\t\t\t; 0200 F8FD\n"},
    {"\tLDHL SP,05H     \t\t\t;0200 F805\t<05H>", 0x200, "\tld hl, sp+5\t\t\t; 0200 F805\n"},
    {"\tADD  SP,80H     \t\t\t;0200 E880\t<80H>", 0x200, "\tadd sp, -128\t\t\t; 0200 E880\n"},
    {"\tLD   [HL+],A \t\t\t;0200 22", 0x200, "\tld [hl+], a\t\t\t; 0200 22\n"},
    {"\tLD   A,[HL-] \t\t\t;0200 3A", 0x200, "\tld a, [hl-]\t\t\t; 0200 3A\n"},
    {"\tLD   [MC000],SP  \t\t;0200 0800C0\t<MC000>", 0x200,
     "\tld [MC000], sp\t\t\t; 0200 0800C0\n"},
    {"\tLD   HL,MABCD    \t\t;0200 21CDAB\t<MABCD>", 0x200, "\tld hl, MABCD\t\t\t; 0200 21CDAB\n"},
    {"\tRST  38H     \t\t\t;0200 FF", 0x200, "\trst $38\t\t\t\t; 0200 FF\n"},
    {"\tBIT  7,[HL]  \t\t\t;0200 CB7E", 0x200, "\tbit 7, [hl]\t\t\t; 0200 CB7E\n"},
    {"\tSUB  A       \t\t\t;0200 97", 0x200, "\tsub a\t\t\t\t; 0200 97\n"},
    {"\tJP   NC,LABCD    \t\t;0200 D2CDAB\t<LABCD>", 0x200, "\tjp nc, LABCD\t\t\t; 0200 D2CDAB\n"},
    // Header mode: the field's name follows the bytes, the annotation follows the name.
    {"L0100:\tNOP          \t\t\t;0100 00\tPrgoram Start ", 0x100,
     "L0100:\n\tnop\t\t\t\t; 0100 00 Prgoram Start\n"},
    {"\tJP   L0150       \t\t;0101 C35001\tPrgoram Start <L0150>", 0x101,
     "\tjp L0150\t\t\t; 0101 C35001 Prgoram Start\n"},
};

// Where the bytes decide against the text: db of the bytes, the listing's text kept.
const LineCase FALLBACKS[] = {
    // Z80 instructions of the ED page: no SM83 instruction has the text, or a shorter one
    // (reti is D9, ld [n16], sp is 08 n16).
    {"\tNEG          \t\t\t;0200 ED44", 0x200, "\tdb $ED, $44\t\t\t; 0200 ED44 NEG\n"},
    {"\tRETI         \t\t\t;0200 ED4D", 0x200, "\tdb $ED, $4D\t\t\t; 0200 ED4D RETI\n"},
    {"\tLD   [MC000],SP  \t\t;0200 ED7300C0\t<MC000>", 0x200,
     "\tdb $ED, $73, $00, $C0\t\t; 0200 ED7300C0 LD   [MC000],SP\n"},
    {"\tLD   I,A     \t\t\t;0200 ED47", 0x200, "\tdb $ED, $47\t\t\t; 0200 ED47 LD   I,A\n"},
    // A relative jump whose target was written by its low 16 bits: out of reach.
    {"L0000:\tJR   LFF82       \t\t;0000 1880\tRST_00 <LFF82>", 0x0000,
     "L0000:\n\tdb $18, $80\t\t\t; 0000 1880 JR   LFF82 RST_00\n"},
    // A listing line whose bytes are not those of its text.
    {"\tLD   A,0AH     \t\t\t;0200 3E0B\t<0AH>", 0x200, "\tdb $3E, $0B\t\t\t; 0200 3E0B LD   A,0AH\n"},
};

// Data lines, EQU lines and the lines without bytes.
const LineCase OTHER_LINES[] = {
    {"\tDB   48H,69H,21H,00H\t\t;015A Hi!.", 0x15A, "\tdb $48, $69, $21, $00\t\t; 015A \"Hi!.\"\n"},
    {"M0104:\tDB   0CEH,0EDH,66H,66H\t\t;0104 ..ff\tNintendo char ", 0x104,
     "M0104:\n\tdb $CE, $ED, $66, $66\t\t; 0104 \"..ff\" Nintendo char\n"},
    {"M0147:\tDB   01H\t\t\t;0147 .\t\tCartridge Type ", 0x147,
     "M0147:\n\tdb $01\t\t\t\t; 0147 \".\" Cartridge Type\n"},
    {"L0200\tEQU  0200H\t\t\t;", 0x0000, "DEF L0200 EQU $0200\n"},
    {"MC000\tEQU  0C000H\t\t\t;", 0x0000, "DEF MC000 EQU $C000\n"},
    {"IFF44\tEQU  44H\t\t\t;", 0x0000, "DEF IFF44 EQU $FF44\n"},
    {";----------------------------------------------------------------------", 0x0000,
     ";----------------------------------------------------------------------\n"},
    {"", 0x0000, "\n"},
};

void checkCases(const LineCase *cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Translated t = translate({cases[i].listing}, cases[i].address);
        EXPECT_TRUE(t.ok) << cases[i].listing << ": " << t.error;
        EXPECT_EQ(t.source, cases[i].source) << cases[i].listing;
    }
}

TEST(ListingTranslator, InstructionsInRgbdsSyntax) {
    checkCases(INSTRUCTIONS, std::size(INSTRUCTIONS));
}

TEST(ListingTranslator, BytesWithoutMatchingInstructionBecomeDb) {
    checkCases(FALLBACKS, std::size(FALLBACKS));
}

TEST(ListingTranslator, DataEquAndCommentLines) { checkCases(OTHER_LINES, std::size(OTHER_LINES)); }

TEST(ListingTranslator, StopBecomesStopOnlyWithTheZeroBehindIt) {
    Translated zero = translate({"\tSTOP        \t\t\t;0200 10", "\tNOP          \t\t\t;0201 00"},
                                0x200);
    EXPECT_EQ(zero.source, "\tstop\t\t\t\t; 0200 1000\n");
    Translated other = translate({"\tSTOP        \t\t\t;0200 10", "\tINC  A       \t\t\t;0201 3C"},
                                 0x200);
    EXPECT_EQ(other.source, "\tdb $10\t\t\t\t; 0200 10 STOP\n\tinc a\t\t\t\t; 0201 3C\n");
    // A label on the 00 keeps it apart: a label cannot stand inside an instruction.
    Translated labelled =
        translate({"\tSTOP        \t\t\t;0200 10", "L0201:\tNOP          \t\t\t;0201 00"}, 0x200);
    EXPECT_EQ(labelled.source, "\tdb $10\t\t\t\t; 0200 10 STOP\nL0201:\n\tnop\t\t\t\t; 0201 00\n");
}

TEST(ListingTranslator, EachNameDefinedOnceAndUnplacedNamesDefinedAtTheEnd) {
    // The body placed L0150; the trailer lists it again (a second entry with that start)
    // and L0200 twice. MC123 is used but defined nowhere (the table was full).
    Translated t = translate(
        {"L0150:\tLD   HL,MC123    \t\t;0150 2123C1\t<MC123>", "L0150\tEQU  0150H\t\t\t;",
         "L0200\tEQU  0200H\t\t\t;", "L0200\tEQU  0200H\t\t\t;"},
        0x150);
    EXPECT_EQ(t.source, "L0150:\n\tld hl, MC123\t\t\t; 0150 2123C1\nDEF L0200 EQU $0200\n");
    EXPECT_EQ(t.ending, "DEF MC123 EQU $C123\n");
}

TEST(ListingTranslator, UnknownOrMisplacedLinesAreErrorsWithTheirNumber) {
    struct BadCase {
        std::vector<std::string> lines;
        const char *error;
    };
    const BadCase cases[] = {
        {{"", "\tFOO BAR"}, "line 2: a line of unknown form"},
        {{"\tNOP          \t\t\t;0200 00", "\tNOP          \t\t\t;0202 00"},
         "line 2: a line out of address order"},
        {{"\tDB   48H,69H\t\t\t;0200 Hx"}, "line 1: a DB line whose ASCII column differs from its values"},
        {{"L0200\tEQU  0201H\t\t\t;"}, "line 1: an EQU line whose value differs from its name"},
        {{"\tORG  4000H"}, "line 1: an ORG address other than the section's"},
        {{"\tLD   A,0AH     \t\t\t;0200 3E0A\t(0AH)"}, "line 1: a header comment of unknown form"},
        {{"\tld   a,0AH     \t\t\t;0200 3E0A"}, "line 1: an instruction of unknown form"},
    };
    for (const BadCase &c : cases) {
        Translated t = translate(c.lines, 0x200);
        EXPECT_FALSE(t.ok) << c.lines.back();
        EXPECT_EQ(t.error, c.error) << c.lines.back();
    }
}

TEST(Sm83Assembler, FormsWhoseBytesTheToolchainFacts) {
    // Bytes as RGBDS 1.0.3 writes them for these lines.
    struct Case {
        const char *text;
        std::vector<uint8_t> bytes;
    };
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
