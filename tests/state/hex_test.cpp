/*
 * Checks hex output and digit parsing against tables of cases, with each value formatted both into
 * a caller's buffer and through hexString, which must agree.
 */
#include "state/hex.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(PutHex, DigitsPrefixAndSuffix) {
    struct Case {
        // Zero here or in suffix adds no character.
        char prefix;
        unsigned value;
        // Counts digits only, and higher ones are dropped: 0x1FF at width 2 gives FF.
        int width;
        char suffix;
        const char *text;
    };
    // A "0" goes in front only of a letter digit; a letter prefix never brings one.
    const Case cases[] = {
        {0, 0x0000, 4, 0, "0000"},       {0, 0x09AF, 4, 0, "09AF"},
        {0, 0xBCDE, 4, 0, "BCDE"},       {0, 0x10150, 4, 0, "0150"},
        {'0', 0x9FFF, 4, 'H', "9FFFH"},  {'0', 0xA000, 4, 'H', "0A000H"},
        {'L', 0xFFFF, 4, ':', "LFFFF:"}, {'$', 0x00FF, 4, 0, "$00FF"},
        {0, 0x3E, 2, 0, "3E"},           {'0', 0xA0, 2, 'H', "0A0H"},
        {'0', 0x0A, 2, 'H', "0AH"},      {0, 0x1FF, 2, 0, "FF"},
    };
    for (const Case &c : cases) {
        char text[8];
        // The returned end bounds the text, so no terminating NUL is needed.
        char *end = putHex(text, c.prefix, c.value, c.width, c.suffix);
        EXPECT_EQ(std::string(text, end), c.text);
        EXPECT_EQ(hexString(c.value, c.width, c.prefix, c.suffix), c.text);
    }
}

TEST(HexDigitValue, EitherCaseAndNothingElse) {
    struct Case {
        char c;
        int value;
    };
    // In ASCII '/' and ':' adjoin the digits, and '@', 'G', '`' and 'g' the letters, which catches
    // range bounds off by one.
    const Case cases[] = {{'0', 0},  {'9', 9},  {'A', 10},  {'F', 15}, {'a', 10},
                          {'f', 15}, {'G', -1}, {'g', -1},  {'/', -1}, {':', -1},
                          {'@', -1}, {'`', -1}, {'\0', -1}, {'x', -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(hexDigitValue(c.c), c.value) << c.c;
    }
}

}  // namespace
