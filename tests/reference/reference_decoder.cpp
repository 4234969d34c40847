// The byte reader and decoder as first written: every decode walks the instruction table
// from row 0.
#include "reference/reference_decoder.h"

#include <cstdio>

#include "decode/instruction_table.h"
#include "reference/reference_console.h"
#include "state/messages.h"
uint8_t referenceReadByte(RunState &rs) {
    // No address reaches ADDRESS_LIMIT: the input ends there, as at the end of the file.
    if (rs.input.filePosition >= ADDRESS_LIMIT - rs.settings.offsetAddress) {
        rs.input.endOfInput = 1;
        return 0;
    }
    // In header mode without /e the end flag rises only from the byte after the end
    // address, and that byte is still delivered: the decoder gives up on the next zero.
    if (rs.settings.headerMode == 1 && rs.settings.endGiven == 0 &&
        rs.input.filePosition > rs.settings.endAddress) {
        rs.input.endOfInput = 1;
    }
    int c = std::getc(rs.input.inputFile);
    if (c == EOF) {
        if (std::feof(rs.input.inputFile)) {
            rs.input.endOfInput = 1;
            return 0;
        }
        // A stream that gives no byte without reaching its end has failed, whether or not
        // it sets its error indicator: never hand EOF on as the byte FF.
        rs.input.readError = 1;
        referenceConsoleLine(rs, MSG_READ_ERROR);
        return 0;
    }
    ++rs.input.filePosition;
    ++rs.decoder.instrByteCount;
    return static_cast<uint8_t>(c);
}

namespace {

// A zero from referenceReadByte is the end of the input or a failed read once either flag is up
// (and, past the end address in header mode, any real zero byte).
bool referenceGivesUp(const RunState &rs, uint8_t byte) {
    return byte == 0 && (rs.input.endOfInput || rs.input.readError);
}

}  // namespace

int16_t referenceDecodeInstruction(RunState &rs) {
    rs.decoder.instrByteCount = 0;
    const uint8_t first = referenceReadByte(rs);
    if (referenceGivesUp(rs, first)) {
        return NO_ROW;
    }
    rs.decoder.instrBytes[0] = first;

    // The byte after a prefix is read once, at the first row of that prefix, and then
    // compared with every following row of the prefix.
    bool secondRead = false;
    uint8_t second = 0;
    for (int16_t index = 0; index < ROW_COUNT; ++index) {
        const OpcodeRow &row = instructionTable[index];
        if (row.op1 > first) {
            return NO_ROW;  // the rows ascend: no later row can match
        }
        if (row.op1 < first) {
            continue;
        }
        if (row.opcodeLength == 2) {
            if (!secondRead) {
                second = referenceReadByte(rs);
                if (referenceGivesUp(rs, second)) {
                    return NO_ROW;
                }
                rs.decoder.instrBytes[1] = second;
                secondRead = true;
            }
            if (row.op2 > second) {
                return NO_ROW;
            }
            if (row.op2 < second) {
                continue;
            }
        }

        const int k = row.opcodeLength;
        const int operandBytes = row.length - row.opcodeLength;
        if (operandBytes == 1) {
            const uint8_t value = referenceReadByte(rs);
            if (referenceGivesUp(rs, value)) {
                return NO_ROW;
            }
            rs.decoder.operand8 = value;
            rs.decoder.instrBytes[k] = value;
        } else if (operandBytes == 2) {
            const uint8_t low = referenceReadByte(rs);
            if (referenceGivesUp(rs, low)) {
                return NO_ROW;
            }
            rs.decoder.instrBytes[k] = low;
            const uint8_t high = referenceReadByte(rs);
            if (referenceGivesUp(rs, high)) {
                return NO_ROW;
            }
            rs.decoder.instrBytes[k + 1] = high;
            rs.decoder.operand16 = static_cast<uint16_t>(low + 256 * high);
        }
        return index;
    }
    return NO_ROW;
}
