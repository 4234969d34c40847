// The byte reader and decoder as first written: every decode walks the instruction table
// from row 0.
#include "reference/reference_decoder.h"

#include <cstdio>

#include "decode/instruction_table.h"
#include "reference/reference_console.h"
#include "state/messages.h"
uint8_t referenceReadByte(const Settings &settings, InputState &input, DecoderState &decoder,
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
    int c = std::getc(input.inputFile);
    if (c == EOF) {
        if (std::feof(input.inputFile)) {
            input.endOfInput = 1;
            return 0;
        }
        // A stream that gives no byte without reaching its end has failed, whether or not
        // it sets its error indicator: never hand EOF on as the byte FF.
        input.readError = 1;
        referenceConsoleLine(console, MSG_READ_ERROR);
        return 0;
    }
    ++input.filePosition;
    ++decoder.instrByteCount;
    return static_cast<uint8_t>(c);
}

namespace {

// A zero from referenceReadByte is the end of the input or a failed read once either flag is up
// (and, past the end address in header mode, any real zero byte).
bool referenceGivesUp(const InputState &input, uint8_t byte) {
    return byte == 0 && (input.endOfInput || input.readError);
}

}  // namespace

int16_t referenceDecodeInstruction(const Settings &settings, InputState &input,
                                   DecoderState &decoder, ConsoleState &console) {
    decoder.instrByteCount = 0;
    const uint8_t first = referenceReadByte(settings, input, decoder, console);
    if (referenceGivesUp(input, first)) {
        return NO_ROW;
    }
    decoder.instrBytes[0] = first;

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
                second = referenceReadByte(settings, input, decoder, console);
                if (referenceGivesUp(input, second)) {
                    return NO_ROW;
                }
                decoder.instrBytes[1] = second;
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
            const uint8_t value = referenceReadByte(settings, input, decoder, console);
            if (referenceGivesUp(input, value)) {
                return NO_ROW;
            }
            decoder.operand8 = value;
            decoder.instrBytes[k] = value;
        } else if (operandBytes == 2) {
            const uint8_t low = referenceReadByte(settings, input, decoder, console);
            if (referenceGivesUp(input, low)) {
                return NO_ROW;
            }
            decoder.instrBytes[k] = low;
            const uint8_t high = referenceReadByte(settings, input, decoder, console);
            if (referenceGivesUp(input, high)) {
                return NO_ROW;
            }
            decoder.instrBytes[k + 1] = high;
            decoder.operand16 = static_cast<uint16_t>(low + 256 * high);
        }
        return index;
    }
    return NO_ROW;
}
