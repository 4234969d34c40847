// romsieve-rgbds: RGBDS sources that rebuild a ROM image byte for byte, one source file per
// 16 KB bank (one for an image of 32 KB or less), written from the records of one analysis
// of the whole image (cartridge/cartridge_analysis.h), with the include files, a Makefile, a
// symbol file, the map picture, the browsable page and a README; with --listings also the
// disassembler's own listing of each bank, run in-process over the bank in memory.
#pragma once

#include <cstdio>

// Exit statuses.
inline constexpr int EXPORT_OK = 0;           // every file was written
inline constexpr int EXPORT_USAGE_ERROR = 1;  // the command line was refused
inline constexpr int EXPORT_FAILED = 2;       // any other failure; nothing left in DIR

// The largest image exported: 512 banks of 16 KB.
inline constexpr long EXPORT_MAX_IMAGE = 8L * 1024 * 1024;

// One whole run for the command line (argv[0] is the program name; getopt_long may permute
// argv). Help and version go to out, messages and progress to err.
int runExport(int argc, char **argv, std::FILE *out, std::FILE *err);
