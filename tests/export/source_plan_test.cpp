// The plan of the sources on records made by hand: the items of a section in order (the
// sections a gap left to the linker splits, labels, LOAD blocks, instructions with what their
// operands name, data lines), independent of any assembler's spelling.
#include "export/source_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/hand_records.h"
#include "state/hex.h"

namespace {

std::string operandText(const PlanOperand &op) {
    switch (op.kind) {
    case PlanOperand::Kind::Label:
        return op.addend != 0 ? op.label->name + " + " + std::to_string(op.addend) : op.label->name;
    case PlanOperand::Kind::Bank:
        return "bank of " + op.label->name;
    case PlanOperand::Kind::Register:
    case PlanOperand::Kind::RamName:
        return std::string(op.name);
    default:
        return hexString(op.value, 4, '$');
    }
}

// One line per item: its kind, its first byte and what it names.
std::vector<std::string> describe(const SourcePlan &plan, size_t section) {
    std::vector<std::string> lines;
    for (const PlanItem &item : plan.items(section)) {
        std::string line = hexString(item.offset, 4) + " ";
        switch (item.kind) {
        case PlanItem::Kind::Section:
            line += item.first ? "section" : "section after a gap";
            break;
        case PlanItem::Kind::LoadStart:
            line += "load at " + hexString(plan.blocks()[item.index].ramAddress, 4);
            break;
        case PlanItem::Kind::LoadEnd:
            line += "load end";
            break;
        case PlanItem::Kind::Label:
            line += "label " + item.label->name;
            break;
        case PlanItem::Kind::Constant:
            line += "constant " + item.label->name;
            break;
        case PlanItem::Kind::Instruction: {
            const PlanInstruction &in = plan.instructions()[item.index];
            line += "instruction";
            if (in.hasOperand) {
                line += " " + operandText(in.operand);
            }
            break;
        }
        case PlanItem::Kind::Pointer:
            line += "pointer " + operandText(plan.operands()[item.index]);
            if (item.length == 3) {
                line += ", " + operandText(plan.operands()[item.index + 1]);
            }
            break;
        case PlanItem::Kind::TableWord:
            line += "word " + operandText(plan.operands()[item.index]);
            break;
        case PlanItem::Kind::Fill:
            line += "fill " + std::to_string(item.length);
            break;
        case PlanItem::Kind::Text:
            line += "text " + std::to_string(item.length);
            break;
        default:
            line += "bytes " + std::to_string(item.length);
            break;
        }
        lines.push_back(line);
    }
    return lines;
}

// A cartridge of four banks whose fill is FFH. Bank 0 selects bank 1 by the bank of its
// label, calls into it, calls code it copied to HRAM and reads a byte inside an instruction
// (the label before it plus the distance); bank 1 reads a table behind a gap of fill, whose
// words name a routine and a RAM address, and behind another gap a byte of its own (a
// number: the gap stands between it and the label before). The rest is the linker's padding.
TEST(SourcePlan, ItemsOfSectionsSplitByAGapWithALoadBlock) {
    Cartridge c(0x10000);
    std::fill(c.image.begin(), c.image.end(), 0xFF);
    for (uint32_t o = 0; o < c.image.size(); ++o) {
        c.map.kind.set(o, ByteKind::Fill);
    }
    c.label(0x150, LabelKind::Jump);
    c.code(0x150, {0x3E, 0x01}, OperandUse::BankNumber, 1);
    c.code(0x152, {0xCD, 0x00, 0x40}, OperandUse::CodeTarget, 1);
    c.code(0x155, {0xCD, 0x80, 0xFF}, OperandUse::CodeTarget, -1);
    c.code(0x158, {0xF0, 0x44}, OperandUse::IoRegister);
    c.code(0x15A, {0xC9});
    c.code(0x15B, {0x3E, 0x05}, OperandUse::Number, -1, 0xFF80);
    c.code(0x15D, {0xC9}, OperandUse::None, -1, 0xFF82);
    c.map.ramBlocks.push_back({0x15B, 3, 0xFF80});
    c.code(0x15E, {0x21, 0x59, 0x01}, OperandUse::RomData, 0);  // inside the ldh at 0158H
    c.code(0x4000, {0x21, 0x00, 0x42}, OperandUse::RomData, 1);
    c.code(0x4003, {0xC9});
    c.bytes(0x4200, {0x03, 0x40, 0x00, 0xC0}, ByteKind::PointerTable);
    c.code(0x4400, {0x21, 0x01, 0x44}, OperandUse::RomData, 1);  // inside itself, after a gap
    const SourcePlan plan(c.map, c.image);
    EXPECT_EQ(plan.linkPadByte(), 0xFF);

    // Bank 0 from 0150H on (its header before), up to the padding at its end.
    const std::vector<std::string> bank0 = describe(plan, 0);
    const std::vector<std::string> tail = {
        "0150 label Jump_00_0150",
        "0150 instruction bank of Call_01_4000",
        "0152 instruction Call_01_4000",
        "0155 instruction Call_00_FF80",
        "0158 instruction rLY",
        "015A instruction",
        "015B load at FF80",
        "015B label Call_00_FF80",
        "015B instruction $0005",
        "015D instruction",
        "015E load end",
        "015E instruction Jump_00_0150 + 9",
    };
    ASSERT_GE(bank0.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(bank0.end() - static_cast<long>(tail.size()), bank0.end()),
              tail)
        << ::testing::PrintToString(bank0);

    EXPECT_EQ(describe(plan, 1), (std::vector<std::string>{
                                     "4000 section",
                                     "4000 label Call_01_4000",
                                     "4000 instruction Table_01_4200",
                                     "4003 label Jump_01_4003",
                                     "4003 instruction",
                                     "4200 section after a gap",
                                     "4200 label Table_01_4200",
                                     "4200 word Jump_01_4003",
                                     "4202 word Wram_C000",
                                     "4400 section after a gap",
                                     "4400 instruction $4401",
                                 }));
    // An empty bank keeps its section.
    EXPECT_EQ(describe(plan, 2), std::vector<std::string>{"8000 section"});
    EXPECT_EQ(plan.ramNames(),
              (std::vector<std::pair<uint16_t, std::string>>{{0xC000, "Wram_C000"}}));
    EXPECT_TRUE(plan.unknownTargets().empty());
}

}  // namespace
