// Reads the ROM image byte by byte from the open input file and decodes one instruction at
// the current file position. The image is never held in memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decode/instruction_table.h"
#include "state/run_state.h"

// decodeInstruction's result when no row matches or the input gave out.
constexpr int16_t NO_ROW = -1;

// Addresses are signed 32-bit numbers. The reader delivers no byte at or above this address
// and reports the end of the input there instead: an endless input (a device, a pipe) ends,
// and nothing computed from an address (the address behind an instruction, a relative
// jump's target) can overflow.
constexpr int32_t ADDRESS_LIMIT = 0x7FFF0000;

// The end of the file or a failed read, after the stream gave no byte: sets endOfInput or
// readError (printing the read-error message) and returns 0.
uint8_t readByteGaveNone(InputState &input, ConsoleState &console);

// Next byte of the input, or 0 at the end of the file and after a read error (the flags
// endOfInput and readError tell those apart from a real zero byte). Inline: the listing
// reads every data byte through it.
inline uint8_t readByte(const Settings &settings, InputState &input, DecoderState &decoder,
                        ConsoleState &console) {
    // No address reaches ADDRESS_LIMIT: the input ends there, as at the end of the file.
    if (input.filePosition >= ADDRESS_LIMIT - settings.offsetAddress) {
        input.endOfInput = 1;
        return 0;
    }
    // In header mode without /e the end flag rises only from the byte after the end
    // address, and that byte is still delivered: the decoder gives up on the next zero.
    if (settings.headerMode == 1 && settings.endGiven == 0 &&
        input.filePosition > settings.endAddress) {
        input.endOfInput = 1;
    }
    // The stream is the run's own and no other thread reads it: no lock is taken per byte.
    int c = getc_unlocked(input.inputFile);
    if (c == EOF) {
        return readByteGaveNone(input, console);
    }
    ++input.filePosition;
    ++decoder.instrByteCount;
    return static_cast<uint8_t>(c);
}

// True when readByte's limits (ADDRESS_LIMIT, the end flag of header mode without /e) fall
// on none of the next count bytes: readByte would take each of them straight from the
// stream, as readUnlimitedByte does without the tests.
inline bool readsUnlimited(const Settings &settings, const InputState &input, int32_t count) {
    const int32_t last = input.filePosition + count - 1;
    return last < ADDRESS_LIMIT - settings.offsetAddress &&
           !(settings.headerMode == 1 && settings.endGiven == 0 && last > settings.endAddress);
}

// The file position from which on readByte's limits may fall on a byte: readsUnlimited holds
// for count bytes exactly when the last of them lies below it. It follows from the settings
// alone, which no pass changes, so a pass may work it out once.
inline int32_t unlimitedEnd(const Settings &settings) {
    const int32_t end = ADDRESS_LIMIT - settings.offsetAddress;
    if (settings.headerMode == 1 && settings.endGiven == 0 && settings.endAddress < end - 1) {
        return settings.endAddress + 1;
    }
    return end;
}

// readByte for a byte that readsUnlimited has cleared, into byte; false when the stream
// gave none (after readByteGaveNone: the flags are set as readByte sets them).
inline bool readUnlimitedByte(InputState &input, DecoderState &decoder, ConsoleState &console,
                              uint8_t &byte) {
    const int c = getc_unlocked(input.inputFile);
    if (c == EOF) {
        readByteGaveNone(input, console);
        return false;
    }
    ++input.filePosition;
    ++decoder.instrByteCount;
    byte = static_cast<uint8_t>(c);
    return true;
}

// The most bytes an instruction spans (see the instruction table).
constexpr int LONGEST_INSTRUCTION = 4;

// How many bytes the stream's buffer holds, and the next count of them where it holds them
// all, or nullptr: as many getc_unlocked calls would deliver them, read in place instead.
// Only the C library's own stream layout tells how many bytes the buffer holds (glibc's read
// pointers, which getc_unlocked itself compares); elsewhere the buffer counts as empty and
// every byte goes through getc_unlocked.
inline ptrdiff_t bufferedCount(std::FILE *stream) {
#if defined(__GLIBC__)
    return stream->_IO_read_end - stream->_IO_read_ptr;
#else
    (void)stream;
    return 0;
#endif
}

inline const unsigned char *bufferedInput(std::FILE *stream, int count) {
#if defined(__GLIBC__)
    if (bufferedCount(stream) >= count) {
        return reinterpret_cast<const unsigned char *>(stream->_IO_read_ptr);
    }
#else
    (void)stream;
    (void)count;
#endif
    return nullptr;
}

// How many of the first count bytes at bytes are fill, before the first other one: eight
// at a time while they are.
inline int64_t fillRunLength(const unsigned char *bytes, int64_t count, uint8_t fill) {
    const uint64_t eight = 0x0101010101010101u * fill;
    int64_t n = 0;
    for (uint64_t word; n + 8 <= count && (std::memcpy(&word, bytes + n, 8), word == eight);) {
        n += 8;
    }
    while (n < count && bytes[n] == fill) {
        ++n;
    }
    return n;
}

// Takes count of the bytes bufferedInput delivered out of the stream, as reading them does.
inline void consumeBuffered(std::FILE *stream, int count) {
#if defined(__GLIBC__)
    stream->_IO_read_ptr += count;
#else
    (void)stream;
    (void)count;
#endif
}

// A one-byte instruction repeated, read without decoding: readFillByte reads the next byte
// of the input and delivers it as readByte does when it is fill (FILL_BYTE). Any other byte
// stays in the input for the next read, and so does the end of the file (FILL_ENDS). A
// failed read (FILL_FAILED) is left for the caller to report with readByteGaveNone, after
// what it prints for the position. The caller has checked that readByte would deliver a byte
// at this position (it is below ADDRESS_LIMIT, and no end flag rises there).
// 00H (NOP) and FFH (RST 38H), the bytes an unused part of an image is filled with: each is
// a whole instruction of one byte that neither ends a block nor names an address.
constexpr bool isFillByte(uint8_t byte) { return byte == 0x00 || byte == 0xFF; }

enum class FillRead : uint8_t { FILL_BYTE, FILL_ENDS, FILL_FAILED };

inline FillRead readFillByte(InputState &input, uint8_t fill) {
    const int c = getc_unlocked(input.inputFile);
    if (c == fill) {
        ++input.filePosition;
        return FillRead::FILL_BYTE;
    }
    if (c != EOF) {
        std::ungetc(c, input.inputFile);
        return FillRead::FILL_ENDS;
    }
    return std::feof(input.inputFile) ? FillRead::FILL_ENDS : FillRead::FILL_FAILED;
}

// Moves the input to the file position and sets filePosition to it. Returns false when the
// seek fails. seekInputOrReport also prints the seek-error message then and sets readError:
// the input has failed as it does on a failed read, and the run ends after the pass.
bool seekInput(InputState &input, int32_t position);
bool seekInputOrReport(InputState &input, ConsoleState &console, int32_t position);

// A zero from readByte is the end of the input or a failed read once either flag is up
// (and, past the end address in header mode, any real zero byte).
inline bool givesUp(const InputState &input, uint8_t byte) {
    return byte == 0 && (input.endOfInput || input.readError);
}

// The next byte of an instruction into byte; false when the decoder gives up there. With
// UNLIMITED the caller has checked readsUnlimited for the instruction's bytes.
template <bool UNLIMITED>
[[gnu::always_inline]] inline bool nextInstructionByte(const Settings &settings, InputState &input,
                                                       DecoderState &decoder, ConsoleState &console,
                                                       uint8_t &byte) {
    if (UNLIMITED) {
        return readUnlimitedByte(input, decoder, console, byte);
    }
    byte = readByte(settings, input, decoder, console);
    return !givesUp(input, byte);
}

template <bool UNLIMITED>
[[gnu::always_inline]] inline int16_t decodeInstructionFrom(const Settings &settings,
                                                            InputState &input,
                                                            DecoderState &decoder,
                                                            ConsoleState &console) {
    decoder.instrByteCount = 0;
    uint8_t first;
    if (!nextInstructionByte<UNLIMITED>(settings, input, decoder, console, first)) {
        return NO_ROW;
    }
    decoder.instrBytes[0] = first;

    // The row comes straight from the opcode bytes; a prefix brings in the second byte.
    int16_t index = OPCODE_LOOKUP.first[first];
    if (index == PREFIXED) {
        uint8_t second;
        if (!nextInstructionByte<UNLIMITED>(settings, input, decoder, console, second)) {
            return NO_ROW;
        }
        decoder.instrBytes[1] = second;
        index = first == 0xCB ? OPCODE_LOOKUP.cb[second] : OPCODE_LOOKUP.ed[second];
    }
    if (index == NOT_AN_OPCODE) {
        return NO_ROW;
    }

    const OpcodeRow &row = instructionTable[index];
    const int k = row.opcodeLength;
    const int operandBytes = row.length - row.opcodeLength;
    if (operandBytes == 1) {
        uint8_t value;
        if (!nextInstructionByte<UNLIMITED>(settings, input, decoder, console, value)) {
            return NO_ROW;
        }
        decoder.operand8 = value;
        decoder.instrBytes[k] = value;
    } else if (operandBytes == 2) {
        uint8_t low;
        if (!nextInstructionByte<UNLIMITED>(settings, input, decoder, console, low)) {
            return NO_ROW;
        }
        decoder.instrBytes[k] = low;
        uint8_t high;
        if (!nextInstructionByte<UNLIMITED>(settings, input, decoder, console, high)) {
            return NO_ROW;
        }
        decoder.instrBytes[k + 1] = high;
        decoder.operand16 = static_cast<uint16_t>(low + 256 * high);
    }
    return index;
}

// decodeInstructionFrom<false> (byte by byte through readByte) or, with unlimited, where
// readsUnlimited holds for the most bytes an instruction takes, decodeInstructionFrom<true>:
// near readByte's limits, and where the stream's buffer holds fewer bytes than that.
int16_t decodeByBytes(const Settings &settings, InputState &input, DecoderState &decoder,
                      ConsoleState &console, bool unlimited);

// Four bytes as one number, the first lowest, and back: a single load or store where that
// is the machine's byte order.
inline uint32_t fourBytes(const unsigned char *bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}
inline void putFourBytes(unsigned char *bytes, uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &value, sizeof value);
        return;
    }
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

// decodeInstructionFrom<true> for an instruction whose bytes the stream's buffer holds:
// buffered are the next LONGEST_INSTRUCTION of them. The bytes are looked at in place, and
// the decoder's fields and the stream are updated once, for the bytes the instruction takes,
// as reading them one by one would leave them.
[[gnu::always_inline]] inline int16_t decodeBuffered(InputState &input, DecoderState &decoder,
                                                     const unsigned char *buffered) {
    // Read before any store into the run state, which the compiler could not tell apart
    // from the buffer.
    const uint32_t fresh = fourBytes(buffered);
    DecodeStep step = DECODE_STEPS.first[buffered[0]];
    if (step.row == PREFIXED) {
        step = buffered[0] == 0xCB ? DECODE_STEPS.cb[buffered[1]] : DECODE_STEPS.ed[buffered[1]];
    }
    if (step.operand == OPERAND8_AT_1) {
        decoder.operand8 = static_cast<uint8_t>(fresh >> 8);
    } else if (step.operand == OPERAND16_AT_1) {
        decoder.operand16 = static_cast<uint16_t>(fresh >> 8);
    } else if (step.operand == OPERAND16_AT_2) {
        decoder.operand16 = static_cast<uint16_t>(fresh >> 16);
    }
    // The instruction's bytes over the first length places of instrBytes, the others kept:
    // one merge of the four places instead of a store per byte.
    static constexpr uint32_t TAKEN[LONGEST_INSTRUCTION + 1] = {0, 0xFF, 0xFFFF, 0xFFFFFF,
                                                                0xFFFFFFFF};
    const uint32_t kept = fourBytes(decoder.instrBytes);
    putFourBytes(decoder.instrBytes, kept ^ ((kept ^ fresh) & TAKEN[step.length]));
    decoder.instrByteCount = step.length;
    input.filePosition += step.length;
    consumeBuffered(input.inputFile, step.length);
    return step.row;
}
static_assert(NOT_AN_OPCODE == NO_ROW, "a step without a row gives NO_ROW");

// decodeInstruction once unlimited tells whether readsUnlimited holds for the most bytes an
// instruction takes.
[[gnu::always_inline]] inline int16_t decodeChecked(const Settings &settings, InputState &input,
                                                    DecoderState &decoder, ConsoleState &console,
                                                    bool unlimited) {
    if (!unlimited) {
        return decodeByBytes(settings, input, decoder, console, false);
    }
    const unsigned char *bytes = bufferedInput(input.inputFile, LONGEST_INSTRUCTION);
    return bytes != nullptr ? decodeBuffered(input, decoder, bytes)
                            : decodeByBytes(settings, input, decoder, console, true);
}

// Row index of the instruction at the file position, or NO_ROW. instrByteCount and
// instrBytes tell what was consumed, also for NO_ROW. An instruction that none of readByte's
// limits reaches and whose bytes the stream's buffer holds is decoded in place; any other
// byte by byte. Inline in every pass that decodes: a call would hand over four groups and
// keep them in registers across the reads. The second form takes unlimitedEnd(settings)
// from a pass that worked it out when it started.
[[gnu::always_inline]] inline int16_t decodeInstruction(const Settings &settings, InputState &input,
                                                        DecoderState &decoder,
                                                        ConsoleState &console) {
    return decodeChecked(settings, input, decoder, console,
                         readsUnlimited(settings, input, LONGEST_INSTRUCTION));
}

[[gnu::always_inline]] inline int16_t decodeInstruction(const Settings &settings, InputState &input,
                                                        DecoderState &decoder,
                                                        ConsoleState &console,
                                                        int32_t unlimitedFrom) {
    return decodeChecked(settings, input, decoder, console,
                         input.filePosition + (LONGEST_INSTRUCTION - 1) < unlimitedFrom);
}
