// Code/data logs of the Game Boy as BizHawk's Code Data Logger writes them (its Gambatte and
// GBHawk cores): what the emulator saw the program do with each byte of the ROM while it ran.
//
// The file (TASVideos wiki, "Bizhawk/CodeDataLogger"; strings are an LEB128 length and that
// many bytes, numbers 32-bit little-endian):
//     string "BIZHAWK-CDL-2"
//     string platform, padded with spaces to 15 characters: "GB" for the Game Boy
//     number of blocks, then per block: string name, number of bytes, the bytes
// with a block "ROM" of one flag byte per byte of the ROM image (others: "WRAM", "HRAM",
// "CartRAM", not read here). The flags are those of BizHawk's Game Boy cores, which their
// source gives (the wiki does not). The wiki puts a further number, a sub-version, before the count
// of blocks; the program does not write one, and a file that has it (a count of 0 followed by
// more) is read all the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The flags of a byte of the ROM block.
constexpr uint8_t CDL_EXEC_FIRST = 0x01;    // fetched as the first byte of an instruction
constexpr uint8_t CDL_EXEC_OPERAND = 0x02;  // fetched as a later byte of an instruction
constexpr uint8_t CDL_DATA = 0x04;          // read as data

// Reads the log at path for an image of imageSize bytes: flags gets one byte per byte of the
// image. The ROM block must be as long as the image, or as long as the image rounded up to a
// power of two of 16 KB banks, at least two (the emulator's ROM memory; the rest is not
// read). False with the reason when the file cannot be opened or read or is not such a log.
bool readCodeDataLog(const std::string &path, long imageSize, std::vector<uint8_t> &flags,
                     std::string &reason);
