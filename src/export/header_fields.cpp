/*
 * Decodes the bytes of a cartridge header into labelled fields with explanatory comments, and
 * separately reports checksums that disagree with the image. headerFields reads fixed offsets and
 * appends its entries so that each starts where the one before it ends. Both it and headerFindings
 * recompute the two checksums through the same wrappers and compare them with the stored bytes.
 * Nothing is kept between calls.
 */
#include "export/header_fields.h"

#include <cstdio>

#include "cartridge/header_check.h"
#include "state/hex.h"

namespace {

std::string hexByte(uint8_t value) { return hexString(value, 2, '$'); }

std::string romSizeText(uint8_t code) {
    // Codes 0 to 8 double the size from 32 KiB and 2 banks: 5 gives 32 << 5 = 1024, so "1 MiB, 64
    // banks". Larger codes must leave before the shifts, which they could push past the width of
    // the type.
    if (code > 8) {
        return "unknown ROM size code " + hexByte(code);
    }
    const long kib = 32L << code;
    return (kib >= 1024 ? std::to_string(kib / 1024) + " MiB, " : std::to_string(kib) + " KiB, ") +
           std::to_string(2 << code) + " banks";
}

// The sizes do not rise with the code (04H is 128 KiB, 05H only 64 KiB), so a shift as in
// romSizeText would not do.
const char *ramSizeText(uint8_t code) {
    switch (code) {
    case 0x00:
        return "no RAM";
    case 0x01:
        return "2 KiB (unused code)";
    case 0x02:
        return "8 KiB, 1 bank";
    case 0x03:
        return "32 KiB, 4 banks";
    case 0x04:
        return "128 KiB, 16 banks";
    case 0x05:
        return "64 KiB, 8 banks";
    default:
        return "unknown RAM size code";
    }
}

bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace

// A failed lookup becomes an empty string, so headerFields can test the first character without a
// null check.
const char *cartridgeTypeName(uint8_t code) {
    const CartridgeType *type = findCartridgeType(code);
    return type != nullptr ? type->name : "";
}

uint8_t computeHeaderChecksum(const std::vector<uint8_t> &image) {
    // headerChecksum gets a pointer without a length, so the size is checked here. The 0 for a
    // short image could also be a real checksum.
    return image.size() >= HEADER_LAYOUT_END ? headerChecksum(image.data()) : 0;
}

uint16_t computeGlobalChecksum(const std::vector<uint8_t> &image) {
    return globalChecksum(image.data(), image.size());
}

std::vector<HeaderField> headerFields(const std::vector<uint8_t> &image) {
    std::vector<HeaderField> fields;
    const uint8_t cgb = image[0x143];
    // With a CGB flag the title is 15 bytes (0134H-0142H) and 0143H is a field of its own;
    // otherwise that byte is the title's sixteenth. Either way the next field starts at 0144H.
    const bool cgbFlag = cgb == 0x80 || cgb == 0xC0;
    fields.push_back({0x104, 0x30, "HeaderLogo", false, "boot logo, checked by the boot ROM"});
    fields.push_back(
        {0x134, static_cast<uint16_t>(cgbFlag ? 15 : 16), "HeaderTitle", true, "title"});
    if (cgbFlag) {
        fields.push_back(
            {0x143, 1, "HeaderCgbFlag", false,
             cgb == 0xC0 ? "CGB flag: $C0, CGB only" : "CGB flag: $80, CGB functions"});
    }
    // One unprintable character is enough to make the whole code count as bytes instead of text.
    const bool newLicensee = printable(image[0x144]) && printable(image[0x145]);
    fields.push_back({0x144, 2, "HeaderNewLicensee", newLicensee,
                      "new licensee code (used when the old one is $33)"});
    fields.push_back({0x146, 1, "HeaderSgbFlag", false,
                      image[0x146] == 0x03
                          ? "SGB flag: $03, SGB functions"
                          : "SGB flag: " + hexByte(image[0x146]) + ", no SGB functions"});
    const char *type = cartridgeTypeName(image[0x147]);
    fields.push_back(
        {0x147, 1, "HeaderCartridgeType", false,
         "cartridge type: " + hexByte(image[0x147]) + ", " + (*type != 0 ? type : "unknown")});
    fields.push_back({0x148, 1, "HeaderRomSize", false,
                      "ROM size: " + hexByte(image[0x148]) + ", " + romSizeText(image[0x148])});
    fields.push_back({0x149, 1, "HeaderRamSize", false,
                      "RAM size: " + hexByte(image[0x149]) + ", " + ramSizeText(image[0x149])});
    fields.push_back({0x14A, 1, "HeaderDestination", false,
                      "destination: " + hexByte(image[0x14A]) +
                          (image[0x14A] == 0x00   ? ", Japan"
                           : image[0x14A] == 0x01 ? ", overseas"
                                                  : ", unknown")});
    fields.push_back({0x14B, 1, "HeaderOldLicensee", false,
                      "old licensee code: " + hexByte(image[0x14B]) +
                          (image[0x14B] == 0x33 ? ", the new licensee code holds it" : "")});
    fields.push_back(
        {0x14C, 1, "HeaderVersion", false, "version: " + std::to_string(image[0x14C])});
    const uint8_t header = computeHeaderChecksum(image);
    fields.push_back({0x14D, 1, "HeaderChecksum", false,
                      "header checksum of 0134H-014CH: " +
                          (header == image[0x14D] ? std::string("correct")
                                                  : "wrong, the boot ROM would stop (computed " +
                                                        hexByte(header) + ")")});
    const uint16_t global = computeGlobalChecksum(image);
    // The bytes 12H 34H at 014EH are read as $1234.
    const uint16_t stored = static_cast<uint16_t>(image[0x14E] << 8 | image[0x14F]);
    char text[96];
    std::snprintf(text, sizeof text, "global checksum, high byte first: %s (computed $%04X)",
                  global == stored ? "correct" : "wrong, not checked by the boot ROM", global);
    fields.push_back({0x14E, 2, "HeaderGlobalChecksum", false, text});
    return fields;
}

std::vector<std::string> headerFindings(const std::vector<uint8_t> &image) {
    std::vector<std::string> findings;
    if (image.size() < 0x150) {
        return findings;
    }
    // The buffer can serve both messages because push_back makes a std::string of its contents.
    char text[160];
    const uint8_t header = computeHeaderChecksum(image);
    if (header != image[0x14D]) {
        std::snprintf(text, sizeof text,
                      "The header checksum at 014DH is $%02X; the header's bytes give $%02X.",
                      image[0x14D], header);
        findings.push_back(text);
    }
    const uint16_t global = computeGlobalChecksum(image);
    const uint16_t stored = static_cast<uint16_t>(image[0x14E] << 8 | image[0x14F]);
    if (global != stored) {
        std::snprintf(text, sizeof text,
                      "The global checksum at 014EH is $%04X; the image's bytes give $%04X.",
                      stored, global);
        findings.push_back(text);
    }
    return findings;
}
