// The byte reader and the decoder on small fixture files: what each decode consumes, the
// operands it captures, the end of the file, the end address in header mode, read errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "state/messages.h"
#include "support/test_support.h"

namespace {

// Text of a decode result: the row's stored mnemonic, or "NO_ROW".
std::string resultText(int16_t row) {
    if (row == NO_ROW) {
        return "NO_ROW";
    }
    if (row < 0 || row >= ROW_COUNT) {
        return "bad row " + std::to_string(row);
    }
    return std::string(instructionTable[row].mnemonic, 13);
}

std::string bytesOf(const RunState &rs) {
    return std::string(reinterpret_cast<const char *>(rs.decoder.instrBytes),
                       rs.decoder.instrByteCount);
}

struct DecodeCase {
    const char *what;
    Bytes file;
    const char *result;  // stored mnemonic, or "NO_ROW"
    int consumed;        // instrByteCount and the advance of filePosition
    uint8_t operand8;    // expected; 0xAA is the value set before the decode
    uint16_t operand16;  // expected; 0xBBBB is the value set before the decode
    uint8_t endOfInput;
};

const DecodeCase DECODE_CASES[] = {
    {"empty file", {}, "NO_ROW", 0, 0xAA, 0xBBBB, 1},
    {"file ends inside JP", {0xC3, 0x50}, "NO_ROW", 2, 0xAA, 0xBBBB, 1},
    {"D3 has no row", {0xD3, 0x00}, "NO_ROW", 1, 0xAA, 0xBBBB, 0},
    {"FD has no row", {0xFD, 0x00}, "NO_ROW", 1, 0xAA, 0xBBBB, 0},
    {"ED below its first row", {0xED, 0x00, 0x00}, "NO_ROW", 2, 0xAA, 0xBBBB, 0},
    {"ED between its rows", {0xED, 0x48, 0x00}, "NO_ROW", 2, 0xAA, 0xBBBB, 0},
    {"ED above its last row", {0xED, 0xFF, 0x00}, "NO_ROW", 2, 0xAA, 0xBBBB, 0},
    {"file ends after ED", {0xED}, "NO_ROW", 1, 0xAA, 0xBBBB, 1},
    {"file ends after CB", {0xCB}, "NO_ROW", 1, 0xAA, 0xBBBB, 1},
    {"real zero byte is NOP", {0x00}, "NOP          ", 1, 0xAA, 0xBBBB, 0},
    {"LD BC,*", {0x01, 0x34, 0x12}, "LD   BC,*    ", 3, 0xAA, 0x1234, 0},
    {"LD [*],BC", {0xED, 0x43, 0x34, 0x12}, "LD   [*],BC  ", 4, 0xAA, 0x1234, 0},
    {"LD SP,[*] with zero operand bytes",
     {0xED, 0x7B, 0x00, 0x00},
     "LD   SP,[*]  ",
     4,
     0xAA,
     0x0000,
     0},
    {"file ends inside LD [*],BC", {0xED, 0x43, 0x34}, "NO_ROW", 3, 0xAA, 0xBBBB, 1},
    {"LD A,* with a zero operand", {0x3E, 0x00}, "LD   A,*     ", 2, 0x00, 0xBBBB, 0},
    {"LDH [*],A", {0xE0, 0x44}, "LDH  [*],A   ", 2, 0x44, 0xBBBB, 0},
    {"JR * backwards", {0x18, 0xFE}, "JR   *       ", 2, 0xFE, 0xBBBB, 0},
    {"STOP is one byte", {0x10, 0x00}, "STOP *       ", 1, 0xAA, 0xBBBB, 0},
    {"SWAP A", {0xCB, 0x37}, "SWAP A       ", 2, 0xAA, 0xBBBB, 0},
    {"last CB row", {0xCB, 0xFF}, "SET  7,A     ", 2, 0xAA, 0xBBBB, 0},
    {"last ED row", {0xED, 0xB9}, "CPDR         ", 2, 0xAA, 0xBBBB, 0},
    {"last row", {0xFF}, "RST  38H     ", 1, 0xAA, 0xBBBB, 0},
    {"JP [HL] has no operand", {0xE9, 0x12, 0x34}, "JP   [HL]    ", 1, 0xAA, 0xBBBB, 0},
};

TEST(DecodeInstruction, Cases) {
    for (const DecodeCase &c : DECODE_CASES) {
        SCOPED_TRACE(c.what);
        RunState rs;
        ConsoleCapture console(rs);
        rs.input.inputFile = fixtureFile(c.file);
        rs.decoder.operand8 = 0xAA;
        rs.decoder.operand16 = 0xBBBB;
        EXPECT_EQ(resultText(decodeInstruction(rs.settings, rs.input, rs.decoder, rs.console)),
                  c.result);
        EXPECT_EQ(rs.decoder.instrByteCount, c.consumed);
        EXPECT_EQ(rs.input.filePosition, c.consumed);
        EXPECT_EQ(bytesOf(rs), std::string(c.file.begin(), c.file.begin() + c.consumed));
        EXPECT_EQ(rs.decoder.operand8, c.operand8);
        EXPECT_EQ(rs.decoder.operand16, c.operand16);
        EXPECT_EQ(rs.input.endOfInput, c.endOfInput);
        EXPECT_EQ(rs.input.readError, 0);
        EXPECT_EQ(console.text(), "");
        // The decoder never seeks: the stream stands where filePosition says.
        EXPECT_EQ(std::ftell(rs.input.inputFile), rs.input.filePosition);
        std::fclose(rs.input.inputFile);
    }
}

// Decodes one instruction after another until NO_ROW with the end of the input.
std::vector<std::string> decodeAll(RunState &rs) {
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
        int16_t row = decodeInstruction(rs.settings, rs.input, rs.decoder, rs.console);
        out.push_back(resultText(row));
        if (row == NO_ROW && rs.input.endOfInput) {
            break;
        }
    }
    return out;
}

TEST(DecodeInstruction, FfInTheMiddleIsRst38) {
    RunState rs;
    rs.input.inputFile = fixtureFile({0x00, 0xFF, 0xFF, 0x3C});
    const std::vector<std::string> expected = {"NOP          ", "RST  38H     ", "RST  38H     ",
                                               "INC  A       ", "NO_ROW"};
    EXPECT_EQ(decodeAll(rs), expected);
    EXPECT_EQ(rs.input.filePosition, 4);
    std::fclose(rs.input.inputFile);
}

TEST(DecodeInstruction, EveryByteAfterCbMatchesItsRow) {
    for (int b = 0; b < 256; ++b) {
        RunState rs;
        rs.input.inputFile = fixtureFile({0xCB, static_cast<uint8_t>(b), 0x00});
        EXPECT_EQ(decodeInstruction(rs.settings, rs.input, rs.decoder, rs.console), 203 + b);
        EXPECT_EQ(rs.decoder.instrByteCount, 2);
        std::fclose(rs.input.inputFile);
    }
}

TEST(DecodeInstruction, EdMatchesOnlyItsSecondBytes) {
    const std::vector<int> ED_BYTES = {0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x4A, 0x4B, 0x4D,
                                       0x4F, 0x52, 0x53, 0x56, 0x57, 0x5A, 0x5B, 0x5E, 0x5F,
                                       0x62, 0x67, 0x6A, 0x6F, 0x72, 0x73, 0x7A, 0x7B, 0xA0,
                                       0xA1, 0xA8, 0xA9, 0xB0, 0xB1, 0xB8, 0xB9};
    int next = 0;  // index into ED_BYTES of the next second byte with a row
    for (int b = 0; b < 256; ++b) {
        RunState rs;
        rs.input.inputFile = fixtureFile({0xED, static_cast<uint8_t>(b), 0x01, 0x02});
        int16_t row = decodeInstruction(rs.settings, rs.input, rs.decoder, rs.console);
        if (next < static_cast<int>(ED_BYTES.size()) && ED_BYTES[next] == b) {
            EXPECT_EQ(row, 485 + next) << b;
            ++next;
        } else {
            EXPECT_EQ(row, NO_ROW) << b;
            EXPECT_EQ(rs.decoder.instrByteCount, 2) << b;
        }
        std::fclose(rs.input.inputFile);
    }
}

// Every first byte: a one-byte row consumes its length, a byte without a row one byte.
TEST(DecodeInstruction, EveryFirstByte) {
    const std::vector<int> NO_ROW_BYTES = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB,
                                           0xEC, 0xF2, 0xF4, 0xFC, 0xFD};
    for (int b = 0; b < 256; ++b) {
        if (b == 0xCB || b == 0xED) {
            continue;
        }
        RunState rs;
        rs.input.inputFile = fixtureFile({static_cast<uint8_t>(b), 0x11, 0x22, 0x33});
        int16_t row = decodeInstruction(rs.settings, rs.input, rs.decoder, rs.console);
        bool hasRow = std::find(NO_ROW_BYTES.begin(), NO_ROW_BYTES.end(), b) == NO_ROW_BYTES.end();
        if (hasRow) {
            ASSERT_NE(row, NO_ROW) << b;
            EXPECT_EQ(instructionTable[row].op1, b);
            EXPECT_EQ(instructionTable[row].opcodeLength, 1);
            EXPECT_EQ(rs.decoder.instrByteCount, instructionTable[row].length) << b;
        } else {
            EXPECT_EQ(row, NO_ROW) << b;
            EXPECT_EQ(rs.decoder.instrByteCount, 1) << b;
        }
        std::fclose(rs.input.inputFile);
    }
}

// In header mode without /e the byte at the end address is read with the end flag clear;
// from the next position on the flag is up but bytes keep coming, until a zero byte. With
// /e, or outside header mode, the file is read to its end.
TEST(DecodeInstruction, EndAddressInHeaderMode) {
    struct Step {
        const char *result;
        int consumed;
        uint8_t endOfInput;
    };
    struct Case {
        const char *what;
        uint8_t headerMode;
        uint8_t endGiven;
        std::vector<Step> steps;
    };
    // From 7FFFH: 00 (NOP at the end address), 3C (INC A), 3E 00 (LD A,0), 00 (NOP), end.
    const Case CASES[] = {
        {"header mode, no /e",
         1,
         0,
         {{"NOP          ", 1, 0},
          {"INC  A       ", 1, 1},
          {"NO_ROW", 2, 1},
          {"NO_ROW", 1, 1},
          {"NO_ROW", 0, 1}}},
        {"header mode, /e",
         1,
         1,
         {{"NOP          ", 1, 0},
          {"INC  A       ", 1, 0},
          {"LD   A,*     ", 2, 0},
          {"NOP          ", 1, 0},
          {"NO_ROW", 0, 1}}},
        {"not header mode",
         0,
         0,
         {{"NOP          ", 1, 0},
          {"INC  A       ", 1, 0},
          {"LD   A,*     ", 2, 0},
          {"NOP          ", 1, 0},
          {"NO_ROW", 0, 1}}},
    };
    Bytes image = makeImage(0x8004);
    putBytes(image, 0x7FFF, {0x00, 0x3C, 0x3E, 0x00, 0x00});
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        RunState rs;
        rs.settings.headerMode = c.headerMode;
        rs.settings.endGiven = c.endGiven;
        rs.settings.endAddress = 0x7FFF;
        rs.input.inputFile = fixtureFile(image);
        ASSERT_EQ(std::fseek(rs.input.inputFile, 0x7FFF, SEEK_SET), 0);
        rs.input.filePosition = 0x7FFF;
        for (size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE(s);
            int32_t before = rs.input.filePosition;
            EXPECT_EQ(resultText(decodeInstruction(rs.settings, rs.input, rs.decoder, rs.console)),
                      c.steps[s].result);
            EXPECT_EQ(rs.decoder.instrByteCount, c.steps[s].consumed);
            EXPECT_EQ(rs.input.filePosition - before, c.steps[s].consumed);
            EXPECT_EQ(rs.input.endOfInput, c.steps[s].endOfInput);
        }
        std::fclose(rs.input.inputFile);
    }
}

// A pass works out unlimitedEnd once and compares positions with it: the same answer as
// readsUnlimited for an instruction's bytes, with the end flag of header mode on or off, the
// end address anywhere from below the file to the address limit, and the offset up to it.
TEST(DecodeInstruction, UnlimitedEndAnswersAsReadsUnlimited) {
    const int32_t ENDS[] = {-2,       -1, 0, 3, 0x14F, 0x7FFF, ADDRESS_LIMIT - 5, ADDRESS_LIMIT - 1,
                            INT32_MAX};
    const int32_t OFFSETS[] = {0, 0x4000, ADDRESS_LIMIT - 0x10};
    Settings settings;
    InputState input;
    for (int mode = 0; mode < 4; ++mode) {
        settings.headerMode = static_cast<uint8_t>(mode & 1);
        settings.endGiven = static_cast<uint8_t>(mode >> 1);
        for (int32_t end : ENDS) {
            settings.endAddress = end;
            for (int32_t offset : OFFSETS) {
                settings.offsetAddress = offset;
                const int32_t limit = ADDRESS_LIMIT - offset;
                for (int32_t edge : {int32_t{0}, end < 0 ? 0 : end, limit}) {
                    for (int32_t d = -6; d <= 2; ++d) {
                        const int64_t at = int64_t{edge} + d;
                        if (at < 0 || at > limit) {
                            continue;
                        }
                        input.filePosition = static_cast<int32_t>(at);
                        EXPECT_EQ(
                            input.filePosition + LONGEST_INSTRUCTION - 1 < unlimitedEnd(settings),
                            readsUnlimited(settings, input, LONGEST_INSTRUCTION))
                            << mode << " end " << end << " offset " << offset << " at "
                            << input.filePosition;
                    }
                }
            }
        }
    }
}

TEST(ReadByte, EndOfFileIsNotAnError) {
    RunState rs;
    ConsoleCapture console(rs);
    rs.input.inputFile = fixtureFile({0xFF});
    EXPECT_EQ(readByte(rs.settings, rs.input, rs.decoder, rs.console), 0xFF);
    EXPECT_EQ(rs.input.endOfInput, 0);
    EXPECT_EQ(readByte(rs.settings, rs.input, rs.decoder, rs.console), 0);
    EXPECT_EQ(rs.input.endOfInput, 1);
    EXPECT_EQ(rs.input.readError, 0);
    EXPECT_EQ(rs.input.filePosition, 1);
    EXPECT_EQ(rs.decoder.instrByteCount, 1);
    EXPECT_EQ(console.text(), "");
    std::fclose(rs.input.inputFile);
}

// Reading a directory opened as a file fails on Linux (EISDIR): each failed read prints the
// message once and sets readError; no byte is counted and it is not the end of the file.
TEST(ReadByte, ReadErrorIsReportedOncePerFailedRead) {
    RunState rs;
    ConsoleCapture console(rs);
    rs.input.inputFile = std::fopen(".", "rb");
    ASSERT_NE(rs.input.inputFile, nullptr);
    EXPECT_EQ(decodeInstruction(rs.settings, rs.input, rs.decoder, rs.console), NO_ROW);
    EXPECT_EQ(rs.input.readError, 1);
    EXPECT_EQ(rs.input.endOfInput, 0);
    EXPECT_EQ(rs.decoder.instrByteCount, 0);
    EXPECT_EQ(rs.input.filePosition, 0);
    EXPECT_EQ(console.text(), std::string(MSG_READ_ERROR) + "\n");
    EXPECT_EQ(readByte(rs.settings, rs.input, rs.decoder, rs.console), 0);
    EXPECT_EQ(rs.input.filePosition, 0);
    EXPECT_EQ(console.text(), std::string(MSG_READ_ERROR) + "\n" + MSG_READ_ERROR + "\n");
    std::fclose(rs.input.inputFile);
}

// An input that never ends (a device, a pipe) or is larger than the addresses reach: the
// reader reports the end of the input at ADDRESS_LIMIT, whatever the file still holds, so a
// block of NOPs cannot run on for ever or overflow the position. The limit is on the address,
// so it comes earlier in the file by the offset.
TEST(ReadByte, EndsAtTheAddressLimit) {
    for (int32_t offset : {0, 0x4000}) {
        SCOPED_TRACE(offset);
        RunState rs;
        ConsoleCapture console(rs);
        rs.input.inputFile = fixtureFile({0x00, 0x00, 0x00});
        rs.settings.headerMode = 0;  // as with /s: no end address stops the reader
        rs.settings.offsetAddress = offset;
        rs.input.filePosition = ADDRESS_LIMIT - offset - 1;  // the last address the reader delivers
        EXPECT_EQ(decodeInstruction(rs.settings, rs.input, rs.decoder, rs.console), 0);  // NOP
        EXPECT_EQ(rs.input.filePosition, ADDRESS_LIMIT - offset);
        EXPECT_EQ(rs.input.endOfInput, 0);
        EXPECT_EQ(decodeInstruction(rs.settings, rs.input, rs.decoder, rs.console), NO_ROW);
        EXPECT_EQ(rs.decoder.instrByteCount, 0);
        EXPECT_EQ(rs.input.filePosition, ADDRESS_LIMIT - offset);
        EXPECT_EQ(rs.input.endOfInput, 1);
        EXPECT_EQ(rs.input.readError, 0);
        EXPECT_EQ(console.text(), "");
        std::fclose(rs.input.inputFile);
    }
}

}  // namespace
