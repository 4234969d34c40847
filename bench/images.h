// Synthetic ROM images for the benchmarks and the timing scripts. Every image comes from a
// fixed seed, so the same call gives the same bytes on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What a layout produced, for the generator's summary.
struct ImageCounts {
    int routines = 0;
    int branchTargets = 0;  // conditional and loop targets inside routines
    int segments = 0;       // code segments from 8000H on
    int deadRoutines = 0;   // routines that no jump or call reaches (found only by /d)
    int dataTables = 0;
    int dataAddresses = 0;  // distinct data addresses the code draws from
};

constexpr uint32_t BANK_SIZE = 0x8000;

// Header-mode image of size bytes (32 KB or more). The first 32 KB: returning vectors and
// two interrupt vectors that jump to routines, NOP and JP 0150H at 0100H, main at 0150H and
// a call tree of routines with conditional skips, counted loops, conditional jumps, calls,
// data and I/O references and some ROM data tables. Beyond 32 KB main jumps to 8000H, where
// a chain of code segments of about 1 KB follows, each ending in a relative jump over data
// or over a routine that nothing calls.
std::vector<uint8_t> makeStructuredImage(uint32_t size, ImageCounts *counts = nullptr);

// 32 KB with a chain of tiny routines, LD A,[A000H+i]; CALL next; RET: more call targets
// than BL entries and more data addresses than M entries, so the first trace fills both.
std::vector<uint8_t> makeTablesImage(ImageCounts *counts = nullptr);

// 32 KB whose first trace in header mode leaves exactly n used BL entries (15 to 3000): the
// 14 seeded entry points, main at 0150H and n - 15 routines in a call chain, padded so that
// the code fills the same room for every n. Data addresses come from a fixed pool of 200.
std::vector<uint8_t> makeBlCountImage(int n, ImageCounts *counts = nullptr);

// A test cartridge of size bytes (32 KB or more): a small program (200 tiny routines in a
// call chain, 1.8 KB) and every other byte fill (00H or FFH).
std::vector<uint8_t> makeFillImage(uint32_t size, uint8_t fill, ImageCounts *counts = nullptr);

// Worst cases for the trace, size bytes (32 KB or more) each:
// - fan-out: zero bytes but for 2990 calls from 0150H to 7FFFH - 7i (i = 0, 1, ...) and a
//   RET; every routine runs on through the zeros to the end of the file, each starting just
//   below the one before;
// - chain: 2980 calls to 4000H + i in ascending order, zeros, and near the end an
//   instruction that a relative jump enters in its middle, so every routine is dropped;
// - jump table: the first 32 KB a table of jumps to entries of the table, most of them into
//   the middle of an entry; zeros beyond.
std::vector<uint8_t> makeFanOutImage(uint32_t size, ImageCounts *counts = nullptr);
std::vector<uint8_t> makeChainImage(uint32_t size, ImageCounts *counts = nullptr);
std::vector<uint8_t> makeJumpTableImage(uint32_t size, ImageCounts *counts = nullptr);

// Crafted shapes for the exporter's whole-cartridge analysis (romsieve-rgbds), each an MBC5
// image of size bytes (a power of two from 64 KB to 8 MiB) whose bank 0 reaches every bank
// (or the first link of a chain through them); bench/shapes.sh times them:
// - ptrchain: one chain through every bank of routines named only by a pointer constant,
//   LD HL,next; CALL ret; CALL C000H+x; RET (each a call into RAM that no copy reaches);
//   bank 0 stubs, each named by the last routine of a bank, select the next bank;
// - dchain: CALL ret; CALL C000H+x; RET back to back behind each bank's entry, reached only
//   by looking behind block ends (-d);
// - romloads: LD A,[ROM]; LD [RAM],A over every bank, each pair a new ROM and RAM address;
// - ramcopies: LD HL,src; LD DE,dst; LD BC,8; CALL memcpy; CALL dst, a new RAM address each;
// - jrchain: JR +0 at every second byte;
// - farcalls: LD A,bank; LD HL,target; CALL trampoline (LD [2000H],A; JP HL in bank 0), one
//   every 8 bytes;
// - bankwrites: LD A,bank; LD [2000H],A; CALL 4000H+x, one every 8 bytes, bank 0 included;
// - calls: CALL next, one every 3 bytes;
// - jptables: tables of 256 handler addresses, each dispatched by LD HL,table; CALL a
//   routine that indexes the table by A and jumps through HL;
// - hlchain: one chain through every bank of LD HL,next; CALL 4000H; RET (4000H the bank's
//   first link), linked across banks by bank 0 stubs as ptrchain;
// - ramorphans: copies by memcpy to 8000H-8FFFH and calls to C000H-DFFFH that no copy
//   reaches, in each bank half a straight run and half routines only -d finds.
const std::vector<std::string> &exportShapeNames();
// Throws std::runtime_error for an unknown name or a size that is no power of two from
// 64 KB to 8 MiB.
std::vector<uint8_t> makeExportShapeImage(const std::string &name, uint32_t size,
                                          ImageCounts *counts = nullptr);

// Writes bytes to path; throws std::runtime_error on failure.
void writeImageFile(const std::vector<uint8_t> &bytes, const std::string &path);

}  // namespace bench
