// Fuzz target of the readers of the files an export takes from outside the image: the symbol
// file (--sym), rgblink's map (--map) and the code/data log (--cdl). They share one target:
// the three read files that the fuzzer can only write as bytes, so one corpus serves them all,
// and the time of a run goes wherever new paths are found rather than being cut in three.
//
// Input: the first byte chooses the reader (bits 0-1: 0 the symbol file, 1 the map, 2 the log,
// 3 all three in turn) and the size of the image the file is read for (bits 2-3: 512 bytes,
// so that a whole log fits in an input, 32 KB flat, 64 KB of four banks, 160 KB of ten, no
// power of two); the rest is the file, written to a scratch file that the reader opens by
// name as the exporter does. Beyond the sanitizers' findings (and libFuzzer's limits on time
// and memory) it checks what the exporter relies on: a failure gives a reason, a map's
// sections and free ranges lie inside the image in order, a log gives a flag per byte, a
// symbol file's entries lie inside the image, and the names made from them are names RGBDS
// takes, one per address.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cartridge/address_map.h"
#include "export/code_data_log.h"
#include "export/linker_map.h"
#include "export/symbol_file.h"
#include "export/symbol_import.h"
#include "fuzz_scratch.h"

namespace {

constexpr long IMAGE_SIZES[] = {0x200, 0x8000, 0x10000, 0x28000};

void check(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::abort();
    }
}

void readSymbols(const std::string &path, long imageSize) {
    SymbolFile symbols;
    std::string failed;
    std::string reason;
    check(readSymbolFiles({path}, imageSize, symbols, failed, reason),
          "a symbol file that opens is read");
    for (const SymbolProblem &p : symbols.problems) {
        check(p.line >= 1 && !p.message.empty(), "a problem names its line and what is wrong");
    }
    SymbolNames names;
    std::set<std::pair<uint64_t, std::string>> given;
    std::set<std::string> seen;
    for (const SymbolEntry &e : symbols.entries) {
        if (e.region != RegionKind::None) {
            check(e.regionLength > 0 && e.name.empty(), "a region marker has a length");
            continue;
        }
        check(!e.name.empty(), "an entry has a name");
        check(!isRomAddress(e.address) || romOffsetOf(e.bank, e.address, imageSize) >= 0,
              "the entries left lie inside the image");
        const bool constant = !isRomAddress(e.address);
        const uint64_t key = constant
                                 ? (uint64_t{1} << 40) | e.address
                                 : static_cast<uint64_t>(romOffsetOf(e.bank, e.address, imageSize));
        const std::string name = names.assign(e, key, constant);
        check(isValidLabelName(name), "a name RGBDS takes");
        check(!constant || name.find('.') == std::string::npos, "a constant is not local");
        // One address may get several names, but no name is given to two addresses.
        if (given.emplace(key, name).second) {
            check(seen.insert(name).second, "a name for one address only");
        }
    }
}

void readMap(const std::string &path, long imageSize) {
    LinkerMap map;
    SymbolFile names;
    long line = -1;
    std::string reason;
    if (!readLinkerMap(path, imageSize, map, names, line, reason)) {
        check(!reason.empty() && line >= 0, "a map refused says why and where");
        return;
    }
    // A name read again at the same place is kept once.
    check(reason.empty() && static_cast<long>(names.entries.size()) <= map.names,
          "no name of a map read is kept twice");
    auto inside = [&](int32_t bank, uint16_t start, uint32_t length) {
        return bank >= 0 &&
               uint64_t{analysisOffset(bank, start)} + length <= static_cast<uint64_t>(imageSize);
    };
    for (size_t i = 0; i < map.sections.size(); ++i) {
        const SectionRegion &s = map.sections[i];
        check(inside(s.bank, s.start, s.length), "a section lies inside the image");
        check(i == 0 || std::tie(map.sections[i - 1].bank, map.sections[i - 1].start) <=
                            std::tie(s.bank, s.start),
              "sections in order");
    }
    for (size_t i = 0; i < map.unused.size(); ++i) {
        const MapRange &r = map.unused[i];
        check(r.length > 0 && inside(r.bank, r.start, r.length) &&
                  (r.start & (BANK_SIZE - 1)) + r.length <= BANK_SIZE,
              "a free range lies inside one bank of the image");
        check(i == 0 || std::tie(map.unused[i - 1].bank, map.unused[i - 1].start) <=
                            std::tie(r.bank, r.start),
              "free ranges in order");
    }
}

void readLog(const std::string &path, long imageSize) {
    std::vector<uint8_t> flags;
    std::string reason;
    if (!readCodeDataLog(path, imageSize, flags, reason)) {
        check(!reason.empty(), "a log refused says why");
        return;
    }
    check(static_cast<long>(flags.size()) == imageSize, "a flag for every byte of the image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FuzzScratch *scratch =
        new FuzzScratch("romsieve-outside");  // lives as long as the process
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    const long imageSize = IMAGE_SIZES[(mode >> 2) & 3];
    const std::string path = scratch->file("outside.txt");
    check(fuzzWriteFile(path, data + 1, size - 1), "the scratch file is written");
    const int reader = mode & 3;
    if (reader == 0 || reader == 3) {
        readSymbols(path, imageSize);
    }
    if (reader == 1 || reader == 3) {
        readMap(path, imageSize);
    }
    if (reader == 2 || reader == 3) {
        readLog(path, imageSize);
    }
    return 0;
}
