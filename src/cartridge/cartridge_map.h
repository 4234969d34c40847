// What the whole-cartridge analysis knows of every byte of a ROM image, handed to the
// exporter's writers (RGBDS sources, symbol file, map picture). The analysis fills it; the
// writers only read it. Offsets are file offsets into the image; a bank is 16 KB of it
// (bank n holds offsets n*4000H .. n*4000H+3FFFH; bank 0 runs at 0000H, every other bank
// at 4000H).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the sources show at one byte.
enum class ByteKind : uint8_t {
    Unreached,     // no entry reaches it and nothing names it: written as plain data
    Code,          // part of an instruction that an entry reaches
    Data,          // data that code names (or data of unknown use next to it)
    Text,          // a run of printable characters, written as a string
    PointerTable,  // a table of addresses the analysis proved, written as dw
    Fill,          // a run of 16 or more equal bytes, written as ds
};

// The cartridge's memory bank controller, as the header names it.
enum class Mapper : uint8_t { None, Mbc1, Mbc2, Mbc3, Mbc5, Other, Unknown };

// What an instruction's operand stands for.
enum class OperandUse : uint8_t {
    None,        // no operand
    Number,      // a constant that is not used as an address
    CodeTarget,  // a jump, call or restart target (targetBank says where)
    RomData,     // an address of data in ROM (targetBank says where)
    Ram,         // a WRAM, HRAM, SRAM or VRAM address
    IoRegister,  // a hardware register (FF00H..FF7FH, FFFFH)
    BankNumber,  // the bank number written to the mapper's register
};

// One instruction the analysis decoded.
struct InstructionRecord {
    uint32_t offset = 0;           // file offset of its first byte
    uint16_t address = 0;          // CPU address it runs at (a RAM address for copied code)
    uint8_t length = 0;            // 1..3 bytes (4 for the rows that have them)
    int16_t row = 0;               // row of instructionTable
    uint16_t operand = 0;          // operand value: 8 or 16 bits, a relative jump's target
    OperandUse use = OperandUse::None;
    int32_t targetBank = -1;       // bank of a ROM target; -1 when it stays unknown
};

// A label the analysis places at a ROM byte or names outside ROM.
enum class LabelKind : uint8_t { Call, Jump, Data, Text, Table, Ram, Io };
struct LabelRecord {
    uint32_t offset = 0;    // file offset (ROM labels); unused for Ram and Io
    uint16_t address = 0;   // CPU address
    int32_t bank = 0;       // bank of a ROM label; -1 outside ROM
    LabelKind kind = LabelKind::Jump;
    std::string name;       // empty: the writer names it from kind, bank and address
};

// Code that is copied to RAM and run there: its bytes lie at offset in ROM and run at
// ramAddress.
struct RamBlock {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint16_t ramAddress = 0;
};

struct CartridgeMap {
    Mapper mapper = Mapper::None;
    int bankCount = 0;                        // 16 KB banks of the image (the last may be short)
    std::vector<ByteKind> kind;               // one per byte of the image
    std::vector<InstructionRecord> instructions;  // ascending offset
    std::vector<LabelRecord> labels;          // ascending (bank, address); ROM labels first
    std::vector<RamBlock> ramBlocks;          // ascending offset
    std::vector<std::string> notes;           // findings for the README (lying header, targets
                                              // whose bank stays unknown, ...)
};
