// Runs the passes in order over the open input image.
#pragma once

#include <cstdint>

#include "state/cartridge.h"
#include "state/run_state.h"

// Header mode: the 14 entry points become pending BL entries 0 to 13, the 10 header data
// addresses M_DATA entries 0 to 9.
void seedHeaderEntries(AnalysisTables &tables);

// Before the second ordering: every chained block of the used part is a plain block again
// and every used entry's next is 0; chained M kinds are lowered by 2 (data 3 to 1, I/O 4
// to 2), so that both chains are built afresh over the grown tables.
void resetChainCodes(AnalysisTables &tables);

// Seeds the tables and runs the passes in order: trace, order, and in detailed mode block
// check, trace, order; then the listing. Stops after a failed seek, a read error or an
// empty image.
void runPasses(RunState &rs);

// What a run found, in the figures its console summary lines show last, taken from the run
// state as each pass ends: a caller that runs the program in-process (the exporter's
// listings) reads them here rather than from the console text. -1 where the run showed no
// such line.
struct RunSummary {
    // Used entries of the code table after the last trace (" Check block ---- [n/3000]").
    int32_t tracedEntries = -1;
    // Blocks of the chain the last ordering that found a block to head one built
    // (" Program block -- [n/3000]").
    int32_t chainedBlocks = -1;
    // Entries of the address chain the last ordering built (" Address data --- [n/1500]"),
    // while the address table is not empty.
    int32_t chainedAddresses = -1;
    // Lines written to the listing (" File out line -- [n]"), once the listing pass opened one.
    int32_t listingLines = -1;
    // Every entry of the code table, or of the address table, in use at the end.
    bool codeTableFull = false;
    bool addressTableFull = false;
};

// The passes runPasses calls, so that the tests can run the same sequence with other
// implementations of them.
struct Passes {
    void (*trace)(const Settings &settings, InputState &input, DecoderState &decoder,
                  AnalysisTables &tables, ConsoleState &console, int firstEntry, int blUsed,
                  int mUsed);
    void (*order)(const Settings &settings, AnalysisTables &tables, ConsoleState &console);
    void (*checkBlocks)(const Settings &settings, InputState &input, DecoderState &decoder,
                        AnalysisTables &tables, ConsoleState &console);
    void (*listing)(const Settings &settings, InputState &input, DecoderState &decoder,
                    AnalysisTables &tables, ListingState &listing, ConsoleState &console);
};
extern const Passes PROGRAM_PASSES;

void runPasses(RunState &rs, const Passes &passes);
void runPasses(RunState &rs, const Passes &passes, RunSummary &summary);
