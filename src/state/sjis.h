// Shift_JIS (code page 932) from UTF-8 when the program is compiled, for the console texts
// (state/messages.h): each text is written once, readable, and both its Shift_JIS bytes and
// its UTF-8 bytes are kept. Only the characters such texts use are known: ASCII, the
// half-width katakana, the hiragana and katakana rows, the full-width digits and Latin
// letters, and the kanji and punctuation marks of SJIS_TABLE. A text with any other
// character does not compile.
#pragma once

#include <cstddef>
#include <cstdint>

// Characters outside the regular rows: their code point and their two Shift_JIS bytes.
struct SjisPair {
    char32_t codePoint;
    uint16_t code;
};

inline constexpr SjisPair SJIS_TABLE[] = {
    {U'\u3000', 0x8140},  // ideographic space
    {U'。', 0x8142},     {U'ー', 0x815B}, {U'！', 0x8149}, {U'（', 0x8169}, {U'）', 0x816A},
    {U'．', 0x8144},     {U'下', 0x89BA}, {U'入', 0x93FC}, {U'出', 0x8F6F}, {U'前', 0x914F},
    {U'力', 0x97CD},     {U'効', 0x8CF8}, {U'同', 0x93AF}, {U'名', 0x96BC}, {U'大', 0x91E5},
    {U'容', 0x9765},     {U'式', 0x8EAE}, {U'探', 0x9254}, {U'数', 0x9094}, {U'書', 0x8F91},
    {U'有', 0x974C},     {U'析', 0x90CD}, {U'桁', 0x8C85}, {U'無', 0x96B3}, {U'精', 0x90B8},
    {U'細', 0x8DD7},     {U'複', 0x95A1}, {U'解', 0x89F0}, {U'誤', 0x8CEB}, {U'進', 0x9069},
    {U'重', 0x8F64},     {U'量', 0x97CA},
};

// The Shift_JIS code of one character: one byte (below 0x100) or two, or -1 when the
// character is not known here.
constexpr int32_t sjisCode(char32_t c) {
    if (c < 0x80) {
        return static_cast<int32_t>(c);
    }
    if (c >= U'｡' && c <= U'ﾟ') {  // half-width katakana, one byte each
        return static_cast<int32_t>(0xA1 + (c - U'｡'));
    }
    if (c >= U'ぁ' && c <= U'ん') {
        return static_cast<int32_t>(0x829F + (c - U'ぁ'));
    }
    if (c >= U'ァ' && c <= U'ヶ') {  // the second byte skips 7F
        const int32_t low = static_cast<int32_t>(0x40 + (c - U'ァ'));
        return 0x8300 + (low >= 0x7F ? low + 1 : low);
    }
    if (c >= U'０' && c <= U'９') {
        return static_cast<int32_t>(0x824F + (c - U'０'));
    }
    if (c >= U'Ａ' && c <= U'Ｚ') {
        return static_cast<int32_t>(0x8260 + (c - U'Ａ'));
    }
    if (c >= U'ａ' && c <= U'ｚ') {
        return static_cast<int32_t>(0x8281 + (c - U'ａ'));
    }
    for (const SjisPair &p : SJIS_TABLE) {
        if (p.codePoint == c) {
            return p.code;
        }
    }
    return -1;
}

// One console text in both encodings, each terminated. N is the size of the UTF-8 literal;
// the Shift_JIS bytes are never more (one or two bytes for the three of a Japanese
// character), the rest of their field stays zero.
template <std::size_t N>
struct ConsoleText {
    char sjis[N] = {};
    char utf8[N] = {};

    consteval explicit ConsoleText(const char8_t (&text)[N]) {
        std::size_t out = 0;
        for (std::size_t i = 0; i + 1 < N;) {
            const unsigned lead = text[i];
            char32_t c = 0;
            std::size_t length = 0;
            if (lead < 0x80) {
                c = lead;
                length = 1;
            } else if ((lead & 0xE0) == 0xC0) {
                c = lead & 0x1F;
                length = 2;
            } else if ((lead & 0xF0) == 0xE0) {
                c = lead & 0x0F;
                length = 3;
            } else {
                throw "a console text holds a character of four bytes or a stray byte";
            }
            for (std::size_t k = 1; k < length; ++k) {
                if (i + k + 1 >= N || (static_cast<unsigned>(text[i + k]) & 0xC0) != 0x80) {
                    throw "a console text holds a broken UTF-8 sequence";
                }
                c = (c << 6) | (static_cast<unsigned>(text[i + k]) & 0x3F);
            }
            const int32_t code = sjisCode(c);
            if (code < 0) {
                throw "a console text holds a character without a Shift_JIS code here";
            }
            if (code > 0xFF) {
                sjis[out++] = static_cast<char>(code >> 8);
            }
            sjis[out++] = static_cast<char>(code & 0xFF);
            for (std::size_t k = 0; k < length; ++k) {
                utf8[i + k] = static_cast<char>(text[i + k]);
            }
            i += length;
        }
    }
};
