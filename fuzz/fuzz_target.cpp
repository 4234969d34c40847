// Runs the whole program in-process on one input: the first bytes choose a command line,
// the rest is the ROM image. Every input gets a fresh RunState and a clean scratch
// directory. Beyond the sanitizers' findings it checks the promises of the program: the ROM
// image is never changed (even when the listing name points at it), every run ends with one
// of the three exit statuses, and a run that exits with 0 has written a listing that shows
// every byte of its range once, in order, as the image holds it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "support/listing_check.h"

namespace {

namespace fs = std::filesystem;

constexpr char IMAGE_NAME[] = "ROM.GB";

// Names a command line may give; "ROM" opens ROM.bin, a link to the image, and ROM.LST
// would be the listing of "ROM".
const char *const FILE_NAMES[] = {
    "ROM.GB", "ROM", "ROM.bin", "rom.gb", "ABCDEFGHI", "ABCDEFGH.GBX", "A.B.C",
    "ROMROMRO.GB.TOO.LONG.NAME", "MISSING.GB", "",
};
const char *const OUTPUT_NAMES[] = {
    "/wOUT.LST", "/wROM.GB", "/wROM.bin", "/w", "/wsub/x.lst", "/w/dev/full",
    "/wABCDEFGHIJKLMNOPQRSTUVW", "/wROM.LST",
};
// Files a run may create in the scratch directory, removed after each input.
const char *const CREATED_NAMES[] = {"ROM.lst", "rom.lst", "OUT.LST", "ROM.LST", "ABCDEFGH.lst",
                                     "A.lst", "ABCDEFGHIJKL", "ROMROMRO.lst"};

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    uint8_t next() { return pos < size ? data[pos++] : 0; }
};

std::string hexOption(char letter, Reader &in) {
    static const char DIGITS[] = "0123456789abcdefABCDEFg-";
    std::string arg = {'/', letter};
    int count = in.next() % 8;
    for (int i = 0; i < count; ++i) {
        arg += DIGITS[in.next() % (sizeof DIGITS - 1)];
    }
    return arg;
}

std::string argumentFor(Reader &in) {
    uint8_t selector = in.next();
    switch (selector % 12) {
    case 0:
        return "/d";
    case 1:
        return "/Dxyz";
    case 2:
        return hexOption('s', in);
    case 3:
        return hexOption('e', in);
    case 4:
        return hexOption('o', in);
    case 5:
        return hexOption(static_cast<char>("SEO"[in.next() % 3]), in);
    case 6:
        return OUTPUT_NAMES[in.next() % std::size(OUTPUT_NAMES)];
    case 7:
        return selector & 0x80 ? "/" : "/x";
    default:
        return FILE_NAMES[in.next() % std::size(FILE_NAMES)];
    }
}

struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "romsieve-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        dir = pattern;
        fs::current_path(dir);
        fs::create_symlink(IMAGE_NAME, "ROM.bin");
        devNull = std::fopen("/dev/null", "wb");
    }
    fs::path dir;
    std::FILE *devNull;
};

}  // namespace

// The highest pass number any input reached, for the replay test's check that the inputs
// drive the program through every pass.
int fuzzHighestPass = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Scratch scratch;
    Reader in{data, size};

    std::vector<std::string> args = {"romsieve"};
    int count = in.next() % 8;  // 0..7 arguments: the wrong counts are chosen too
    for (int i = 0; i < count; ++i) {
        args.push_back(argumentFor(in));
    }
    const uint8_t *image = data + in.pos;
    size_t imageSize = size - in.pos;

    if (std::FILE *f = std::fopen(IMAGE_NAME, "wb")) {
        if (imageSize > 0) {
            std::fwrite(image, 1, imageSize, f);
        }
        std::fclose(f);
    }

    std::vector<const char *> argv;
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
    }
    auto rs = std::make_unique<RunState>();
    rs->console = scratch.devNull;
    int status = runRomsieve(*rs, static_cast<int>(argv.size()), argv.data());
    if (rs->passNumber > fuzzHighestPass) {
        fuzzHighestPass = rs->passNumber;
    }
    if (status != EXIT_LISTING_COMPLETE && status != EXIT_COMMAND_LINE_ERROR &&
        status != EXIT_RUN_FAILED) {
        std::fprintf(stderr, "exit status %d\n", status);
        std::abort();
    }
    if (status == EXIT_LISTING_COMPLETE) {
        // Every name that opens is the image or the link to it, so the listing shows it.
        std::FILE *listing = std::fopen(rs->outputName, "rb");
        if (listing == nullptr) {
            std::fprintf(stderr, "exit status 0 without the listing %s\n", rs->outputName);
            std::abort();
        }
        std::string text;
        char chunk[8192];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, listing)) > 0;) {
            text.append(chunk, n);
        }
        std::fclose(listing);
        std::string fault = checkListingCoversImage(text, {image, imageSize}, rs->offsetAddress,
                                                    rs->startAddress, rs->endAddress);
        if (!fault.empty()) {
            std::fprintf(stderr, "listing %s: %s\n", rs->outputName, fault.c_str());
            std::abort();
        }
    }

    // The image must be exactly as it was written.
    std::FILE *f = std::fopen(IMAGE_NAME, "rb");
    if (f == nullptr) {
        std::abort();
    }
    std::vector<uint8_t> back(imageSize + 1);
    size_t got = std::fread(back.data(), 1, back.size(), f);
    std::fclose(f);
    if (got != imageSize || (imageSize > 0 && std::memcmp(back.data(), image, imageSize) != 0)) {
        std::fprintf(stderr, "the ROM image was changed by the run\n");
        std::abort();
    }
    for (const char *name : CREATED_NAMES) {
        std::remove(name);
    }
    return 0;
}
