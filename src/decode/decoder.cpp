#include "decode/decoder.h"

#include <cstdio>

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

}  // namespace

int16_t decodeInstruction(RunState &rs) {
    rs.instrByteCount = 0;
    const uint8_t first = readByte(rs);
    if (givesUp(rs, first)) {
        return NO_ROW;
    }
    rs.instrBytes[0] = first;

    // The walk over the sorted rows, begun at the first row whose op1 is not below the
    // first byte (every row before it would only be passed over). The byte after a prefix
    // is read once, at the first row of that prefix; the walk then moves on to the first
    // row of the prefix whose op2 is not below it, passing over the rows in between just
    // as a row-by-row walk does, and compares from there with every following row.
    bool secondRead = false;
    uint8_t second = 0;
    int16_t index = DECODE_INDEX.firstRow[first];
    while (index < ROW_COUNT) {
        const OpcodeRow &row = instructionTable[index];
        if (row.op1 > first) {
            return NO_ROW;  // the rows ascend: no later row can match
        }
        if (row.op1 < first) {
            ++index;
            continue;
        }
        if (row.opcodeLength == 2) {
            if (!secondRead) {
                second = readByte(rs);
                if (givesUp(rs, second)) {
                    return NO_ROW;
                }
                rs.instrBytes[1] = second;
                secondRead = true;
                // The second byte is read at the prefix's first row, which has a page.
                const int page = DECODE_INDEX.prefixPage[first];
                const int16_t skipTo = page >= 0 ? DECODE_INDEX.secondRow[page][second] : index;
                if (skipTo != index) {
                    index = skipTo;
                    continue;
                }
            }
            if (row.op2 > second) {
                return NO_ROW;
            }
            if (row.op2 < second) {
                ++index;
                continue;
            }
        }

        const int k = row.opcodeLength;
        const int operandBytes = row.length - row.opcodeLength;
        if (operandBytes == 1) {
            const uint8_t value = readByte(rs);
            if (givesUp(rs, value)) {
                return NO_ROW;
            }
            rs.operand8 = value;
            rs.instrBytes[k] = value;
        } else if (operandBytes == 2) {
            const uint8_t low = readByte(rs);
            if (givesUp(rs, low)) {
                return NO_ROW;
            }
            rs.instrBytes[k] = low;
            const uint8_t high = readByte(rs);
            if (givesUp(rs, high)) {
                return NO_ROW;
            }
            rs.instrBytes[k + 1] = high;
            rs.operand16 = static_cast<uint16_t>(low + 256 * high);
        }
        return index;
    }
    return NO_ROW;
}
