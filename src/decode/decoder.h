// Reads the ROM image byte by byte from the open input file and decodes one instruction at
// the current file position. The image is never held in memory.
#pragma once

#include <bit>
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
uint8_t readByteGaveNone(RunState &rs);

// Next byte of the input, or 0 at the end of the file and after a read error (the flags
// endOfInput and readError tell those apart from a real zero byte). Inline: the listing
// reads every data byte through it.
inline uint8_t readByte(RunState &rs) {
    // No address reaches ADDRESS_LIMIT: the input ends there, as at the end of the file.
    if (rs.filePosition >= ADDRESS_LIMIT - rs.offsetAddress) {
        rs.endOfInput = 1;
        return 0;
    }
    // In header mode without /e the end flag rises only from the byte after the end
    // address, and that byte is still delivered: the decoder gives up on the next zero.
    if (rs.headerMode == 1 && rs.endGiven == 0 && rs.filePosition > rs.endAddress) {
        rs.endOfInput = 1;
    }
    // The stream is the run's own and no other thread reads it: no lock is taken per byte.
    int c = getc_unlocked(rs.inputFile);
    if (c == EOF) {
        return readByteGaveNone(rs);
    }
    ++rs.filePosition;
    ++rs.instrByteCount;
    return static_cast<uint8_t>(c);
}

// True when readByte's limits (ADDRESS_LIMIT, the end flag of header mode without /e) fall
// on none of the next count bytes: readByte would take each of them straight from the
// stream, as readUnlimitedByte does without the tests.
inline bool readsUnlimited(const RunState &rs, int32_t count) {
    const int32_t last = rs.filePosition + count - 1;
    return last < ADDRESS_LIMIT - rs.offsetAddress &&
           !(rs.headerMode == 1 && rs.endGiven == 0 && last > rs.endAddress);
}

// The file position from which on readByte's limits may fall on a byte: readsUnlimited holds
// for count bytes exactly when the last of them lies below it. It follows from the settings
// alone, which no pass changes, so a pass may work it out once.
inline int32_t unlimitedEnd(const RunState &rs) {
    const int32_t end = ADDRESS_LIMIT - rs.offsetAddress;
    if (rs.headerMode == 1 && rs.endGiven == 0 && rs.endAddress < end - 1) {
        return rs.endAddress + 1;
    }
    return end;
}

// readByte for a byte that readsUnlimited has cleared, into byte; false when the stream
// gave none (after readByteGaveNone: the flags are set as readByte sets them).
inline bool readUnlimitedByte(RunState &rs, uint8_t &byte) {
    const int c = getc_unlocked(rs.inputFile);
    if (c == EOF) {
        readByteGaveNone(rs);
        return false;
    }
    ++rs.filePosition;
    ++rs.instrByteCount;
    byte = static_cast<uint8_t>(c);
    return true;
}

// The most bytes an instruction spans (see the instruction table).
constexpr int LONGEST_INSTRUCTION = 4;

// The next count bytes of the stream where its buffer holds them all, or nullptr: as many
// getc_unlocked calls would deliver them, read in place instead. Only the C library's own
// stream layout tells how many bytes the buffer holds (glibc's read pointers, which
// getc_unlocked itself compares); elsewhere every byte goes through getc_unlocked.
inline const unsigned char *bufferedInput(std::FILE *stream, int count) {
#if defined(__GLIBC__)
    if (stream->_IO_read_end - stream->_IO_read_ptr >= count) {
        return reinterpret_cast<const unsigned char *>(stream->_IO_read_ptr);
    }
#else
    (void)stream;
    (void)count;
#endif
    return nullptr;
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

inline FillRead readFillByte(RunState &rs, uint8_t fill) {
    const int c = getc_unlocked(rs.inputFile);
    if (c == fill) {
        ++rs.filePosition;
        return FillRead::FILL_BYTE;
    }
    if (c != EOF) {
        std::ungetc(c, rs.inputFile);
        return FillRead::FILL_ENDS;
    }
    return std::feof(rs.inputFile) ? FillRead::FILL_ENDS : FillRead::FILL_FAILED;
}

// Moves the input to the file position and sets filePosition to it. Returns false when the
// seek fails. seekInputOrReport also prints the seek-error message then and sets readError:
// the input has failed as it does on a failed read, and the run ends after the pass.
bool seekInput(RunState &rs, int32_t position);
bool seekInputOrReport(RunState &rs, int32_t position);

// decodeInstruction reading the instruction byte by byte through readByte (unlimited false)
// or, where readsUnlimited holds for its bytes, readUnlimitedByte: near readByte's limits,
// and where the stream's buffer holds fewer bytes than an instruction may take.
int16_t decodeByBytes(RunState &rs, bool unlimited);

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

// decodeFrom<true> for an instruction whose bytes the stream's buffer holds: buffered are
// the next LONGEST_INSTRUCTION of them. The bytes are looked at in place, and the decoder's
// fields and the stream are updated once, for the bytes the instruction takes, as reading
// them one by one would leave them.
[[gnu::always_inline]] inline int16_t decodeBuffered(RunState &rs, const unsigned char *buffered) {
    // Read before any store into the run state, which the compiler could not tell apart
    // from the buffer.
    const uint32_t fresh = fourBytes(buffered);
    DecodeStep step = DECODE_STEPS.first[buffered[0]];
    if (step.row == PREFIXED) {
        step = buffered[0] == 0xCB ? DECODE_STEPS.cb[buffered[1]] : DECODE_STEPS.ed[buffered[1]];
    }
    if (step.operand == OPERAND8_AT_1) {
        rs.operand8 = static_cast<uint8_t>(fresh >> 8);
    } else if (step.operand == OPERAND16_AT_1) {
        rs.operand16 = static_cast<uint16_t>(fresh >> 8);
    } else if (step.operand == OPERAND16_AT_2) {
        rs.operand16 = static_cast<uint16_t>(fresh >> 16);
    }
    // The instruction's bytes over the first length places of instrBytes, the others kept:
    // one merge of the four places instead of a store per byte.
    static constexpr uint32_t TAKEN[LONGEST_INSTRUCTION + 1] = {0, 0xFF, 0xFFFF, 0xFFFFFF,
                                                                0xFFFFFFFF};
    const uint32_t kept = fourBytes(rs.instrBytes);
    putFourBytes(rs.instrBytes, kept ^ ((kept ^ fresh) & TAKEN[step.length]));
    rs.instrByteCount = step.length;
    rs.filePosition += step.length;
    consumeBuffered(rs.inputFile, step.length);
    return step.row;
}
static_assert(NOT_AN_OPCODE == NO_ROW, "a step without a row gives NO_ROW");

// decodeInstruction once unlimited tells whether readsUnlimited holds for the most bytes an
// instruction takes.
inline int16_t decodeChecked(RunState &rs, bool unlimited) {
    if (!unlimited) {
        return decodeByBytes(rs, false);
    }
    const unsigned char *bytes = bufferedInput(rs.inputFile, LONGEST_INSTRUCTION);
    return bytes != nullptr ? decodeBuffered(rs, bytes) : decodeByBytes(rs, true);
}

// Row index of the instruction at the file position, or NO_ROW. instrByteCount and
// instrBytes tell what was consumed, also for NO_ROW. Inline: every pass decodes each
// instruction through it, and nearly every one is in the stream's buffer. The second form
// takes unlimitedEnd(rs) from a pass that worked it out when it started.
inline int16_t decodeInstruction(RunState &rs) {
    return decodeChecked(rs, readsUnlimited(rs, LONGEST_INSTRUCTION));
}

inline int16_t decodeInstruction(RunState &rs, int32_t unlimitedFrom) {
    return decodeChecked(rs, rs.filePosition + (LONGEST_INSTRUCTION - 1) < unlimitedFrom);
}
