/*
 * Turns raw bytes into one decoded instruction: the first byte, or the second after CB, picks a
 * table row that gives the length and operand.
 */
#include "cartridge/sm83.h"

#include "cartridge/cartridge_map.h"

bool decodeSm83(const uint8_t *bytes, size_t available, Sm83Instruction &out) {
    out = Sm83Instruction{};
    if (available == 0) {
        return false;
    }
    const uint8_t opcode = bytes[0];
    out.opcode = opcode;
    if (opcode == 0xF2) {
        out.row = ROW_LDH_A_FROM_C;
        out.length = 1;
        return true;
    }
    int16_t row = OPCODE_LOOKUP.first[opcode];
    if (row == PREFIXED) {
        // ED is no prefix on this CPU: the byte locks it up.
        if (opcode != 0xCB || available < 2) {
            return false;
        }
        out.cbOpcode = bytes[1];
        row = OPCODE_LOOKUP.cb[bytes[1]];
    }
    if (row < 0) {
        return false;
    }
    const OpcodeRow &r = instructionTable[row];
    out.row = row;
    out.length = opcode == 0x10 ? 2 : r.length;
    out.operandKind = r.operandKind;
    // Checked before the operand is read, so no byte past available is touched. out is already
    // partly filled when this returns false.
    if (out.length > available) {
        return false;
    }
    if (r.length - r.opcodeLength == 1) {
        out.operand = bytes[r.opcodeLength];
    } else if (r.length - r.opcodeLength == 2) {
        // The low byte comes first: 21 23 41 gives 0x4123.
        out.operand = static_cast<uint16_t>(bytes[r.opcodeLength] | bytes[r.opcodeLength + 1] << 8);
    }
    return true;
}
