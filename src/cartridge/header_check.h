// The cartridge header at 0100H..014FH: where each field lies and what it means (for the
// writers that label the header block of the sources), the names of the cartridge types,
// and a check of every field against the image (for the README and the summary on
// standard error). Pure functions of the image's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge_map.h"

// One field of the header. The fields follow one another without a gap from 0100H to
// 014FH. The title is 16 bytes on the first cartridges; later ones give its last bytes to
// the manufacturer code (013FH..0142H) and the CGB flag (0143H), which is why those have
// fields of their own here.
struct HeaderLayoutField {
    uint16_t address;
    uint8_t length;
    const char *label;    // a name for the sources ("HeaderTitle")
    const char *meaning;  // one line for a comment or the README
};

inline constexpr size_t HEADER_FIELD_COUNT = 15;
// clang-format off
inline constexpr HeaderLayoutField HEADER_FIELDS[HEADER_FIELD_COUNT] = {
    {0x0100, 4, "HeaderEntry", "entry point: the boot ROM jumps here (usually NOP and a JP)"},
    {0x0104, 48, "HeaderLogo", "logo: the bitmap the boot ROM compares before it starts the cartridge"},
    {0x0134, 11, "HeaderTitle", "title in upper-case ASCII, padded with 00H"},
    {0x013F, 4, "HeaderManufacturer", "manufacturer code on later cartridges, else the end of the title"},
    {0x0143, 1, "HeaderCGBFlag", "CGB flag: 80H CGB functions, C0H CGB only (else the title's last byte)"},
    {0x0144, 2, "HeaderNewLicensee", "new licensee code, two ASCII characters (used when 014BH is 33H)"},
    {0x0146, 1, "HeaderSGBFlag", "SGB flag: 03H SGB functions, 00H none"},
    {0x0147, 1, "HeaderCartridgeType", "cartridge type: the mapper and what else the cartridge holds"},
    {0x0148, 1, "HeaderROMSize", "ROM size: 32 KB shifted left by this number"},
    {0x0149, 1, "HeaderRAMSize", "RAM size: 00H none, 02H 8 KB, 03H 32 KB, 04H 128 KB, 05H 64 KB"},
    {0x014A, 1, "HeaderDestination", "destination: 00H Japan, 01H overseas"},
    {0x014B, 1, "HeaderOldLicensee", "old licensee code (33H: the new code at 0144H is used)"},
    {0x014C, 1, "HeaderVersion", "version number of the game"},
    {0x014D, 1, "HeaderChecksum", "header checksum over 0134H-014CH, checked by the boot ROM"},
    {0x014E, 2, "HeaderGlobalChecksum", "global checksum: the sum of all other bytes, high byte first"},
};
// clang-format on

inline constexpr uint16_t HEADER_LAYOUT_START = 0x0100;
inline constexpr uint16_t HEADER_LAYOUT_END = 0x0150;  // the first byte after it

// The 48 bytes at 0104H..0133H that the boot ROM compares before it starts the cartridge.
extern const uint8_t BOOT_LOGO[48];

// A cartridge type byte (0147H): its name and what it holds.
struct CartridgeType {
    uint8_t code;
    const char *name;  // "MBC1+RAM+BATTERY"
    Mapper mapper;     // Other: a ROM bank register at 2000H-3FFFH like MBC1's; Unknown:
                       // a controller the analysis does not model (MBC6, TAMA5)
    bool ram;          // external RAM the RAM size byte has to give (MBC2's is built in)
};

// The entry for code, or nullptr when no cartridge type has it.
const CartridgeType *findCartridgeType(uint8_t code);

// Bytes of ROM that the ROM size byte (0148H) stands for, 0 for a code that means none.
long romSizeOfCode(uint8_t code);

// Bytes of external RAM that the RAM size byte (0149H) stands for, -1 for an unknown code.
long ramSizeOfCode(uint8_t code);

// The header checksum the boot ROM computes over 0134H..014CH (it compares it with 014DH).
uint8_t headerChecksum(const uint8_t *image);

// The sum of every byte of the image but the two at 014EH and 014FH, modulo 10000H (the
// global checksum stored there, high byte first; no hardware checks it).
uint16_t globalChecksum(const uint8_t *image, size_t size);

// One checked field.
struct CheckedField {
    std::string name;     // "Header checksum"
    std::string address;  // "014DH", "014EH-014FH"
    std::string value;    // what the image holds, in hexadecimal or as text
    std::string meaning;  // what that value means ("MBC1+RAM+BATTERY", "8 KB", ...)
    bool right = true;
    std::string shouldBe;  // when wrong: the value it should have, or why it is wrong
};

struct HeaderCheck {
    bool present = false;  // the image reaches 014FH
    std::vector<CheckedField> fields;
    int wrongCount = 0;
};

HeaderCheck checkHeader(const uint8_t *image, size_t size);

// One line without its line feed: "header: right (title "DEMO", ROM ONLY, 32 KB)" or
// "header: 2 of 12 fields wrong: Header checksum: 37H, should be 3AH; ...".
std::string headerSummary(const HeaderCheck &check);
