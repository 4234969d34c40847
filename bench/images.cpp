// Lays out the synthetic images: a small assembler that writes instructions at a position
// and patches 16-bit label addresses once every label is placed, and the layouts built on it.
#include "images.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {
namespace {

// Addresses of the Game Boy memory map that the generated code names.
constexpr uint32_t PROGRAM_START = 0x0100;
constexpr uint32_t CODE_START = 0x0150;
constexpr uint32_t WORK_RAM = 0xC000;

// splitmix64: small, fast, and the same sequence everywhere (std distributions are not).
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [low, high] for laying out code.
    uint32_t range(uint32_t low, uint32_t high) {
        return low + static_cast<uint32_t>(next() % (high - low + 1));
    }
    bool chance(uint32_t percent) { return range(1, 100) <= percent; }
    template <typename T, size_t N>
    T pick(const T (&items)[N]) {
        return items[range(0, N - 1)];
    }

  private:
    uint64_t state_;
};

// One-byte instructions that fall through and name nothing: loads between registers,
// arithmetic, increments (no HALT, STOP, jumps or returns).
constexpr uint8_t SIMPLE_OPS[] = {
    0x47, 0x4F, 0x57, 0x5F, 0x67, 0x6F, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x77, 0x80, 0x81,
    0x88, 0x90, 0x91, 0xA0, 0xA7, 0xA8, 0xAF, 0xB0, 0xB7, 0xB8, 0xB9, 0xBE, 0x03, 0x04, 0x05, 0x0B,
    0x0C, 0x0D, 0x13, 0x14, 0x15, 0x1C, 0x1D, 0x23, 0x2B, 0x3C, 0x3D, 0x09, 0x19, 0x29, 0x1A, 0x12,
    0x22, 0x2A, 0x32, 0x3A, 0x07, 0x0F, 0x17, 0x1F, 0x2F, 0x37, 0x3F, 0x27, 0xF3, 0xFB,
};
// Instructions with an 8-bit constant: LD r,n, ADD/SUB/AND/XOR/OR/CP n.
constexpr uint8_t IMM8_OPS[] = {0x06, 0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x3E,
                                0xC6, 0xD6, 0xE6, 0xEE, 0xF6, 0xFE};
// High-page I/O offsets: joypad, serial, timer, sound, LCD registers and some high RAM.
constexpr uint8_t IO_OFFSETS[] = {
    0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x07, 0x0F, 0x10, 0x11, 0x12, 0x14, 0x16, 0x17,
    0x19, 0x1A, 0x1C, 0x24, 0x25, 0x26, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4A, 0x4B, 0x80, 0x81, 0x82, 0x88, 0x90, 0xA0, 0xB0, 0xFF,
};
constexpr uint8_t CONDITIONAL_JR[] = {0x20, 0x28, 0x30, 0x38};
constexpr uint8_t CONDITIONAL_JP[] = {0xC2, 0xCA, 0xD2, 0xDA};
constexpr uint8_t CONDITIONAL_CALL[] = {0xC4, 0xCC, 0xD4, 0xDC};
constexpr uint8_t CONDITIONAL_RET[] = {0xC0, 0xC8, 0xD0, 0xD8};
constexpr uint8_t PUSHES[] = {0xC5, 0xD5, 0xE5, 0xF5};

// The image being written, with a write position and labels whose 16-bit addresses are
// patched in once every label is placed.
class Image {
  public:
    Image(uint32_t size, uint8_t fill) : bytes_(size, fill) {}

    uint32_t pc = 0;

    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    uint32_t room() const { return pc < size() ? size() - pc : 0; }
    void put(uint8_t value) {
        if (pc >= bytes_.size()) {
            throw std::runtime_error("image overflow");
        }
        bytes_[pc++] = value;
    }
    void put16(uint32_t value) {
        put(static_cast<uint8_t>(value & 0xFF));
        put(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
    void op(uint8_t opcode, uint32_t word) {
        put(opcode);
        put16(word);
    }
    uint8_t &at(uint32_t position) { return bytes_.at(position); }

    int newLabel() {
        labels_.push_back(UNPLACED);
        return static_cast<int>(labels_.size()) - 1;
    }
    void place(int label) { labels_.at(label) = pc; }
    uint32_t addressOf(int label) const { return labels_.at(label); }
    // opcode followed by the 16-bit address of label, filled in by resolve().
    void opLabel(uint8_t opcode, int label) {
        put(opcode);
        fixups_.push_back({pc, label});
        put16(0);
    }
    void resolve() {
        for (const Fixup &f : fixups_) {
            uint32_t address = labels_.at(f.label);
            if (address == UNPLACED) {
                throw std::runtime_error("label never placed");
            }
            bytes_.at(f.position) = static_cast<uint8_t>(address & 0xFF);
            bytes_.at(f.position + 1) = static_cast<uint8_t>((address >> 8) & 0xFF);
        }
        fixups_.clear();
    }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

  private:
    static constexpr uint32_t UNPLACED = 0xFFFFFFFF;
    struct Fixup {
        uint32_t position;
        int label;
    };
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> labels_;
    std::vector<Fixup> fixups_;
};

using Counts = ImageCounts;

// The cartridge header from 0104H to 014FH: a placeholder logo, the title, the type and
// size codes and both checksums (the global one is filled in by finishHeader).
void writeHeader(Image &image) {
    for (uint32_t a = 0x0104; a < 0x0134; ++a) {
        image.at(a) = static_cast<uint8_t>(0xA5 ^ (a * 7));
    }
    const char title[] = "RSBENCH";
    for (uint32_t i = 0; i < 16; ++i) {
        image.at(0x0134 + i) = i < sizeof title - 1 ? static_cast<uint8_t>(title[i]) : 0;
    }
    image.at(0x0144) = '0';
    image.at(0x0145) = '0';
    image.at(0x0146) = 0;
    image.at(0x0147) = image.size() > BANK_SIZE ? 0x01 : 0x00;  // MBC1 beyond 32 KB
    uint8_t sizeCode = 0;
    while ((BANK_SIZE << sizeCode) < image.size() && sizeCode < 8) {
        ++sizeCode;
    }
    image.at(0x0148) = sizeCode;
    image.at(0x0149) = 0;
    image.at(0x014A) = 1;
    image.at(0x014B) = 0x33;
    image.at(0x014C) = 0;
    uint8_t check = 0;
    for (uint32_t a = 0x0134; a <= 0x014C; ++a) {
        check = static_cast<uint8_t>(check - image.at(a) - 1);
    }
    image.at(0x014D) = check;
}

void finishHeader(Image &image) {
    image.at(0x014E) = 0;
    image.at(0x014F) = 0;
    uint32_t sum = 0;
    for (uint8_t b : image.bytes()) {
        sum += b;
    }
    image.at(0x014E) = static_cast<uint8_t>((sum >> 8) & 0xFF);
    image.at(0x014F) = static_cast<uint8_t>(sum & 0xFF);
}

// The start at 0100H: NOP, then a jump to 0150H.
void writeProgramStart(Image &image) {
    image.pc = PROGRAM_START;
    image.put(0x00);
    image.op(0xC3, CODE_START);
}

// Restart and interrupt vectors that only return.
void writeReturningVectors(Image &image) {
    for (uint32_t v = 0; v <= 0x60; v += 8) {
        image.at(v) = 0xC9;
    }
}

// Statements that fall through, name data and I/O, and add no BL entry: the bodies of
// routines and segments are made of these and the branching statements below.
class CodeWriter {
  public:
    CodeWriter(Image &image, Random &random, const std::vector<uint16_t> &dataPool)
        : image_(image), random_(random), dataPool_(dataPool) {}

    void simple() {
        switch (random_.range(0, 9)) {
        case 0:
        case 1:
        case 2:
            image_.put(random_.pick(SIMPLE_OPS));
            break;
        case 3:
        case 4:
            image_.put(random_.pick(IMM8_OPS));
            image_.put(static_cast<uint8_t>(random_.range(1, 255)));
            break;
        case 5:
            image_.put(random_.chance(50) ? 0xE0 : 0xF0);  // LDH [n],A / LDH A,[n]
            image_.put(random_.pick(IO_OFFSETS));
            break;
        case 6:
            image_.op(random_.chance(50) ? 0xFA : 0xEA, dataAddress());  // LD A,[nn] / [nn],A
            break;
        case 7:
            image_.op(random_.pick(LOAD16_OPS), dataAddress());  // LD rr,nn
            break;
        case 8:
            image_.put(0xCB);
            image_.put(static_cast<uint8_t>(random_.range(0, 255)));
            break;
        default:
            image_.put(0xE2);  // LD [C],A
            break;
        }
    }

    // A call that names an existing routine (label), conditional or not.
    void call(int label) {
        image_.opLabel(random_.chance(25) ? random_.pick(CONDITIONAL_CALL) : 0xCD, label);
    }

  private:
    static constexpr uint8_t LOAD16_OPS[] = {0x01, 0x11, 0x21, 0x31};
    uint16_t dataAddress() { return dataPool_[random_.range(0, dataPool_.size() - 1)]; }

    Image &image_;
    Random &random_;
    const std::vector<uint16_t> &dataPool_;
};

// Data addresses that routines name: work RAM variables and the first tables in ROM.
std::vector<uint16_t> makeDataPool(Random &random, int count) {
    std::vector<uint16_t> pool;
    for (int i = 0; i < count; ++i) {
        pool.push_back(static_cast<uint16_t>(WORK_RAM + i * 4 + random.range(0, 3)));
    }
    return pool;
}

// One routine of the call tree at the write position: a prologue, statements with
// conditional skips, counted loops, conditional jumps and calls, and a return or tail jump.
// The branch targets all fall on instruction starts, so no instruction covers the start of
// another entry.
void writeRoutine(Image &image, Random &random, CodeWriter &code, const std::vector<int> &routines,
                  int self, Counts &counts) {
    const uint32_t target = random.range(40, 110);
    const uint32_t begin = image.pc;
    const int pushes = static_cast<int>(random.range(0, 2));
    uint8_t pushed[2] = {};
    for (int i = 0; i < pushes; ++i) {
        pushed[i] = random.pick(PUSHES);
        image.put(pushed[i]);
    }
    // Every routine calls the next one, so the trace reaches all of them.
    bool calledNext = false;
    while (image.pc - begin < target) {
        switch (random.range(0, 35)) {
        case 0: {  // conditional relative skip over a few statements
            image.put(random.pick(CONDITIONAL_JR));
            const uint32_t displacement = image.pc;
            image.put(0);
            for (uint32_t n = random.range(1, 3); n > 0; --n) {
                code.simple();
            }
            image.at(displacement) = static_cast<uint8_t>(image.pc - displacement - 1);
            ++counts.branchTargets;
            break;
        }
        case 1: {  // counted loop: LD B,n; body; DEC B; JR NZ,loop
            image.put(0x06);
            image.put(static_cast<uint8_t>(random.range(2, 40)));
            const uint32_t loop = image.pc;
            for (uint32_t n = random.range(1, 3); n > 0; --n) {
                code.simple();
            }
            image.put(0x05);
            image.put(0x20);
            image.put(static_cast<uint8_t>(loop - (image.pc + 1)));
            ++counts.branchTargets;
            break;
        }
        case 2: {  // conditional absolute jump forward
            const int skip = image.newLabel();
            image.opLabel(random.pick(CONDITIONAL_JP), skip);
            for (uint32_t n = random.range(1, 4); n > 0; --n) {
                code.simple();
            }
            image.place(skip);
            ++counts.branchTargets;
            break;
        }
        case 3:
        case 4:  // a call of another routine, or of the next one
            if (!calledNext && self + 1 < static_cast<int>(routines.size())) {
                image.opLabel(0xCD, routines[self + 1]);
                calledNext = true;
            } else {
                code.call(routines[random.range(0, routines.size() - 1)]);
            }
            break;
        case 5:  // an early conditional return
            image.put(random.pick(CONDITIONAL_RET));
            break;
        default:
            code.simple();
            break;
        }
    }
    if (!calledNext && self + 1 < static_cast<int>(routines.size())) {
        image.opLabel(0xCD, routines[self + 1]);
    }
    for (int i = pushes - 1; i >= 0; --i) {
        image.put(static_cast<uint8_t>(pushed[i] - 4));  // the matching POP
    }
    if (random.chance(10)) {
        image.opLabel(0xC3, routines[random.range(0, routines.size() - 1)]);  // tail jump
    } else {
        image.put(0xC9);
    }
}

// ROM data between routines: a table that a routine names with LD HL,nn.
void writeDataTable(Image &image, Random &random, Counts &counts) {
    for (uint32_t n = random.range(8, 40); n > 0; --n) {
        image.put(static_cast<uint8_t>(random.range(0, 255)));
    }
    ++counts.dataTables;
}

// The first 32 KB: vectors, 0100H, main at 0150H and the routines of the call tree up to
// the end of the first bank. With highEntry, main ends in a jump to 8000H.
void writeLowBank(Image &image, Random &random, bool highEntry, Counts &counts) {
    const std::vector<uint16_t> dataPool = makeDataPool(random, 400);
    counts.dataAddresses = static_cast<int>(dataPool.size());
    CodeWriter code(image, random, dataPool);

    // Routines are about 80 bytes with some data after one in eight: this many fill the bank.
    const uint32_t bankEnd = std::min(image.size(), BANK_SIZE);
    std::vector<int> routines;
    const int routineCount = static_cast<int>((bankEnd - CODE_START - 0x40) / 90);
    for (int i = 0; i < routineCount; ++i) {
        routines.push_back(image.newLabel());
    }

    // Vectors: RST and most interrupts return; VBlank and timer jump to routines.
    writeReturningVectors(image);
    image.at(0x50) = 0xD9;  // RETI
    image.at(0x58) = 0xD9;
    image.at(0x60) = 0xD9;
    image.pc = 0x40;
    image.opLabel(0xC3, routines[routineCount - 1]);
    image.pc = 0x50;
    image.opLabel(0xC3, routines[routineCount / 2]);
    writeProgramStart(image);

    // main: set up the stack, call the first routines, then loop or go to the next bank.
    image.pc = CODE_START;
    image.put(0xF3);         // DI
    image.op(0x31, 0xFFFE);  // LD SP,FFFEH
    const uint32_t mainLoop = image.pc;
    for (int i = 0; i < 8 && i < routineCount; ++i) {
        image.opLabel(0xCD, routines[i * (routineCount / 8)]);
    }
    image.opLabel(0xCD, routines[0]);
    if (highEntry) {
        image.op(0xC3, BANK_SIZE);
    } else {
        image.op(0xC3, mainLoop);
    }

    // The routines, with a data table after some of them; the longest routine is about
    // 130 bytes, so stop laying out when that no longer fits.
    int placed = 0;
    for (int i = 0; i < routineCount; ++i) {
        if (image.pc + 180 > bankEnd) {
            // Out of room: the remaining labels all go to the last placed routine's start.
            break;
        }
        image.place(routines[i]);
        writeRoutine(image, random, code, routines, i, counts);
        ++placed;
        if (random.chance(12)) {
            writeDataTable(image, random, counts);
        }
    }
    // Any routine that did not fit becomes a bare return at the end of the code.
    for (int i = placed; i < routineCount; ++i) {
        image.place(routines[i]);
        image.put(0xC9);
    }
    counts.routines = routineCount;
    while (image.pc < bankEnd) {
        image.put(static_cast<uint8_t>(random.range(0, 255)));  // trailing data
    }
    image.resolve();
}

// From 8000H to the end of the image: code segments of about 1 KB that call the routines
// of the first bank and name its data, each ending in JR over 8 to 120 bytes of data or of a
// routine that no jump reaches. Jumps name only 16 bits, so beyond 64 KB the relative jumps
// are what carries the trace on.
void writeHighSegments(Image &image, Random &random, Counts &counts,
                       const std::vector<uint32_t> &lowRoutines) {
    const std::vector<uint16_t> dataPool = makeDataPool(random, 400);
    CodeWriter code(image, random, dataPool);
    image.pc = BANK_SIZE;
    while (image.room() > 0) {
        if (image.room() < 1600) {
            // The last segment: statements, then a return, then data to the end.
            while (image.room() > 8) {
                code.simple();
            }
            image.put(0xC9);
            while (image.room() > 0) {
                image.put(static_cast<uint8_t>(random.range(0, 255)));
            }
            break;
        }
        const uint32_t begin = image.pc;
        const uint32_t length = random.range(600, 1400);
        while (image.pc - begin < length) {
            if (random.chance(8)) {
                image.op(random.chance(25) ? random.pick(CONDITIONAL_CALL) : 0xCD,
                         lowRoutines[random.range(0, lowRoutines.size() - 1)]);
            } else {
                code.simple();
            }
        }
        // JR over the skipped bytes to the next segment.
        image.put(0x18);
        const uint32_t displacement = image.pc;
        image.put(0);
        const uint32_t skipBegin = image.pc;
        if (random.chance(25)) {
            // A routine that nothing calls: simple statements up to a return.
            const uint32_t routineLength = random.range(30, 110);
            while (image.pc - skipBegin < routineLength) {
                code.simple();
            }
            image.put(0xC9);
            ++counts.deadRoutines;
        } else {
            for (uint32_t n = random.range(8, 120); n > 0; --n) {
                image.put(static_cast<uint8_t>(random.range(0, 255)));
            }
        }
        image.at(displacement) = static_cast<uint8_t>(image.pc - skipBegin);
        ++counts.segments;
    }
}

std::vector<uint32_t> routineStarts(const std::vector<uint8_t> &bytes) {
    // The high segments call into the first bank at places known to be routine starts:
    // found again here as the targets of the CALL instructions main makes.
    std::vector<uint32_t> starts;
    uint32_t pc = CODE_START + 4;
    while (bytes.at(pc) == 0xCD) {
        starts.push_back(bytes[pc + 1] | (bytes[pc + 2] << 8));
        pc += 3;
    }
    return starts;
}

Image makeStructured(uint32_t size, Counts &counts) {
    Random random(0x524F4D5349455645ULL);
    Image image(size, 0x00);
    writeLowBank(image, random, size > BANK_SIZE, counts);
    if (size > BANK_SIZE) {
        writeHighSegments(image, random, counts, routineStarts(image.bytes()));
    }
    writeHeader(image);
    finishHeader(image);
    return image;
}

// Returning vectors, the program start, and from 0150H a call of the first of count routines
// and a jump back: routine i is LD A,[A000H+i], with ioStore LDH [40H],A, then CALL of the
// next and RET; the last one stores A back to A000H+i instead of the call (without ioStore)
// or only returns (with it).
void writeLoadChain(Image &image, int count, bool ioStore) {
    writeReturningVectors(image);
    writeProgramStart(image);
    std::vector<int> routines;
    for (int i = 0; i < count; ++i) {
        routines.push_back(image.newLabel());
    }
    image.pc = CODE_START;
    image.opLabel(0xCD, routines[0]);
    image.op(0xC3, CODE_START);
    for (int i = 0; i < count; ++i) {
        image.place(routines[i]);
        image.op(0xFA, 0xA000 + i);
        if (ioStore) {
            image.put(0xE0);
            image.put(0x40);
        }
        if (i + 1 < count) {
            image.opLabel(0xCD, routines[i + 1]);
        } else if (!ioStore) {
            image.op(0xEA, 0xA000 + i);
        }
        image.put(0xC9);
    }
    image.resolve();
}

// A chain of tiny routines, each loading from its own data address and calling the next:
// LD A,[A000H+i]; CALL next; RET. There are more routines than BL entries and more
// addresses than M entries, so the trace fills both tables.
Image makeTables(Counts &counts) {
    Image image(BANK_SIZE, 0xFF);
    const int count = static_cast<int>((BANK_SIZE - CODE_START - 8) / 7);
    writeLoadChain(image, count, false);
    counts.routines = count;
    counts.dataAddresses = count;
    writeHeader(image);
    finishHeader(image);
    return image;
}

// Exactly N used BL entries after the first trace: the 14 seeded entry points, 0150H (main),
// and N - 15 routines in a call chain. Every routine is padded with one-byte instructions
// so that the code fills the same room for every N; data addresses come from a fixed pool
// of 200, so the M table does not grow with N.
Image makeBlCount(int n, Counts &counts) {
    if (n < 15 || n > 3000) {
        throw std::runtime_error("blcount needs N from 15 to 3000");
    }
    Image image(BANK_SIZE, 0xFF);
    writeReturningVectors(image);
    writeProgramStart(image);
    const int count = n - 15;
    const uint32_t codeEnd = BANK_SIZE - 0x100;
    std::vector<int> routines;
    for (int i = 0; i < count; ++i) {
        routines.push_back(image.newLabel());
    }
    image.pc = CODE_START;
    if (count > 0) {
        image.opLabel(0xCD, routines[0]);
    }
    image.op(0xC3, CODE_START);
    const uint32_t room = codeEnd - image.pc;
    const uint32_t routineSize = count > 0 ? room / static_cast<uint32_t>(count) : 0;
    if (count > 0 && routineSize < 7) {
        throw std::runtime_error("routines do not fit");
    }
    for (int i = 0; i < count; ++i) {
        image.place(routines[i]);
        const uint32_t begin = image.pc;
        image.op(0xFA, WORK_RAM + 2 * (i % 200));
        while (image.pc - begin < routineSize - 4) {
            image.put(SIMPLE_OPS[(image.pc - begin) % (sizeof SIMPLE_OPS)]);
        }
        if (i + 1 < count) {
            image.opLabel(0xCD, routines[i + 1]);
        } else {
            image.put(0x00);
            image.put(0x00);
            image.put(0x00);
        }
        image.put(0xC9);
    }
    image.resolve();
    counts.routines = count;
    counts.dataAddresses = count < 200 ? count : 200;
    writeHeader(image);
    finishHeader(image);
    return image;
}

// A test cartridge: a small program and the rest of the image one fill byte (00H or FFH).
// The program is a chain of 200 routines LD A,[A000H+i]; LDH [40H],A; CALL next; RET from
// 0150H, 1.8 KB of code.
Image makeFill(uint32_t size, uint8_t fill, Counts &counts) {
    Image image(size, fill);
    constexpr int count = 200;
    writeLoadChain(image, count, true);
    counts.routines = count;
    counts.dataAddresses = count;
    writeHeader(image);
    finishHeader(image);
    return image;
}

// NOP; JP 0150H at 0100H, then from 0150H calls in the given order, then RET.
void writeCalls(Image &image, const std::vector<uint32_t> &targets) {
    image.pc = PROGRAM_START;
    image.put(0x00);
    image.op(0xC3, CODE_START);
    image.pc = CODE_START;
    for (uint32_t target : targets) {
        image.op(0xCD, target);
    }
    image.put(0xC9);
}

// Zero bytes but for 2990 calls from 0150H to 7FFFH, 7FF8H, 7FF1H, ... and a RET: every
// called routine runs on through the zeros (NOPs) to the end of the file, and each starts
// just below the one called before it.
Image makeFanOut(uint32_t size, Counts &counts) {
    Image image(size, 0x00);
    std::vector<uint32_t> targets;
    for (uint32_t i = 0; i < 2990; ++i) {
        targets.push_back(0x7FFF - 7 * i);
    }
    writeCalls(image, targets);
    counts.routines = static_cast<int>(targets.size());
    return image;
}

// Zero bytes but for 2980 calls from 0150H to 4000H, 4001H, ... in ascending order, and near
// the end of the file JR NZ,+1 and LD BC,0000H: the relative jump names the byte inside the
// load, so every routine, which runs through the zeros and the routines above it, is dropped
// there.
Image makeChain(uint32_t size, Counts &counts) {
    Image image(size, 0x00);
    std::vector<uint32_t> targets;
    for (uint32_t i = 0; i < 2980; ++i) {
        targets.push_back(0x4000 + i);
    }
    writeCalls(image, targets);
    image.pc = size - 8;
    image.put(0x20);  // JR NZ,+1: to the byte after the load's opcode
    image.put(0x01);
    image.op(0x01, 0x0000);
    image.put(0xC9);
    counts.routines = static_cast<int>(targets.size());
    return image;
}

// From 0150H to the end of the first 32 KB a table of jumps, each to an entry of the table
// picked at random, most of them to the middle of an entry; the rest of the image zero
// bytes. The trace fills the BL table.
Image makeJumpTable(uint32_t size, Counts &counts) {
    Random random(0x4A554D505441424CULL);
    Image image(size, 0x00);
    writeReturningVectors(image);
    writeProgramStart(image);
    const uint32_t count = (BANK_SIZE - CODE_START) / 3;
    image.pc = CODE_START;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = random.range(0, count - 1);
        image.op(0xC3, CODE_START + 3 * entry + random.range(0, 2));
    }
    counts.routines = static_cast<int>(count);
    writeHeader(image);
    finishHeader(image);
    return image;
}

// The crafted shapes of the exporter's analysis: MBC5 images whose banks are 16 KB, as the
// CPU sees them (bank 0 at 0000H, every other bank at 4000H).
constexpr uint32_t ROM_BANK = 0x4000;
constexpr uint32_t SWITCHED_BANK = 0x4000;  // CPU address of the switchable bank
constexpr uint8_t MBC5_TYPE = 0x19;

// The cartridge header as writeHeader writes it, for an MBC5 cartridge.
void writeMbc5Header(Image &image) {
    writeHeader(image);
    image.at(0x0147) = MBC5_TYPE;
    uint8_t check = 0;
    for (uint32_t a = 0x0134; a <= 0x014C; ++a) {
        check = static_cast<uint8_t>(check - image.at(a) - 1);
    }
    image.at(0x014D) = check;
    finishHeader(image);
}

// Bank 0 of a crafted shape: returning vectors, NOP; JP 0150H, and from 0150H main, which
// calls the shape's entry and loops; behind it the helper routines the shapes call.
class ShapeWriter {
    Image &image_;
    uint32_t banks_;
    uint32_t mainLoop_ = 0;
    uint32_t bankEnd_ = ROM_BANK;

  public:
    explicit ShapeWriter(Image &image) : image_(image), banks_(image.size() / ROM_BANK) {}

    Image &image() { return image_; }
    uint32_t banks() const { return banks_; }

    // Writes the vectors and main up to its entry calls: DI; LD SP,FFFEH; CALL ret.
    void beginMain() {
        writeReturningVectors(image_);
        writeProgramStart(image_);
        image_.pc = CODE_START;
        mainLoop_ = image_.pc;
        image_.put(0xF3);
        image_.op(0x31, 0xFFFE);
        image_.opLabel(0xCD, ret);
    }
    // Selects bank (low and high register, as MBC5 takes the 9 bits).
    void selectBank(uint32_t bank) {
        image_.put(0x3E);
        image_.put(static_cast<uint8_t>(bank & 0xFF));
        image_.op(0xEA, 0x2000);
        image_.put(0x3E);
        image_.put(static_cast<uint8_t>(bank >> 8));
        image_.op(0xEA, 0x3000);
    }
    // Main's entry calls: every bank selected in turn and its 4000H called.
    void callEveryBank() {
        for (uint32_t bank = 1; bank < banks_; ++bank) {
            selectBank(bank);
            image_.op(0xCD, SWITCHED_BANK);
        }
    }
    // Ends main (a jump back to its start) and writes the helpers behind it.
    void endMain() {
        image_.op(0xC3, mainLoop_);
        image_.place(ret);
        image_.put(0xC9);
        // memcpy: HL source, DE destination, BC count.
        image_.place(memcpy);
        const uint32_t loop = image_.pc;
        image_.put(0x2A);  // LD A,[HL+]
        image_.put(0x12);  // LD [DE],A
        image_.put(0x13);  // INC DE
        image_.put(0x0B);  // DEC BC
        image_.put(0x78);  // LD A,B
        image_.put(0xB1);  // OR C
        image_.put(0x20);  // JR NZ,loop
        image_.put(static_cast<uint8_t>(loop - (image_.pc + 1)));
        image_.put(0xC9);
        // The far-call trampoline: A the bank, HL the target.
        image_.place(farCall);
        image_.op(0xEA, 0x2000);
        image_.put(0xE9);
        // The table dispatch: HL a table of addresses, A the index.
        image_.place(dispatch);
        image_.put(0x87);  // ADD A
        image_.put(0x5F);  // LD E,A
        image_.put(0x16);  // LD D,0
        image_.put(0x00);
        image_.put(0x19);  // ADD HL,DE
        image_.put(0x2A);  // LD A,[HL+]
        image_.put(0x66);  // LD H,[HL]
        image_.put(0x6F);  // LD L,A
        image_.put(0xE9);  // JP HL
        if (image_.pc > ROM_BANK) {
            throw std::runtime_error("bank 0 overflow");
        }
    }
    // The CPU address of file offset o as code in its own bank runs it.
    static uint16_t cpuAddress(uint32_t o) {
        return static_cast<uint16_t>(o < ROM_BANK ? o : SWITCHED_BANK + o % ROM_BANK);
    }
    // Moves the write position to bank's first byte.
    void startBank(uint32_t bank) {
        image_.pc = bank * ROM_BANK;
        bankEnd_ = image_.pc + ROM_BANK;
    }
    // Bytes from the write position to the end of the bank last started (bank 0 at first).
    uint32_t bankRoom() const { return image_.pc < bankEnd_ ? bankEnd_ - image_.pc : 0; }

    const int ret = image_.newLabel();
    const int memcpy = image_.newLabel();
    const int farCall = image_.newLabel();
    const int dispatch = image_.newLabel();
};

// Bank 0 stubs (labels stubs[1], stubs[2], ...) that select bank 1, 2, ... and hand 4000H
// on as a pointer constant (LD HL,4000H; CALL ret; RET): a chain across banks whose banks are
// named only by the stub.
void writeBankStubs(ShapeWriter &s, const std::vector<int> &stubs) {
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        s.image().place(stubs[bank]);
        s.selectBank(bank);
        s.image().op(0x21, SWITCHED_BANK);
        s.image().opLabel(0xCD, s.ret);
        s.image().put(0xC9);
    }
}

// A chain through every bank, each link LD HL,next; CALL callee; [CALL C000H+x;] RET, the
// last link of a bank naming the stub that selects the next one. callee: ret in bank 0 (with
// ramCalls, which adds the call into RAM), or 4000H, the bank's first link.
void writePointerChain(ShapeWriter &s, bool ramCalls, Counts &counts) {
    Image &image = s.image();
    std::vector<int> stubs(s.banks());
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        stubs[bank] = image.newLabel();
    }
    s.beginMain();
    image.opLabel(0xCD, stubs[1]);
    s.endMain();
    writeBankStubs(s, stubs);
    const uint32_t linkSize = ramCalls ? 10 : 7;
    uint32_t ram = 0;
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        s.startBank(bank);
        while (s.bankRoom() >= linkSize) {
            const bool last = s.bankRoom() < 2 * linkSize;
            if (!last) {
                image.op(0x21, ShapeWriter::cpuAddress(image.pc + linkSize));
            } else if (bank + 1 < s.banks()) {
                image.opLabel(0x21, stubs[bank + 1]);
            } else {
                image.op(0x21, SWITCHED_BANK);
            }
            if (ramCalls) {
                image.opLabel(0xCD, s.ret);
                image.op(0xCD, WORK_RAM + (ram++ * 4 & 0x1FFF));
            } else {
                image.op(0xCD, SWITCHED_BANK);
            }
            image.put(0xC9);
            ++counts.routines;
        }
    }
    image.resolve();
}

// Each bank's 4000H: CALL ret; RET, then CALL ret; CALL C000H+x; RET to the bank's end: no
// jump or call names those, only a look behind the block ends finds them.
void writeDetailedChain(ShapeWriter &s, Counts &counts) {
    Image &image = s.image();
    s.beginMain();
    s.callEveryBank();
    s.endMain();
    uint32_t ram = 0;
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        s.startBank(bank);
        image.opLabel(0xCD, s.ret);
        image.put(0xC9);
        while (s.bankRoom() >= 7) {
            image.opLabel(0xCD, s.ret);
            image.op(0xCD, WORK_RAM + (ram++ * 4 & 0x1FFF));
            image.put(0xC9);
            ++counts.deadRoutines;
        }
    }
    image.resolve();
}

// Each bank one run of LD A,[ROM]; LD [RAM],A, each pair reading its own first byte and
// storing to the next RAM address, then RET.
void writeRomLoads(ShapeWriter &s, Counts &counts) {
    Image &image = s.image();
    s.beginMain();
    s.callEveryBank();
    s.endMain();
    uint32_t ram = 0;
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        s.startBank(bank);
        while (s.bankRoom() >= 7) {
            image.op(0xFA, ShapeWriter::cpuAddress(image.pc));
            image.op(0xEA, WORK_RAM + (ram++ & 0x1FFF));
            ++counts.dataAddresses;
        }
        image.put(0xC9);
    }
    image.resolve();
}

// Each bank one run of copies of a small routine (at the bank's end) to a new RAM address
// each, every one followed by a call there, then RET.
void writeRamCopies(ShapeWriter &s, Counts &counts) {
    Image &image = s.image();
    s.beginMain();
    s.callEveryBank();
    s.endMain();
    constexpr uint32_t COPIED = 8;
    uint32_t ram = 0;
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        s.startBank(bank);
        const uint32_t source = bank * ROM_BANK + ROM_BANK - COPIED;
        while (s.bankRoom() >= 15 + 1 + COPIED) {
            const uint16_t to = static_cast<uint16_t>(0x8000 + ram++ % 0x6000);
            image.op(0x21, ShapeWriter::cpuAddress(source));
            image.op(0x11, to);
            image.op(0x01, COPIED);
            image.opLabel(0xCD, s.memcpy);
            image.op(0xCD, to);
            ++counts.routines;
        }
        image.put(0xC9);
        // The routine copied: LD A,[C000H]; INC A; LD [C000H],A; RET, padded to COPIED.
        image.pc = source;
        image.op(0xFA, WORK_RAM);
        image.put(0x3C);
        image.op(0xEA, WORK_RAM);
        image.put(0xC9);
    }
    image.resolve();
}

// Each bank JR +0 at every second byte, then RET.
void writeJrChain(ShapeWriter &s, Counts &counts) {
    Image &image = s.image();
    s.beginMain();
    s.callEveryBank();
    s.endMain();
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        s.startBank(bank);
        while (s.bankRoom() >= 3) {
            image.put(0x18);
            image.put(0x00);
            ++counts.branchTargets;
        }
        image.put(0xC9);
    }
    image.resolve();
}

// Each bank one run of 8-byte units, then RET. farCalls: LD A,next bank; LD HL,next unit;
// CALL the trampoline. Otherwise LD A,next bank; LD [2000H],A; CALL next unit, and bank 0
// holds such a run too behind main (where the bank written decides where the call goes).
void writeBankUnits(ShapeWriter &s, bool farCalls, Counts &counts) {
    Image &image = s.image();
    const uint32_t unitsPerBank = (ROM_BANK - 1) / 8;
    const uint32_t bankRange = std::min<uint32_t>(s.banks() - 1, 255);
    auto unit = [&](uint32_t bank, uint32_t next) {
        image.put(0x3E);
        image.put(static_cast<uint8_t>(bank));
        if (farCalls) {
            image.op(0x21, SWITCHED_BANK + 8 * next);
            image.opLabel(0xCD, s.farCall);
        } else {
            image.op(0xEA, 0x2000);
            image.op(0xCD, SWITCHED_BANK + 8 * next);
        }
        ++counts.routines;
    };
    s.beginMain();
    s.callEveryBank();
    const int run = image.newLabel();
    if (!farCalls) {
        image.opLabel(0xCD, run);
    }
    s.endMain();
    if (!farCalls) {
        image.place(run);
        for (uint32_t i = 0; s.bankRoom() >= 9; ++i) {
            unit(i % bankRange + 1, i % unitsPerBank);
        }
        image.put(0xC9);
    }
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        s.startBank(bank);
        for (uint32_t i = 0; i < unitsPerBank; ++i) {
            unit(bank % bankRange + 1, (i + 1) % unitsPerBank);
        }
        image.put(0xC9);
    }
    image.resolve();
}

// Each bank CALL next at every third byte, then RET.
void writeCalls(ShapeWriter &s, Counts &counts) {
    Image &image = s.image();
    s.beginMain();
    s.callEveryBank();
    s.endMain();
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        s.startBank(bank);
        while (s.bankRoom() >= 4) {
            image.op(0xCD, ShapeWriter::cpuAddress(image.pc + 3));
            ++counts.routines;
        }
        image.put(0xC9);
    }
    image.resolve();
}

// Each bank: at 4000H LD HL,table; CALL dispatch for each of its tables, then RET; the
// tables of 256 handler addresses, and the handlers (LD A,n; RET), 256 for each table.
void writeJumpTables(ShapeWriter &s, Counts &counts) {
    Image &image = s.image();
    s.beginMain();
    s.callEveryBank();
    s.endMain();
    constexpr uint32_t ENTRIES = 256;
    constexpr uint32_t TABLE = 2 * ENTRIES, HANDLERS = 3 * ENTRIES;
    const uint32_t tables = (ROM_BANK - 1) / (6 + TABLE + HANDLERS);
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        s.startBank(bank);
        const uint32_t first = image.pc + 6 * tables + 1;
        for (uint32_t t = 0; t < tables; ++t) {
            image.op(0x21, ShapeWriter::cpuAddress(first + t * (TABLE + HANDLERS)));
            image.opLabel(0xCD, s.dispatch);
        }
        image.put(0xC9);
        for (uint32_t t = 0; t < tables; ++t) {
            const uint32_t handlers = image.pc + TABLE;
            for (uint32_t e = 0; e < ENTRIES; ++e) {
                image.put16(ShapeWriter::cpuAddress(handlers + 3 * e));
            }
            for (uint32_t e = 0; e < ENTRIES; ++e) {
                image.put(0x3E);
                image.put(static_cast<uint8_t>(e));
                image.put(0xC9);
            }
            ++counts.dataTables;
            counts.routines += ENTRIES;
        }
    }
    image.resolve();
}

// Each bank: a straight run of copies to 8000H-8FFFH by memcpy, each followed by a call to
// C000H-DFFFH (which no copy reaches), then RET; behind it the same units each ending in
// RET, which only a look behind the block ends finds. The code copied is a small routine at
// the bank's end.
void writeRamOrphans(ShapeWriter &s, Counts &counts) {
    Image &image = s.image();
    s.beginMain();
    s.callEveryBank();
    s.endMain();
    constexpr uint32_t COPIED = 8;
    uint32_t n = 0;
    auto unit = [&](uint32_t source) {
        image.op(0x21, ShapeWriter::cpuAddress(source));
        image.op(0x11, 0x8000 + n % 0x1000);
        image.op(0x01, COPIED);
        image.opLabel(0xCD, s.memcpy);
        image.op(0xCD, WORK_RAM + (n * 4 & 0x1FFF));
        ++n;
    };
    for (uint32_t bank = 1; bank < s.banks(); ++bank) {
        s.startBank(bank);
        const uint32_t source = bank * ROM_BANK + ROM_BANK - COPIED;
        const uint32_t half = bank * ROM_BANK + ROM_BANK / 2;
        while (image.pc + 15 < half) {
            unit(source);
            ++counts.routines;
        }
        image.put(0xC9);
        while (s.bankRoom() >= 16 + COPIED) {
            unit(source);
            image.put(0xC9);
            ++counts.deadRoutines;
        }
        image.pc = source;
        image.op(0xFA, WORK_RAM);
        image.put(0x3C);
        image.op(0xEA, WORK_RAM);
        image.put(0xC9);
    }
    image.resolve();
}

struct ExportShape {
    const char *name;
    void (*write)(ShapeWriter &, Counts &);
};

const ExportShape EXPORT_SHAPES[] = {
    {"ptrchain", [](ShapeWriter &s, Counts &c) { writePointerChain(s, true, c); }},
    {"dchain", writeDetailedChain},
    {"romloads", writeRomLoads},
    {"ramcopies", writeRamCopies},
    {"jrchain", writeJrChain},
    {"farcalls", [](ShapeWriter &s, Counts &c) { writeBankUnits(s, true, c); }},
    {"bankwrites", [](ShapeWriter &s, Counts &c) { writeBankUnits(s, false, c); }},
    {"calls", writeCalls},
    {"jptables", writeJumpTables},
    {"hlchain", [](ShapeWriter &s, Counts &c) { writePointerChain(s, false, c); }},
    {"ramorphans", writeRamOrphans},
};

Image makeExportShape(const std::string &name, uint32_t size, Counts &counts) {
    if (size < 4 * ROM_BANK || size > (8u << 20) || (size & (size - 1)) != 0) {
        throw std::runtime_error("a crafted shape has a power of two from 64 KB to 8 MiB");
    }
    for (const ExportShape &shape : EXPORT_SHAPES) {
        if (name == shape.name) {
            Image image(size, 0xFF);
            ShapeWriter writer(image);
            shape.write(writer, counts);
            writeMbc5Header(image);
            return image;
        }
    }
    throw std::runtime_error("unknown shape: " + name);
}

}  // namespace

std::vector<uint8_t> makeStructuredImage(uint32_t size, ImageCounts *counts) {
    if (size < BANK_SIZE) {
        throw std::runtime_error("a structured image has at least 32 KB");
    }
    ImageCounts local;
    return makeStructured(size, counts != nullptr ? *counts : local).bytes();
}

std::vector<uint8_t> makeTablesImage(ImageCounts *counts) {
    ImageCounts local;
    return makeTables(counts != nullptr ? *counts : local).bytes();
}

std::vector<uint8_t> makeBlCountImage(int n, ImageCounts *counts) {
    ImageCounts local;
    return makeBlCount(n, counts != nullptr ? *counts : local).bytes();
}

std::vector<uint8_t> makeFillImage(uint32_t size, uint8_t fill, ImageCounts *counts) {
    ImageCounts local;
    return makeFill(size, fill, counts != nullptr ? *counts : local).bytes();
}

std::vector<uint8_t> makeFanOutImage(uint32_t size, ImageCounts *counts) {
    ImageCounts local;
    return makeFanOut(size, counts != nullptr ? *counts : local).bytes();
}

std::vector<uint8_t> makeChainImage(uint32_t size, ImageCounts *counts) {
    ImageCounts local;
    return makeChain(size, counts != nullptr ? *counts : local).bytes();
}

std::vector<uint8_t> makeJumpTableImage(uint32_t size, ImageCounts *counts) {
    ImageCounts local;
    return makeJumpTable(size, counts != nullptr ? *counts : local).bytes();
}

const std::vector<std::string> &exportShapeNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const ExportShape &shape : EXPORT_SHAPES) {
            all.emplace_back(shape.name);
        }
        return all;
    }();
    return names;
}

std::vector<uint8_t> makeExportShapeImage(const std::string &name, uint32_t size,
                                          ImageCounts *counts) {
    ImageCounts local;
    return makeExportShape(name, size, counts != nullptr ? *counts : local).bytes();
}

void writeImageFile(const std::vector<uint8_t> &bytes, const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot create " + path);
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !ok) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace bench
