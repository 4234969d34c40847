// The program's one hexadecimal writer and reader: upper-case digits out, either case in.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <type_traits>

// "00" to "FF": the two upper-case hexadecimal digits of each byte value.
inline constexpr std::array<char, 512> HEX_PAIRS = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (int i = 0; i < 256; ++i) {
        pairs[static_cast<size_t>(2 * i)] = digits[i >> 4];
        pairs[static_cast<size_t>(2 * i + 1)] = digits[i & 0xF];
    }
    return pairs;
}();

// Writes [prefix] digits [suffix] at out and returns the end: the last width (2 or 4) digits
// of v, upper case. A prefix or suffix of 0 means none; a prefix of '0' writes a "0" only in
// front of a letter digit (a constant for the assembler), any other prefix itself. At most 7
// characters.
constexpr char *putHex(char *out, char prefix, unsigned v, int width, char suffix) {
    if (prefix != 0 && prefix != '0') {
        *out++ = prefix;
    }
    if (prefix == '0' && ((v >> (4 * (width - 1))) & 0xF) >= 10) {
        *out++ = '0';
    }
    for (int shift = 4 * width - 8; shift >= 0; shift -= 8) {
        const char *pair = HEX_PAIRS.data() + 2 * ((v >> shift) & 0xFF);
        if (std::is_constant_evaluated()) {
            out[0] = pair[0];
            out[1] = pair[1];
        } else {
            std::memcpy(out, pair, 2);  // one store of both digits
        }
        out += 2;
    }
    if (suffix != 0) {
        *out++ = suffix;
    }
    return out;
}

// The same text as a string, for messages and reports.
inline std::string hexString(unsigned v, int width, char prefix = 0, char suffix = 0) {
    char text[8];
    return std::string(text, putHex(text, prefix, v, width, suffix));
}

// The value of the hexadecimal digit c (0-9, A-F, a-f), or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}
