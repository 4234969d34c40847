#include "export/export_test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "decode/instruction_table.h"

namespace fs = std::filesystem;

const char RGBDS_MISSING[] =
    "RGBDS (rgbasm and rgblink 1.0 or later) not found: run `bash scripts/rgbds.sh build` "
    "(builds it from ../shared/toolchain into build/rgbds/bin), set ROMSIEVE_RGBDS_DIR, or "
    "put RGBDS on the PATH";

CommandResult runShell(const std::string &dir, const std::string &command) {
    CommandResult result;
    TempDir outDir;
    std::string outPath = outDir.file("stdout");
    std::string errPath = outDir.file("stderr");
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        std::FILE *out = std::fopen(outPath.c_str(), "wb");
        std::FILE *err = std::fopen(errPath.c_str(), "wb");
        std::FILE *in = std::fopen("/dev/null", "rb");
        if (out == nullptr || err == nullptr || in == nullptr || chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        dup2(fileno(in), 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

std::string shellQuote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

CommandResult runExporter(const std::string &dir, const std::vector<std::string> &args) {
    std::string command = shellQuote(ROMSIEVE_RGBDS_EXE);
    for (const std::string &a : args) {
        command += ' ';
        command += shellQuote(a);
    }
    return runShell(dir, command);
}

namespace {

bool recentRgbds(const std::string &dir) {
    std::error_code ec;
    if (dir.empty() || !fs::exists(fs::path(dir) / "rgbasm", ec) ||
        !fs::exists(fs::path(dir) / "rgblink", ec)) {
        return false;
    }
    CommandResult r = runShell("/", shellQuote(dir + "/rgbasm") + " --version");
    // "rgbasm v1.0.3"
    return r.status == 0 && r.out.rfind("rgbasm v", 0) == 0 && r.out.size() > 9 &&
           r.out[8] >= '1' && r.out[8] <= '9';
}

}  // namespace

std::string withoutCrossReferences(const std::string &source) {
    static const std::regex XREF("::[\t ]+; (called from|jumped to from|read by) [^\n]*");
    return std::regex_replace(source, XREF, "::");
}

std::string rgbdsDir() {
    static const std::string found = [] {
        if (const char *env = std::getenv("ROMSIEVE_RGBDS_DIR"); env != nullptr && *env != 0) {
            if (recentRgbds(env)) {
                return std::string(env);
            }
        }
        if (recentRgbds(ROMSIEVE_RGBDS_BUILD_DIR)) {
            return std::string(ROMSIEVE_RGBDS_BUILD_DIR);
        }
        CommandResult r = runShell("/", "command -v rgbasm");
        if (r.status == 0 && !r.out.empty()) {
            std::string path = r.out.substr(0, r.out.find('\n'));
            std::string dir = fs::path(path).parent_path().string();
            if (recentRgbds(dir)) {
                return dir;
            }
        }
        return std::string();
    }();
    return found;
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {

// A byte writer with the current address.
struct Writer {
    Bytes &image;
    size_t at;
    void put(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) {
            image.at(at++) = b;
        }
    }
    void put8(uint8_t b) { image.at(at++) = b; }
    void put16(unsigned v) {
        put8(static_cast<uint8_t>(v));
        put8(static_cast<uint8_t>(v >> 8));
    }
    // The ROM address of the next byte, for an image of which this part is mapped at base.
    unsigned address(unsigned base) const { return base + static_cast<unsigned>(at % 0x4000); }
};

// Restart and interrupt vectors that return, the entry at 0100H jumping to 0150H.
void putVectors(Bytes &image) {
    for (unsigned v = 0; v <= 0x38; v += 8) {
        image.at(v) = 0xC9;  // RET
    }
    for (unsigned v = 0x40; v <= 0x60; v += 8) {
        image.at(v) = 0xD9;  // RETI
    }
    Writer w{image, 0x100};
    w.put({0x00, 0xC3, 0x50, 0x01});
}

}  // namespace

Bytes everyRowImage() {
    Bytes image(0x8000, 0x00);
    putVectors(image);
    Writer w{image, 0x150};
    for (int i = 0; i < ROW_COUNT; ++i) {
        const OpcodeRow &row = instructionTable[i];
        if (row.op1 == 0xED) {
            continue;
        }
        const int length = row.op1 == 0x10 ? 1 : row.length;
        const bool jumpsAway =
            row.endsBlock && row.operandKind != OPK_REL8 && row.operandKind != OPK_JUMP16;
        if (jumpsAway) {
            // A conditional jump over it, so that the code behind is a target too.
            w.put({0x20, static_cast<uint8_t>(length)});
        }
        w.put8(row.op1);
        if (row.opcodeLength == 2) {
            w.put8(row.op2);
        }
        const unsigned next = static_cast<unsigned>(w.at) + (length - row.opcodeLength);
        switch (row.operandKind) {
        case OPK_IMM8:
            // LDHL SP and ADD SP get a negative offset.
            w.put8(row.op1 == 0xE8 || row.op1 == 0xF8 ? 0xFD : 0x12);
            break;
        case OPK_IMM16:
            w.put16(0xC000);
            break;
        case OPK_REL8:
            w.put8(0x00);  // the next instruction
            break;
        case OPK_JUMP16:
            w.put16(next);
            break;
        case OPK_MEM16:
            w.put16(0xC123);
            break;
        case OPK_HIGHPAGE:
            w.put8(0x44);
            break;
        default:
            break;
        }
        if (row.op1 == 0x10) {
            w.put8(0x00);  // STOP 00: the NOP behind it
        }
    }
    w.put({0xF2});        // LDH A,[C]
    w.put({0x10, 0x3C});  // STOP with a byte other than 00 behind it, which the CPU skips

    // Relative jumps at both ends of their range.
    const size_t a = w.at;
    w.put({0x20, 0x7F});  // JR NZ,+127 over a run of NOPs
    for (int i = 0; i < 127; ++i) {
        w.put8(0x00);
    }
    w.put({0x20, 0x80});  // JR NZ,-128 back into the run
    w.put({0x20, 0x02});  // JR NZ over the next
    w.put({0x18, 0x80});  // JR -128, into the run again
    if (w.at - a != 135) {
        throw std::logic_error("relative jump layout");
    }
    w.put({0x18, 0x7F});  // JR +127 over data
    for (int i = 0; i < 127; ++i) {
        w.put8(static_cast<uint8_t>(0x41 + i % 26));
    }
    w.put({0xC3, 0xF0, 0x3F});  // JP 3FF0H

    // Across the edge of the two halves: 3FF0H NOPs, then jumps over 4000H both ways.
    Writer e{image, 0x3FF0};
    for (int i = 0; i < 12; ++i) {
        e.put8(0x00);
    }
    e.put({0x20, 0x08});  // 3FFCH JR NZ,4006H
    e.put({0x18, 0x02});  // 3FFEH JR 4002H
    e.put({0xFF, 0xFF});  // 4000H data
    e.put({0x18, 0xF0});  // 4002H JR 3FF4H
    e.put({0xFF, 0xFF});  // 4004H data
    e.put({0xC9});        // 4006H RET
    return image;
}

Bytes banked8Image() {
    const unsigned BANKS = 8;
    Bytes image(BANKS * 0x4000, 0xFF);
    std::fill(image.begin(), image.begin() + 0x150, 0x00);
    putVectors(image);
    image.at(0x147) = 0x01;  // MBC1
    image.at(0x148) = 0x02;  // 128 KB
    Writer w{image, 0x150};
    for (unsigned bank = 1; bank < BANKS; ++bank) {
        w.put({0x3E, static_cast<uint8_t>(bank)});  // LD A,bank
        w.put({0xEA, 0x00, 0x20});                  // LD [2000H],A
        w.put({0xCD, 0x00, 0x40});                  // CALL 4000H
    }
    w.put({0xCD, 0x00, 0x02});  // CALL 0200H
    w.put({0xC3, 0xF8, 0x3F});  // JP 3FF8H
    Writer r{image, 0x200};
    r.put({0xFA, 0x00, 0xC0, 0x3C, 0xEA, 0x00, 0xC0,
           0xC9});  // LD A,[C000H]; INC A; LD [C000H],A; RET
    // The end of bank 0: a relative jump across the edge, then JP cut by it.
    Writer e{image, 0x3FF8};
    e.put({0x00, 0x00, 0x00});
    e.put({0x20, 0x05});  // 3FFBH JR NZ,4002H
    e.put({0x00});        // 3FFDH NOP
    e.put({0xC3, 0x50});  // 3FFEH JP, whose high operand byte lies in bank 1

    for (unsigned bank = 1; bank < BANKS; ++bank) {
        const size_t base = bank * 0x4000;
        Writer b{image, base};
        b.put({0x21, 0x00, 0xC0});                  // LD HL,0C000H
        b.put({0x3E, static_cast<uint8_t>(bank)});  // LD A,bank
        b.put({0x77});                              // LD [HL],A
        b.put({0xCD, 0x10, 0x40});                  // CALL 4010H
        b.put({0xCD, 0x00, 0x02});                  // CALL 0200H in bank 0
        b.put({0xC2, 0xFC, 0x7F});                  // JP NZ,7FFCH
        b.put({0xC9});                              // RET
        Writer s{image, base + 0x10};
        s.put({0x06, static_cast<uint8_t>(bank), 0x05, 0x20, 0xFD,
               0xC9});  // LD B,n; DEC B; JR NZ; RET
        Writer d{image, base + 0x20};
        for (char c : std::string("BANK ") + static_cast<char>('0' + bank)) {
            d.put8(static_cast<uint8_t>(c));
        }
        // Right behind the routine at 4010H, called by nothing: LDH A,[44H]; CALL 0200H; RET.
        Writer u{image, base + 0x16};
        u.put({0xF0, 0x44, 0xCD, 0x00, 0x02, 0xC9});
        Writer t{image, base + 0x3F80};
        t.put({0xC9});
        Writer z{image, base + 0x3FFC};
        z.put({0x20, 0x03});  // 7FFCH JR NZ,8001H
        z.put({0x18, 0x80});  // 7FFEH JR 7F80H
    }
    return image;
}

Bytes tableFillingImage() {
    Bytes image(0x8000, 0x00);
    putVectors(image);
    unsigned at = 0x150;
    for (unsigned i = 0; at + 7 + 1 < 0x8000; ++i, at += 7) {
        Writer w{image, at};
        w.put({0xFA});  // LD A,[A000H+i]
        w.put16(0xA000 + i);
        w.put({0xCD});  // CALL the next routine
        w.put16(at + 7);
        w.put({0xC9});
    }
    image.at(at) = 0xC9;
    return image;
}

ShareCounts countShare(const std::string &dir) {
    ShareCounts counts;
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != 12 || name.rfind("bank_", 0) != 0 || name.substr(8) != ".asm") {
            continue;
        }
        // Lines that show image bytes: a TAB, a directive or an instruction, "; AAAA ".
        for (const std::string &line : splitLines(readFile(entry.path().string()))) {
            size_t semi = line.find("; ");
            if (line.empty() || line[0] != '\t' || semi == std::string::npos ||
                line.size() < semi + 9 || line[semi + 6] != ' ' || !isHex(line[semi + 7])) {
                continue;
            }
            const bool ed = line.compare(semi + 7, 2, "ED") == 0;
            if (line.rfind("\tdb ", 0) == 0) {
                // db with the bytes in hex, not an ASCII column in quotes: an instruction
                // that stayed bytes.
                ++counts.fallbacks;
                counts.edFallbacks += ed ? 1 : 0;
            } else if (line.rfind("\tdw ", 0) == 0 || line.rfind("\tds ", 0) == 0) {
                continue;
            }
            ++counts.instructionLines;
            counts.edLines += ed ? 1 : 0;
        }
    }
    return counts;
}
