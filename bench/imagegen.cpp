// Writes the synthetic ROM images that the timing scripts run on.
//
//   romsieve_imagegen dense OUT            32 KB dense with code (header mode)
//   romsieve_imagegen structured SIZE OUT  SIZE bytes (suffix K or M): the dense first
//                                          32 KB, then code segments up to the end, for
//                                          /eFFFFF with and without /d
//   romsieve_imagegen tables OUT           32 KB whose trace fills the BL and the M table
//   romsieve_imagegen blcount N OUT        32 KB whose trace leaves exactly N used BL
//                                          entries (15 to 3000)
//   romsieve_imagegen zeros|ffs SIZE OUT   a small program, every other byte 00H or FFH
//   romsieve_imagegen fanout|chain|jumptable SIZE OUT
//                                          the trace's worst cases (bench/images.h)
//   romsieve_imagegen SHAPE SIZE OUT       a crafted shape for the exporter's analysis, an
//                                          MBC5 image (SHAPE one of those listed by
//                                          romsieve_imagegen shapes; bench/images.h)
//   romsieve_imagegen shapes               lists the crafted shapes, one a line
//
// A summary of what was laid out goes to standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "images.h"

namespace {

uint32_t parseSize(const std::string &text) {
    char *end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (*end == 'K' || *end == 'k') {
        value *= 1024;
        ++end;
    } else if (*end == 'M' || *end == 'm') {
        value *= 1024 * 1024;
        ++end;
    }
    if (*end != '\0' || value < bench::BANK_SIZE || value > (64UL << 20)) {
        throw std::runtime_error("size must be from 32K to 64M: " + text);
    }
    return static_cast<uint32_t>(value);
}

int parseCount(const std::string &text) {
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < 15 || value > 3000) {
        throw std::runtime_error("N must be from 15 to 3000: " + text);
    }
    return static_cast<int>(value);
}

int usage() {
    std::fputs(
        "usage: romsieve_imagegen dense OUT\n"
        "       romsieve_imagegen structured SIZE OUT   (SIZE e.g. 1M, 256K)\n"
        "       romsieve_imagegen tables OUT\n"
        "       romsieve_imagegen blcount N OUT          (N from 15 to 3000)\n"
        "       romsieve_imagegen zeros|ffs SIZE OUT\n"
        "       romsieve_imagegen fanout|chain|jumptable SIZE OUT\n"
        "       romsieve_imagegen SHAPE SIZE OUT         (SHAPE: romsieve_imagegen shapes)\n"
        "       romsieve_imagegen shapes\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "shapes") {
        for (const std::string &name : bench::exportShapeNames()) {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    if (argc < 3) {
        return usage();
    }
    const std::string mode = argv[1];
    const std::vector<std::string> &shapes = bench::exportShapeNames();
    const bool shape = std::find(shapes.begin(), shapes.end(), mode) != shapes.end();
    try {
        bench::ImageCounts counts;
        std::string out;
        if (mode == "dense" && argc == 3) {
            out = argv[2];
            bench::writeImageFile(bench::makeStructuredImage(bench::BANK_SIZE, &counts), out);
        } else if (mode == "structured" && argc == 4) {
            out = argv[3];
            bench::writeImageFile(bench::makeStructuredImage(parseSize(argv[2]), &counts), out);
        } else if (mode == "tables" && argc == 3) {
            out = argv[2];
            bench::writeImageFile(bench::makeTablesImage(&counts), out);
        } else if (mode == "blcount" && argc == 4) {
            out = argv[3];
            bench::writeImageFile(bench::makeBlCountImage(parseCount(argv[2]), &counts), out);
        } else if ((mode == "zeros" || mode == "ffs") && argc == 4) {
            out = argv[3];
            const uint8_t fill = mode == "zeros" ? 0x00 : 0xFF;
            bench::writeImageFile(bench::makeFillImage(parseSize(argv[2]), fill, &counts), out);
        } else if (mode == "fanout" && argc == 4) {
            out = argv[3];
            bench::writeImageFile(bench::makeFanOutImage(parseSize(argv[2]), &counts), out);
        } else if (mode == "chain" && argc == 4) {
            out = argv[3];
            bench::writeImageFile(bench::makeChainImage(parseSize(argv[2]), &counts), out);
        } else if (mode == "jumptable" && argc == 4) {
            out = argv[3];
            bench::writeImageFile(bench::makeJumpTableImage(parseSize(argv[2]), &counts), out);
        } else if (shape && argc == 4) {
            out = argv[3];
            bench::writeImageFile(bench::makeExportShapeImage(mode, parseSize(argv[2]), &counts),
                                  out);
        } else {
            return usage();
        }
        std::fprintf(stderr,
                     "%s: %d routines, %d branch targets, %d segments, %d uncalled routines, "
                     "%d data tables, %d data addresses\n",
                     out.c_str(), counts.routines, counts.branchTargets, counts.segments,
                     counts.deadRoutines, counts.dataTables, counts.dataAddresses);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "romsieve_imagegen: %s\n", error.what());
        return 1;
    }
    return 0;
}
