// Calls with arguments on the stack, on small images built byte by byte (a 64 KB MBC1
// cartridge whose program starts at 0150H): what the run of the routine on the caller's
// pushed bytes makes of each constant, and the tiles it copies. The routines are the shapes
// compiled C gives: arguments read above the return address with ld hl, sp+n, an 8-bit one
// pushed as push af; inc sp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cartridge/cartridge_analysis.h"

namespace {

using Bytes = std::vector<std::pair<uint32_t, std::vector<int>>>;

// 0300H: copies count tiles from a pointer to tile memory at 8000H + first * 16; its
// arguments: first and count in one word (first the low byte), then the pointer.
//   ld hl, sp+2; ld a, [hl+]; ld e, a; ld a, [hl+]; ld c, a; ld a, [hl+]; ld h, [hl]; ld l, a
//   swap e; ld a, e; and 0FH; add a, 80H; ld d, a; ld a, e; and F0H; ld e, a
//   tile: ld b, 16 / byte: ld a, [hl+]; ld [de], a; inc de; dec b; jr nz, byte
//   dec c; jr nz, tile; ret
const std::vector<int> TILE_COPIER = {0xF8, 0x02, 0x2A, 0x5F, 0x2A, 0x4F, 0x2A, 0x66, 0x6F,
                                      0xCB, 0x33, 0x7B, 0xE6, 0x0F, 0xC6, 0x80, 0x57, 0x7B,
                                      0xE6, 0xF0, 0x5F, 0x06, 0x10, 0x2A, 0x12, 0x13, 0x05,
                                      0x20, 0xFA, 0x0D, 0x20, 0xF5, 0xC9};

// 0340H: copies as many bytes as its 8-bit argument says from the pointer behind it to
// 8800H: ld hl, sp+2; ld c, [hl]; inc hl; ld a, [hl+]; ld h, [hl]; ld l, a; ld de, 8800H
//   loop: ld a, [hl+]; ld [de], a; inc de; dec c; jr nz, loop; ret
const std::vector<int> BYTE_COUNT_COPIER = {0xF8, 0x02, 0x4E, 0x23, 0x2A, 0x66, 0x6F, 0x11, 0x00,
                                            0x88, 0x2A, 0x12, 0x13, 0x0D, 0x20, 0xFA, 0xC9};

// 0380H: a wrapper with its argument in DE that pushes the copier's:
//   push de; ld hl, 0201H; push hl; call 0300H; add sp, 4; ret
const std::vector<int> WRAPPER = {0xD5, 0x21, 0x01, 0x02, 0xE5, 0xCD, 0x00, 0x03, 0xE8, 0x04, 0xC9};

// 03C0H: loads tile set number n (8-bit argument) through the table of pointers at 0400H,
// each set its count of tiles and the tiles:
//   ld hl, sp+2; ld a, [hl]; add a, a; ld l, a; ld h, 0; ld de, 0400H; add hl, de
//   ld a, [hl+]; ld h, [hl]; ld l, a; ld c, [hl]; inc hl; ld de, 8000H
//   tile: ld b, 16 / byte: ld a, [hl+]; ld [de], a; inc de; dec b; jr nz, byte
//   dec c; jr nz, tile; ret
const std::vector<int> SET_LOADER = {
    0xF8, 0x02, 0x7E, 0x87, 0x6F, 0x26, 0x00, 0x11, 0x00, 0x04, 0x19, 0x2A, 0x66, 0x6F, 0x4E, 0x23,
    0x11, 0x00, 0x80, 0x06, 0x10, 0x2A, 0x12, 0x13, 0x05, 0x20, 0xFA, 0x0D, 0x20, 0xF5, 0xC9};

// 0440H: copies BC bytes from HL to DE, its loop entered at the test:
//   inc b; inc c; jr test / body: ld a, [hl+]; ld [de], a; inc de
//   test: dec c; jr nz, body; dec b; jr nz, body; ret
const std::vector<int> ENTERED_AT_TEST = {0x04, 0x0C, 0x18, 0x03, 0x2A, 0x12, 0x13,
                                          0x0D, 0x20, 0xFA, 0x05, 0x20, 0xF7, 0xC9};

// 0480H: copies 32 bytes from 1000H to 8000H by an index counted up:
//   ld bc, 0 / loop: ld hl, 8000H; add hl, bc; ld e, l; ld d, h; ld hl, 1000H; add hl, bc
//   ld a, [hl]; ld [de], a; inc bc; ld a, c; sub 20H; jr c, loop; ret
const std::vector<int> INDEXED_COPY = {0x01, 0x00, 0x00, 0x21, 0x00, 0x80, 0x09, 0x5D,
                                       0x54, 0x21, 0x00, 0x10, 0x09, 0x7E, 0x12, 0x03,
                                       0x79, 0xD6, 0x20, 0x38, 0xEE, 0xC9};

// 0500H: copies BC bytes from DE to HL: loop: ld a, [de]; ld [hl+], a; inc de; dec bc;
// ld a, b; or c; jr nz, loop; ret
const std::vector<int> MEM_COPY = {0x1A, 0x22, 0x13, 0x0B, 0x78, 0xB1, 0x20, 0xF8, 0xC9};

// 0201H: a routine the program calls, which a constant 0201H would be taken to name.
const std::vector<int> CODE_AT_0201 = {0x3E, 0x01, 0xC9};

// Bytes of tiles: no fill, no text, no code the scorer takes.
std::vector<int> tileBytes(int count) {
    std::vector<int> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back((i * 37 + 11) & 0xFF);
    }
    return bytes;
}

struct StackCallCase {
    const char *name;
    Bytes bytes;
    std::vector<std::pair<uint32_t, OperandUse>> uses;  // instruction offset, its operand's use
    uint32_t romDataTarget;                             // the RomData operands' target
    std::vector<std::pair<uint32_t, uint32_t>> tiles;   // tiles: offset, length
};

class StackCalls : public ::testing::TestWithParam<StackCallCase> {};

TEST_P(StackCalls, ConstantsAndTilesAsTheRunUsesThem) {
    std::vector<uint8_t> rom(4 * 0x4000, 0xFF);
    for (size_t i = 0x104; i < 0x150; ++i) {
        rom[i] = 0;
    }
    rom[0x147] = 0x01;
    rom[0x148] = 0x01;
    const std::vector<int> start = {0x00, 0xC3, 0x50, 0x01};
    for (size_t i = 0; i < start.size(); ++i) {
        rom[0x100 + i] = static_cast<uint8_t>(start[i]);
    }
    for (const auto &[offset, bytes] : GetParam().bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            rom[offset + i] = static_cast<uint8_t>(bytes[i]);
        }
    }
    const CartridgeMap map = analyseCartridge(rom, AnalysisOptions{});
    for (const auto &[at, use] : GetParam().uses) {
        const InstructionRecord *record = nullptr;
        for (const InstructionRecord &r : map.instructions) {
            record = r.offset == at ? &r : record;
        }
        ASSERT_NE(record, nullptr) << std::hex << at;
        EXPECT_EQ(record->use, use) << std::hex << at;
        if (use == OperandUse::RomData) {
            EXPECT_EQ(record->targetOffset, static_cast<int32_t>(GetParam().romDataTarget));
        }
    }
    for (const auto &[offset, length] : GetParam().tiles) {
        for (uint32_t o = offset; o < offset + length; ++o) {
            EXPECT_EQ(map.kind[o], ByteKind::Tiles) << std::hex << o;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cartridge, StackCalls,
    ::testing::Values(
        // ld de, 1000H; push de; ld hl, 0201H; push hl; call 0300H; add sp, 4; call 0201H:
        // the pointer read through names data, the word of first tile 1 and count 2 is a
        // number (though a routine starts at 0201H), two tiles from 1000H
        StackCallCase{"pointer_and_count_word",
                      {{0x150,
                        {0x11, 0x00, 0x10, 0xD5, 0x21, 0x01, 0x02, 0xE5, 0xCD, 0x00, 0x03, 0xE8,
                         0x04, 0xCD, 0x01, 0x02, 0x76, 0x18, 0xFD}},
                       {0x201, CODE_AT_0201},
                       {0x300, TILE_COPIER},
                       {0x1000, tileBytes(32)}},
                      {{0x150, OperandUse::RomData}, {0x154, OperandUse::Number}},
                      0x1000,
                      {{0x1000, 32}}},
        // ld hl, 1200H; push hl; ld a, 20H; push af; inc sp; call 0340H: an 8-bit count
        // pushed as push af; inc sp, 32 bytes (two tiles) from 1200H
        StackCallCase{"byte_argument",
                      {{0x150,
                        {0x21, 0x00, 0x12, 0xE5, 0x3E, 0x20, 0xF5, 0x33, 0xCD, 0x40, 0x03, 0xE8,
                         0x03, 0x76, 0x18, 0xFD}},
                       {0x340, BYTE_COUNT_COPIER},
                       {0x1200, tileBytes(32)}},
                      {{0x150, OperandUse::RomData}},
                      0x1200,
                      {{0x1200, 32}}},
        // push bc; call 0201H; pop bc; ld de, 1000H; push de; ld hl, 0201H; push hl;
        // call 0300H: the pop takes what lay below this path's pushes, the stack is still
        // followed
        StackCallCase{"pushed_behind_a_pop",
                      {{0x150, {0xC5, 0xCD, 0x01, 0x02, 0xC1, 0x11, 0x00, 0x10, 0xD5, 0x21, 0x01,
                                0x02, 0xE5, 0xCD, 0x00, 0x03, 0xE8, 0x04, 0x76, 0x18, 0xFD}},
                       {0x201, CODE_AT_0201},
                       {0x300, TILE_COPIER},
                       {0x1000, tileBytes(32)}},
                      {{0x155, OperandUse::RomData}, {0x159, OperandUse::Number}},
                      0x1000,
                      {{0x1000, 32}}},
        // ld hl, 1000H; ld bc, 0020H; ld de, 8000H; call 0440H: a copy in registers whose
        // loop is entered at its test
        StackCallCase{"copy_loop_entered_at_its_test",
                      {{0x150,
                        {0x21, 0x00, 0x10, 0x01, 0x20, 0x00, 0x11, 0x00, 0x80, 0xCD, 0x40, 0x04,
                         0x76, 0x18, 0xFD}},
                       {0x440, ENTERED_AT_TEST},
                       {0x1000, tileBytes(32)}},
                      {},
                      0,
                      {{0x1000, 32}}},
        // call 0480H: tiles[i] = data[i] for i up to 32, run from the routine's start
        StackCallCase{"indexed_copy",
                      {{0x150, {0xCD, 0x80, 0x04, 0x76, 0x18, 0xFD}},
                       {0x480, INDEXED_COPY},
                       {0x1000, tileBytes(32)}},
                      {},
                      0,
                      {{0x1000, 32}}},
        // ld de, 1000H; ld hl, 8000H; ld bc, 20H; call 0500H; ld hl, 8800H; ld bc, 20H;
        // call 0500H: the second copy goes on where the first left DE
        StackCallCase{
            "copy_going_on_where_the_last_ended",
            {{0x150, {0x11, 0x00, 0x10, 0x21, 0x00, 0x80, 0x01, 0x20, 0x00, 0xCD, 0x00, 0x05,
                      0x21, 0x00, 0x88, 0x01, 0x20, 0x00, 0xCD, 0x00, 0x05, 0x76, 0x18, 0xFD}},
             {0x500, MEM_COPY},
             {0x1000, tileBytes(64)}},
            {},
            0,
            {{0x1000, 64}}},
        // ld de, 1000H; call 0380H: a wrapper that pushes the copier's arguments, run on
        // the register its caller set
        StackCallCase{"wrapper_with_a_register_argument",
                      {{0x150, {0x11, 0x00, 0x10, 0xCD, 0x80, 0x03, 0x76, 0x18, 0xFD}},
                       {0x300, TILE_COPIER},
                       {0x380, WRAPPER},
                       {0x1000, tileBytes(32)}},
                      {{0x150, OperandUse::RomData}},
                      0x1000,
                      {{0x1000, 32}}},
        // ld a, [C000H]; push af; inc sp; call 03C0H: a tile set by a number the caller
        // reads from RAM, through the table at 0400H (1000H: 2 tiles, 1100H: 1 tile, then a
        // pointer into RAM): each set the loader copies for 0, 1, ...
        StackCallCase{
            "tile_sets_by_number",
            {{0x150, {0xFA, 0x00, 0xC0, 0xF5, 0x33, 0xCD, 0xC0, 0x03, 0x33, 0x76, 0x18, 0xFD}},
             {0x3C0, SET_LOADER},
             {0x400, {0x00, 0x10, 0x00, 0x11, 0x00, 0xC0}},
             {0x1000, {2}},
             {0x1001, tileBytes(32)},
             {0x1100, {1}},
             {0x1101, tileBytes(16)}},
            {},
            0,
            {{0x1001, 32}, {0x1101, 16}}}),
    [](const ::testing::TestParamInfo<StackCallCase> &info) {
        return std::string(info.param.name);
    });

}  // namespace
