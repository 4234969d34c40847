// Names the exported sources give to addresses outside ROM: the hardware registers (by the
// names of the Game Boy's documentation, defined in the include file registers.inc), the
// registers of the memory bank controller, and the RAM areas (WRAM, HRAM, SRAM, VRAM, echo
// RAM, OAM), whose addresses become DEF names of the form Wram_C0A0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/text_out.h"

// The register at address (FF00H-FF7FH, FFFFH), or "" for an address without a register.
std::string_view registerName(uint16_t address);

// The bank controller's register written at address (0000H, 2000H, 3000H, 4000H, 6000H), or
// "" for any other address.
std::string_view mapperRegisterName(uint16_t address);

// The DEF name of a RAM address (8000H-FDFFH, FE00H-FE9FH, FF80H-FFFEH), or "" for an
// address that is no RAM (ROM, the unusable FEA0H-FEFFH, the registers).
std::string ramName(uint16_t address);

// The text of registers.inc: one DEF per register and bank-controller register, with what
// it does in the comment.
void putRegistersInclude(TextOut &out);

// The include file's name, as the sources INCLUDE it.
inline constexpr char REGISTERS_INCLUDE[] = "registers.inc";
