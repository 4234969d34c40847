// Reads the ROM image byte by byte from the open input file and decodes one instruction at
// the current file position. The image is never held in memory.
#pragma once

#include <cstdint>
#include <cstdio>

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

// Row index of the instruction at the file position, or NO_ROW. instrByteCount and
// instrBytes tell what was consumed, also for NO_ROW. Where none of readByte's limits falls
// on the next four bytes (the most an instruction has), its bytes come straight from the
// stream. Inline in every pass that decodes: a call would hand over four groups and keep
// them in registers across the reads, about a tenth of the decoder's own time.
[[gnu::always_inline]] inline int16_t decodeInstruction(const Settings &settings, InputState &input,
                                                        DecoderState &decoder,
                                                        ConsoleState &console) {
    return readsUnlimited(settings, input, 4)
               ? decodeInstructionFrom<true>(settings, input, decoder, console)
               : decodeInstructionFrom<false>(settings, input, decoder, console);
}
