// Finds the code that no entry reaches. Within one window of the image (a bank, or the flat
// 32 KB of an image without a controller) it decodes a run of instructions from every byte
// that nothing claims, scores each run by how much its instructions look like the code the
// analysis proved in this image rather than its data, and picks the set of runs that do not
// overlap and have the largest total score above a cost per run (weighted interval
// scheduling, solved from the window's end backwards). Every array is per window, so the work
// and the memory are linear in the image.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "cartridge/sm83.h"

// What the analysis knows of a byte, as the scorer reads it.
enum class ByteState : uint8_t {
    Free,     // nothing claims it
    Start,    // the first byte of a proven instruction
    Body,     // a later byte of a proven instruction
    Data,     // proven data (named by code, a table, a header field, text)
    Blocked,  // free, but not to be taken for code: fill, text
};

// How much more likely each first byte is at an instruction start of this image's proven code
// than at any byte of its data, as a natural log ratio.
// And how much more likely one first byte is behind another in that code than on its own: code
// has an order (cp n before jr z, ld a, [hl+] before ld h, [hl]).
struct OpcodeWeights {
    std::array<float, 256> weight{};
    std::vector<float> follows = std::vector<float>(256 * 256, 0.0f);  // [first * 256 + next]
};

// codeCounts: first bytes of proven instructions; dataCounts: bytes that are not code;
// codePairs (256 * 256, or empty): first bytes of proven instructions one behind the other.
OpcodeWeights learnOpcodeWeights(const std::array<uint32_t, 256> &codeCounts,
                                 const std::array<uint32_t, 256> &dataCounts,
                                 const std::vector<uint32_t> &codePairs = {});

struct ScoreWindow {
    const uint8_t *image = nullptr;
    uint32_t begin = 0, end = 0;  // file offsets of the window
    uint16_t base = 0;            // CPU address of begin
};

// What the scorer asks of the rest of the analysis.
struct ScoreQueries {
    // The state of any byte of the image.
    std::function<ByteState(uint32_t offset)> state;
    // The file offset a jump or call from this window to a ROM address reaches, -1 when the
    // bank is not known there.
    std::function<int64_t(uint16_t address)> romTarget;
    // Extra weight of a run that starts here: a call lands here, a constant names it.
    std::function<float(uint32_t offset)> entryBonus;
};

// The file offsets where the runs picked start, ascending.
std::vector<uint32_t> pickCodeRuns(const ScoreWindow &window, const OpcodeWeights &weights,
                                   const ScoreQueries &queries);
