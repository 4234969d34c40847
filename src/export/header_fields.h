// The cartridge header (0104H-014FH) as named fields with what their values mean, for the
// sources of bank 0, and what the header claims that the image contradicts, for the README.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HeaderField {
    uint16_t first = 0;  // address of its first byte
    uint16_t length = 0;
    const char *label;    // the label the sources define at it
    bool text = false;    // printable characters, written as a string where they are
    std::string comment;  // what the value means
};

// The fields in address order, covering 0104H-014FH. The image must hold at least 0150H
// bytes.
std::vector<HeaderField> headerFields(const std::vector<uint8_t> &image);

// The cartridge type's name ("MBC1+RAM+BATTERY"), or "" for a code the documentation does not
// list.
const char *cartridgeTypeName(uint8_t code);

// Sentences on the header's checksums that do not match the image's bytes; empty when
// they hold or the image has no header. (What the header says of the cartridge, its size
// and controller, the whole-cartridge analysis checks and notes.)
std::vector<std::string> headerFindings(const std::vector<uint8_t> &image);

// The header checksum and the global checksum, computed as the boot ROM and the
// documentation compute them.
uint8_t computeHeaderChecksum(const std::vector<uint8_t> &image);
uint16_t computeGlobalChecksum(const std::vector<uint8_t> &image);
