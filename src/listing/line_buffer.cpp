#include "listing/line_buffer.h"

int appendChar(RunState &, char) { return 0; }
int endLine(RunState &) { return 0; }
std::array<char, 4> hexDigits4(uint16_t) { return {'0', '0', '0', '0'}; }
int16_t writeHex16(RunState &, char, uint16_t, char) { return 0; }
int16_t writeHex8(RunState &, char, uint8_t, char) { return 0; }
int writeRuleLine(RunState &) { return 0; }
