#include "cartridge/sm83.h"

#include "cartridge/cartridge_map.h"

Flow flowOf(uint8_t op) {
    switch (op) {
    case 0xC3:
    case 0x18:
        return Flow::Jump;
    case 0xC2:
    case 0xCA:
    case 0xD2:
    case 0xDA:
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38:
        return Flow::JumpIf;
    case 0xCD:
        return Flow::Call;
    case 0xC4:
    case 0xCC:
    case 0xD4:
    case 0xDC:
        return Flow::CallIf;
    case 0xC9:
        return Flow::Return;
    case 0xC0:
    case 0xC8:
    case 0xD0:
    case 0xD8:
        return Flow::ReturnIf;
    case 0xD9:
        return Flow::Reti;
    case 0xE9:
        return Flow::JumpHl;
    case 0x76:
        return Flow::Halt;
    case 0x10:
        return Flow::Stop;
    case 0xD3:
    case 0xDB:
    case 0xDD:
    case 0xE3:
    case 0xE4:
    case 0xEB:
    case 0xEC:
    case 0xED:
    case 0xF4:
    case 0xFC:
    case 0xFD:
        return Flow::Illegal;
    default:
        return (op & 0xC7) == 0xC7 ? Flow::Restart : Flow::Next;
    }
}

bool decodeSm83(const uint8_t *bytes, size_t available, Sm83Instruction &out) {
    out = Sm83Instruction{};
    if (available == 0) {
        return false;
    }
    const uint8_t opcode = bytes[0];
    out.opcode = opcode;
    out.flow = flowOf(opcode);
    out.relative = opcode == 0x18 || (opcode & 0xE7) == 0x20;
    if (opcode == 0xF2) {
        out.row = ROW_LDH_A_FROM_C;
        out.length = 1;
        return true;
    }
    int16_t row = OPCODE_LOOKUP.first[opcode];
    if (row == PREFIXED) {
        // ED is no prefix on this CPU: the byte locks it up.
        if (opcode != 0xCB || available < 2) {
            out.flow = Flow::Illegal;
            return false;
        }
        out.cbOpcode = bytes[1];
        row = OPCODE_LOOKUP.cb[bytes[1]];
    }
    if (row < 0) {
        out.flow = Flow::Illegal;
        return false;
    }
    const OpcodeRow &r = instructionTable[row];
    out.row = row;
    out.length = opcode == 0x10 ? 2 : r.length;
    out.operandKind = r.operandKind;
    if (out.length > available) {
        out.flow = Flow::Illegal;
        return false;
    }
    if (r.length - r.opcodeLength == 1) {
        out.operand = bytes[r.opcodeLength];
    } else if (r.length - r.opcodeLength == 2) {
        out.operand = static_cast<uint16_t>(bytes[r.opcodeLength] | bytes[r.opcodeLength + 1] << 8);
    }
    return true;
}
