// Fuzz target of the whole export with a file from outside the image: one in-process run of
// romsieve-rgbds (runExport, a fresh exporter every time) on an image and a symbol file, a
// map or a code/data log made from one input, into a directory of the process's scratch
// directory that each run replaces. Beyond the sanitizers' findings it checks that the run
// ends with a status of its own (never the command line's error: the command line is always
// right), leaves nothing behind when it fails, and when it succeeds has written every source,
// include file, symbol file, Makefile and README, and a symbol file that reads back without
// a problem.
//
// Input: byte 0 is the mode: bit 0 detailed (-d); bit 1 a 64 KB image of four banks, the image
// part cut in four and each quarter put at the start of one bank, 00 elsewhere (as rgbfix -p 0
// pads), instead of the image part as it stands; bits 2-3 the option the file is given with:
// 1 --map, 2 --cdl, 0 and 3 --sym. Bytes 1 and 2 are the image part's length (little-endian,
// cut to what the input holds); the image part follows, the rest of the input is the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "export/dir_texts.h"
#include "export/export_tool.h"
#include "export/hardware_names.h"
#include "export/rgbds_writer.h"
#include "export/symbol_file.h"
#include "fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t BANKED_SIZE = 0x10000;
constexpr size_t QUARTER = BANKED_SIZE / 4;

void check(bool condition, const char *what, const std::string &detail = std::string()) {
    if (!condition) {
        std::fprintf(stderr, "failed: %s %s\n", what, detail.c_str());
        std::abort();
    }
}

std::string readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Scratch {
    Scratch() : dir("romsieve-export") {
        devNull = std::fopen("/dev/null", "wb");
        if (devNull == nullptr) {
            std::abort();
        }
    }
    FuzzScratch dir;
    std::FILE *devNull;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Scratch *scratch = new Scratch;  // lives as long as the process
    if (size < 3) {
        return 0;
    }
    const uint8_t mode = data[0];
    const size_t imagePart = std::min<size_t>(data[1] | size_t{data[2]} << 8, size - 3);
    const uint8_t *body = data + 3;
    const uint8_t *file = body + imagePart;
    const size_t fileSize = size - 3 - imagePart;

    std::vector<uint8_t> image(body, body + imagePart);
    if (mode & 2) {
        image.assign(BANKED_SIZE, 0x00);
        const size_t piece = std::min(QUARTER, (imagePart + 3) / 4);
        for (size_t i = 0; i < imagePart && i / piece < 4; ++i) {
            image[i / piece * QUARTER + i % piece] = body[i];
        }
    }
    static const char *const OPTIONS[] = {"--sym", "--map", "--cdl", "--sym"};
    const char *option = OPTIONS[(mode >> 2) & 3];

    const std::string rom = scratch->dir.file("ROM.GB");
    const std::string outside = scratch->dir.file("outside");
    const fs::path out = scratch->dir.dir() / "out";
    check(fuzzWriteFile(rom, image.data(), image.size()) && fuzzWriteFile(outside, file, fileSize),
          "the scratch files are written");

    std::vector<std::string> args = {"romsieve-rgbds", "-q", option, outside, "-o", out.string()};
    if (mode & 1) {
        args.push_back("-d");
    }
    args.push_back(rom);
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int status =
        runExport(static_cast<int>(args.size()), argv.data(), scratch->devNull, scratch->devNull);
    check(status == EXPORT_OK || status == EXPORT_FAILED, "a status of the export",
          std::to_string(status));

    std::error_code ec;
    if (status != EXPORT_OK) {
        check(!fs::exists(out, ec), "a failed export leaves no directory");
        return 0;
    }
    std::vector<std::string> expected = {"ROM.sym", "README",          "Makefile",
                                         "map.svg", REGISTERS_INCLUDE, RAM_INCLUDE};
    for (const SourceSection &section : sourceSections(image.size())) {
        expected.push_back(bankFileName(section.bank, "asm"));
    }
    for (const std::string &name : expected) {
        check(fs::is_regular_file(out / name, ec) && fs::file_size(out / name, ec) > 0,
              "a file of the export is written:", name);
    }
    SymbolFile written;
    parseSymbolText(readAll(out / "ROM.sym"), "ROM.sym", written);
    check(written.problems.empty(), "the symbol file written reads back:",
          written.problems.empty() ? std::string() : written.problems.front().text());
    fs::remove_all(out, ec);
    check(!ec, "the export is removed");
    return 0;
}
