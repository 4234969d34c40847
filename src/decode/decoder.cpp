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

}  // namespace

int16_t decodeByBytes(RunState &rs, bool unlimited) {
    return unlimited ? decodeFrom<true>(rs) : decodeFrom<false>(rs);
}
