// What the whole-cartridge analysis knows of every byte of a ROM image, handed to the
// exporter's writers (RGBDS sources, symbol file, map picture). The analysis fills it; the
// writers only read it. Offsets are file offsets into the image; a bank is 16 KB of it
// (bank n holds offsets n*4000H .. n*4000H+3FFFH; bank 0 runs at 0000H, every other bank
// at 4000H).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the sources show at one byte.
enum class ByteKind : uint8_t {
    Unreached,     // no entry reaches it and nothing names it: written as plain data
    Code,          // part of an instruction that an entry reaches
    Data,          // data that code names (or data of unknown use next to it)
    Text,          // a run of printable characters, written as a string
    PointerTable,  // a table of addresses the analysis proved, written as dw
    Fill,          // a run of 16 or more equal bytes, written as ds
    Tiles,         // tiles the code copies to tile memory (a TileBlock), written as INCBIN
};

// One ByteKind per byte of the image, two to a byte of storage: an image of 8 MiB takes
// 4 MiB here. The analysis fills it in place from the marks it kept in the same four bits.
class ByteKinds {
  public:
    ByteKinds() = default;
    // packed holds (size + 1) / 2 bytes, byte o / 2 holding offset o in its low four bits
    // when o is even, in its high four when odd; each four bits a ByteKind.
    ByteKinds(std::vector<uint8_t> packed, size_t size) : packed_(std::move(packed)), size_(size) {}

    size_t size() const { return size_; }
    ByteKind operator[](size_t offset) const {
        return static_cast<ByteKind>(packed_[offset >> 1] >> ((offset & 1) * 4) & 0x0F);
    }
    void set(size_t offset, ByteKind kind) {
        uint8_t &b = packed_[offset >> 1];
        const int shift = static_cast<int>(offset & 1) * 4;
        b = static_cast<uint8_t>((b & ~(0x0F << shift)) | static_cast<int>(kind) << shift);
    }
    void assign(size_t size, ByteKind kind) {
        const uint8_t k = static_cast<uint8_t>(kind);
        packed_.assign((size + 1) / 2, static_cast<uint8_t>(k | k << 4));
        size_ = size;
    }

  private:
    std::vector<uint8_t> packed_;
    size_t size_ = 0;
};

// The cartridge's memory bank controller, as the header names it. Other: a controller whose
// ROM bank register lies at 2000H-3FFFH like MBC1's (HuC1, HuC3, MMM01, MBC7, the camera);
// Unknown: a cartridge type the analysis does not know (the image is analysed as one
// without a controller).
enum class Mapper : uint8_t { None, Mbc1, Mbc2, Mbc3, Mbc5, Other, Unknown };

// The controller's name for the README ("none", "MBC1", ...).
const char *mapperName(Mapper mapper);

// What an instruction's operand stands for.
enum class OperandUse : uint8_t {
    None,          // no operand
    Number,        // a constant that is not used as an address
    CodeTarget,    // a jump, call or restart target (targetBank says where)
    RomData,       // an address of data in ROM (targetBank says where)
    Ram,           // a WRAM, HRAM, SRAM or VRAM address
    IoRegister,    // a hardware register (FF00H..FF7FH, FFFFH)
    BankNumber,    // the bank number written to the mapper's register
    BankRegister,  // the address of the mapper's bank register (ld [$2000], a)
};

// Rows the instruction table lacks, for the one opcode of the Game Boy's CPU it has no row
// for. Every other record's row is a row of instructionTable.
constexpr int16_t ROW_LDH_A_FROM_C = -2;  // F2: ldh a, [c]

// One instruction the analysis decoded. Instructions never overlap: where the program jumps
// into the middle of an instruction, the instruction first found stays, the entry gets a
// label and a note, and what the other decoding reaches is followed.
struct InstructionRecord {
    uint32_t offset = 0;        // file offset of its first byte
    int32_t targetBank = -1;    // bank of a ROM target (CodeTarget, RomData) or the bank
                                // a BankNumber selects; -1 when it stays unknown
    int32_t targetOffset = -1;  // file offset of a ROM target; for a BankNumber, of the
                                // entry whose bank it selects (write BANK(label)); -1: none
    uint16_t address = 0;       // CPU address it runs at (a RAM address for copied code)
    int16_t row = 0;            // row of instructionTable, or ROW_LDH_A_FROM_C
    uint16_t operand = 0;       // operand value: 8 or 16 bits, a relative jump's target,
                                // a restart's vector
    uint8_t length = 0;         // 1..3 bytes; STOP is 2 (10 and the byte behind it),
                                // although its row says 1
    OperandUse use = OperandUse::None;
};

// A label the analysis places at a ROM byte or names outside ROM.
enum class LabelKind : uint8_t { Call, Jump, Data, Text, Table, Ram, Io };
struct LabelRecord {
    uint32_t offset = 0;   // file offset (ROM labels, also in code copied to RAM); unused
                           // for Ram and Io
    uint16_t address = 0;  // CPU address (the RAM address inside a RamBlock)
    int32_t bank = 0;      // bank of a ROM label; -1 outside ROM and inside a RamBlock
    LabelKind kind = LabelKind::Jump;
    bool insideInstruction = false;  // the program jumps into the middle of an instruction
                                     // here: write it as a constant (EQU), not in place
    std::string name;                // empty: the writer names it from kind, bank and address
};

// Code that is copied to RAM and run there: its bytes lie at offset in ROM and run at
// ramAddress. Its instructions carry the RAM address.
struct RamBlock {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint16_t ramAddress = 0;
};

// An address stored as data that the analysis proved: an entry of a jump table, or the
// arguments of a banked call written after the call (dw address, db bank).
struct DataPointer {
    uint32_t offset = 0;        // file offset of its first byte (little-endian address)
    uint8_t length = 2;         // 2: dw address; 3: dw address, db bank
    uint16_t address = 0;       // the address it holds
    int32_t bank = -1;          // the bank of the address; -1 unknown
    int32_t targetOffset = -1;  // file offset of the address in that bank; -1 outside ROM
                                // or unknown
    bool code = false;          // it points at code (a jump table, a banked call)
};

// Data the code copies to tile memory (8000H-97FFH), in whole tiles of 16 bytes (2 bits a
// pixel), inside one bank, never over code, a pointer or the header.
struct TileBlock {
    uint32_t offset = 0;
    uint32_t length = 0;  // a multiple of 16
    uint8_t bitsPerPixel = 2;
};

struct CartridgeMap {
    Mapper mapper = Mapper::None;  // the controller the image is analysed with
    int bankCount = 0;             // 16 KB banks of the image (the last may be short)
    // The header's own words: the cartridge type byte (0147H), the ROM size byte (0148H) and
    // the size it stands for (0 when the code means none). headerTrusted is false when the
    // image has no header, the size disagrees with the file or the type is unknown: the
    // image is then analysed by its file size, without a controller unless its type is
    // known (a note says which).
    uint8_t cartridgeType = 0;
    uint8_t romSizeCode = 0;
    uint32_t headerRomSize = 0;
    bool headerTrusted = true;
    ByteKinds kind;                               // one per byte of the image
    std::vector<InstructionRecord> instructions;  // ascending offset
    std::vector<LabelRecord> labels;              // ROM labels ascending offset, then Ram and Io
                                                  // labels ascending address
    std::vector<RamBlock> ramBlocks;              // ascending offset
    std::vector<DataPointer> pointers;            // ascending offset
    std::vector<TileBlock> tileBlocks;            // ascending offset, apart; ByteKind::Tiles
    std::vector<std::string> notes;               // findings for the README (lying header, targets
                                                  // whose bank stays unknown, ...), one line each
};
