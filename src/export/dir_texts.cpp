/*
 * Builds the README and the Makefile of an export as plain text in a TextOut that the caller has
 * opened and later closes. What varies comes from one ExportFacts, which must be complete, with
 * pad bytes, tiles and controller, before the head or the Makefile is written. The README goes
 * into one stream in a fixed order: the head, which ends in the heading of the table of banks,
 * then a row per bank, then the tail. The options of rgbfix that the README quotes and those the
 * Makefile runs come from the same function, so the two texts agree.
 */
#include "export/dir_texts.h"

#include <cstdio>

#include "cartridge/address_map.h"
#include "cartridge/header_check.h"
#include "export/names.h"
#include "export/tile_files.h"
#include "state/hex.h"

// The number is decimal with at least three digits: bank 7 with "asm" gives bank_007.asm, bank 31
// gives bank_031.asm, though the labels inside that source name the bank in hex as 1F. The
// exporter names its sources through this function and the Makefile its objects, which is what
// lets the pattern rule from .asm to .o find each source. A name that did not fit the 32 bytes
// would be cut, not written past the end.
std::string bankFileName(int bank, const char *extension) {
    char text[32];
    std::snprintf(text, sizeof text, "bank_%03d.%s", bank, extension);
    return text;
}

// Gives the byte as an int from 0 to 255, so that a fill of 00 stays distinct from -1. An image of
// 65536 bytes with 01 at 0148H whose last byte the analysis marked as fill FF gives 255; the same
// image one byte shorter gives -1, because its size no longer matches the header.
int fixPadByte(const std::vector<uint8_t> &image, const CartridgeMap &map) {
    // The order of these tests matters. The length comes first so that 0148H can be read at all,
    // then the size code is limited to 8 before it is turned into a size, and the map is known to
    // be as long as the image before its last entry is looked up.
    if (image.size() < HEADER_LAYOUT_END || image[0x0148] > 8 ||
        static_cast<size_t>(romSizeOfCode(image[0x0148])) != image.size() ||
        map.kind.size() != image.size() || map.kind[image.size() - 1] != ByteKind::Fill) {
        return -1;
    }
    // This is the byte whose kind was just tested. Earlier bytes of the fill need no look, since
    // the analysis has already judged the run.
    return image.back();
}

// How make fix runs rgbfix: -v writes the logo, the header checksum and the global one;
// -p pads to a cartridge size with the original's fill.
std::string rgbfixOptions(const ExportFacts &facts) {
    std::string options = "-v";
    // The test is for a negative number, not for zero, as 00 is a real fill: a padByte of 0 gives
    // "-v -p 0x00", and -1 gives "-v" alone, with which rgbfix pads nothing.
    if (facts.padByte >= 0) {
        options += " -p 0x" + hexString(static_cast<unsigned>(facts.padByte), 2);
    }
    return options;
}

// A paragraph in lines of at most 80 characters, broken at spaces.
void putWrapped(TextOut &r, const std::string &text) {
    // WIDTH counts the characters of a line without its line feed. Text is broken at spaces alone,
    // so a line feed inside it would be copied as it is and not start a new count. An empty text
    // writes nothing, not even an empty line.
    constexpr size_t WIDTH = 80;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.size();
        if (end - start > WIDTH) {
            // The search goes backwards from the character just behind a full line, so a space
            // there counts as well. With start at 0 and a space at index 80 the line is characters
            // 0 to 79, exactly 80 of them.
            end = text.rfind(' ', start + WIDTH);
            // A space at or before start belongs to a line already written, usually the one just
            // skipped. Taking it would give an empty or negative length, so the search turns
            // forwards and the long word gets a line of its own, whatever its length.
            if (end == std::string::npos || end <= start) {
                end = text.find(' ', start + WIDTH);  // a word longer than a line
                end = end == std::string::npos ? text.size() : end;
            }
        }
        r.put(text.substr(start, end - start) + "\n");
        // Steps over the space at which the line was broken, so the next line does not begin with
        // it. After the last line end is the length of the text, start goes one beyond it and the
        // loop stops.
        start = end + 1;
    }
}

// clang-format off
void putReadmeHead(TextOut &r, const ExportFacts &facts) {
    r.put("RGBDS sources of " + facts.romFileName + "\n\n");
    // ROMSIEVE_VERSION is joined to its neighbours by the preprocessor, so it has to stay a macro
    // for a string literal; a variable would not compile here.
    r.put("Written by romsieve-rgbds " ROMSIEVE_VERSION " with the command line\n    ");
    r.put(facts.commandLine + "\n");
    r.put("from the image " + facts.romPath + " (" + std::to_string(facts.romSize) + " bytes, ");
    if (facts.banked) {
        r.put(std::to_string(facts.bankCount) + " banks of 16 KB).\n\n");
    } else {
        r.put("no bank switching).\n\n");
    }
    // The same name is built in putMakefile. The README tells the user which file the targets
    // make, so a change of the extension has to be made in both places.
    const std::string image = facts.name + ".gb";
    r.put("Rebuild and compare (needs make, and rgbasm, rgblink and rgbfix of RGBDS 1.0 or\n"
          "later):\n\n"
          "    make          assembles the banks and links " + image + ", with " + facts.name +
          ".map and " + facts.name + ".sym\n"
          "    make check    compares " + image + " with the original image byte for byte\n"
          "    make fix      links " + image + " as make does and makes its checksums right\n"
          "                  (rgbfix " + rgbfixOptions(facts) + ")\n\n"
          "make RGBASM=/path/to/rgbasm RGBLINK=/path/to/rgblink RGBFIX=/path/to/rgbfix uses\n"
          "other tools, and make check ORIGINAL=/path/to/image another copy of the image.\n\n");
    // The paragraph is collected in one string before it is wrapped, because its length depends on
    // the facts. This first part ends without a full stop: the clause on padding may follow, and
    // the part after that begins with the stop.
    std::string which =
        "Which to use: make writes the image exactly as the sources give it, the header "
        "checksum (014DH) and the global checksum (014EH-014FH) included. From unchanged "
        "sources that is the original byte for byte, as make check shows. Once you change "
        "the sources (a title, a text, code), those two still hold the original's values and "
        "no longer match: the boot ROM refuses a cartridge whose header checksum is wrong, "
        "and so do emulators that check it. Build a changed image with make fix: rgbfix -v "
        "writes both checksums for the bytes the sources now give (and the boot ROM's logo, "
        "should the image hold another)";
    if (facts.padByte >= 0) {
        which += ", and -p pads the image with " +
                 hexString(static_cast<unsigned>(facts.padByte), 2, 0, 'H') +
                 ", the original's fill, to a cartridge size should it grow past its own (the "
                 "ROM size at 0148H then says the new size)";
    }
    which += ". make fix changes the image in place; make check after it compares the fixed image (still identical for "
             "unchanged sources where the original's logo and checksums are right, as the "
             "header check below says), and make clean all links the image as the sources "
             "give it again.";
    putWrapped(r, which);
    r.put("\n");
    r.put("Files:\n");
    if (facts.banked) {
        r.put("    bank_NNN.asm  RGBDS source of bank NNN (bank 0 as SECTION \"bank 0\", ROM0[$0000],\n"
              "                  bank N as SECTION \"bank N\", ROMX[$4000], BANK[N])\n");
    } else {
        r.put("    bank_000.asm  RGBDS source of the whole image, SECTION \"ROM\", ROM0[$0000]\n"
              "                  (linked with rgblink -t, or -x for an image under 32 KB)\n");
    }
    if (facts.listings) {
        r.put("    bank_NNN.lst  romsieve's own listing of the bank, as it lists a file of it\n"
              "                  (--listings; none for a bank in which romsieve found no code)\n");
    }
    r.put("    registers.inc the hardware registers by their usual names (rLCDC, rSTAT, rLY, rIE,\n"
          "                  ...) and the bank controller's registers (MBC_ROM_BANK, ...)\n"
          "    ram.inc       DEF names of the RAM addresses the code uses (Wram_C0A0, Hram_FF8A,\n"
          "                  Sram_A000, Vram_9800, Echo_E000, Oam_FE00)\n" +
          (facts.charmapFile.empty() ? std::string()
                                     : "    charmap.inc   the character map of --charmap as CHARMAP lines, under which\n"
                                       "                  the sources write the text it decodes (PUSHC game ... POPC)\n") +
          "    " + facts.name + ".sym  every label as BB:AAAA name, as rgblink -n writes it\n"
          "    map.svg       a picture of every byte by kind, one row per 16 KB (see Map below)\n"
          "    Makefile\n\n");
    if (!facts.tiles.empty()) {
        r.put("    gfx/          the tiles the code copies to tile memory (8000H-97FFH), each block as\n"
              "                  NAME.2bpp, which the sources INCBIN, and NAME.png, a picture of it\n\n");
    }
    // The sources leave these gaps out, so the space comes back right only when rgblink fills it
    // with this same byte. putMakefile passes it as -p under the same condition; if the two
    // conditions differed, the README would describe a link that the Makefile does not do.
    if (facts.linkPadByte >= 0) {
        putWrapped(r, "Room to grow: the fill at the end of a bank, and every fill of " +
                          std::to_string(LINK_GAP_MIN) + " bytes or more inside one, of " +
                          hexString(static_cast<unsigned>(facts.linkPadByte), 2, 0, 'H') +
                          " is not in the sources: rgblink pads the space no section holds "
                          "with it (-p), so a section ends where its content ends and the "
                          "content after such a gap is a section of its own at its address "
                          "(SECTION \"bank N at $AAAA\"). Code and data can grow into the "
                          "gap after them, up to the next section, and nothing else moves; "
                          "rgblink says which section overlaps which when something grows "
                          "too far.");
        r.put("\n");
    }
    putWrapped(r, "Tiles: data that the code visibly copies to tile memory (a copy loop, a "
                  "memcpy-like routine with a constant source and length, a routine taking "
                  "them on the stack, or the CGB's video DMA) is written as "
                  "gfx/tiles_BB_AAAA.2bpp and gfx/tiles_BB_AAAA.png (bank and address of its "
                  "first byte; 16 tiles a row, colour 0 white to colour 3 black); tiles of 1 "
                  "bit a pixel, which a copy widens by storing each byte twice, as "
                  "gfx/tiles_BB_AAAA.1bpp, their picture white and black. Edit the PNG "
                  "with its grays and run make: rgbgfx (RGBDS, RGBGFX=/path/to/rgbgfx) "
                  "turns it back into the .2bpp or .1bpp and the image changes in exactly those "
                  "tiles "
                  "(make fix then makes the checksums right). Tiles the code does not visibly "
                  "copy (through tables of pointers, compressed, or by code the analysis did "
                  "not follow) stay db bytes in the sources.");
    r.put("\n");
    r.put("How the image was analysed:\n");
    r.put("    One analysis of the whole image, every bank at once. The cartridge header\n"
          "    names the bank controller: " + facts.controller + ".\n");
    r.put("    The code is traced from the restart and interrupt vectors and 0100H into\n"
          "    every bank it reaches, to a fixed point: through the bank numbers it writes to\n"
          "    the bank controller, banked calls through a routine that takes the bank and\n"
          "    the address in registers or as bytes behind the call, tables of addresses it\n"
          "    jumps through, and code it copies to RAM and runs there. A target in\n"
          "    4000H-7FFFH whose bank the analysis could not tell stays a number, listed at\n"
          "    the end of this file; so are the banks no entry reaches, which are data.\n");
    r.put(facts.detailed ? "    Detailed mode (-d) was on: code behind the blocks found was accepted where\n"
                           "    a conservative check found it plausible.\n\n"
                         : "    Detailed mode (-d) was off (it also accepts code behind the blocks found\n"
                           "    where a conservative check finds it plausible).\n\n");
    // This fixed text describes the label names and line forms that the writer of the sources
    // produces. Nothing ties the two together at compile time, so a change of a label prefix, of
    // the comment format or of the length from which a run becomes ds has to be repeated here by
    // hand.
    r.put("How the sources are written:\n"
          "    Labels are unique across the image and name their bank: Call_01_4A2F (called),\n"
          "    Jump_00_0150 (jumped to), Data_03_5000 (data the code names), Table_..\n"
          "    (a table of addresses), Text_.. (text); kind, bank in hex, address. A vector\n"
          "    that code or a reference reaches is Rst_00 .. Rst_38, VBlankInterrupt,\n"
          "    StatInterrupt, TimerInterrupt, SerialInterrupt or JoypadInterrupt, the entry\n"
          "    point Entry, and the cartridge header's fields HeaderLogo ..\n"
          "    HeaderGlobalChecksum. Every label is exported (Label::), so any bank uses a\n"
          "    name of any other; a bank number the code writes to the bank controller is\n"
          "    BANK(Label). Code copied to RAM is a LOAD block at the address it runs at; its\n"
          "    labels carry that address.\n"
          "    Each instruction is written in RGBDS syntax where it assembles to exactly its\n"
          "    bytes; otherwise (a relative jump whose target lies out of reach, an\n"
          "    instruction that runs past the end of its bank) its bytes are written as db\n"
          "    with its text in the comment. A place inside an instruction that the\n"
          "    program jumps to is an exported constant (EXPORT DEF name EQU address) before\n"
          "    it. An address the analysis proved in data (a jump table, the arguments of a\n"
          "    banked call) is dw with the name of its target, its bank BANK(name). An\n"
          "    address inside the instructions or the data of a label, with no label of its\n"
          "    own, is that label plus the distance (Data_00_002A + 1).\n"
          "    Every comment begins with the address of the line's first byte; an\n"
          "    instruction's goes on with its bytes. Runs of 16 or more equal bytes are ds,\n"
          "    text is db \"...\", an operand that is no address stays a number.\n\n");
    // The heading is lined up with the format in putReadmeRow: counted from 0, addresses begin at
    // column 10, instructions at 23, db lines at 38, labels at 48 and the analysis at 56. A
    // changed width there needs the same change here.
    r.put(std::string("Banks (instructions: written as instructions, of those the analysis found;\n"
                      "analysis: the bytes of each kind the analysis found") +
          (facts.listings ? ", and the summary lines of\nromsieve's run that wrote the listing):\n\n"
                          : "):\n\n") +
          "    bank  addresses    instructions   db lines  labels  analysis\n");
}
// clang-format on

void putReadmeRow(TextOut &r, int bank, int32_t first, int32_t size, const SectionCounts &counts,
                  const std::string &summary) {
    // The buffer holds just the columns of fixed form. The summary has no fixed length and is
    // therefore put on its own afterwards, where it cannot be cut.
    char text[160];
    // The last address is first + size - 1, so size must be at least 1. Bank 1 with first 4000H
    // and 4000H bytes shows 4000H-7FFFH; a short last bank of 1000H bytes shows 4000H-4FFFH. The
    // pair of instruction counts is right and left aligned around its slash, which keeps the
    // slashes in one column.
    std::snprintf(text, sizeof text, "    %03d   %sH-%sH  %6ld/%-6ld  %8ld  %6ld  ", bank,
                  hexString(static_cast<unsigned>(first), 4).c_str(),
                  hexString(static_cast<unsigned>(first + size - 1), 4).c_str(),
                  counts.asInstructions, counts.instructions, counts.dataLines, counts.labels);
    r.put(text);
    r.put(summary);
    r.put('\n');
}

// An empty list is left out together with its heading, so a clean export shows just the totals.
// Each entry becomes one indented line and is not wrapped, however long it is. The totals are
// always written, after both lists, and each part brings its own blank line before it, since the
// table above ends without one.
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
        r.put(
            "\nTargets in 4000H-7FFFH whose bank stayed unknown (written as numbers,\n"
            "commented where used; BB:AAAA is the bank and address of each use):\n");
        for (const std::string &t : unknownTargets) {
            r.put("    " + t + "\n");
        }
    }
    char text[160];
    std::snprintf(text, sizeof text, "\nIn all: %ld of %ld instructions written as instructions.\n",
                  asInstructions, instructionLines);
    r.put(text);
}

// clang-format off
void putMakefile(TextOut &m, const ExportFacts &facts) {
    const std::string image = facts.name + ".gb";
    // The tools and ORIGINAL are set with ?=, so a value from the environment wins over these
    // defaults, as one on make's command line does anyway. The path of the image passes through
    // makeValue because it is a user's path and goes into make's own syntax.
    m.put("# Rebuilds " + facts.romFileName +
          " from the RGBDS sources in this directory (written by romsieve-rgbds).\n"
          "#   make        assembles every bank and links " + image + ", with " + facts.name +
          ".map and " + facts.name + ".sym\n"
          "#   make check  compares " + image + " with the original image byte for byte\n"
          "#   make fix    links " + image + " and makes its header and global checksums right\n"
          "#               (rgbfix), for an image built from changed sources (see README)\n\n"
          "RGBASM ?= rgbasm\nRGBLINK ?= rgblink\nRGBFIX ?= rgbfix\nRGBGFX ?= rgbgfx\nORIGINAL ?= " +
          makeValue(facts.romPath) + "\n\nOBJECTS =");
    // Objects are named for banks 0 to bankCount - 1, so the sources must be numbered without
    // gaps. Eight go on a line: banks 0, 8, 16 and so on first write a backslash, a line feed and
    // a tab, which continues the assignment.
    for (int bank = 0; bank < facts.bankCount; ++bank) {
        m.put(bank % 8 == 0 ? " \\\n\t" : " ");
        m.put(bankFileName(bank, "o"));
    }
    // all has to be the first target, because make builds the first one when it is called without
    // a name. The rules for the tiles therefore come after it, not beside the list of objects.
    m.put("\n\nall: " + image + "\n");
    // The tiles' files are made from their pictures: an edited PNG gives a new .2bpp.
    if (!facts.tiles.empty()) {
        m.put("\nTILES =");
        for (size_t i = 0; i < facts.tiles.size(); ++i) {
            m.put(i % 4 == 0 ? " \\\n\t" : " ");
            m.put(std::string(TILE_FOLDER) + "/" + tileDataFile(facts.tiles[i]));
        }
        // make does not see the INCBIN lines inside the sources, so every object is made to depend
        // on every file of tiles. An edited picture thus reassembles all banks, rather than
        // leaving one with old tiles.
        m.put("\n\n$(OBJECTS): $(TILES)\n");
        for (const TileBlock &t : facts.tiles) {
            const std::string folder = std::string(TILE_FOLDER) + "/";
            // Each block gets a rule of its own because the options of rgbgfx are taken from the
            // block; one pattern rule could not carry them. In the recipe $@ is the data file and
            // $< the PNG.
            m.put("\n" + folder + tileDataFile(t) + ": " + folder + tileFileStem(t) +
                  ".png\n\t@rm -f $@\n\t$(RGBGFX) " +
                  rgbgfxOptions(t) + " -o $@ $<\n");
        }
    }
    m.put("\n" + image + ": $(OBJECTS)\n");
    // rgblink fills every bank to its full size: a ROM of 32 KB or less is linked with
    // -t (one 32 KB ROM0), and one under 32 KB with -x (-t without the filling); a banked
    // image whose last bank is short is cut to its size. Every file a recipe writes is
    // removed first, so that a link left in its place (to the original image, say) is
    // replaced, never written through.
    std::string maps = " -m " + facts.name + ".map -n " + facts.name + ".sym";
    // Goes in front of the -m and -n options. Every piece of this string begins with a space, so
    // it can follow either the name of the linker or its -t or -x directly.
    if (facts.linkPadByte >= 0) {
        maps.insert(0, " -p 0x" + hexString(static_cast<unsigned>(facts.linkPadByte), 2));
    }
    // Has no line feed at its end, so that the recipe for a short last bank can add its
    // intermediate file to the same rm.
    const std::string removeOld = "\t@rm -f $@ " + facts.name + ".map " + facts.name + ".sym";
    // Three cases by size: a flat image of exactly 32768 bytes is linked with -t, a flat one of
    // 20000 bytes with -x, and a banked image with neither. The banked case splits again on
    // whether the last bank is full.
    if (!facts.banked) {
        m.put(removeOld + "\n\t$(RGBLINK) " + (facts.romSize < FLAT_SIZE ? "-x" : "-t") +
              maps + " -o $@ $(OBJECTS)\n");
    } else if (facts.romSize % BANK_SIZE != 0) {
        // With 40000 bytes the third bank is short. The linked file has three full banks, 49152
        // bytes, and head keeps the first 40000. The link goes to a separate file because the
        // shell empties the target of > before head would read it.
        m.put(removeOld + " $@.full\n\t$(RGBLINK)" + maps + " -o $@.full $(OBJECTS)\n\thead -c " +
              std::to_string(facts.romSize) + " $@.full > $@\n\trm -f $@.full\n");
    } else {
        m.put(removeOld + "\n\t$(RGBLINK)" + maps + " -o $@ $(OBJECTS)\n");
    }
    // fix has rgbfix write a new file that then takes the image's place, so that it never
    // writes through a link either; it says whether anything changed.
    // check refuses to compare the rebuilt image with itself (ORIGINAL naming it, or a link
    // to it): that would say "identical" of any sources.
    m.put(std::string("\n%.o: %.asm registers.inc ram.inc") +
          (facts.charmapFile.empty() ? "" : " charmap.inc") + "\n\t@rm -f $@\n\t$(RGBASM) -o $@ $<\n\n"
          "check: " + image + "\n\t@if [ " + image + " -ef '$(ORIGINAL)' ]; then echo '" + image +
          " is the original image itself, not a copy rebuilt from the sources.' >&2; exit 1; fi\n"
          "\t@cmp " + image + " '$(ORIGINAL)' && echo '" + image +
          " is identical to the original image.'\n\n"
          "fix: " + image + "\n\t@rm -f " + image + ".fixed\n"
          "\t$(RGBFIX) " + rgbfixOptions(facts) + " -Wno-overwrite -o " + image + ".fixed " + image + "\n"
          "\t@if cmp -s " + image + " " + image + ".fixed; then echo '" + image +
          " had the right checksums already.'; else echo '" + image +
          " now has the right header and global checksums.'; fi\n"
          "\t@mv -f " + image + ".fixed " + image + "\n\n"
          "clean:\n\trm -f $(OBJECTS) " + image + " " + image + ".fixed " + facts.name + ".map\n\n"
          ".PHONY: all check clean fix\n");
}
// clang-format on
