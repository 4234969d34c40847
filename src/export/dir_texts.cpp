#include "export/dir_texts.h"

#include <cstdio>

#include "export/export_tool.h"

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

std::string bankFileName(int bank, const char *extension) {
    char text[32];
    std::snprintf(text, sizeof text, "bank_%03d.%s", bank, extension);
    return text;
}

std::string makeValue(const std::string &path) {
    std::string value;
    for (char c : path) {
        if (c == '$') {
            value += "$$";
        } else if (c == '#') {
            value += "\\#";
        } else if (c == '\'') {
            value += "'\\''";
        } else {
            value += c;
        }
    }
    return value;
}

void putReadmeHead(TextOut &r, const ExportFacts &facts) {
    r.put("RGBDS sources of " + facts.romFileName + "\n\n");
    r.put("Written by romsieve-rgbds " ROMSIEVE_VERSION " with the command line\n    ");
    r.put(facts.commandLine + "\n");
    r.put("from the image " + facts.romPath + " (" + std::to_string(facts.romSize) + " bytes, ");
    if (facts.banked) {
        r.put(std::to_string(facts.bankCount) + " banks of 16 KB).\n\n");
    } else {
        r.put("no bank switching).\n\n");
    }
    r.put("Rebuild and compare (needs make, and rgbasm and rgblink of RGBDS 1.0 or later):\n\n"
          "    make          assembles the banks and links " + facts.name + ".gb, with " + facts.name +
          ".map and " + facts.name + ".sym\n"
          "    make check    compares " + facts.name + ".gb with the original image byte for byte\n\n"
          "make RGBASM=/path/to/rgbasm RGBLINK=/path/to/rgblink uses other tools, and\n"
          "make check ORIGINAL=/path/to/image another copy of the image.\n\n");
    r.put("Files:\n");
    if (facts.banked) {
        r.put("    bank_NNN.asm  RGBDS source of bank NNN (bank 0 as SECTION \"bank 0\", ROM0[$0000],\n"
              "                  bank N as SECTION \"bank N\", ROMX[$4000], BANK[N])\n");
    } else {
        r.put("    bank_000.asm  RGBDS source of the whole image, SECTION \"ROM\", ROM0[$0000]\n"
              "                  (linked with rgblink -t, or -x for an image under 32 KB)\n");
    }
    if (facts.listings) {
        r.put("    bank_NNN.lst  the listing romsieve wrote for the bank (--listings; none for a\n"
              "                  bank in which romsieve found no code)\n");
    }
    r.put("    registers.inc the hardware registers by their usual names (rLCDC, rSTAT, rLY, rIE,\n"
          "                  ...) and the bank controller's registers (MBC_ROM_BANK, ...)\n"
          "    ram.inc       DEF names of the RAM addresses the code uses (Wram_C0A0, Hram_FF8A,\n"
          "                  Sram_A000, Vram_9800, Echo_E000, Oam_FE00)\n"
          "    " + facts.name + ".sym  every label as BB:AAAA name, as rgblink -n writes it\n"
          "    Makefile\n\n");
    r.put("How the banks were analysed:\n");
    if (facts.banked) {
        r.put("    Every bank was disassembled on its own, as a copy of its 16 KB. Bank 0 in\n"
              "    header mode (from the restart and interrupt vectors and 0100H), listed from\n"
              "    0000H to 3FFFH; every other bank as an image with ORG 4000H, traced from\n"
              "    4000H and listed up to 7FFFH. So the code of a switched bank is found from\n"
              "    4000H only");
        r.put(facts.detailed ? " and, in detailed mode, behind every block it found.\n"
                                : "; detailed mode (-d) also looks behind every block.\n");
        r.put("    A call or jump from bank 0 into 4000H-7FFFH names its bank where the code\n"
              "    selected the bank just before (LD A,n; LD [2000H],A); other targets there\n"
              "    stay numbers, listed at the end of this file.\n");
    } else {
        r.put("    The image was disassembled in one run in header mode (from the restart and\n"
              "    interrupt vectors and 0100H), listed from 0000H to its end.\n");
    }
    r.put(facts.detailed ? "    Detailed mode (-d) was on.\n\n" : "    Detailed mode (-d) was off.\n\n");
    r.put("How the sources are written:\n"
          "    Labels are unique across the image and name their bank: Call_01_4A2F (called),\n"
          "    Jump_00_0150 (jumped to), Data_03_5000 (data the code names), Table_..\n"
          "    (a table of addresses), Text_.. (text); kind, bank in hex, address. The\n"
          "    vectors are Rst_00 .. Rst_38, VBlankInterrupt, StatInterrupt, TimerInterrupt,\n"
          "    SerialInterrupt, JoypadInterrupt, the entry point Entry, and the cartridge\n"
          "    header's fields HeaderLogo .. HeaderGlobalChecksum. Every label is exported\n"
          "    (Label::), so any bank uses a name of any other; a bank number the code writes\n"
          "    to the bank controller is BANK(Label). Code copied to RAM is a LOAD block at\n"
          "    the address it runs at; its labels carry that address.\n"
          "    Each instruction is written in RGBDS syntax where it assembles to exactly its\n"
          "    bytes; otherwise (Z80 instructions with the prefix ED, a STOP without 00\n"
          "    behind it, a relative jump whose target lies out of reach, an instruction\n"
          "    that runs past the end of its bank) its bytes are written as db with its text\n"
          "    in the comment. Every comment begins with the address of the line's first\n"
          "    byte; an instruction's goes on with its bytes. Runs of 16 or more equal bytes\n"
          "    are ds, text is db \"...\", an operand that is no address stays a number.\n\n");
    r.put("Banks (instructions: written as instructions, of those the analysis found;\n"
          "analysis: the summary lines of the disassembler's run):\n\n"
          "    bank  addresses    instructions   db lines  labels  analysis\n");
}

void putReadmeRow(TextOut &r, int bank, int32_t first, int32_t size, const SectionCounts &counts,
                  const std::string &summary) {
    char text[160];
    std::snprintf(text, sizeof text, "    %03d   %sH-%sH  %6ld/%-6ld  %8ld  %6ld  ", bank,
                  hex4(static_cast<unsigned>(first)).c_str(),
                  hex4(static_cast<unsigned>(first + size - 1)).c_str(), counts.asInstructions,
                  counts.instructions, counts.dataLines, counts.labels);
    r.put(text);
    r.put(summary);
    r.put('\n');
}

void putReadmeTail(TextOut &r, long asInstructions, long instructionLines,
                   const std::vector<std::string> &findings,
                   const std::vector<std::string> &unknownTargets) {
    if (!findings.empty()) {
        r.put("\nWhat the header or the analysis says wrongly or could not tell:\n");
        for (const std::string &f : findings) {
            r.put("    " + f + "\n");
        }
    }
    if (!unknownTargets.empty()) {
        r.put("\nTargets in 4000H-7FFFH whose bank stayed unknown (written as numbers,\n"
              "commented where used; BB:AAAA is the bank and address of each use):\n");
        for (const std::string &t : unknownTargets) {
            r.put("    " + t + "\n");
        }
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "\nIn all: %ld of %ld instructions written as instructions.\n",
                  asInstructions, instructionLines);
    r.put(text);
}

void putMakefile(TextOut &m, const ExportFacts &facts) {
    const std::string image = facts.name + ".gb";
    m.put("# Rebuilds " + facts.romFileName +
          " from the RGBDS sources in this directory (written by romsieve-rgbds).\n"
          "#   make        assembles every bank and links " + image + ", with " + facts.name +
          ".map and " + facts.name + ".sym\n"
          "#   make check  compares " + image + " with the original image byte for byte\n\n"
          "RGBASM ?= rgbasm\nRGBLINK ?= rgblink\nORIGINAL ?= " + makeValue(facts.romPath) +
          "\n\nOBJECTS =");
    for (int bank = 0; bank < facts.bankCount; ++bank) {
        m.put(bank % 8 == 0 ? " \\\n\t" : " ");
        m.put(bankFileName(bank, "o"));
    }
    m.put("\n\nall: " + image + "\n\n" + image + ": $(OBJECTS)\n");
    // rgblink fills every bank to its full size: a ROM of 32 KB or less is linked with
    // -t (one 32 KB ROM0), and one under 32 KB with -x (-t without the filling); a banked
    // image whose last bank is short is cut to its size.
    std::string maps = " -m " + facts.name + ".map -n " + facts.name + ".sym";
    if (!facts.banked) {
        m.put(std::string("\t$(RGBLINK) ") + (facts.romSize < 2 * BANK_SIZE ? "-x" : "-t") + maps +
              " -o $@ $(OBJECTS)\n");
    } else if (facts.romSize % BANK_SIZE != 0) {
        m.put("\t$(RGBLINK)" + maps + " -o $@.full $(OBJECTS)\n\thead -c " +
              std::to_string(facts.romSize) + " $@.full > $@\n\trm -f $@.full\n");
    } else {
        m.put("\t$(RGBLINK)" + maps + " -o $@ $(OBJECTS)\n");
    }
    m.put("\n%.o: %.asm registers.inc ram.inc\n\t$(RGBASM) -o $@ $<\n\n"
          "check: " + image + "\n\t@cmp " + image + " '$(ORIGINAL)' && echo '" + image +
          " is identical to the original image.'\n\n"
          "clean:\n\trm -f $(OBJECTS) " + image + " " + facts.name + ".map\n\n"
          ".PHONY: all check clean\n");
}

