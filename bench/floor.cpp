// The floor of a whole run: a process that only reads the image and writes a file as large
// as its listing, in 64 KB blocks. What a disassembler costs beyond this is its own work.
//
//   romsieve_floor IMAGE SIZE OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: romsieve_floor IMAGE SIZE OUT\n", stderr);
        return 2;
    }
    static char block[65536];
    std::FILE *in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    unsigned long checksum = 0;
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
        for (size_t i = 0; i < got; i += 4096) {
            checksum += static_cast<unsigned char>(block[i]);  // touch what was read
        }
    }
    std::fclose(in);

    std::FILE *out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    std::memset(block, 'x', sizeof block);
    block[0] = static_cast<char>(checksum);
    unsigned long long left = std::strtoull(argv[2], nullptr, 10);
    while (left > 0) {
        const size_t n = left < sizeof block ? static_cast<size_t>(left) : sizeof block;
        if (std::fwrite(block, 1, n, out) != n) {
            std::perror(argv[3]);
            return 1;
        }
        left -= n;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
