// The listing's one line buffer, its CR LF line end, and the written form of hexadecimal
// numbers and labels.
#pragma once

#include <array>
#include <cstdint>

#include "state/run_state.h"

// Stores c; returns 1, or 0 when the line is full (197 characters).
int appendChar(RunState &rs, char c);

// Appends the characters of a zero-terminated text, each through appendChar.
void appendText(RunState &rs, const char *text);

// Ends the line with CR LF, writes it, counts it; returns 1, or 0 when the write failed.
int endLine(RunState &rs);

// The four upper-case hexadecimal digits of v, most significant first.
std::array<char, 4> hexDigits4(uint16_t v);

// Appends [prefix] digits [suffix]; a prefix or suffix of 0 means none, a prefix of '0'
// writes a "0" only in front of a letter digit. Returns the number of characters produced.
int16_t writeHex16(RunState &rs, char prefix, uint16_t v, char suffix);
int16_t writeHex8(RunState &rs, char prefix, uint8_t v, char suffix);

// ";" and 70 "-"; returns the result of endLine.
int writeRuleLine(RunState &rs);
