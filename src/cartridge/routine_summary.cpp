/*
 * Walks a routine's instructions from its entry through a Machine and boils what they do with the
 * caller's values down to one Routine. A lookup goes through at, which answers from a bitmap or a
 * map and calls analyse on a miss; analyse in turn calls at for bank 0 routines that the walk sees
 * called, so the two recurse, bounded by depth_. The walk only gathers candidate facts in locals,
 * and the kind is picked from them once it has ended. The image and the layout are held by
 * reference and must outlive the summaries.
 */
#include "cartridge/routine_summary.h"

#include <algorithm>

#include "cartridge/address_map.h"
#include "cartridge/machine.h"
#include "cartridge/mapper.h"
#include "cartridge/sm83.h"

namespace {

// How many instructions of a routine are read, and how deep the summaries of the routines it
// calls are worked out.
constexpr int ROUTINE_STEP_LIMIT = 96;
constexpr int ROUTINE_DEPTH_LIMIT = 4;

}  // namespace

// A routine reached again while its own analysis is still running has neither a bit nor an entry
// yet, so it is analysed afresh; a cycle of calls therefore ends at the depth limit and not here.
const Routine &RoutineSummaries::at(uint32_t offset) {
    static const Routine PLAIN;
    if (plain_.empty()) {
        // The division rounds down, so the extra word covers the last size % 64 offsets.
        plain_.assign(image_.size() / 64 + 1, 0);
    }
    // Offset 130 lands in word 2, bit 2.
    const size_t word = offset / 64;
    const uint64_t bit = uint64_t{1} << (offset % 64);
    if (word < plain_.size() && (plain_[word] & bit) != 0) {
        return PLAIN;
    }
    auto it = routines_.find(offset);
    if (it == routines_.end()) {
        const Routine r = analyse(offset);
        if (r.kind == RoutineKind::Plain && r.readsPairs == 0 && r.writesPairs == 0 &&
            r.countsPairs == 0 && r.copyFrom < 0 && !r.readsStack && !r.passesStack &&
            word < plain_.size()) {
            plain_[word] |= bit;
            return PLAIN;
        }
        // The iterator is taken anew because the analysis may have added entries and rehashed the
        // map. A rehash leaves references to elements valid, which is what lets callers keep the
        // returned one.
        it = routines_.emplace(offset, r).first;
    }
    return it->second;
}

Routine RoutineSummaries::analyse(uint32_t start) {
    Routine r;
    const AddressMap &a = layout_.addresses;
    const uint32_t end = a.spaceEnd(start);
    const int32_t bank = AddressMap::bankOf(start);
    if (start >= end) {
        return r;
    }
    // With jp hl as the first instruction HL is still as the caller left it, so no walk is needed.
    if (image_[start] == 0xE9) {
        r.kind = RoutineKind::JumpHl;
        r.targetHigh = REG_H;
        r.targetLow = REG_L;
        return r;
    }
    Machine m(true);
    uint32_t off = start;
    int bankRegister = -1;
    int bankInline = -1;
    int inlineTarget = -1;
    bool inlineTable = false;
    int jumpHigh = -1, jumpLow = -1;
    int tablePair = -1;
    int bankStack = -1, targetStack = -1;
    DoubledStore doubled;
    uint8_t decremented = 0;       // the caller's pairs decremented so far
    int loadedHalf = -1;           // the register the last instruction loaded into A, -1 none
    std::vector<uint32_t> walked;  // the instructions walked so far
    for (int steps = 0; steps < ROUTINE_STEP_LIMIT && off < end; ++steps) {
        ++steps_;
        walked.push_back(off);
        Sm83Instruction in;
        if (!decodeSm83(&image_[off], end - off, in)) {
            break;
        }
        // A count: a caller's pair decremented, then its halves or-ed together in A to test
        // for zero.
        const int half = loadedHalf;
        loadedHalf = -1;
        // dec bc, dec de, dec hl. This looks at the registers before m.step runs the instruction,
        // so the pair must still be exactly what the caller passed. For 1B the shift gives 1, so
        // high is D and bit 1 is set.
        if (in.opcode == 0x0B || in.opcode == 0x1B || in.opcode == 0x2B) {
            const int high = REG_B + 2 * (in.opcode >> 4);
            if (m.reg(high).kind == ValueKind::Argument && m.reg(high).argument == high &&
                m.reg(high + 1).kind == ValueKind::Argument &&
                m.reg(high + 1).argument == high + 1) {
                decremented = static_cast<uint8_t>(decremented | 1u << (high / 2));
            }
        } else if (in.opcode >= 0x78 && in.opcode <= 0x7D) {
            loadedHalf = in.opcode - 0x78;  // ld a, b .. ld a, l
        } else if (in.opcode >= 0xB0 && in.opcode <= 0xB5 && half >= 0 &&
                   (half ^ 1) == in.opcode - 0xB0 && (decremented >> (half / 2) & 1) != 0) {
            r.countsPairs = static_cast<uint8_t>(r.countsPairs | 1u << (half / 2));
        }
        // The |= evaluates its right side even when the flag is already set, so doubled sees every
        // instruction walked and its state stays in step.
        r.copyExpands |= doubled.step(in);
        MachineEvents ev;
        m.step(in, static_cast<int32_t>(off), ev);
        BankWrite bw;
        // A store to ROM space changes no memory but may set a mapper register. Where the stored
        // value came from tells who names the bank: a register, the bytes behind the call, or the
        // stack. A later such store replaces an earlier one of the same origin.
        if (ev.storeConstantAddress && ev.storeAddress < ROM_END &&
            bankRegisterWrite(layout_.mapper, ev.storeAddress, bw) && bw.low) {
            if (ev.stored.kind == ValueKind::Argument) {
                bankRegister = ev.stored.argument;
            } else if (ev.stored.kind == ValueKind::Loaded &&
                       ev.stored.base == PointerBase::ReturnAddress) {
                bankInline = ev.stored.number;
            } else if (ev.stored.kind == ValueKind::Loaded &&
                       ev.stored.base == PointerBase::Stack) {
                bankStack = ev.stored.number;
            }
        }
        // Bytes 0 and 1 at the entry stack pointer are the return address, so what the caller
        // pushed starts at 2.
        if (ev.stackRead >= 2) {
            r.readsStack = true;
        }
        if (ev.argumentRead >= 0) {
            r.readsPairs = static_cast<uint8_t>(r.readsPairs | 1u << (ev.argumentRead / 2));
        }
        if (ev.storeArgumentPair) {
            r.writesPairs = static_cast<uint8_t>(r.writesPairs | 1u << (ev.storePairHigh / 2));
        }
        // Only the first copy found is recorded; later ones leave copyFrom and copyTo alone.
        if (ev.storeArgumentPair && ev.stored.kind == ValueKind::Loaded &&
            ev.stored.base == PointerBase::ArgumentPair && r.copyFrom < 0) {
            r.copyFrom = ev.stored.baseAddress;
            r.copyTo = ev.storePairHigh;
        }
        bool jump = false;
        Value jh, jl;
        if (ev.jumpHl || ev.returnToPushed) {
            jump = true;
            jh = ev.jumpHigh;
            jl = ev.jumpLow;
        }
        const bool isCall = isCallFlow(in.flow);
        const bool isRst = in.flow == Flow::Restart;
        if (isCall || isRst) {
            // A routine of bank 0 called from here does its part for this one: its summary,
            // applied to the values here, says whether this routine switches to a bank its
            // caller names or jumps on through its caller's registers (a trampoline split
            // over nested calls and restarts: rst 28H writes A to 2000H, rst 38H is jp hl).
            const uint16_t target = branchTarget(in, 0);
            // A call or restart is never relative, so address 0 serves for branchTarget. Below
            // ROMX_START the CPU address is also the file offset, which is why target can be
            // handed to at directly.
            if (target < ROMX_START && target < image_.size() && target != start &&
                depth_ < ROUTINE_DEPTH_LIMIT) {
                ++depth_;
                const Routine inner = at(target);
                --depth_;
                // The callee's register is translated into one of this routine's caller. If the
                // callee takes the bank in A and A holds what came in as E, the bank register
                // recorded here is E.
                if ((inner.kind == RoutineKind::BankSetter ||
                     inner.kind == RoutineKind::Register) &&
                    m.reg(inner.bankRegister).kind == ValueKind::Argument) {
                    bankRegister = m.reg(inner.bankRegister).argument;
                }
                if (inner.kind == RoutineKind::JumpHl || inner.kind == RoutineKind::Register) {
                    jump = true;
                    jh = m.reg(inner.targetHigh);
                    jl = m.reg(inner.targetLow);
                }
                // Only values this routine has on the stack at the call can be arguments it passes
                // on.
                if ((inner.readsStack || inner.passesStack) && m.stackDepth() > 0) {
                    r.passesStack = true;
                }
            }
        }
        if (jump) {
            if (jh.kind == ValueKind::Argument && jl.kind == ValueKind::Argument) {
                jumpHigh = jh.argument;
                jumpLow = jl.argument;
            } else if (jh.kind == ValueKind::Loaded && jl.kind == ValueKind::Loaded &&
                       jh.base == jl.base && jh.number == jl.number + 1) {
                if (jh.base == PointerBase::ReturnAddress) {
                    inlineTarget = jl.number;
                } else if (jh.base == PointerBase::ReturnIndexed) {
                    inlineTable = true;
                } else if (jh.base == PointerBase::Stack) {
                    targetStack = jl.number;
                }
            } else if (jh.kind == ValueKind::Loaded && jl.kind == ValueKind::Loaded &&
                       jh.base == PointerBase::ArgumentIndexed &&
                       jl.base == PointerBase::ArgumentIndexed &&
                       jh.baseAddress == jl.baseAddress) {
                tablePair = jh.baseAddress;
            }
        }
        // A loop entered at its test (inc b; inc c; jr test; body: ...; test: dec c;
        // jr nz, body): the conditional jump back to a body not walked yet goes there once.
        if (in.flow == Flow::JumpIf) {
            const uint16_t target = branchTarget(in, a.addressOf(off));
            uint32_t to;
            if (a.bankAt(target, bank >= 1 ? bank : -1) == bank && a.offsetOf(bank, target, to) &&
                to < off && to >= start &&
                std::find(walked.begin(), walked.end(), to) == walked.end()) {
                // When the walk comes back to the test, the body is in walked, so the branch falls
                // through and the code behind the loop is read too.
                off = to;
                continue;
            }
        }
        if (in.flow == Flow::Jump) {
            // Followed while it stays in the routine's bank.
            const uint16_t target = branchTarget(in, a.addressOf(off));
            uint32_t to;
            const int32_t targetBank = a.bankAt(target, bank >= 1 ? bank : -1);
            // On leaving the bank the walk stops, and the facts gathered so far decide the kind.
            // Jumps back are followed without consulting walked, so an endless loop runs until the
            // step limit.
            if (!isRomAddress(target) || targetBank != bank ||
                !a.offsetOf(targetBank, target, to)) {
                break;
            }
            off = to;
            continue;
        }
        // Calls and conditional returns do not stop the walk; it carries on with the instruction
        // behind them.
        if (in.flow == Flow::Return || in.flow == Flow::Reti || in.flow == Flow::JumpHl ||
            ev.returnToPushed) {
            break;
        }
        off += in.length;
    }
    // The order matters, since a walk can leave several facts set. A trampoline has both jumpHigh
    // and bankRegister, so Register has to be tested before JumpHl and BankSetter, which each need
    // only one of them.
    if (inlineTable) {
        r.kind = RoutineKind::InlineTable;
    } else if (inlineTarget >= 0) {
        r.kind = RoutineKind::Inline;
        r.inlineTarget = inlineTarget;
        r.inlineBank = bankInline;
        r.inlineLength = m.returnOffset() > 0
                             ? m.returnOffset()
                             : std::max(m.inlineBytesRead(), m.pushedReturnOffset());
        // The target word itself takes two bytes, so with the target at 1 at least 3 bytes are
        // skipped.
        if (r.inlineLength < inlineTarget + 2) {
            r.inlineLength = inlineTarget + 2;
        }
    } else if (tablePair >= 0) {
        r.kind = RoutineKind::TableJump;
        r.targetHigh = tablePair;
    } else if (targetStack >= 0 && bankStack >= 0) {
        r.kind = RoutineKind::Stack;
        r.stackBank = bankStack;
        r.stackTarget = targetStack;
    } else if (jumpHigh >= 0 && bankRegister >= 0) {
        r.kind = RoutineKind::Register;
        r.bankRegister = bankRegister;
        r.targetHigh = jumpHigh;
        r.targetLow = jumpLow;
    } else if (jumpHigh >= 0) {
        r.kind = RoutineKind::JumpHl;
        r.targetHigh = jumpHigh;
        r.targetLow = jumpLow;
    } else if (bankRegister >= 0) {
        r.kind = RoutineKind::BankSetter;
        r.bankRegister = bankRegister;
    }
    return r;
}
