#include "decode/decoder.h"

#include <cstdio>

#include "decode/instruction_table.h"
#include "state/console.h"
#include "state/messages.h"

uint8_t readByteGaveNone(InputState &input, ConsoleState &console) {
    if (std::feof(input.inputFile)) {
        input.endOfInput = 1;
        return 0;
    }
    // A stream that gives no byte without reaching its end has failed, whether or not
    // it sets its error indicator: never hand EOF on as the byte FF.
    input.readError = 1;
    consoleLine(console, MSG_READ_ERROR);
    return 0;
}

bool seekInput(InputState &input, int32_t position) {
    input.filePosition = position;
    return std::fseek(input.inputFile, position, SEEK_SET) == 0;
}

bool seekInputOrReport(InputState &input, ConsoleState &console, int32_t position) {
    if (!seekInput(input, position)) {
        consoleLine(console, MSG_SEEK_ERROR);
        input.readError = 1;
        return false;
    }
    return true;
}

namespace {

// A zero from readByte is the end of the input or a failed read once either flag is up
// (and, past the end address in header mode, any real zero byte).
bool givesUp(const InputState &input, uint8_t byte) {
    return byte == 0 && (input.endOfInput || input.readError);
}

}  // namespace

int16_t decodeInstruction(const Settings &settings, InputState &input, DecoderState &decoder,
                          ConsoleState &console) {
    decoder.instrByteCount = 0;
    const uint8_t first = readByte(settings, input, decoder, console);
    if (givesUp(input, first)) {
        return NO_ROW;
    }
    decoder.instrBytes[0] = first;

    // The row comes straight from the opcode bytes; a prefix brings in the second byte.
    int16_t index = OPCODE_LOOKUP.first[first];
    if (index == PREFIXED) {
        const uint8_t second = readByte(settings, input, decoder, console);
        if (givesUp(input, second)) {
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
        const uint8_t value = readByte(settings, input, decoder, console);
        if (givesUp(input, value)) {
            return NO_ROW;
        }
        decoder.operand8 = value;
        decoder.instrBytes[k] = value;
    } else if (operandBytes == 2) {
        const uint8_t low = readByte(settings, input, decoder, console);
        if (givesUp(input, low)) {
            return NO_ROW;
        }
        decoder.instrBytes[k] = low;
        const uint8_t high = readByte(settings, input, decoder, console);
        if (givesUp(input, high)) {
            return NO_ROW;
        }
        decoder.instrBytes[k + 1] = high;
        decoder.operand16 = static_cast<uint16_t>(low + 256 * high);
    }
    return index;
}
