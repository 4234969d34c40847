/*
 * Builds a CartridgeMap in three steps that must keep their order. startRunRecords clears the map
 * and sizes it, addRunRecords is called once per run to add instructions, code bytes and labels,
 * and finishRunRecords then looks for fill and text in what no run marked as code. The mapper and
 * bank count from the first step are what addRunRecords needs to turn a bank switch in the code
 * into a bank number. Instructions are sorted only within their own run, so the whole list is in
 * image order only if the runs come in ascending bank order.
 */
#include "export/run_records.h"

#include <algorithm>

#include "decode/instruction_table.h"
#include "export/source_writer.h"

namespace {

constexpr uint32_t BANK_BYTES = 0x4000;
constexpr uint32_t FILL_MINIMUM = 16;
constexpr uint32_t TEXT_MINIMUM = 8;

// None, Other and Unknown all make selectedBank answer -1, so only the four MBC kinds ever yield a
// bank number.
Mapper mapperOf(uint8_t type) {
    switch (type) {
    case 0x00:
    case 0x08:
    case 0x09:
        return Mapper::None;
    case 0x01:
    case 0x02:
    case 0x03:
        return Mapper::Mbc1;
    case 0x05:
    case 0x06:
        return Mapper::Mbc2;
    case 0x0F:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
        return Mapper::Mbc3;
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
        return Mapper::Mbc5;
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x22:
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF:
        return Mapper::Other;
    default:
        return Mapper::Unknown;
    }
}

// The bank a write of value to the controller's register at address selects, or -1 when
// the write selects no ROM bank this model knows.
int32_t selectedBank(Mapper mapper, uint16_t address, uint8_t value) {
    // MBC1 to MBC3 turn a written 0 into bank 1, while MBC5 takes 0 as bank 0. Example for MBC1:
    // 25H masked with 1FH selects bank 5. MBC2 tells its registers apart by address bit 8, so
    // 2100H selects a bank and 2000H does not. For MBC5 only the register with the low eight bits,
    // 2000H-2FFFH, is followed.
    switch (mapper) {
    case Mapper::Mbc1:
        return address >= 0x2000 && address < 0x4000 ? std::max(1, value & 0x1F) : -1;
    case Mapper::Mbc2:
        return address < 0x4000 && (address & 0x100) != 0 ? std::max(1, value & 0x0F) : -1;
    case Mapper::Mbc3:
        return address >= 0x2000 && address < 0x4000 ? std::max(1, value & 0x7F) : -1;
    case Mapper::Mbc5:
        return address >= 0x2000 && address < 0x3000 ? value : -1;
    default:
        return -1;
    }
}

// The row of the instruction at offset, whose bytes must lie below limit; -1 for none.
int16_t rowAt(const std::vector<uint8_t> &image, uint32_t offset, uint32_t limit) {
    // The caller guarantees offset < limit; only the bytes behind the first are checked here.
    int16_t row = OPCODE_LOOKUP.first[image[offset]];
    if (row == PREFIXED) {
        if (offset + 1 >= limit) {
            return -1;
        }
        row = image[offset] == 0xCB ? OPCODE_LOOKUP.cb[image[offset + 1]]
                                    : OPCODE_LOOKUP.ed[image[offset + 1]];
    }
    // The sign is tested first because a negative row must not index the table. A three-byte
    // instruction that starts two bytes before limit gives -1.
    if (row < 0 || offset + instructionTable[row].length > limit) {
        return -1;
    }
    return row;
}

bool isLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

}  // namespace

void startRunRecords(const std::vector<uint8_t> &image, CartridgeMap &map) {
    map = CartridgeMap();
    map.kind.assign(image.size(), ByteKind::Unreached);
    // Rounded up, so a partly filled last bank counts: 8000H bytes are 2 banks, 8001H bytes are 3.
    map.bankCount = static_cast<int>((image.size() + BANK_BYTES - 1) / BANK_BYTES);
    map.mapper = image.size() > 0x147 ? mapperOf(image[0x147]) : Mapper::Unknown;
}

void addRunRecords(const RunState &rs, const std::vector<uint8_t> &image, const RunLayout &layout,
                   CartridgeMap &map) {
    // limit is an image offset just past the run, while first and last are CPU addresses, both
    // inside it. For bank 2 with base 4000H and offset 8000H, limit is C000H, last is 7FFFH, and
    // offsetOf(4010H) is 8010H.
    const uint32_t limit = layout.offset + layout.length;
    const int32_t first = layout.base;
    const int32_t last = layout.base + static_cast<int32_t>(layout.length) - 1;
    auto offsetOf = [&](int32_t address) {
        return layout.offset + static_cast<uint32_t>(address - layout.base);
    };
    // The bank a ROM address of this run's code lies in, when the code alone tells.
    auto bankOf = [&](uint32_t address) -> int32_t {
        // In a banked image, code in bank 3 that names 4000H-7FFFH means bank 3 itself, as that
        // bank is mapped while it runs. Code in bank 0 cannot tell by itself and gets -1.
        if (address < BANK_BYTES) {
            return 0;
        }
        if (address >= 2 * BANK_BYTES) {
            return -1;
        }
        if (!layout.banked) {
            return 1;
        }
        return layout.bank > 0 ? layout.bank : -1;
    };

    // The run's instructions go straight behind those of the banks before.
    std::vector<InstructionRecord> &found = map.instructions;
    // Marks where this run's records begin, so that the sort below leaves the earlier banks alone.
    const size_t firstFound = found.size();
    if (found.capacity() < found.size() + layout.length / 2) {
        found.reserve(found.size() + image.size() / 2);
    }
    if (rs.blChainHead != NO_CHAIN) {
        // The walk follows the next links and ends at the first index outside the table.
        for (int16_t i = static_cast<int16_t>(rs.blChainHead); i >= 0 && i < BL_CAPACITY;
             i = rs.blTable[i].next) {
            const BlEntry &block = rs.blTable[i];
            // Both start afresh in each block, since a block can be entered from elsewhere with
            // another bank selected. pendingLoad is an index and not a pointer because push_back
            // may move the records.
            int32_t knownBank = -1;  // the bank the code selected last in this block
            int pendingLoad = -1;    // index in found of a LD A,n just before
            for (int32_t address = std::max(block.start, first);
                 address <= block.end && address <= last;) {
                const uint32_t offset = offsetOf(address);
                const int16_t row = rowAt(image, offset, limit);
                // Without a valid row there is no length to step by, so the rest of the block is
                // given up.
                if (row < 0) {
                    break;
                }
                const OpcodeRow &r = instructionTable[row];
                InstructionRecord in;
                in.offset = offset;
                in.address = static_cast<uint16_t>(address);
                in.length = r.length;
                in.row = row;
                const uint32_t at = offset + r.opcodeLength;
                // rowAt has made sure that all r.length bytes lie below limit, so these reads stay
                // inside the run. The low byte comes first: C3 50 01 gives 0150H.
                const uint8_t imm8 = r.length > r.opcodeLength ? image[at] : 0;
                const uint16_t imm16 =
                    r.length >= r.opcodeLength + 2
                        ? static_cast<uint16_t>(image[at] | image[at + 1] << 8)
                        : imm8;
                switch (r.operandKind) {
                case OPK_IMM8:
                    in.operand = imm8;
                    in.use = OperandUse::Number;
                    break;
                case OPK_HIGHPAGE:
                    in.operand = static_cast<uint16_t>(0xFF00 | imm8);
                    // FF80H-FFFEH is the high RAM; FFFFH above it is a register again.
                    in.use = in.operand == 0xFFFF || in.operand < 0xFF80 ? OperandUse::IoRegister
                                                                         : OperandUse::Ram;
                    break;
                case OPK_REL8:
                case OPK_JUMP16:
                    // The offset counts from the end of the two-byte instruction: 18 FE at 0150H
                    // gives 0152H - 2, a jump to itself.
                    in.operand = r.operandKind == OPK_REL8
                                     ? static_cast<uint16_t>(address + 2 + static_cast<int8_t>(imm8))
                                     : imm16;
                    in.use = OperandUse::CodeTarget;
                    in.targetBank = bankOf(in.operand);
                    // Bank 0 stays mapped across a switch, so there the bank selected last in the
                    // block decides what 4000H-7FFFH means. It may still be -1.
                    if (in.targetBank < 0 && in.operand >= BANK_BYTES &&
                        in.operand < 2 * BANK_BYTES && layout.bank == 0) {
                        in.targetBank = knownBank;
                    }
                    break;
                case OPK_MEM16:
                case OPK_IMM16: {
                    in.operand = imm16;
                    // 0xEA is ld [n16], a and 0x08 is ld [n16], sp.
                    const bool store = r.op2 == 0 && (r.op1 == 0xEA || r.op1 == 0x08);
                    // The order of the tests matters: registers are taken out before the rest from
                    // 8000H up counts as RAM. Below 8000H a store addresses the controller and not
                    // data, so it stays a number, and so does an immediate below 0100H. Thus ld
                    // hl, 4123H is RomData, but ld hl, 0020H and ld bc, 4000H are Number.
                    if (imm16 >= 0xFF00 && (imm16 < 0xFF80 || imm16 == 0xFFFF)) {
                        in.use = OperandUse::IoRegister;
                    } else if (imm16 >= 2 * BANK_BYTES) {
                        // ld bc and ld sp take counts and stack tops as often as addresses.
                        in.use = r.operandKind == OPK_IMM16 && (r.op1 == 0x01 || r.op1 == 0x31)
                                     ? OperandUse::Number
                                     : OperandUse::Ram;
                    } else if (store || (r.operandKind == OPK_IMM16 &&
                                         (r.op1 == 0x01 || r.op1 == 0x31 || imm16 < 0x100))) {
                        in.use = OperandUse::Number;
                    } else {
                        in.use = OperandUse::RomData;
                        in.targetBank = bankOf(imm16);
                    }
                    // Example on MBC5: LD A,5 followed at once by LD [2000H],A makes the 5 a
                    // BankNumber, and a later CALL 4000H in the same block gets target bank 5.
                    if (store && pendingLoad >= 0 && layout.bank == 0) {
                        const int32_t selected =
                            selectedBank(map.mapper, imm16,
                                         static_cast<uint8_t>(found[static_cast<size_t>(pendingLoad)].operand));
                        if (selected >= 0) {
                            InstructionRecord &load = found[static_cast<size_t>(pendingLoad)];
                            load.use = OperandUse::BankNumber;
                            // A bank the image does not have becomes -1, which also clears what
                            // was known before.
                            load.targetBank = selected < map.bankCount ? selected : -1;
                            knownBank = load.targetBank;
                        }
                    }
                    break;
                }
                default:
                    break;
                }
                // Must come before push_back, while found.size() is still the index this record
                // will get. Any other instruction resets it, so only a load directly before the
                // store counts.
                pendingLoad = r.op1 == 0x3E && r.op2 == 0 ? static_cast<int>(found.size()) : -1;
                found.push_back(in);
                for (uint32_t k = offset; k < offset + r.length; ++k) {
                    map.kind[k] = ByteKind::Code;
                }
                address += r.length;
            }
        }
    }
    // The chain runs in address order already; a sort only when it did not.
    auto byOffset = [](const InstructionRecord &a, const InstructionRecord &b) {
        return a.offset < b.offset;
    };
    const auto runFirst = found.begin() + static_cast<std::ptrdiff_t>(firstFound);
    if (!std::is_sorted(runFirst, found.end(), byOffset)) {
        std::sort(runFirst, found.end(), byOffset);
    }

    // A label at every code-table entry of the run: blocks, targets and entry points.
    std::vector<LabelRecord> labels;
    // Goes through the table by index and not along the chain, so entries outside the chain get
    // labels too. The first free entry ends it.
    for (int i = 0; i < BL_CAPACITY && rs.blTable[i].state != BL_FREE; ++i) {
        const int32_t start = rs.blTable[i].start;
        // A target in another bank, such as 0150H called from bank 2, is not this run's to label.
        if (start < first || start > last) {
            continue;
        }
        LabelRecord l;
        l.offset = offsetOf(start);
        l.address = static_cast<uint16_t>(start);
        // Taken from the image offset and not from layout.bank, so in an image without banks 4000H
        // still counts as bank 1.
        l.bank = static_cast<int32_t>(l.offset / BANK_BYTES);
        l.kind = LabelKind::Jump;
        labels.push_back(l);
    }
    map.labels.insert(map.labels.end(), labels.begin(), labels.end());
}

void finishRunRecords(const std::vector<uint8_t> &image, CartridgeMap &map) {
    // No run of fill or text crosses the end of a section; the parts on either side must each
    // reach the minimum.
    for (const SourceSection &section : sourceSections(image.size())) {
        const uint32_t end = section.offset + section.size;
        for (uint32_t p = section.offset; p < end;) {
            // The header bytes 0104H-014FH are never classed as fill or text, even when they look
            // like it.
            const bool header = p >= 0x104 && p < 0x150;
            if (map.kind[p] == ByteKind::Code || header) {
                ++p;
                continue;
            }
            // Fill is tried before text, so sixteen spaces become Fill although they are
            // printable.
            uint32_t q = p + 1;
            while (q < end && image[q] == image[p] && map.kind[q] != ByteKind::Code &&
                   !(q >= 0x104 && q < 0x150)) {
                ++q;
            }
            if (q - p >= FILL_MINIMUM) {
                std::fill(map.kind.begin() + p, map.kind.begin() + q, ByteKind::Fill);
                p = q;
                continue;
            }
            q = p;
            uint32_t letters = 0;
            while (q < end && image[q] >= 0x20 && image[q] <= 0x7E &&
                   map.kind[q] != ByteKind::Code && !(q >= 0x104 && q < 0x150)) {
                letters += isLetter(image[q]) || image[q] == ' ' ? 1 : 0;
                ++q;
            }
            // At least four fifths must be letters or spaces, worked out in integers: ten
            // characters need eight. "HELLO 1234" has six, 30 against 40, and is refused.
            if (q - p >= TEXT_MINIMUM && letters * 5 >= (q - p) * 4) {
                std::fill(map.kind.begin() + p, map.kind.begin() + q, ByteKind::Text);
                p = q;
                continue;
            }
            // A refused printable run is passed over whole. At an unprintable byte q is still p,
            // and p + 1 keeps the loop moving.
            p = std::max(p + 1, q);
        }
    }
    // Stable, so labels at the same offset keep the order in which they were added.
    std::stable_sort(map.labels.begin(), map.labels.end(),
                     [](const LabelRecord &a, const LabelRecord &b) { return a.offset < b.offset; });
}
