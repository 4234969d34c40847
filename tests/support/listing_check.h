// A check of a whole listing against the image it was made from: every byte of the address
// range is shown exactly once, in address order, as it stands in the image. Standard library
// only, so the fuzz target can use it too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Parses the listing's lines and checks that
// - every line is printable ASCII or TAB and ends with CR LF, and the listing ends with an
//   empty line and "\tEND";
// - the lines that carry image bytes (instruction lines: ";AAAA " and the instruction's bytes
//   as hex digit pairs; data lines: "DB" values and ";AAAA " with the ASCII column) run
//   consecutively from startAddress, each one's address (written by its low 16 bits) being
//   the previous line's address plus its byte count, and a label in front of a line names
//   that line's address;
// - every byte shown equals the image byte at file position address - offsetAddress, and a
//   data line's ASCII column shows its values;
// - no byte line starts beyond endAddress (so the last instruction may run at most 3 bytes
//   past it), and the lines reach min(endAddress, the address of the image's last byte);
// - no byte line follows an EQU line.
// Returns "" when all holds, otherwise a message naming the first offending line.
std::string checkListingCoversImage(std::string_view listing, std::span<const uint8_t> image,
                                    int32_t offsetAddress, int32_t startAddress,
                                    int32_t endAddress);
