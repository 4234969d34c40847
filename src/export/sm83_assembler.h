// A small assembler for the one-line RGBDS instruction forms that the exporter writes. It
// knows the SM83 instruction set from the opcode map (not from the disassembler's table), so
// that every instruction line written into a source file can be assembled here first and its
// bytes compared with the bytes the listing shows for it.
#pragma once

#include <cstdint>
#include <string_view>

// The longest SM83 instruction.
inline constexpr int SM83_MAX_LENGTH = 3;

// Assembles one instruction such as "ld a, [hl+]", "jr nz, L0150", "ldh [IFF44], a",
// "ld hl, sp-3" or "bit 7, [hl]" placed at address. Operands are registers and conditions in
// lower case, numbers ($hex, decimal, a leading "-"), and label names of the exporter's
// form (L, M or I and four upper-case hex digits), which stand for the address their digits
// give. Mnemonic and operands are separated by one space, operands by ", ".
// Returns the number of bytes written to out (1 to 3), or 0 when the text is no SM83
// instruction in these forms or an operand is out of range (a relative jump too far, an
// ldh address outside FF00H-FFFFH, a restart vector that is no multiple of 8).
int assembleSm83(std::string_view text, int32_t address, uint8_t out[SM83_MAX_LENGTH]);

// The value of a label name of the exporter's form ("L0150", "MC000", "IFF44"), or -1 when
// text is no such name.
int32_t labelNameValue(std::string_view text);
