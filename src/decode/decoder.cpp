#include "decode/decoder.h"

#include <cstdio>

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

int16_t decodeByBytes(const Settings &settings, InputState &input, DecoderState &decoder,
                      ConsoleState &console, bool unlimited) {
    return unlimited ? decodeInstructionFrom<true>(settings, input, decoder, console)
                     : decodeInstructionFrom<false>(settings, input, decoder, console);
}
