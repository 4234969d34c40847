// The character map of --charmap: which text each byte of the game's own encoding stands
// for, read from RGBDS CHARMAP lines or from a byte = text table, and written back as the
// CHARMAP lines of charmap.inc, so that rgbasm encodes the strings of the sources to the same
// bytes.
//
// The file is read line by line (LF or CR LF); each line is one of:
//   - empty or blank, or a comment: a line whose first non-blank character is ";" or "#";
//   - CHARMAP "text", byte   (any case; blanks around; a ";" comment may follow). The text
//     is an RGBDS string in "" or '' with the escapes \\ \" \' \{ \} \n \r \t \0; the byte
//     a number of 0 to 255: decimal, $ or 0x hexadecimal, % or 0b binary, & or 0o octal;
//   - HH=text   (a table line: two hexadecimal digits, "=", and the text, which is the rest
//     of the line as it stands: blanks, "=" and ";" included, no escapes, no comment).
// A text is one character or several (":)", "<end>", "the"), in UTF-8 without control
// characters except those the escapes give; the same text may not stand for two bytes. A byte
// given two texts is read back as the first.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "export/text_out.h"

// The include file of the character map, as the sources INCLUDE it, and the name of its
// charmap there.
inline constexpr char CHARMAP_INCLUDE[] = "charmap.inc";
inline constexpr char CHARMAP_NAME[] = "game";

class CharacterMap {
  public:
    struct Entry {
        std::string text;
        uint8_t byte = 0;
        long line = 0;  // where the file gives it
    };

    bool empty() const { return entries_.empty(); }
    const std::vector<Entry> &entries() const { return entries_; }
    // The text byte stands for, or nullptr.
    const std::string *textOf(uint8_t byte) const {
        return byByte_[byte] < 0 ? nullptr : &entries_[static_cast<size_t>(byByte_[byte])].text;
    }
    // text's bytes as rgbasm gives them under this map, the longest text first at each
    // place; false where a character has no entry.
    bool encode(std::string_view text, std::vector<uint8_t> &bytes) const;
    // One line of a file (its number line); false with reason on a line that is none of
    // the forms above.
    bool addLine(std::string_view line, long number, std::string &reason);

  private:
    bool add(std::string text, uint8_t byte, long number, std::string &reason);

    std::vector<Entry> entries_;
    std::array<int, 256> byByte_ = unset();
    std::map<std::string, uint8_t, std::less<>> byText_;
    size_t longest_ = 0;

    static std::array<int, 256> unset() {
        std::array<int, 256> a{};
        a.fill(-1);
        return a;
    }
};

// Reads the map at path (a regular file: a named pipe, a device or a directory is refused).
// False when it cannot be opened or read, holds a line of none of the forms or no entry at
// all: reason says why, errorLine which line (0: the file as a whole).
bool readCharacterMap(const std::string &path, CharacterMap &map, long &errorLine,
                      std::string &reason);

// text as the inside of an RGBDS string: \ " { } and the control characters escaped.
std::string rgbdsStringText(std::string_view text);

// charmap.inc: its own charmap CHARMAP_NAME with a CHARMAP line per entry, the charmap
// current before it current again at its end, behind an include guard.
void writeCharmapInclude(const CharacterMap &map, TextOut &out);
