#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <initializer_list>
#include <vector>

#include "cartridge/code_scorer.h"

namespace {

// A window of 16 KB at 4000H (bank 1) of FF bytes, whose rst 38H no proven code backs, with
// proven code at 0150H (a routine) and the weights of code made of the instructions the
// routines below use, against data spread evenly.
struct Window {
    std::vector<uint8_t> image = std::vector<uint8_t>(0x8000, 0xFF);
    std::vector<ByteState> proven = std::vector<ByteState>(0x8000, ByteState::Free);

    Window() { proven[0x150] = ByteState::Start; }

    void put(uint32_t offset, std::initializer_list<int> bytes) {
        for (int b : bytes) {
            image[offset++] = static_cast<uint8_t>(b);
        }
    }

    std::vector<uint32_t> pick(float bonusAt4000 = 0.0f) {
        std::array<uint32_t, 256> code{}, data{};
        for (int op : {0x21, 0x2A, 0xFE, 0x20, 0xCD, 0xC9, 0x3E, 0xEA, 0x47, 0x05, 0x18, 0xAF,
                       0xE0, 0xF0, 0x7E, 0x23, 0x12, 0x13, 0x0D, 0xB7, 0x28, 0xC3, 0x11, 0x01}) {
            code[static_cast<size_t>(op)] = 40;
        }
        for (uint32_t &d : data) {
            d = 40;
        }
        const OpcodeWeights weights = learnOpcodeWeights(code, data);
        ScoreWindow w;
        w.image = image.data();
        w.begin = 0x4000;
        w.end = 0x8000;
        w.base = 0x4000;
        ScoreQueries q;
        q.state = [&](uint32_t o) { return proven[o]; };
        q.romTarget = [](uint16_t address) -> int64_t { return address; };
        q.entryBonus = [=](uint32_t o) { return o == 0x4000 ? bonusAt4000 : 0.0f; };
        return pickCodeRuns(w, weights, q);
    }
};

// ld hl, C000H; ld a, [hl+]; cp 10H; jr nz, +3; call 0150H; ret
constexpr std::initializer_list<int> ROUTINE = {0x21, 0x00, 0xC0, 0x2A, 0xFE, 0x10,
                                                0x20, 0x03, 0xCD, 0x50, 0x01, 0xC9};

TEST(CodeScorer, ARoutineNothingCallsIsPickedAtItsFirstByte) {
    Window w;
    w.put(0x4100, ROUTINE);
    EXPECT_EQ(w.pick(), (std::vector<uint32_t>{0x4100}));
}

TEST(CodeScorer, BytesBeforeTheRoutineThatLookLessLikeCodeStayOut) {
    Window w;
    // nop; nop decode, and run into the routine, but code hardly ever holds them.
    w.put(0x40FE, {0x00, 0x00});
    w.put(0x4100, ROUTINE);
    EXPECT_EQ(w.pick(), (std::vector<uint32_t>{0x4100}));
}

TEST(CodeScorer, TileRowsAreNotCode) {
    Window w;
    // A font of 2bpp tiles: every row twice (both planes alike).
    const int rows[] = {0x7E, 0x7E, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x00, 0x66, 0x66, 0x7E,
                        0x7E, 0x66, 0x66, 0x3C, 0x3C, 0x38, 0x38, 0x7C, 0x7C, 0x0C, 0x0C,
                        0x18, 0x18, 0x30, 0x30, 0x7E, 0x7E, 0x00, 0x00, 0xC3, 0xC3};
    for (uint32_t o = 0x4000; o < 0x4800; ++o) {
        w.image[o] = static_cast<uint8_t>(rows[o % std::size(rows)]);
    }
    EXPECT_TRUE(w.pick().empty());
}

// What a program never does, in the routine above: a jump into the middle of its own call,
// and a load into A that the next load overwrites unread. Neither run starts at 4100H.
TEST(CodeScorer, AJumpIntoItsOwnInstructionIsNoCode) {
    Window w;
    w.put(0x4100, ROUTINE);
    w.put(0x4107, {0x04});  // jr nz, 4109H: the operand of call 0150H
    EXPECT_TRUE(w.pick().empty());
}

TEST(CodeScorer, ADeadWriteKeepsTheRunFromStartingThere) {
    Window w;
    // ld hl, C000H; ld a, [hl]; ld a, [hl+]; cp 10H; jr nz, +3; call 0150H; ret
    w.put(0x4100, {0x21, 0x00, 0xC0, 0x7E, 0x2A, 0xFE, 0x10, 0x20, 0x03, 0xCD, 0x50, 0x01, 0xC9});
    for (uint32_t start : w.pick()) {
        EXPECT_GE(start, 0x4104u);
    }
}

// A run is not code when it jumps into the middle of a proven instruction, onto proven data,
// or into the I/O registers; nor when it is cut by proven data before it ends.
struct Clash {
    const char *name;
    uint32_t at;
    ByteState state;
};

class Clashes : public ::testing::TestWithParam<Clash> {};

TEST_P(Clashes, RuleTheRunOut) {
    Window w;
    w.put(0x4100, ROUTINE);
    w.proven[GetParam().at] = GetParam().state;
    EXPECT_TRUE(w.pick().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scorer, Clashes,
    ::testing::Values(Clash{"call_into_an_instruction", 0x0150, ByteState::Body},
                      Clash{"call_onto_data", 0x0150, ByteState::Data},
                      Clash{"jump_onto_data", 0x410B, ByteState::Data},
                      Clash{"data_inside_the_run", 0x4104, ByteState::Data}),
    [](const ::testing::TestParamInfo<Clash> &info) { return std::string(info.param.name); });

TEST(CodeScorer, AJumpIntoTheHardwareAreaIsNoCode) {
    Window w;
    w.put(0x4100, ROUTINE);
    w.put(0x4108, {0xCD, 0x00, 0xFF});  // call FF00H
    EXPECT_TRUE(w.pick().empty());
}

// Too little to judge alone (ld b, a; rlca; ret), but a call lands at 4000H in some bank.
TEST(CodeScorer, AnEntryBonusTakesAShortRun) {
    Window w;
    w.put(0x4000, {0x47, 0x07, 0xC9});
    EXPECT_TRUE(w.pick().empty());
    EXPECT_EQ(w.pick(6.0f), (std::vector<uint32_t>{0x4000}));
}

}  // namespace
