#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "cartridge/cartridge_analysis.h"

namespace {

// An image of banks 16 KB banks of FF with a cartridge header: type and ROM size code.
std::vector<uint8_t> image(int banks, uint8_t type, uint8_t sizeCode) {
    std::vector<uint8_t> rom(static_cast<size_t>(banks) * 0x4000, 0xFF);
    for (size_t i = 0x104; i < 0x150; ++i) {
        rom[i] = 0;
    }
    rom[0x147] = type;
    rom[0x148] = sizeCode;
    return rom;
}

void put(std::vector<uint8_t> &rom, uint32_t offset, std::initializer_list<int> bytes) {
    for (int b : bytes) {
        rom[offset++] = static_cast<uint8_t>(b);
    }
}

bool startsInstruction(const CartridgeMap &map, uint32_t offset, uint16_t address) {
    for (const InstructionRecord &r : map.instructions) {
        if (r.offset == offset) {
            return r.address == address;
        }
    }
    return false;
}

bool hasNote(const CartridgeMap &map, const std::string &part) {
    for (const std::string &n : map.notes) {
        if (n.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The routes by which control reaches a switched bank, each on a 64 KB MBC1 image whose
// program starts at 0150H: where the code must be found (file offset and CPU address).
struct RouteCase {
    const char *name;
    std::vector<std::pair<uint32_t, std::vector<int>>> code;
    uint32_t expectOffset;
    uint16_t expectAddress;
};

class Routes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routes, ReachTheBankThePathSelects) {
    std::vector<uint8_t> rom = image(4, 0x01, 0x01);
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    for (const auto &[offset, bytes] : GetParam().code) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            rom[offset + i] = static_cast<uint8_t>(bytes[i]);
        }
    }
    const CartridgeMap map = analyseCartridge(rom, AnalysisOptions{});
    EXPECT_EQ(map.mapper, Mapper::Mbc1);
    EXPECT_TRUE(map.headerTrusted);
    EXPECT_TRUE(startsInstruction(map, GetParam().expectOffset, GetParam().expectAddress));
    // The banks no route selects stay data: nothing of bank 1 is code.
    for (uint32_t o = 0x4000; o < 0x8000; ++o) {
        ASSERT_NE(map.kind[o], ByteKind::Code) << o;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cartridge, Routes,
    ::testing::Values(
        // ld a, 3; ld [2000H], a; call 4000H; halt; jr -3 / bank 3: ret
        RouteCase{"constant_write",
                  {{0x150, {0x3E, 0x03, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40, 0x76, 0x18, 0xFD}},
                   {0xC000, {0xC9}}},
                  0xC000,
                  0x4000},
        // ld hl, 2100H; ld [hl], 2; call 4010H / bank 2 at 4010H: ret
        RouteCase{"write_through_hl",
                  {{0x150, {0x21, 0x00, 0x21, 0x36, 0x02, 0xCD, 0x10, 0x40, 0x76, 0x18, 0xFD}},
                   {0x8010, {0xC9}}},
                  0x8010,
                  0x4010},
        // far call: ld a, 2; ld hl, 4020H; call 0200H / 0200H: ld [2000H], a; jp hl
        RouteCase{"register_trampoline",
                  {{0x150, {0x3E, 0x02, 0x21, 0x20, 0x40, 0xCD, 0x00, 0x02, 0x76, 0x18, 0xFD}},
                   {0x200, {0xEA, 0x00, 0x20, 0xE9}},
                   {0x8020, {0xAF, 0xC9}}},
                  0x8020,
                  0x4020},
        // call 0300H; dw 4030H; db 3; halt / 0300H pops the return address, reads the
        // target and the bank behind it, pushes the address behind them and jumps
        RouteCase{"inline_trampoline",
                  {{0x150, {0xCD, 0x00, 0x03, 0x30, 0x40, 0x03, 0x76, 0x18, 0xFD}},
                   {0x300,
                    {0xE1, 0x5E, 0x23, 0x56, 0x23, 0x2A, 0xE5, 0xEA, 0x00, 0x20, 0x62, 0x6B, 0xE9}},
                   {0xC030, {0xC9}}},
                  0xC030,
                  0x4030},
        // jump table: ld l, a; ld h, 0; add hl, hl; ld de, 0400H; add hl, de; ld a, [hl+];
        // ld h, [hl]; ld l, a; jp hl / 0400H: dw 0410H, 0414H
        RouteCase{
            "address_table",
            {{0x150, {0x6F, 0x26, 0x00, 0x29, 0x11, 0x00, 0x04, 0x19, 0x2A, 0x66, 0x6F, 0xE9}},
             {0x400, {0x10, 0x04, 0x14, 0x04}},
             {0x410, {0x76, 0x18, 0xFD}},
             {0x414, {0x00, 0x18, 0xFD}}},
            0x414,
            0x0414},
        // the OAM DMA routine copied to HRAM and called there: ld c, 80H; ld b, 5;
        // ld hl, 0500H; ld a, [hl+]; ldh [c], a; inc c; dec b; jr nz; call FF80H
        RouteCase{"code_copied_to_hram",
                  {{0x150,
                    {0x0E, 0x80, 0x06, 0x05, 0x21, 0x00, 0x05, 0x2A, 0xE2, 0x0C, 0x05, 0x20, 0xFA,
                     0xCD, 0x80, 0xFF, 0x76, 0x18, 0xFD}},
                   {0x500, {0x3E, 0xC0, 0xE0, 0x46, 0xC9}}},
                  0x502,
                  0xFF82},
        // far call through the stack: ld hl, 4020H; push hl; ld a, 2; push af; call 0200H /
        // 0200H: ld hl, sp+3; ld a, [hl+]; ld [2000H], a; ld a, [hl+]; ld h, [hl]; ld l, a;
        // jp hl / bank 2: xor a; ret
        RouteCase{"far_call_through_the_stack",
                  {{0x150,
                    {0x21, 0x20, 0x40, 0xE5, 0x3E, 0x02, 0xF5, 0xCD, 0x00, 0x02, 0xE8, 0x04, 0x76,
                     0x18, 0xFD}},
                   {0x200, {0xF8, 0x03, 0x2A, 0xEA, 0x00, 0x20, 0x2A, 0x66, 0x6F, 0xE9}},
                   {0x8020, {0xAF, 0xC9}}},
                  0x8020,
                  0x4020},
        // a table of jumps behind an index added eight bits at a time: ld a, [C000H];
        // ld b, a; add a, a; add a, b; ld hl, 0400H; add a, l; ld l, a; adc a, h; sub l;
        // ld h, a; jp hl / 0400H: jp 0410H; jp 0414H
        RouteCase{"table_behind_an_eight_bit_add",
                  {{0x150,
                    {0xFA, 0x00, 0xC0, 0x47, 0x87, 0x80, 0x21, 0x00, 0x04, 0x85, 0x6F, 0x8C, 0x95,
                     0x67, 0xE9}},
                   {0x400, {0xC3, 0x10, 0x04, 0xC3, 0x14, 0x04}},
                   {0x410, {0x76, 0x18, 0xFD}},
                   {0x414, {0x00, 0x18, 0xFD}}},
                  0x414,
                  0x0414},
        // a jump built in RAM: ld a, C3H; ld [C100H], a; ld a, 20H; ld [C101H], a; ld a, 40H;
        // ld [C102H], a; ld a, 3; ld [2000H], a; call C100H / bank 3: xor a; ret
        RouteCase{"jump_built_in_ram",
                  {{0x150,
                    {0x3E, 0xC3, 0xEA, 0x00, 0xC1, 0x3E, 0x20, 0xEA, 0x01, 0xC1, 0x3E, 0x40, 0xEA,
                     0x02, 0xC1, 0x3E, 0x03, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0xC1, 0x76, 0x18, 0xFD}},
                   {0xC020, {0xAF, 0xC9}}},
                  0xC020,
                  0x4020},
        // a trampoline split over a restart: ld a, 2; ld hl, 4020H; call 0200H / 0200H:
        // rst 28H; jp hl / 0028H: ld [2000H], a; ret / bank 2: xor a; ret
        RouteCase{"bank_switched_in_a_restart",
                  {{0x150, {0x3E, 0x02, 0x21, 0x20, 0x40, 0xCD, 0x00, 0x02, 0x76, 0x18, 0xFD}},
                   {0x200, {0xEF, 0xE9}},
                   {0x28, {0xEA, 0x00, 0x20, 0xC9}},
                   {0x8020, {0xAF, 0xC9}}},
                  0x8020,
                  0x4020},
        // a callback kept in RAM: ld hl, 0170H; ld a, l; ld [C100H], a; ld a, h;
        // ld [C101H], a; ld a, [C100H]; ld l, a; ld a, [C101H]; ld h, a; jp hl /
        // 0170H: halt; jr -3
        RouteCase{"callback_kept_in_ram",
                  {{0x150, {0x21, 0x70, 0x01, 0x7D, 0xEA, 0x00, 0xC1, 0x7C, 0xEA, 0x01,
                            0xC1, 0xFA, 0x00, 0xC1, 0x6F, 0xFA, 0x01, 0xC1, 0x67, 0xE9}},
                   {0x170, {0x76, 0x18, 0xFD}}},
                  0x170,
                  0x0170},
        // a return address pushed before a jump: ld hl, 0160H; push hl; jp 0170H /
        // 0160H: halt; jr -3 / 0170H: ret
        RouteCase{"return_pushed_before_a_jump",
                  {{0x150, {0x21, 0x60, 0x01, 0xE5, 0xC3, 0x70, 0x01}},
                   {0x160, {0x76, 0x18, 0xFD}},
                   {0x170, {0xC9}}},
                  0x160,
                  0x0160}),
    [](const ::testing::TestParamInfo<RouteCase> &info) { return std::string(info.param.name); });

// What the analysis finds beyond the plain control flow, and what it must leave as data,
// each on a 64 KB MBC1 image whose program starts at 0150H: the file offsets that must
// start instructions and those that must not be code.
struct FindingCase {
    const char *name;
    bool detailed;
    std::vector<std::pair<uint32_t, std::vector<int>>> bytes;
    std::vector<uint32_t> code;
    std::vector<uint32_t> notCode;
};

class Findings : public ::testing::TestWithParam<FindingCase> {};

TEST_P(Findings, FollowTheProgramNotTheBytes) {
    std::vector<uint8_t> rom = image(4, 0x01, 0x01);
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    for (const auto &[offset, bytes] : GetParam().bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            rom[offset + i] = static_cast<uint8_t>(bytes[i]);
        }
    }
    AnalysisOptions options;
    options.detailed = GetParam().detailed;
    const CartridgeMap map = analyseCartridge(rom, options);
    for (uint32_t o : GetParam().code) {
        bool starts = false;
        for (const InstructionRecord &r : map.instructions) {
            starts |= r.offset == o;
        }
        EXPECT_TRUE(starts) << std::hex << o;
    }
    for (uint32_t o : GetParam().notCode) {
        EXPECT_NE(map.kind[o], ByteKind::Code) << std::hex << o;
    }
}

// The routines the cases call: a copy of BC bytes from DE to HL, and a table dispatch
// (jump to entry A of the table of addresses at HL).
const std::vector<int> MEM_COPY = {0x78, 0xB1, 0xC8, 0x1A, 0x22, 0x13, 0x0B, 0x18, 0xF7};
const std::vector<int> TABLE_JUMP = {0x87, 0x85, 0x6F, 0x30, 0x01, 0x24, 0x2A, 0x66, 0x6F, 0xE9};

INSTANTIATE_TEST_SUITE_P(
    Cartridge, Findings,
    ::testing::Values(
        // a byte trick: xor a; jr nc, 0156H; ld b, 8; db DAH (jp c, 0706H: its operand is
        // the ld b, 7 the jr lands on); halt; jr -3 / 0700H: data
        FindingCase{"operand_of_a_skip_trick_is_no_address",
                    false,
                    {{0x150, {0xAF, 0x30, 0x03, 0x06, 0x08, 0xDA, 0x06, 0x07, 0x76, 0x18, 0xFD}},
                     {0x700, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x3E, 0x01, 0xC9}}},
                    {0x150, 0x151, 0x155},
                    {0x706, 0x708}},
        // ld a, 1; ld hl, 0400H; call TABLE_JUMP / 0400H: dw 0410H, 0414H
        FindingCase{"table_at_the_callers_hl",
                    false,
                    {{0x150, {0x3E, 0x01, 0x21, 0x00, 0x04, 0xCD, 0x00, 0x03, 0x76, 0x18, 0xFD}},
                     {0x300, TABLE_JUMP},
                     {0x400, {0x10, 0x04, 0x14, 0x04}},
                     {0x410, {0xC9}},
                     {0x414, {0xAF, 0xC9}}},
                    {0x410, 0x414},
                    {0x400}},
        // ld b, 2; ld hl, 4020H; jp 0200H / 0200H: ld a, b; ld [2000H], a; call 0208H; ret /
        // 0208H: jp hl (a far call reached by a jump, not a call)
        FindingCase{"tail_jump_to_a_trampoline",
                    false,
                    {{0x150, {0x06, 0x02, 0x21, 0x20, 0x40, 0xC3, 0x00, 0x02}},
                     {0x200, {0x78, 0xEA, 0x00, 0x20, 0xCD, 0x08, 0x02, 0xC9, 0xE9}},
                     {0x8020, {0xC9}}},
                    {0x8020},
                    {}},
        // ld hl, 0300H; call 0200H, which reads through HL: 0300H is data however it decodes;
        // ld de, 0310H; call 0208H, which only keeps DE: 0310H is a routine
        FindingCase{"constant_read_by_the_callee_is_data",
                    false,
                    {{0x150,
                      {0x21, 0x00, 0x03, 0xCD, 0x00, 0x02, 0x11, 0x10, 0x03, 0xCD, 0x08, 0x02, 0x76,
                       0x18, 0xFD}},
                     {0x200, {0x2A, 0xA7, 0xC8, 0x18, 0xFB}},
                     {0x208, {0x4B, 0x42, 0xC9}},
                     {0x300, {0x3E, 0x01, 0xE0, 0x80, 0xC9}},
                     {0x310, {0x3E, 0x01, 0xE0, 0x80, 0xC9}}},
                    {0x310},
                    {0x300}},
        // ld de, 0300H; push de; call 0200H: "HELLOW" and a jump to known code behind it
        FindingCase{"pushed_text_is_data",
                    false,
                    {{0x150, {0x11, 0x00, 0x03, 0xD5, 0xCD, 0x00, 0x02, 0x76, 0x18, 0xFD}},
                     {0x200, {0xC9}},
                     {0x300, {0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x57, 0xC3, 0x50, 0x01}}},
                    {},
                    {0x300, 0x306}},
        // ld bc, 00A0H (a count); call 0200H: zeros up to a ret are no routine
        FindingCase{"constant_on_zeros_is_data",
                    false,
                    {{0x150, {0x01, 0xA0, 0x00, 0xCD, 0x00, 0x02, 0x76, 0x18, 0xFD}},
                     {0x200, {0xC9}},
                     {0xA0, {0, 0, 0, 0, 0, 0, 0, 0, 0xC9}}},
                    {},
                    {0xA0, 0xA8}},
        // ld de, 0300H; push de; call 0200H, which pops its argument; ret: the ret goes
        // back to the caller, not to 0300H
        FindingCase{"stack_argument_popped_by_the_callee",
                    false,
                    {{0x150, {0x11, 0x00, 0x03, 0xD5, 0xCD, 0x00, 0x02, 0xC9}},
                     {0x200, {0xE1, 0xD1, 0xE5, 0xC9}},
                     {0x300, {0x3E, 0x01, 0xC9}}},
                    {},
                    {0x300}},
        // jp 0004H: code over the restart vector 0008H, which no rst names
        FindingCase{"restart_vector_inside_code",
                    false,
                    {{0x150, {0xC3, 0x04, 0x00}},
                     {0x04, {0xFA, 0xA4, 0xC0, 0xEA, 0xA4, 0xC0, 0x76, 0x18, 0xFD}}},
                    {0x04, 0x07},
                    {}},
        // 8 bytes copied from 0300H to C000H (call 1000H; ret); ld a, 20H; ld [C002H], a
        // makes it call 2000H; jp C000H
        FindingCase{"call_patched_in_ram",
                    false,
                    {{0x150, {0x21, 0x00, 0xC0, 0x11, 0x00, 0x03, 0x01, 0x08, 0x00, 0xCD,
                              0x00, 0x02, 0x3E, 0x20, 0xEA, 0x02, 0xC0, 0xC3, 0x00, 0xC0}},
                     {0x200, MEM_COPY},
                     {0x300, {0xCD, 0x00, 0x10, 0xC9}},
                     {0x1000, {0xC9}},
                     {0x2000, {0xAF, 0xC9}}},
                    {0x300, 0x2000},
                    {}},
        // 16 bytes copied from 0300H to C000H and called there: ret at C000H, and the next
        // routine of the copy behind it
        FindingCase{"rest_of_a_copied_block",
                    false,
                    {{0x150,
                      {0x21, 0x00, 0xC0, 0x11, 0x00, 0x03, 0x01, 0x10, 0x00, 0xCD, 0x00, 0x02, 0xCD,
                       0x00, 0xC0, 0x76, 0x18, 0xFD}},
                     {0x200, MEM_COPY},
                     {0x300, {0xC9, 0x3E, 0x01, 0xE0, 0x80, 0xC9}}},
                    {0x300, 0x301, 0x303},
                    {}},
        // jr over 6 bytes to known code: the bytes skipped stay data even with -d, though
        // they decode and jump to known code
        FindingCase{"bytes_a_short_jump_skips",
                    true,
                    {{0x150, {0x18, 0x06, 0x20, 0x20, 0x41, 0x3A, 0x20, 0x00, 0x76, 0x18, 0xFD}}},
                    {0x158},
                    {0x152, 0x155}}),
    [](const ::testing::TestParamInfo<FindingCase> &info) { return std::string(info.param.name); });

// Banked calls whose target and bank follow the call: call 0300H; dw 4030H; db 3, then
// what the trampoline at 0300H takes behind them; the caller goes on where it returns to.
struct InlineCase {
    const char *name;
    std::vector<int> caller;   // at 0150H
    std::vector<int> routine;  // at 0300H
    uint32_t arguments;        // bytes behind the call that are data
};

class InlineCalls : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineCalls, ArgumentsAreDataAndTheCallerGoesOnBehindThem) {
    std::vector<uint8_t> rom = image(4, 0x01, 0x01);
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    for (size_t i = 0; i < GetParam().caller.size(); ++i) {
        rom[0x150 + i] = static_cast<uint8_t>(GetParam().caller[i]);
    }
    for (size_t i = 0; i < GetParam().routine.size(); ++i) {
        rom[0x300 + i] = static_cast<uint8_t>(GetParam().routine[i]);
    }
    put(rom, 0xC030, {0xC9});
    const CartridgeMap map = analyseCartridge(rom, AnalysisOptions{});
    const uint32_t behind = 0x153 + GetParam().arguments;
    for (uint32_t o = 0x153; o < behind; ++o) {
        EXPECT_EQ(map.kind[o], ByteKind::Data) << o;
    }
    EXPECT_TRUE(startsInstruction(map, behind, static_cast<uint16_t>(behind)));
    ASSERT_EQ(map.pointers.size(), 1u);
    EXPECT_EQ(map.pointers[0].length, 3);
    EXPECT_EQ(map.pointers[0].bank, 3);
    EXPECT_EQ(map.pointers[0].targetOffset, 0xC030);
}

INSTANTIATE_TEST_SUITE_P(
    Cartridge, InlineCalls,
    ::testing::Values(
        // pop hl; ld e, [hl]; inc hl; ld d, [hl]; inc hl; ld a, [hl+]; push hl;
        // ld [2000H], a; ld h, d; ld l, e; jp hl
        InlineCase{"reads_every_byte",
                   {0xCD, 0x00, 0x03, 0x30, 0x40, 0x03, 0x76, 0x18, 0xFD},
                   {0xE1, 0x5E, 0x23, 0x56, 0x23, 0x2A, 0xE5, 0xEA, 0x00, 0x20, 0x62, 0x6B, 0xE9},
                   3},
        // the same with an inc hl before the push: a fourth byte (00H, a nop if it were
        // code) is skipped unread, and the address pushed for the return is behind it
        InlineCase{
            "skips_a_byte_unread",
            {0xCD, 0x00, 0x03, 0x30, 0x40, 0x03, 0x00, 0x76, 0x18, 0xFD},
            {0xE1, 0x5E, 0x23, 0x56, 0x23, 0x2A, 0x23, 0xE5, 0xEA, 0x00, 0x20, 0x62, 0x6B, 0xE9},
            4}),
    [](const ::testing::TestParamInfo<InlineCase> &info) { return std::string(info.param.name); });

TEST(Cartridge, BankNumberAndTargetNameEachOther) {
    std::vector<uint8_t> rom = image(4, 0x01, 0x01);
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    put(rom, 0x150, {0x3E, 0x02, 0x21, 0x20, 0x40, 0xCD, 0x00, 0x02, 0x76, 0x18, 0xFD});
    put(rom, 0x200, {0xEA, 0x00, 0x20, 0xE9});
    put(rom, 0x8020, {0xC9});
    const CartridgeMap map = analyseCartridge(rom, AnalysisOptions{});
    bool bankNumber = false, target = false;
    for (const InstructionRecord &r : map.instructions) {
        if (r.offset == 0x150) {
            bankNumber =
                r.use == OperandUse::BankNumber && r.targetBank == 2 && r.targetOffset == 0x8020;
        }
        if (r.offset == 0x152) {
            target =
                r.use == OperandUse::CodeTarget && r.targetBank == 2 && r.targetOffset == 0x8020;
        }
    }
    EXPECT_TRUE(bankNumber);
    EXPECT_TRUE(target);
}

// What a 16-bit constant loaded into a register pair names, from how the code uses it, on
// a 64 KB MBC1 image whose program (at 0150H) ends in halt; jr -3 behind the bytes given.
struct ConstantCase {
    const char *name;
    std::vector<std::pair<uint32_t, std::vector<int>>> bytes;
    uint32_t at;  // the ld rr, nn
    OperandUse use;
    int32_t targetOffset;  // for ROM uses
};

class Constants : public ::testing::TestWithParam<ConstantCase> {};

TEST_P(Constants, NameWhatTheCodeUsesThemFor) {
    std::vector<uint8_t> rom = image(4, 0x01, 0x01);
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    for (const auto &[offset, bytes] : GetParam().bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            rom[offset + i] = static_cast<uint8_t>(bytes[i]);
        }
    }
    const CartridgeMap map = analyseCartridge(rom, AnalysisOptions{});
    const InstructionRecord *record = nullptr;
    for (const InstructionRecord &r : map.instructions) {
        record = r.offset == GetParam().at ? &r : record;
    }
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->use, GetParam().use);
    if (GetParam().use == OperandUse::RomData || GetParam().use == OperandUse::CodeTarget) {
        EXPECT_EQ(record->targetOffset, GetParam().targetOffset);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cartridge, Constants,
    ::testing::Values(
        // ld hl, C000H; ld [hl], a
        ConstantCase{"stored_through",
                     {{0x150, {0x21, 0x00, 0xC0, 0x77, 0x76, 0x18, 0xFD}}},
                     0x150,
                     OperandUse::Ram,
                     -1},
        // ld hl, FF40H; set 7, [hl]
        ConstantCase{"register_changed_in_place",
                     {{0x150, {0x21, 0x40, 0xFF, 0xCB, 0xFE, 0x76, 0x18, 0xFD}}},
                     0x150,
                     OperandUse::IoRegister,
                     -1},
        // ld hl, C100H; call 0300H / 0300H: ld [hl+], a; ret
        ConstantCase{"handed_to_a_routine_that_writes_through_it",
                     {{0x150, {0x21, 0x00, 0xC1, 0xCD, 0x00, 0x03, 0x76, 0x18, 0xFD}},
                      {0x300, {0x22, 0xC9}}},
                     0x150,
                     OperandUse::Ram,
                     -1},
        // ld hl, C100H; ld bc, 0FFCH; call 0300H / 0300H: ld [hl+], a; dec bc; ret: the
        // count stays a number
        ConstantCase{
            "a_count",
            {{0x150, {0x21, 0x00, 0xC1, 0x01, 0xFC, 0x0F, 0xCD, 0x00, 0x03, 0x76, 0x18, 0xFD}},
             {0x300, {0x22, 0x0B, 0xC9}}},
            0x153,
            OperandUse::Number,
            -1},
        // ld hl, C100H; ld bc, 0400H; call 0300H / 0300H: xor a; ld [hl+], a; dec bc;
        // ld a, c; or b; jr nz, 0300H; ret / 0400H: ld a, 1; call 0400H; ret: a count that
        // would decode as a routine is no routine's address
        ConstantCase{
            "a_count_the_routine_counts_down",
            {{0x150, {0x21, 0x00, 0xC1, 0x01, 0x00, 0x04, 0xCD, 0x00, 0x03, 0x76, 0x18, 0xFD}},
             {0x300, {0xAF, 0x22, 0x0B, 0x79, 0xB0, 0x20, 0xF9, 0xC9}},
             {0x400, {0x3E, 0x01, 0xCD, 0x00, 0x04, 0xC9}}},
            0x153,
            OperandUse::Number,
            -1},
        // ld hl, C100H; ld c, [hl]; inc hl; ld b, [hl]; ld hl, 0029H; add hl, bc; ld a, [hl]:
        // a structure's field, 29H on from the pointer a variable holds
        ConstantCase{
            "a_field_of_a_structure",
            {{0x150,
              {0x21, 0x00, 0xC1, 0x4E, 0x23, 0x46, 0x21, 0x29, 0x00, 0x09, 0x7E, 0x76, 0x18, 0xFD}},
             {0x29, {0x12, 0x34}}},
            0x156,
            OperandUse::Number,
            -1},
        // ld h, d; ld l, e; ld bc, 0020H; add hl, bc; ld a, [hl]: a row further on, whatever
        // DE held
        ConstantCase{"a_stride",
                     {{0x150, {0x62, 0x6B, 0x01, 0x20, 0x00, 0x09, 0x7E, 0x76, 0x18, 0xFD}},
                      {0x20, {0x12, 0x34}}},
                     0x152,
                     OperandUse::Number,
                     -1},
        // ld de, 0400H; ld hl, C000H; ld c, 4; jr test; body: ld a, [de]; ld [hl+], a;
        // inc de; test: dec c; jr nz, body: a copy loop entered at its test, as compiled code
        // enters one, reads from the constant
        ConstantCase{"a_loop_entered_at_its_test",
                     {{0x150,
                       {0x11, 0x00, 0x04, 0x21, 0x00, 0xC0, 0x0E, 0x04, 0x18, 0x03, 0x1A, 0x22,
                        0x13, 0x0D, 0x20, 0xFA, 0x76, 0x18, 0xFD}},
                      {0x400, {0x12, 0x34, 0x56, 0x78}}},
                     0x150,
                     OperandUse::RomData,
                     0x400},
        // ld de, 0400H; ld hl, FF80H; ld c, 4; call 0300H; call FF80H / 0300H: ld a, [de];
        // ld [hl+], a; inc de; dec c; jr nz, 0300H; ret / 0400H: ld a, 1; ret: the source of
        // code copied to RAM and run there
        ConstantCase{"code_copied_to_ram",
                     {{0x150,
                       {0x11, 0x00, 0x04, 0x21, 0x80, 0xFF, 0x0E, 0x04, 0xCD, 0x00, 0x03, 0xCD,
                        0x80, 0xFF, 0x76, 0x18, 0xFD}},
                      {0x300, {0x1A, 0x22, 0x13, 0x0D, 0x20, 0xFA, 0xC9}},
                      {0x400, {0x3E, 0x01, 0xC9, 0x00}}},
                     0x150,
                     OperandUse::RomData,
                     0x400},
        // ld de, 0400H; call 0300H / 0300H: ld a, [de]; ret / 0400H: "HELLO WORLD"
        ConstantCase{"text_handed_to_a_routine_that_reads_it",
                     {{0x150, {0x11, 0x00, 0x04, 0xCD, 0x00, 0x03, 0x76, 0x18, 0xFD}},
                      {0x300, {0x1A, 0xC9}},
                      {0x400, {'H', 'E', 'L', 'L', 'O', ' ', 'W', 'O', 'R', 'L', 'D', 0}}},
                     0x150,
                     OperandUse::RomData,
                     0x400},
        // ld l, a; ld h, 0; add hl, hl; ld de, 0400H; add hl, de; ld a, [hl+]; ld h, [hl];
        // ld l, a; jp hl / 0400H: dw 0410H, 0414H: the table the code jumps through
        ConstantCase{
            "jump_table",
            {{0x150, {0x6F, 0x26, 0x00, 0x29, 0x11, 0x00, 0x04, 0x19, 0x2A, 0x66, 0x6F, 0xE9}},
             {0x400, {0x10, 0x04, 0x14, 0x04}},
             {0x410, {0x76, 0x18, 0xFD}},
             {0x414, {0x00, 0x18, 0xFD}}},
            0x154,
            OperandUse::RomData,
            0x400},
        // ld de, C0B9H; ld l, a; ld h, 0; add hl, de; ld [hl], a: an array's base
        ConstantCase{"indexed_array",
                     {{0x150, {0x11, 0xB9, 0xC0, 0x6F, 0x26, 0x00, 0x19, 0x77, 0x76, 0x18, 0xFD}}},
                     0x150,
                     OperandUse::Ram,
                     -1},
        // ld hl, 9800H; jp 0300H / 0300H: ld [hl+], a; ret: handed on by a tail call
        ConstantCase{"handed_on_by_a_jump",
                     {{0x150, {0x21, 0x00, 0x98, 0xC3, 0x00, 0x03}}, {0x300, {0x22, 0xC9}}},
                     0x150,
                     OperandUse::Ram,
                     -1},
        // call 0300H; ld hl, 0300H; push hl; ... / 0300H: ret: a routine's address pushed
        ConstantCase{"routine_pushed",
                     {{0x150, {0xCD, 0x00, 0x03, 0x21, 0x00, 0x03, 0xE5, 0x76, 0x18, 0xFD}},
                      {0x300, {0xC9}}},
                     0x153,
                     OperandUse::CodeTarget,
                     0x300}),
    [](const ::testing::TestParamInfo<ConstantCase> &info) {
        return std::string(info.param.name);
    });

// Bad and odd images: each is analysed, says what it found, and nothing runs away.
struct BadCase {
    const char *name;
    std::vector<uint8_t> rom;
    const char *note;  // a part of a note the map must carry ("" none)
};

std::vector<uint8_t> withSize(std::vector<uint8_t> rom, size_t size) {
    rom.resize(size, 0xFF);
    return rom;
}

class BadImages : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadImages, AreAnalysedAndSaySo) {
    const std::vector<uint8_t> &rom = GetParam().rom;
    for (bool detailed : {false, true}) {
        AnalysisOptions options;
        options.detailed = detailed;
        const CartridgeMap map = analyseCartridge(rom, options);
        ASSERT_EQ(map.kind.size(), rom.size());
        uint32_t end = 0;
        for (const InstructionRecord &r : map.instructions) {
            ASSERT_GE(r.offset, end);
            end = r.offset + r.length;
            ASSERT_LE(end, rom.size());
        }
        if (*GetParam().note != '\0') {
            EXPECT_TRUE(hasNote(map, GetParam().note)) << GetParam().note;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cartridge, BadImages,
    ::testing::Values(
        BadCase{"empty", {}, ""}, BadCase{"one_byte", {0xC3}, "too short"},
        BadCase{"truncated_last_bank", withSize(image(4, 0x01, 0x01), 0xC123),
                "last bank is short"},
        BadCase{"one_bank", withSize(image(1, 0x00, 0x00), 0x4000), "image holds 16384 bytes"},
        BadCase{"wrong_rom_size", image(4, 0x01, 0x00), "analysed by the file size"},
        BadCase{"unknown_mapper", image(2, 0xBE, 0x00), "not a controller the analysis knows"},
        // call 4000H from bank 0 after a bank write from a value nobody knows
        BadCase{"unknown_bank",
                [] {
                    std::vector<uint8_t> rom = image(4, 0x01, 0x01);
                    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
                    put(rom, 0x150, {0xF0, 0x80, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40, 0x76});
                    return rom;
                }(),
                "is not known"},
        // jumps outside the image and onto itself
        BadCase{"targets_outside",
                [] {
                    std::vector<uint8_t> rom = image(2, 0x00, 0x00);
                    rom.resize(0x6000);
                    put(rom, 0x100, {0xCD, 0x00, 0x70, 0x18, 0xFE});
                    return rom;
                }(),
                "outside the image"}),
    [](const ::testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

// GBDK-2020's banked call: ld e, BANK(f); ld hl, f; call ___sdcc_bcall_ehl, which saves the
// bank, switches to E and ends in rst 20H, whose vector is jp hl. Made from bank 1 for a
// target in bank 2, the target lies in the bank E selects, not in the caller's: bank 1 holds
// text at the same address.
TEST(Cartridge, BankedCallFromASwitchedBankReachesTheBankItSelects) {
    std::vector<uint8_t> rom = image(4, 0x19, 0x01);
    put(rom, 0x20, {0xE9});
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    // ld e, 1; ld hl, 4100H; call 0200H; halt; jr -3
    put(rom, 0x150, {0x1E, 0x01, 0x21, 0x00, 0x41, 0xCD, 0x00, 0x02, 0x76, 0x18, 0xFD});
    // ldh a, [90H]; push af; ld a, e; ldh [90H], a; ld [2000H], a; rst 20H; pop af;
    // ldh [90H], a; ld [2000H], a; ret
    put(rom, 0x200,
        {0xF0, 0x90, 0xF5, 0x7B, 0xE0, 0x90, 0xEA, 0x00, 0x20, 0xE7, 0xF1, 0xE0, 0x90, 0xEA, 0x00,
         0x20, 0xC9});
    // bank 1 at 4100H: ld e, 2; ld hl, 4200H; call 0200H; ret
    put(rom, 0x4100, {0x1E, 0x02, 0x21, 0x00, 0x42, 0xCD, 0x00, 0x02, 0xC9});
    const std::string text = "THE BANK ONE TEXT STANDS HERE, NOT CODE.";
    for (size_t i = 0; i < text.size(); ++i) {
        rom[0x4200 + i] = static_cast<uint8_t>(text[i]);
    }
    // bank 2 at 4200H: xor a; ret
    put(rom, 0x8200, {0xAF, 0xC9});
    const CartridgeMap map = analyseCartridge(rom, AnalysisOptions{});
    EXPECT_TRUE(startsInstruction(map, 0x8200, 0x4200));
    for (size_t i = 0; i < text.size(); ++i) {
        ASSERT_NE(map.kind[0x4200 + i], ByteKind::Code) << i;
    }
    // The operands name the target in bank 2 and the bank number names its bank.
    bool target = false, bank = false;
    for (const InstructionRecord &r : map.instructions) {
        if (r.offset == 0x4102) {
            target =
                r.use == OperandUse::CodeTarget && r.targetBank == 2 && r.targetOffset == 0x8200;
        }
        if (r.offset == 0x4100) {
            bank = r.use == OperandUse::BankNumber && r.targetBank == 2;
        }
    }
    EXPECT_TRUE(target);
    EXPECT_TRUE(bank);
}

// Discovery stops at its bound of work and says so; what it found by then stays consistent
// (every instruction record on code, none over another).
TEST(Cartridge, WorkBoundStopsDiscoveryAndSaysSo) {
    std::vector<uint8_t> rom = image(4, 0x19, 0x01);
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    // 0150H on: call the next routine, a chain of calls and returns to 3F00H.
    for (uint32_t o = 0x150; o + 4 < 0x3F00; o += 4) {
        put(rom, o, {0xCD, static_cast<int>((o + 4) & 0xFF), static_cast<int>((o + 4) >> 8), 0xC9});
    }
    AnalysisOptions tight;
    tight.workPerByte = 0;
    const CartridgeMap stopped = analyseCartridge(rom, tight);
    EXPECT_TRUE(hasNote(stopped, "stopped at its bound of work"));
    const CartridgeMap whole = analyseCartridge(rom, AnalysisOptions{});
    EXPECT_FALSE(hasNote(whole, "stopped at its bound of work"));
    EXPECT_LT(stopped.instructions.size(), whole.instructions.size());
    uint32_t end = 0;
    for (const InstructionRecord &r : stopped.instructions) {
        EXPECT_GE(r.offset, end);
        end = r.offset + r.length;
        EXPECT_EQ(stopped.kind[r.offset], ByteKind::Code) << r.offset;
    }
}

// The CGB's DMA to video memory: the source and destination written to HDMA1-HDMA4, the
// length to HDMA5; the source (its low four bits ignored) in the bank the code selected.
TEST(Cartridge, VideoDmaFromRomCopiesTiles) {
    std::vector<uint8_t> rom = image(4, 0x01, 0x01);
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    put(rom, 0x150, {0x3E, 0x02, 0xEA, 0x00, 0x20,  // ld a, 2; ld [2000H], a
                     0x3E, 0x45, 0xE0, 0x51,        // ld a, 45H; ldh [HDMA1], a
                     0x3E, 0x27, 0xE0, 0x52,        // ld a, 27H; ldh [HDMA2], a: 4527H is 4520H
                     0x3E, 0xE8, 0xE0, 0x53,        // ld a, E8H; ldh [HDMA3], a: 8800H
                     0xAF, 0xE0, 0x54,              // xor a; ldh [HDMA4], a
                     0x3E, 0x03, 0xE0, 0x55,        // ld a, 3; ldh [HDMA5], a: 4 x 16 bytes
                     0x76, 0x18, 0xFD});            // halt; jr -3
    for (uint32_t i = 0; i < 0x80; ++i) {
        rom[2 * 0x4000 + 0x500 + i] = static_cast<uint8_t>(i * 37 + 11);
    }
    const CartridgeMap map = analyseCartridge(rom, AnalysisOptions{});
    ASSERT_EQ(map.tileBlocks.size(), 1u);
    EXPECT_EQ(map.tileBlocks[0].offset, 2u * 0x4000 + 0x520);
    EXPECT_EQ(map.tileBlocks[0].length, 64u);
    EXPECT_EQ(map.kind[2 * 0x4000 + 0x520], ByteKind::Tiles);
    EXPECT_NE(map.kind[2 * 0x4000 + 0x560], ByteKind::Tiles);
}

// A loop that stores each byte it reads twice widens tiles of 1 bit a pixel: 16 bytes read
// are two such tiles.
TEST(Cartridge, ACopyThatStoresEachByteTwiceCopiesTilesOfOneBit) {
    std::vector<uint8_t> rom = image(2, 0x00, 0x00);
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    put(rom, 0x150,
        {0x21, 0x00, 0x04,  // ld hl, 0400H
         0x11, 0x00, 0x88,  // ld de, 8800H
         0x0E, 0x10,        // ld c, 16
         0x2A, 0x12, 0x13,  // ld a, [hl+]; ld [de], a; inc de
         0x12, 0x13,        // ld [de], a; inc de
         0x0D, 0x20, 0xF8,  // dec c; jr nz, 0158H
         0x76, 0x18, 0xFD});
    for (uint32_t i = 0; i < 0x20; ++i) {
        rom[0x400 + i] = static_cast<uint8_t>(i * 37 + 11);
    }
    const CartridgeMap map = analyseCartridge(rom, AnalysisOptions{});
    ASSERT_EQ(map.tileBlocks.size(), 1u);
    EXPECT_EQ(map.tileBlocks[0].offset, 0x400u);
    EXPECT_EQ(map.tileBlocks[0].length, 16u);
    EXPECT_EQ(map.tileBlocks[0].bitsPerPixel, 1);
}

TEST(Cartridge, PaddingIsFillNotCode) {
    std::vector<uint8_t> rom = image(2, 0x00, 0x00);
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    put(rom, 0x150, {0xCD, 0x60, 0x01, 0x18, 0xFB});
    put(rom, 0x160, {0xC9});
    const CartridgeMap map = analyseCartridge(rom, AnalysisOptions{});
    EXPECT_EQ(map.kind[0x200], ByteKind::Fill);
    EXPECT_EQ(map.kind[0x38], ByteKind::Fill);  // no restart reaches 0038H
    EXPECT_EQ(map.kind[0x160], ByteKind::Code);
    EXPECT_EQ(map.kind[0x161], ByteKind::Fill);
}

TEST(Cartridge, KnownDataIsNeverCode) {
    std::vector<uint8_t> rom = image(2, 0x00, 0x00);
    put(rom, 0x100, {0x00, 0xC3, 0x50, 0x01});
    put(rom, 0x150, {0x00, 0x00, 0xC9});
    AnalysisOptions options;
    options.dataRegions.push_back(DataRegion{0, 0x151, 2, ByteKind::Data});
    options.extraEntries.push_back(CodeEntry{1, 0x4000});
    rom[0x4000] = 0xC9;
    const CartridgeMap map = analyseCartridge(rom, options);
    EXPECT_EQ(map.kind[0x150], ByteKind::Code);
    EXPECT_EQ(map.kind[0x151], ByteKind::Data);
    EXPECT_EQ(map.kind[0x152], ByteKind::Data);
    EXPECT_EQ(map.kind[0x4000], ByteKind::Code);
}

}  // namespace
