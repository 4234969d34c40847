// Writes what the whole-cartridge analysis makes of an image as one source file per bank
// (DIR/bank_NNN.asm), in the form the accuracy harness reads: every line that shows image
// bytes ends in a comment "; AAAA" with the CPU address of its first byte in the bank's own
// space (0000-3FFF for bank 0, 4000-7FFF for the others, also for code that runs from RAM);
// an instruction line adds its bytes in hex, data lines are db (or ds N for fill). It lets
// the analysis be measured against the traces and truth files before the exporter runs it.
//
//   romsieve_cartridge_dump [-d] -o DIR ROM
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge/cartridge_analysis.h"
#include "cartridge/cartridge_header.h"
#include "decode/instruction_table.h"

namespace {

constexpr uint32_t DATA_LINE_BYTES = 16;

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The instruction's text: the table's mnemonic with its operand written in.
std::string mnemonic(const InstructionRecord &r) {
    if (r.row == ROW_LDH_A_FROM_C) {
        return "ldh a, [c]";
    }
    std::string text = instructionTable[r.row].mnemonic;
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    const size_t star = text.find('*');
    if (star != std::string::npos) {
        const bool wide = r.length - instructionTable[r.row].opcodeLength == 2 ||
                          instructionTable[r.row].operandKind == OPK_REL8;
        std::string operand = "$";
        operand += hex(r.operand, wide ? 4 : 2);
        text.replace(star, 1, operand);
    }
    return text;
}

// Bank by bank, an image without banks too.
uint16_t bankAddress(uint32_t offset) { return AddressMap().addressOf(offset); }

void writeBank(std::ofstream &out, const std::vector<uint8_t> &image, const CartridgeMap &map,
               uint32_t begin, uint32_t end, size_t &next) {
    const int bank = static_cast<int>(begin / BANK_SIZE);
    out << "SECTION \"bank " << bank << "\", ROM" << (bank == 0 ? "0" : "X") << "\n";
    uint32_t o = begin;
    while (o < end) {
        while (next < map.instructions.size() && map.instructions[next].offset < o) {
            ++next;
        }
        if (next < map.instructions.size() && map.instructions[next].offset == o) {
            const InstructionRecord &r = map.instructions[next];
            std::string bytes;
            for (uint32_t p = o; p < o + r.length && p < end; ++p) {
                bytes += hex(image[p], 2);
            }
            out << "    " << mnemonic(r) << " ; " << hex(bankAddress(o), 4) << " " << bytes << "\n";
            o += r.length;
            continue;
        }
        // Data up to the next instruction, a change of kind or the line's width.
        const uint32_t stop = next < map.instructions.size() && map.instructions[next].offset < end
                                  ? map.instructions[next].offset
                                  : end;
        const ByteKind kind = map.kind[o];
        uint32_t e = o + 1;
        while (e < stop && map.kind[e] == kind &&
               (kind == ByteKind::Fill ? image[e] == image[o] : e - o < DATA_LINE_BYTES)) {
            ++e;
        }
        if (kind == ByteKind::Fill) {
            out << "    ds " << (e - o) << ", $" << hex(image[o], 2);
        } else {
            out << "    db ";
            for (uint32_t p = o; p < e; ++p) {
                out << (p == o ? "$" : ", $") << hex(image[p], 2);
            }
        }
        out << " ; " << hex(bankAddress(o), 4) << "\n";
        o = e;
    }
}

int usage() {
    std::fprintf(stderr, "usage: romsieve_cartridge_dump [-d] -o DIR ROM\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    AnalysisOptions options;
    std::string directory, rom;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-d") {
            options.detailed = true;
        } else if (arg == "-o" && i + 1 < argc) {
            directory = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (rom.empty() && !arg.empty() && arg[0] != '-') {
            rom = arg;
        } else {
            return usage();
        }
    }
    if (directory.empty() || rom.empty()) {
        return usage();
    }
    std::ifstream in(rom, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "romsieve_cartridge_dump: %s: %s\n", rom.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const CartridgeMap map = analyseCartridge(image, options);
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        std::fprintf(stderr, "romsieve_cartridge_dump: %s: %s\n", directory.c_str(),
                     error.message().c_str());
        return 1;
    }
    size_t next = 0;
    for (uint32_t begin = 0; begin < image.size(); begin += BANK_SIZE) {
        char name[32];
        std::snprintf(name, sizeof name, "/bank_%03u.asm", begin / BANK_SIZE);
        const std::string path = directory + name;
        std::ofstream out(path);
        writeBank(out, image, map, begin,
                  std::min<uint32_t>(static_cast<uint32_t>(image.size()), begin + BANK_SIZE), next);
        out.close();
        if (!out) {
            std::fprintf(stderr, "romsieve_cartridge_dump: %s: cannot write\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
