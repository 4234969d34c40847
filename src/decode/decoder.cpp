#include "decode/decoder.h"

#include <cstdio>

#include "decode/instruction_table.h"
#include "state/console.h"
#include "state/messages.h"

uint8_t readByteGaveNone(RunState &rs) {
    if (std::feof(rs.input.inputFile)) {
        rs.input.endOfInput = 1;
        return 0;
    }
    // A stream that gives no byte without reaching its end has failed, whether or not
    // it sets its error indicator: never hand EOF on as the byte FF.
    rs.input.readError = 1;
    consoleLine(rs, MSG_READ_ERROR);
    return 0;
}

bool seekInput(RunState &rs, int32_t position) {
    rs.input.filePosition = position;
    return std::fseek(rs.input.inputFile, position, SEEK_SET) == 0;
}

bool seekInputOrReport(RunState &rs, int32_t position) {
    if (!seekInput(rs, position)) {
        consoleLine(rs, MSG_SEEK_ERROR);
        rs.input.readError = 1;
        return false;
    }
    return true;
}

namespace {

// A zero from readByte is the end of the input or a failed read once either flag is up
// (and, past the end address in header mode, any real zero byte).
bool givesUp(const RunState &rs, uint8_t byte) {
    return byte == 0 && (rs.input.endOfInput || rs.input.readError);
}

}  // namespace

int16_t decodeInstruction(RunState &rs) {
    rs.decoder.instrByteCount = 0;
    const uint8_t first = readByte(rs);
    if (givesUp(rs, first)) {
        return NO_ROW;
    }
    rs.decoder.instrBytes[0] = first;

    // The row comes straight from the opcode bytes; a prefix brings in the second byte.
    int16_t index = OPCODE_LOOKUP.first[first];
    if (index == PREFIXED) {
        const uint8_t second = readByte(rs);
        if (givesUp(rs, second)) {
            return NO_ROW;
        }
        rs.decoder.instrBytes[1] = second;
        index = first == 0xCB ? OPCODE_LOOKUP.cb[second] : OPCODE_LOOKUP.ed[second];
    }
    if (index == NOT_AN_OPCODE) {
        return NO_ROW;
    }

    const OpcodeRow &row = instructionTable[index];
    const int k = row.opcodeLength;
    const int operandBytes = row.length - row.opcodeLength;
    if (operandBytes == 1) {
        const uint8_t value = readByte(rs);
        if (givesUp(rs, value)) {
            return NO_ROW;
        }
        rs.decoder.operand8 = value;
        rs.decoder.instrBytes[k] = value;
    } else if (operandBytes == 2) {
        const uint8_t low = readByte(rs);
        if (givesUp(rs, low)) {
            return NO_ROW;
        }
        rs.decoder.instrBytes[k] = low;
        const uint8_t high = readByte(rs);
        if (givesUp(rs, high)) {
            return NO_ROW;
        }
        rs.decoder.instrBytes[k + 1] = high;
        rs.decoder.operand16 = static_cast<uint16_t>(low + 256 * high);
    }
    return index;
}
