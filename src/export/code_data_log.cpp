/*
 * Reads a BizHawk code/data log and hands back the flags of its ROM block, one byte for each byte
 * of the image. readCodeDataLog checks the identifier itself, then passes the open file to a
 * LogReader, which reads the platform, the block count and each block strictly forward. The reader
 * shares the caller's reason and counts the bytes taken, so that its messages can name a position.
 * A log is accepted only when it is for the Game Boy, has exactly one ROM block of a fitting size
 * and ends right after its last block.
 */
#include "export/code_data_log.h"

#include <algorithm>
#include <cstring>

#include "cartridge/address_map.h"
#include "export/input_file.h"

namespace {

constexpr uint32_t MAX_NAME = 255;   // a block's name
constexpr uint32_t MAX_BLOCKS = 64;  // the Game Boy's logs have three or four
constexpr long MAX_ROM = 8L << 20;   // the largest image exported

// The file, read in order; every failure says where.
class LogReader {
  public:
    LogReader(InputFile &file, std::string &reason, long offset)
        : file_(file), reason_(reason), offset_(offset) {}

    bool bytes(void *into, size_t length, const char *what) {
        const long n = file_.read(into, length, reason_);
        if (n < 0) {
            return false;
        }
        // Advanced before the length check, so the message names the byte where the file ended: a
        // number begun at byte 20 with 2 bytes left reports byte 22.
        offset_ += n;
        if (static_cast<size_t>(n) < length) {
            reason_ = std::string("ends within ") + what + " (at byte " + std::to_string(offset_) +
                      "): not a whole code/data log";
            return false;
        }
        return true;
    }
    bool number(uint32_t &value, const char *what) {
        uint8_t b[4];
        if (!bytes(b, 4, what)) {
            return false;
        }
        // Little-endian: 00 80 00 00 is 0x8000. The top byte is widened to unsigned before its
        // shift, since a value of 0x80 or more shifted by 24 would not fit an int.
        value = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | uint32_t{b[3]} << 24;
        return true;
    }
    bool text(std::string &value, const char *what) {
        uint32_t length = 0;
        // The length comes in groups of 7 bits, the lowest first, with the high bit set while more
        // follow: 80 01 is 0 + (1 << 7) = 128. Five bytes cover shifts 0 to 28; a sixth would
        // shift a 32-bit value by 35, which is undefined, so it is turned into a length that is
        // refused below.
        for (int shift = 0;; shift += 7) {
            uint8_t b = 0;
            if (!bytes(&b, 1, what)) {
                return false;
            }
            if (shift > 28) {
                length = MAX_NAME + 1;
                break;
            }
            length |= static_cast<uint32_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                break;
            }
        }
        // Checked before the resize, so a corrupt length cannot ask for a huge string.
        if (length > MAX_NAME) {
            reason_ = std::string(what) + " at byte " + std::to_string(offset_) +
                      " is longer than " + std::to_string(MAX_NAME) + " bytes: not a code/data log";
            return false;
        }
        value.resize(length);
        return bytes(value.data(), length, what);
    }
    // Passes length bytes, a piece at a time.
    bool skip(uint32_t length, const char *what) {
        // Reading instead of seeking lets bytes notice a block that claims more than the file
        // holds. A length of 150000 is passed as 65536, 65536 and 18928.
        char piece[65536];
        while (length > 0) {
            const uint32_t n = std::min<uint32_t>(length, sizeof piece);
            if (!bytes(piece, n, what)) {
                return false;
            }
            length -= n;
        }
        return true;
    }
    bool atEnd() {
        char b = 0;
        // False means either that another byte is there or that the read failed; the caller tells
        // them apart by whether reason is filled.
        const long n = file_.read(&b, 1, reason_);
        return n == 0;
    }
    long offset() const { return offset_; }

  private:
    InputFile &file_;
    std::string &reason_;
    long offset_;
};

// The ROM the emulator holds: the image rounded up to a power of two of banks, at least two.
long paddedSize(long imageSize) {
    // Doubles from 2 until the image fits: 1 bank gives 2, 4 give 4 and 5 give 8.
    long banks = 2;
    while (banks * static_cast<long>(BANK_SIZE) < imageSize) {
        banks *= 2;
    }
    return banks * static_cast<long>(BANK_SIZE);
}

}  // namespace

bool readCodeDataLog(const std::string &path, long imageSize, std::vector<uint8_t> &flags,
                     std::string &reason) {
    // The flags are usable only when the result is true, as a failure after the ROM block leaves
    // them already filled.
    InputFile file;
    if (!file.open(path, reason)) {
        return false;
    }
    // The identifier, a string of 13 characters: its length byte and the characters.
    char id[14];
    const long n = file.read(id, sizeof id, reason);
    if (n < 0) {
        return false;
    }
    // The literal is split after \x0D because the B that follows is a hexadecimal digit and would
    // be taken into the escape.
    if (n == sizeof id && std::memcmp(id,
                                      "\x0D"
                                      "BIZHAWK-CDL-1",
                                      sizeof id) == 0) {
        reason = "is a code/data log of the PC Engine (BIZHAWK-CDL-1), not of the Game Boy";
        return false;
    }
    // The length test comes first, so a short file is refused without comparing bytes of id that
    // were never read.
    if (n < static_cast<long>(sizeof id) || std::memcmp(id,
                                                        "\x0D"
                                                        "BIZHAWK-CDL-2",
                                                        sizeof id) != 0) {
        reason = "is not a code/data log (it does not begin with the string BIZHAWK-CDL-2)";
        return false;
    }
    LogReader in(file, reason, sizeof id);
    std::string platform;
    if (!in.text(platform, "the platform")) {
        return false;
    }
    // Blanks that pad the name are dropped, so "GB  " counts as "GB".
    while (!platform.empty() && platform.back() == ' ') {
        platform.pop_back();
    }
    if (platform != "GB") {
        std::string name;
        for (char c : platform) {
            name += c >= 0x20 && c < 0x7F ? c : '?';
        }
        reason = "is a code/data log of the platform \"" + name + "\", not of the Game Boy (GB)";
        return false;
    }
    uint32_t blocks = 0;
    if (!in.number(blocks, "the number of blocks")) {
        return false;
    }
    // A first number of 0 is passed over and the next one is the count: 0, 3 means three blocks,
    // just as 3 alone does. Two zeros leave no blocks, which ends as a log without a ROM block.
    if (blocks == 0 && !in.number(blocks, "the number of blocks")) {
        return false;  // the sub-version of the wiki's description, then the count
    }
    if (blocks > MAX_BLOCKS) {
        reason = "names " + std::to_string(blocks) + " blocks, more than " +
                 std::to_string(MAX_BLOCKS) + ": not a code/data log";
        return false;
    }
    bool rom = false;
    for (uint32_t i = 0; i < blocks; ++i) {
        std::string name;
        uint32_t length = 0;
        if (!in.text(name, "a block's name") || !in.number(length, "a block's length")) {
            return false;
        }
        if (name != "ROM") {
            if (!in.skip(length, "a block")) {
                return false;
            }
            continue;
        }
        if (rom) {
            reason = "holds two ROM blocks";
            return false;
        }
        rom = true;
        const long size = static_cast<long>(length);
        // The block may match the image exactly or be its padded form: for an image of 5 banks, 5
        // or 8 banks. Either way size is at least imageSize, so the subtraction below cannot go
        // negative.
        if (size != imageSize && (size != paddedSize(imageSize) || size > MAX_ROM)) {
            reason = "its ROM block holds " + std::to_string(size) + " bytes, the image " +
                     std::to_string(imageSize) + ": a log of another image?";
            return false;
        }
        // Sized by the image and not by the block; the flags of the padding are read past, which
        // leaves the reader at the next block.
        flags.assign(static_cast<size_t>(imageSize), 0);
        if (!in.bytes(flags.data(), flags.size(), "the ROM block") ||
            !in.skip(static_cast<uint32_t>(size - imageSize), "the ROM block")) {
            return false;
        }
    }
    if (!rom) {
        reason = "holds no ROM block";
        return false;
    }
    const long end = in.offset();
    if (!in.atEnd()) {
        // A reason set by a failed read is kept; only an empty one means that bytes follow the
        // last block.
        if (reason.empty()) {
            reason = "holds more after its last block (at byte " + std::to_string(end) +
                     "): not a code/data log";
        }
        return false;
    }
    return true;
}
