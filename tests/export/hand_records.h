// An image and its analysis's records built up by hand, for the tests of the source plan
// and the RGBDS writer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge_map.h"
#include "decode/instruction_table.h"

// An image and its records, built up by hand.
struct Cartridge {
    std::vector<uint8_t> image;
    CartridgeMap map;

    // Starts with every byte 00 and Unreached; a part-filled last bank still counts, so a size of
    // 4001H gives two banks.
    explicit Cartridge(size_t size) : image(size, 0x00) {
        map.kind.assign(size, ByteKind::Unreached);
        map.bankCount = static_cast<int>((size + 0x3FFF) / 0x4000);
    }
    // An instruction of bytes at offset, run at address (its CPU address unless given).
    InstructionRecord &code(uint32_t offset, std::vector<uint8_t> bytes,
                            OperandUse use = OperandUse::None, int32_t targetBank = -1,
                            int32_t address = -1) {
        // The image must already reach past offset + bytes.size(), and bytes must hold the whole
        // instruction, since the operand is read from it below.
        std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
        int16_t row = OPCODE_LOOKUP.first[bytes[0]];
        if (row == PREFIXED) {
            row = bytes[0] == 0xCB ? OPCODE_LOOKUP.cb[bytes[1]] : OPCODE_LOOKUP.ed[bytes[1]];
        }
        // The instruction table has no row for F2, so this one supplies its length and operand
        // kind, and the record carries ROW_LDH_A_FROM_C instead of a table index.
        static const OpcodeRow LDH_A_FROM_C = {0xF2, 0, 0, 1, 1, OPK_NONE, 0, "LDH  A,[C]   "};
        if (bytes[0] == 0xF2) {
            row = ROW_LDH_A_FROM_C;
        }
        const OpcodeRow &r = row == ROW_LDH_A_FROM_C ? LDH_A_FROM_C : instructionTable[row];
        InstructionRecord in;
        in.offset = offset;
        // Above 32 KB, offsets past bank 0 fold into the window at 4000H: offset 8123H runs at
        // 4123H.
        in.address = static_cast<uint16_t>(
            address >= 0
                ? address
                : (offset < 0x4000 || image.size() <= 0x8000 ? offset : 0x4000 + offset % 0x4000));
        // STOP as the CPU runs it, with the byte behind it, where the bytes give that byte.
        in.length = static_cast<uint8_t>(bytes[0] == 0x10 ? bytes.size() : r.length);
        in.row = row;
        const size_t at = r.opcodeLength;
        if (r.length == at + 1) {
            in.operand = bytes[at];
        } else if (r.length >= at + 2) {
            // Low byte first: C3 50 01 gives 0150H.
            in.operand = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
        }
        if (r.operandKind == OPK_REL8) {
            // The record holds the jump's target, not its displacement: 18 FE at 0150H gives 0150H
            // + 2 - 2 = 0150H.
            in.operand = static_cast<uint16_t>(in.address + 2 + static_cast<int8_t>(bytes[at]));
        }
        if (r.operandKind == OPK_HIGHPAGE) {
            // E0 40 gives FF40H.
            in.operand = static_cast<uint16_t>(0xFF00 | bytes[at]);
        }
        in.use = use;
        in.targetBank = targetBank;
        for (uint32_t k = offset; k < offset + in.length; ++k) {
            map.kind.set(k, ByteKind::Code);
        }
        // Keeps the records in ascending offset whatever the order of the calls; one at an offset
        // already present goes behind it.
        auto it = std::upper_bound(map.instructions.begin(), map.instructions.end(), in,
                                   [](const InstructionRecord &a, const InstructionRecord &b) {
                                       return a.offset < b.offset;
                                   });
        // Adjust the record through this reference before the next call of code(), whose insertion
        // may move it.
        return *map.instructions.insert(it, in);
    }
    // Sets contents and kind together but adds no instruction record.
    void bytes(uint32_t offset, std::vector<uint8_t> values, ByteKind kind) {
        for (size_t i = 0; i < values.size(); ++i) {
            image[offset + i] = values[i];
            map.kind.set(offset + i, kind);
        }
    }
    // Labels stay in the order of the calls, unsorted, unlike the instructions. Offset 8123H of a
    // larger image becomes bank 2, address 4123H.
    void label(uint32_t offset, LabelKind kind, const std::string &name = "") {
        LabelRecord l;
        l.offset = offset;
        l.bank = static_cast<int32_t>(offset / 0x4000);
        l.address = static_cast<uint16_t>(
            offset < 0x4000 || image.size() <= 0x8000 ? offset : 0x4000 + offset % 0x4000);
        l.kind = kind;
        l.name = name;
        map.labels.push_back(l);
    }
};
