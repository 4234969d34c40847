/*
 * Names addresses outside ROM for the exported sources and writes the include file that defines
 * some of those names. Two constant tables, one of I/O registers and one of bank controller
 * registers, serve both the lookups and putRegistersInclude(), so a register name handed out by a
 * lookup is also defined in the include text. RAM names work differently: ramName() builds them
 * from the area and the address, and the include text has no definitions for them. A lookup that
 * finds nothing returns an empty result, which callers must test for before using it as a name.
 */
#include "export/hardware_names.h"

#include <cstdio>

#include "cartridge/address_map.h"

namespace {

// One row of either table. The lookups return views of name, which stay valid after the call
// because the rows point at string literals.
struct Register {
    uint16_t address;
    const char *name;
    // May be null, as for FF31H to FF3FH, which the text at FF30H already covers; the DEF is then
    // written without a comment.
    const char *meaning;
};

// The I/O registers, ascending.
constexpr Register REGISTERS[] = {
    {0xFF00, "rP1", "joypad: select buttons or directions, read the keys"},
    {0xFF01, "rSB", "serial transfer data"},
    {0xFF02, "rSC", "serial transfer control"},
    {0xFF04, "rDIV", "divider, counts up at 16384 Hz; a write clears it"},
    {0xFF05, "rTIMA", "timer counter"},
    {0xFF06, "rTMA", "timer modulo, loaded into TIMA when it overflows"},
    {0xFF07, "rTAC", "timer control"},
    {0xFF0F, "rIF", "interrupt flags"},
    {0xFF10, "rNR10", "sound channel 1 sweep"},
    {0xFF11, "rNR11", "sound channel 1 length timer and duty cycle"},
    {0xFF12, "rNR12", "sound channel 1 volume and envelope"},
    {0xFF13, "rNR13", "sound channel 1 period low"},
    {0xFF14, "rNR14", "sound channel 1 period high and control"},
    {0xFF16, "rNR21", "sound channel 2 length timer and duty cycle"},
    {0xFF17, "rNR22", "sound channel 2 volume and envelope"},
    {0xFF18, "rNR23", "sound channel 2 period low"},
    {0xFF19, "rNR24", "sound channel 2 period high and control"},
    {0xFF1A, "rNR30", "sound channel 3 DAC enable"},
    {0xFF1B, "rNR31", "sound channel 3 length timer"},
    {0xFF1C, "rNR32", "sound channel 3 output level"},
    {0xFF1D, "rNR33", "sound channel 3 period low"},
    {0xFF1E, "rNR34", "sound channel 3 period high and control"},
    {0xFF20, "rNR41", "sound channel 4 length timer"},
    {0xFF21, "rNR42", "sound channel 4 volume and envelope"},
    {0xFF22, "rNR43", "sound channel 4 frequency and randomness"},
    {0xFF23, "rNR44", "sound channel 4 control"},
    {0xFF24, "rNR50", "master volume and VIN panning"},
    {0xFF25, "rNR51", "sound panning"},
    {0xFF26, "rNR52", "sound on/off"},
    {0xFF30, "rWAVE_0", "wave pattern RAM, bytes 0 to 15 (FF30H-FF3FH)"},
    {0xFF31, "rWAVE_1", nullptr},
    {0xFF32, "rWAVE_2", nullptr},
    {0xFF33, "rWAVE_3", nullptr},
    {0xFF34, "rWAVE_4", nullptr},
    {0xFF35, "rWAVE_5", nullptr},
    {0xFF36, "rWAVE_6", nullptr},
    {0xFF37, "rWAVE_7", nullptr},
    {0xFF38, "rWAVE_8", nullptr},
    {0xFF39, "rWAVE_9", nullptr},
    {0xFF3A, "rWAVE_A", nullptr},
    {0xFF3B, "rWAVE_B", nullptr},
    {0xFF3C, "rWAVE_C", nullptr},
    {0xFF3D, "rWAVE_D", nullptr},
    {0xFF3E, "rWAVE_E", nullptr},
    {0xFF3F, "rWAVE_F", nullptr},
    {0xFF40, "rLCDC", "LCD control"},
    {0xFF41, "rSTAT", "LCD status"},
    {0xFF42, "rSCY", "background viewport Y"},
    {0xFF43, "rSCX", "background viewport X"},
    {0xFF44, "rLY", "LCD Y coordinate (read only)"},
    {0xFF45, "rLYC", "LY compare"},
    {0xFF46, "rDMA", "OAM DMA source address and start"},
    {0xFF47, "rBGP", "background palette (monochrome)"},
    {0xFF48, "rOBP0", "object palette 0 (monochrome)"},
    {0xFF49, "rOBP1", "object palette 1 (monochrome)"},
    {0xFF4A, "rWY", "window Y position"},
    {0xFF4B, "rWX", "window X position plus 7"},
    {0xFF4D, "rKEY1", "CGB: prepare speed switch"},
    {0xFF4F, "rVBK", "CGB: VRAM bank"},
    {0xFF50, "rBANK", "boot ROM off (a write unmaps it)"},
    {0xFF51, "rHDMA1", "CGB: VRAM DMA source high"},
    {0xFF52, "rHDMA2", "CGB: VRAM DMA source low"},
    {0xFF53, "rHDMA3", "CGB: VRAM DMA destination high"},
    {0xFF54, "rHDMA4", "CGB: VRAM DMA destination low"},
    {0xFF55, "rHDMA5", "CGB: VRAM DMA length, mode and start"},
    {0xFF56, "rRP", "CGB: infrared port"},
    {0xFF68, "rBCPS", "CGB: background palette index"},
    {0xFF69, "rBCPD", "CGB: background palette data"},
    {0xFF6A, "rOCPS", "CGB: object palette index"},
    {0xFF6B, "rOCPD", "CGB: object palette data"},
    {0xFF6C, "rOPRI", "CGB: object priority mode"},
    {0xFF70, "rSVBK", "CGB: WRAM bank"},
    {0xFF76, "rPCM12", "CGB: digital outputs of sound channels 1 and 2 (read only)"},
    {0xFF77, "rPCM34", "CGB: digital outputs of sound channels 3 and 4 (read only)"},
    {0xFFFF, "rIE", "interrupt enable"},
};

// Each row stands for a range of addresses but holds just the one that the lookup matches. 3000H
// has its own row although the text for 2000H covers it too, because one controller splits that
// range.
constexpr Register MAPPER_REGISTERS[] = {
    {0x0000, "MBC_RAM_ENABLE", "bank controller: $0A enables cartridge RAM (0000H-1FFFH)"},
    {0x2000, "MBC_ROM_BANK", "bank controller: ROM bank at 4000H-7FFFH (2000H-3FFFH)"},
    {0x3000, "MBC_ROM_BANK_HIGH", "bank controller (MBC5): bit 8 of the ROM bank"},
    {0x4000, "MBC_RAM_BANK", "bank controller: RAM bank, or high ROM bank bits (4000H-5FFFH)"},
    {0x6000, "MBC_MODE", "bank controller: banking mode, or RTC latch (6000H-7FFFH)"},
};

}  // namespace

// Scans the table for an exact match. A gap between registers, such as FF03H, passes through the
// whole loop and gives the empty view.
std::string_view registerName(uint16_t address) {
    // The table is searched only for addresses that isIoAddress() accepts, so a row added for an
    // address it refuses would never be found.
    if (!isIoAddress(address)) {
        return {};
    }
    for (const Register &r : REGISTERS) {
        if (r.address == address) {
            return r.name;
        }
    }
    return {};
}

// Matches the listed addresses exactly, not the ranges behind them: 2000H gives MBC_ROM_BANK,
// while 2001H gives the empty view.
std::string_view mapperRegisterName(uint16_t address) {
    for (const Register &r : MAPPER_REGISTERS) {
        if (r.address == address) {
            return r.name;
        }
    }
    return {};
}

// Joins the area's name to the address in four upper-case hex digits, so C0A0H in WRAM becomes
// Wram_C0A0. The address in the name keeps two names of one area apart.
std::string ramName(uint16_t address) {
    const char *area = nullptr;
    switch (areaOf(address)) {
    case MemoryArea::Vram:
        area = "Vram";
        break;
    case MemoryArea::Sram:
        area = "Sram";
        break;
    case MemoryArea::Wram:
        area = "Wram";
        break;
    case MemoryArea::Echo:
        area = "Echo";
        break;
    case MemoryArea::Oam:
        area = "Oam";
        break;
    case MemoryArea::Hram:
        area = "Hram";
        break;
    // Any area without a case above has no RAM name, and the caller gets an empty string.
    default:
        return {};
    }
    // The longest result is four letters, an underscore and four digits, which with the
    // terminating zero takes 10 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%s_%04X", area, address);
    return text;
}

// Writes the text in table order inside an IF/ENDC guard, so that a second INCLUDE in the same
// assembly skips the definitions instead of defining the names again.
void putRegistersInclude(TextOut &out) {
    out.put(
        "; registers.inc: the Game Boy's hardware registers by the names its documentation\n"
        "; gives them, and the registers of the cartridge's bank controller. Written by\n"
        "; romsieve-rgbds; included by every bank_NNN.asm.\n\n"
        "IF !DEF(REGISTERS_INC)\nDEF REGISTERS_INC EQU 1\n\n");
    auto put = [&](const Register &r) {
        char text[96];
        int n = std::snprintf(text, sizeof text, "DEF %s EQU $%04X", r.name, r.address);
        // snprintf returns the length the full text would have, so n is a valid length only while
        // the line fits. The fixed part takes 14 characters, which leaves 81 for a name; the
        // longest line now, for MBC_ROM_BANK_HIGH, is 31.
        out.put(std::string_view(text, static_cast<size_t>(n)));
        if (r.meaning != nullptr) {
            // Tabs bring the comment to column 32, counting tab stops of 8. The line for rP1 is 17
            // characters long and gets two tabs (17 to 24 to 32); one of 31 characters gets one. A
            // line of 32 or more would get none, and the comment would follow it directly.
            for (int column = n; column < 32; column = (column / 8 + 1) * 8) {
                out.put('\t');
            }
            out.put("; ");
            out.put(r.meaning);
        }
        out.put('\n');
    };
    out.put("; I/O registers (FF00H-FF7FH) and the interrupt enable register (FFFFH)\n");
    for (const Register &r : REGISTERS) {
        put(r);
    }
    out.put("\n; Bank controller registers: a write to the ROM area selects banks\n");
    for (const Register &r : MAPPER_REGISTERS) {
        put(r);
    }
    out.put("\nENDC\n");
}
