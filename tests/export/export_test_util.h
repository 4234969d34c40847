// Helpers of the romsieve-rgbds tests: running the tool and shell commands, finding RGBDS,
// the generated images, and reading the written sources back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

struct CommandResult {
    int status = -1;  // exit status, -1 when the command did not exit normally
    std::string out;
    std::string err;
};

// Runs command with /bin/sh in directory dir, stdin from /dev/null.
CommandResult runShell(const std::string &dir, const std::string &command);

// Runs the romsieve-rgbds binary with args in directory dir.
CommandResult runExporter(const std::string &dir, const std::vector<std::string> &args);

std::string shellQuote(const std::string &text);

// The directory of rgbasm and rgblink of 1.0 or later: $ROMSIEVE_RGBDS_DIR, the build's
// own RGBDS (scripts/rgbds.sh), or the PATH. "" when none is there.
std::string rgbdsDir();

// Source text with the cross-references of its label lines taken out ("Name::\t\t; called
// from ..." becomes "Name::"), for the tests of what follows a label.
std::string withoutCrossReferences(const std::string &source);

// The message a test gives when it skips for want of RGBDS.
extern const char RGBDS_MISSING[];

// 32 KB: every instruction of the Game Boy's CPU in one traced run from 0150H (the rows of
// the instruction table but those of the prefix ED, which locks the CPU, and F2, which the
// table lacks; STOP with 00 and with another byte behind it, relative jumps at both ends of
// their range over code and data, a jump across the edge between the two 16 KB halves).
Bytes everyRowImage();

// 128 KB with an MBC1 header: bank 0 switches to each of banks 1 to 7 and calls 4000H;
// each bank calls within itself and back into bank 0, holds data, a routine nothing calls
// (right behind one it calls) and relative jumps at its end; bank 0 ends in a jump across
// the bank edge and an instruction cut by it.
Bytes banked8Image();

// 32 KB: a chain of routines "LD A,[A000H+i]; CALL next; RET" from 0150H, more call
// targets than the code table holds and more data addresses than the address table: names
// used in the listing that it defines nowhere.
Bytes tableFillingImage();

// Lines of a text file with CR LF or LF line ends.
std::vector<std::string> splitLines(const std::string &text);

// Counts over the sources of one exported directory: the lines of instructions (those whose
// first byte is ED, and all), and of those the lines written as db.
struct ShareCounts {
    long instructionLines = 0;
    long edLines = 0;
    long fallbacks = 0;    // db lines that stand for an instruction line
    long edFallbacks = 0;  // of those, for ED lines
};
ShareCounts countShare(const std::string &dir);
