#include "decode/decoder.h"

#include <cstdio>
#include <cstring>

#include "decode/instruction_table.h"
#include "state/console.h"
#include "state/messages.h"

uint8_t readByteGaveNone(RunState &rs) {
    if (std::feof(rs.inputFile)) {
        rs.endOfInput = 1;
        return 0;
    }
    // A stream that gives no byte without reaching its end has failed, whether or not
    // it sets its error indicator: never hand EOF on as the byte FF.
    rs.readError = 1;
    consoleLine(rs, MSG_READ_ERROR);
    return 0;
}

bool seekInput(RunState &rs, int32_t position) {
    rs.filePosition = position;
    return std::fseek(rs.inputFile, position, SEEK_SET) == 0;
}

bool seekInputOrReport(RunState &rs, int32_t position) {
    if (!seekInput(rs, position)) {
        consoleLine(rs, MSG_SEEK_ERROR);
        rs.readError = 1;
        return false;
    }
    return true;
}

namespace {

// A zero from readByte is the end of the input or a failed read once either flag is up
// (and, past the end address in header mode, any real zero byte).
bool givesUp(const RunState &rs, uint8_t byte) {
    return byte == 0 && (rs.endOfInput || rs.readError);
}

// The next byte of the instruction into byte; false when the decoder gives up there. With
// UNLIMITED the caller has checked readsUnlimited for the instruction's bytes.
template <bool UNLIMITED>
[[gnu::always_inline]] inline bool nextByte(RunState &rs, uint8_t &byte) {
    if (UNLIMITED) {
        return readUnlimitedByte(rs, byte);
    }
    byte = readByte(rs);
    return !givesUp(rs, byte);
}

template <bool UNLIMITED>
int16_t decodeFrom(RunState &rs) {
    rs.instrByteCount = 0;
    uint8_t first;
    if (!nextByte<UNLIMITED>(rs, first)) {
        return NO_ROW;
    }
    rs.instrBytes[0] = first;

    // The row comes straight from the opcode bytes; a prefix brings in the second byte.
    int16_t index = OPCODE_LOOKUP.first[first];
    if (index == PREFIXED) {
        uint8_t second;
        if (!nextByte<UNLIMITED>(rs, second)) {
            return NO_ROW;
        }
        rs.instrBytes[1] = second;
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
        if (!nextByte<UNLIMITED>(rs, value)) {
            return NO_ROW;
        }
        rs.operand8 = value;
        rs.instrBytes[k] = value;
    } else if (operandBytes == 2) {
        uint8_t low;
        if (!nextByte<UNLIMITED>(rs, low)) {
            return NO_ROW;
        }
        rs.instrBytes[k] = low;
        uint8_t high;
        if (!nextByte<UNLIMITED>(rs, high)) {
            return NO_ROW;
        }
        rs.instrBytes[k + 1] = high;
        rs.operand16 = static_cast<uint16_t>(low + 256 * high);
    }
    return index;
}

// decodeFrom<true> for an instruction whose bytes the stream's buffer holds: buffered are
// the next LONGEST_INSTRUCTION of them. The bytes are looked at in place, and the decoder's
// fields and the stream are updated once, for the bytes the instruction takes, as reading
// them one by one would leave them.
[[gnu::always_inline]] inline int16_t decodeBuffered(RunState &rs, const unsigned char *buffered) {
    // A copy, so that the stores into the run state below need not read the buffer again.
    uint8_t bytes[LONGEST_INSTRUCTION];
    std::memcpy(bytes, buffered, sizeof bytes);
    DecodeStep step = DECODE_STEPS.first[bytes[0]];
    if (step.row == PREFIXED) {
        step = bytes[0] == 0xCB ? DECODE_STEPS.cb[bytes[1]] : DECODE_STEPS.ed[bytes[1]];
    }
    const int length = step.length;
    if (step.operandBytes == 1) {
        rs.operand8 = bytes[length - 1];
    } else if (step.operandBytes == 2) {
        rs.operand16 = static_cast<uint16_t>(bytes[length - 2] + 256 * bytes[length - 1]);
    }
    // The instruction's bytes over the first length places of instrBytes, the others kept:
    // one merge of the four places instead of a store per byte.
    static constexpr uint8_t TAKEN[LONGEST_INSTRUCTION + 1][LONGEST_INSTRUCTION] = {
        {0, 0, 0, 0},
        {0xFF, 0, 0, 0},
        {0xFF, 0xFF, 0, 0},
        {0xFF, 0xFF, 0xFF, 0},
        {0xFF, 0xFF, 0xFF, 0xFF},
    };
    uint32_t taken;
    uint32_t kept;
    uint32_t fresh;
    std::memcpy(&taken, TAKEN[length], sizeof taken);
    std::memcpy(&kept, rs.instrBytes, sizeof kept);
    std::memcpy(&fresh, bytes, sizeof fresh);
    kept = (fresh & taken) | (kept & ~taken);
    std::memcpy(rs.instrBytes, &kept, sizeof kept);
    rs.instrByteCount = static_cast<uint8_t>(length);
    rs.filePosition += length;
    consumeBuffered(rs.inputFile, length);
    return step.row;
}
static_assert(NOT_AN_OPCODE == NO_ROW, "a step without a row gives NO_ROW");

// The instruction read byte by byte: near readByte's limits, and where the stream's buffer
// holds fewer bytes than an instruction may take.
[[gnu::noinline]] int16_t decodeByBytes(RunState &rs, bool unlimited) {
    return unlimited ? decodeFrom<true>(rs) : decodeFrom<false>(rs);
}

}  // namespace

int16_t decodeInstruction(RunState &rs) {
    if (!readsUnlimited(rs, LONGEST_INSTRUCTION)) {
        return decodeByBytes(rs, false);
    }
    const unsigned char *bytes = bufferedInput(rs.inputFile, LONGEST_INSTRUCTION);
    return bytes != nullptr ? decodeBuffered(rs, bytes) : decodeByBytes(rs, true);
}
