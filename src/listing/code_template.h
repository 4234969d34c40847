// The fields of an instruction line that has no header comment, from a template per opcode
// row built at compile time: the instruction, the comment with the address and the bytes,
// and the annotation, with the places of the digits that change from line to line.
#pragma once

#include <cstdint>

// The longest such fields are 42 characters (TAB, 17 of instruction, two TABs, ";", the
// address, " ", the eight digits of four bytes, TAB, "<", five characters, ">"); a template
// holds this many and is copied whole.
constexpr int CODE_TEMPLATE_TEXT = 48;

// Writes at out what writeCodeFields writes after the label for the instruction of row
// rowIndex just decoded at address (bytes: its bytes, as many as the row's length), for an
// address without a header comment; returns the number of characters. Stores
// CODE_TEMPLATE_TEXT characters: out has room for that many.
int writeTemplateCodeFields(char *out, int16_t rowIndex, const uint8_t *bytes, int32_t address);

// Where writeTemplateCodeFields writes the address's four digits, from out, for an
// instruction of row rowIndex without an operand (whose fields differ from line to line
// only there).
int templateAddressAt(int16_t rowIndex);
