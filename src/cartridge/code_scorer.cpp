#include "cartridge/code_scorer.h"

#include <algorithm>
#include <cmath>

#include "cartridge/address_map.h"

namespace {

// The cost of a run: a run is taken only when its instructions together look this much more
// like code than like data (in natural log odds, about 3000 to 1).
constexpr float RUN_COST = 8.0f;
// A run that ends in a return or a jump, or runs into proven code, ends as code does.
constexpr float END_BONUS = 1.5f;
constexpr float JOIN_BONUS = 2.0f;
// A jump or call to the first byte of a proven instruction.
constexpr float KNOWN_TARGET_BONUS = 2.0f;
// Runs of one instruction are too little to judge.
constexpr uint16_t MIN_INSTRUCTIONS = 3;
// The cost and the shortest length of a run that starts where other code ends.
constexpr float FOLLOWING_RUN_COST = 3.0f;
constexpr uint16_t MIN_FOLLOWING_INSTRUCTIONS = 2;
// A jump or call to a place that holds no proven code: real code that nothing reaches calls
// the routines the rest of the program calls.
constexpr float UNKNOWN_TARGET_PENALTY = 1.0f;
// A condition tested or a carry used where the instruction before set no flags, or at the
// start of a run, where no flags were set at all.
constexpr float STALE_FLAGS_PENALTY = 2.0f;
// How much the image's own proven code counts against a flat prior, in instructions: with
// little proven code the weights stay near the prior, and little looks like code.
constexpr float CODE_PRIOR_WEIGHT = 64.0f;
// An instruction whose effect no program wants.
constexpr float DEAD_WRITE_PENALTY = 8.0f;
// How much a first byte seen behind another counts against how often it is seen at all.
constexpr double FOLLOWS_PRIOR_WEIGHT = 32.0;
constexpr float MIN_FOLLOWS_WEIGHT = -3.0f;
constexpr float MAX_FOLLOWS_WEIGHT = 3.0f;
constexpr float MIN_WEIGHT = -8.0f;
constexpr float MAX_WEIGHT = 4.0f;

bool isHardwareArea(uint16_t address) {
    // OAM, the unusable area and the I/O registers: no code runs there.
    return (address >= 0xFE00 && address < 0xFF80) || address == 0xFFFF;
}

// A condition tested: the carry of adc, sbc, rla and rra is often set two instructions back
// (ld a, d between add and adc), and push af only keeps the flags.
bool usesFlags(const Sm83Instruction &in) {
    return in.flow == Flow::JumpIf || in.flow == Flow::CallIf || in.flow == Flow::ReturnIf;
}

// What a program never does: load a register into itself, or make a dead write (deadWrite);
// and a condition tested where the instruction before set no flags.
// next: the instruction behind in, nullptr where none decodes.
float effectPenalty(const Sm83Instruction &in, const Sm83Instruction *nextOne) {
    if (selfLoad(in)) {
        return -DEAD_WRITE_PENALTY;
    }
    if (endsRun(in.flow) || nextOne == nullptr) {
        return 0.0f;
    }
    const Sm83Instruction &next = *nextOne;
    float penalty = 0.0f;
    if (deadWrite(in, next)) {
        penalty -= DEAD_WRITE_PENALTY;
    }
    if (usesFlags(next) && (effectsOf(in).writes & effect::F) == 0) {
        penalty -= STALE_FLAGS_PENALTY;
    }
    return penalty;
}

}  // namespace

OpcodeWeights learnOpcodeWeights(const std::array<uint32_t, 256> &codeCounts,
                                 const std::array<uint32_t, 256> &dataCounts,
                                 const std::vector<uint32_t> &codePairs) {
    double codeTotal = 0, dataTotal = 0;
    for (int b = 0; b < 256; ++b) {
        codeTotal += codeCounts[static_cast<size_t>(b)];
        dataTotal += dataCounts[static_cast<size_t>(b)];
    }
    OpcodeWeights w;
    for (int b = 0; b < 256; ++b) {
        const double pc = (codeCounts[static_cast<size_t>(b)] + CODE_PRIOR_WEIGHT / 256.0) /
                          (codeTotal + CODE_PRIOR_WEIGHT);
        // Data of unknown kind is near to uniform (tiles, compressed data, tables); what this
        // image's data holds most often counts against code by half.
        const double pd =
            0.5 * (dataCounts[static_cast<size_t>(b)] + 1.0) / (dataTotal + 256.0) + 0.5 / 256.0;
        w.weight[static_cast<size_t>(b)] =
            std::clamp(static_cast<float>(std::log(pc / pd)), MIN_WEIGHT, MAX_WEIGHT);
    }
    if (codePairs.size() == 256 * 256) {
        for (size_t a = 0; a < 256; ++a) {
            double after = 0;
            for (size_t b = 0; b < 256; ++b) {
                after += codePairs[a * 256 + b];
            }
            for (size_t b = 0; b < 256; ++b) {
                // P(b behind a), drawn towards P(b) where a was seen little.
                const double pb =
                    (codeCounts[b] + CODE_PRIOR_WEIGHT / 256.0) / (codeTotal + CODE_PRIOR_WEIGHT);
                const double pab = (codePairs[a * 256 + b] + FOLLOWS_PRIOR_WEIGHT * pb) /
                                   (after + FOLLOWS_PRIOR_WEIGHT);
                // A byte behind itself is no sign of code: data repeats bytes far more (fill,
                // tile rows) than code repeats an instruction.
                const float most = a == b ? 0.0f : MAX_FOLLOWS_WEIGHT;
                w.follows[a * 256 + b] =
                    std::clamp(static_cast<float>(std::log(pab / pb)), MIN_FOLLOWS_WEIGHT, most);
            }
        }
    }
    return w;
}

std::vector<uint32_t> pickCodeRuns(const ScoreWindow &window, const OpcodeWeights &weights,
                                   const ScoreQueries &queries) {
    std::vector<uint32_t> starts;
    if (window.end <= window.begin) {
        return starts;
    }
    const uint32_t n = window.end - window.begin;
    std::vector<ByteState> st(n);
    for (uint32_t i = 0; i < n; ++i) {
        st[i] = queries.state(window.begin + i);
    }
    auto stateAt = [&](uint32_t offset) {
        return offset >= window.begin && offset < window.end ? st[offset - window.begin]
                                                             : queries.state(offset);
    };
    // Per byte: the run from here is valid, its score, where it ends (exclusive, index into
    // the window, up to n) and how many instructions it holds. The first pass judges each
    // run by its own bytes and the proven states; the second also asks that every jump or
    // call into this window's free bytes lands where a valid run starts, on the run's own
    // instruction boundaries when it lands inside the run, and on a run that looks like code
    // by itself when it lands outside (what the first pass found).
    // Every free byte decoded once: the instruction, whether a run may hold it at all (it
    // decodes, its bytes are free, a STOP is followed by the zero byte every program that
    // means it puts there), and what its first byte and its effects say of it.
    std::vector<Sm83Instruction> decoded(n);
    std::vector<uint8_t> decodes(n, 0), usable(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (st[i] != ByteState::Free ||
            !decodeSm83(window.image + window.begin + i, n - i, decoded[i])) {
            continue;
        }
        decodes[i] = 1;
        const Sm83Instruction &in = decoded[i];
        bool ok = true;
        for (uint32_t p = i + 1; p < i + in.length; ++p) {
            ok &= st[p] == ByteState::Free;
        }
        usable[i] = ok && !(in.flow == Flow::Stop && window.image[window.begin + i + 1] != 0);
    }
    std::vector<float> local(n, 0.0f);
    for (uint32_t i = 0; i < n; ++i) {
        if (usable[i]) {
            const uint32_t next = i + decoded[i].length;
            Sm83Instruction behind;
            const Sm83Instruction *nextOne = nullptr;
            if (next < n && st[next] == ByteState::Free) {
                nextOne = decodes[next] ? &decoded[next] : nullptr;
            } else if (next < n &&
                       decodeSm83(window.image + window.begin + next, n - next, behind)) {
                nextOne = &behind;
            }
            local[i] = weights.weight[decoded[i].opcode] + effectPenalty(decoded[i], nextOne);
        }
    }
    std::vector<uint8_t> valid(n, 0);
    std::vector<float> score(n, 0.0f);
    std::vector<uint32_t> runEnd(n, 0);
    std::vector<uint16_t> count(n, 0);
    std::vector<uint8_t> firstValid;
    std::vector<uint32_t> firstEnd;
    std::vector<float> firstScore;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            firstValid = valid;
            firstEnd = runEnd;
            firstScore = score;
            std::fill(valid.begin(), valid.end(), 0);
        }
        for (uint32_t i = n; i-- > 0;) {
            if (!usable[i]) {
                continue;
            }
            const Sm83Instruction &in = decoded[i];
            const uint32_t next = i + in.length;
            const bool ends = endsRun(in.flow);
            if (!ends && (next >= n || (st[next] != ByteState::Start && !valid[next]))) {
                continue;
            }
            const uint32_t end = ends ? next : st[next] == ByteState::Start ? next : runEnd[next];
            float s = local[i];
            if (hasTarget(in.flow) || in.flow == Flow::Restart) {
                const uint16_t target =
                    branchTarget(in, static_cast<uint16_t>(window.base + static_cast<uint16_t>(i)));
                ByteState ts = ByteState::Free;
                if (target >= ROM_END) {
                    if (isHardwareArea(target)) {
                        continue;
                    }
                } else {
                    const int64_t t = queries.romTarget(target);
                    if (t >= 0) {
                        ts = stateAt(static_cast<uint32_t>(t));
                        if (ts == ByteState::Body || ts == ByteState::Data ||
                            ts == ByteState::Blocked) {
                            continue;
                        }
                        if (ts == ByteState::Start) {
                            s += KNOWN_TARGET_BONUS;
                        } else if (in.flow != Flow::Restart) {
                            s -= UNKNOWN_TARGET_PENALTY;
                        }
                        const uint32_t to = static_cast<uint32_t>(t);
                        if (pass == 1 && ts == ByteState::Free && to >= window.begin &&
                            to < window.end) {
                            const uint32_t k = to - window.begin;
                            const bool inside = k >= i && k < end;
                            if (!firstValid[k] || (inside && firstEnd[k] != end) ||
                                (!inside && firstScore[k] < 0)) {
                                continue;
                            }
                        }
                    }
                }
                // A restart goes to a vector that must hold code already.
                if (in.flow == Flow::Restart && ts != ByteState::Start) {
                    continue;
                }
            }
            valid[i] = 1;
            runEnd[i] = end;
            if (ends) {
                score[i] = s + END_BONUS;
                count[i] = 1;
            } else if (st[next] == ByteState::Start) {
                score[i] = s + JOIN_BONUS;
                count[i] = 1;
            } else {
                score[i] = s + score[next] +
                           weights.follows[static_cast<size_t>(in.opcode) * 256 +
                                           window.image[window.begin + next]];
                count[i] = static_cast<uint16_t>(std::min<uint32_t>(count[next] + 1u, 0xFFFF));
            }
        }
    }
    // Runs are scheduled from the window's end backwards. free[i]: the largest total of
    // (score - cost) of runs that do not overlap in [i, n); after[i]: the same where a run
    // or proven code ends just before i. Code follows code: a run that starts where other
    // code ends pays less and may be shorter (a routine of two instructions behind the ret
    // of the one before), so that a region of small routines is read on their boundaries
    // rather than as one long run that has slid out of step with them.
    std::vector<float> free(n + 1, 0.0f), after(n + 1, 0.0f);
    std::vector<uint8_t> takeFree(n, 0), takeAfter(n, 0);
    for (uint32_t i = n; i-- > 0;) {
        const bool codeBefore =
            i > 0 && (st[i - 1] == ByteState::Start || st[i - 1] == ByteState::Body);
        free[i] = after[i] = free[i + 1];
        if (valid[i] && count[i] >= MIN_FOLLOWING_INSTRUCTIONS) {
            const float gain = score[i] + queries.entryBonus(window.begin + i) -
                               (usesFlags(decoded[i]) ? STALE_FLAGS_PENALTY : 0.0f);
            const float rest = after[runEnd[i]];
            if (gain - FOLLOWING_RUN_COST > 0 && gain - FOLLOWING_RUN_COST + rest > after[i]) {
                after[i] = gain - FOLLOWING_RUN_COST + rest;
                takeAfter[i] = 1;
            }
            if (count[i] >= MIN_INSTRUCTIONS && gain - RUN_COST > 0 &&
                gain - RUN_COST + rest > free[i]) {
                free[i] = gain - RUN_COST + rest;
                takeFree[i] = 1;
            }
        }
        if (codeBefore) {
            free[i] = after[i];
            takeFree[i] = takeAfter[i];
        }
    }
    bool following = false;
    for (uint32_t i = 0; i < n;) {
        if (following ? takeAfter[i] : takeFree[i]) {
            starts.push_back(window.begin + i);
            i = runEnd[i];
            following = true;
        } else {
            ++i;
            following = false;
        }
    }
    return starts;
}
