// Address options: hexadecimal digits from the third character on, at most five of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/command_line.h"
#include "state/messages.h"
#include "support/test_support.h"

namespace {

struct HexCase {
    const char *argument;
    int32_t value;
    bool tooManyDigits;  // "オプションの桁数が大きすぎます。" printed once, commandLineError set
};

const HexCase HEX_CASES[] = {
    {"/s", 0, false},  // no digit at all
    {"/e0", 0, false},
    {"/s12345", 0x12345, false},  // five digits are accepted
    {"/oFFFFF", 0xFFFFF, false},
    {"/sabcde", 0xABCDE, false},  // both cases of letters
    {"/sAbCdE", 0xABCDE, false},
    {"/s00000", 0, false},    // leading zeros are digits too
    {"/s12g4", 0x12, false},  // stops at the first non-digit
    {"/s12345g", 0x12345, false},
    {"/s-1", 0, false},  // a sign is no digit
    {"/s 1", 0, false},
    {"/sG", 0, false},
    {"/s1\x82\x4F", 1, false},  // a byte of 0x80 or more ends the number (here a full-width 0)
    {"/s:", 0, false},          // the characters next to the digit and letter ranges
    {"/s@", 0, false},
    {"/s`", 0, false},
    {"/s123456", 0x123456, true},  // the sixth digit is added, then refused
    {"/s000000", 0, true},
    {"/s1234567", 0x123456, true},  // the message comes once: reading stops at the sixth
};

class ParseHexOptionTest : public testing::TestWithParam<HexCase> {};

TEST_P(ParseHexOptionTest, ReadsDigitsAfterTheLetter) {
    const HexCase &c = GetParam();
    RunState rs;
    ConsoleCapture console(rs);
    EXPECT_EQ(parseHexOption(rs.settings, rs.console, c.argument), c.value);
    EXPECT_EQ(rs.settings.commandLineError, c.tooManyDigits ? 1 : 0);
    EXPECT_EQ(console.text(), c.tooManyDigits ? std::string(MSG_TOO_MANY_DIGITS) + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseHexOptionTest, testing::ValuesIn(HEX_CASES));

}  // namespace
