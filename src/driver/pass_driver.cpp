#include "driver/pass_driver.h"

#include <cstdio>

#include "analysis/appends.h"
#include "analysis/bl_table.h"
#include "analysis/block_check.h"
#include "analysis/ordering.h"
#include "analysis/tracer.h"
#include "decode/decoder.h"
#include "listing/body.h"
#include "state/console.h"
#include "state/messages.h"

namespace {

// Announces the next pass; the first announcement shows 1.
void announcePass(DriverState &driver, ConsoleState &console, bool first) {
    // runPasses has set the number to 1, so the first call must not count up. A plain run shows 1
    // to 3, a detailed one 1 to 6.
    if (!first) {
        ++driver.passNumber;
    }
    consolePrintf(console, FMT_PASS, driver.passNumber);
}

// The figure of a trace's summary line, after a trace that ended without a read error: the
// entries it walked, up to the first free one.
void noteTrace(const AnalysisTables &tables, RunSummary &summary) {
    summary.tracedEntries = countUsedBlEntries(tables);
}

// The figures of an ordering's summary lines, each kept only when the ordering showed it:
// the block chain has a head, the address table an entry. Every chained entry is one the
// ordering just linked (the chained states are reset before the second ordering).
void noteOrder(const AnalysisTables &tables, RunSummary &summary) {
    if (tables.blChainHead != NO_CHAIN) {
        const int used = countUsedBlEntries(tables);
        summary.chainedBlocks = 0;
        for (int i = 0; i < used; ++i) {
            summary.chainedBlocks += tables.blTable[i].state == BL_CHAINED ? 1 : 0;
        }
    }
    if (tables.mTable[0].kind != M_FREE) {
        const int used = countUsedMEntries(tables);
        summary.chainedAddresses = 0;
        for (int i = 0; i < used; ++i) {
            const uint8_t kind = tables.mTable[i].kind;
            summary.chainedAddresses += kind == M_DATA_CHAINED || kind == M_IO_CHAINED ? 1 : 0;
        }
    }
}

void runPassesInOrder(RunState &rs, const Passes &passes, RunSummary &summary);

}  // namespace

void resetChainCodes(AnalysisTables &tables) {
    BlTable bl(tables);
    // Stops at the first free entry, so used entries must lie without a gap from index 0; one
    // behind a gap would keep its old state and next.
    for (int i = 0; i < BL_CAPACITY && bl[i].state != BL_FREE; ++i) {
        if (bl[i].state == BL_CHAINED) {
            bl.setState(i, BL_BLOCK);
        }
        bl.setNext(i, 0);
    }
    for (int i = 0; i < M_CAPACITY && tables.mTable[i].kind != M_FREE; ++i) {
        // Only chained kinds may be lowered: a plain data kind of 1 would become -1 and be stored
        // as 255.
        if (tables.mTable[i].kind >= M_DATA_CHAINED) {
            tables.mTable[i].kind = static_cast<uint8_t>(tables.mTable[i].kind - 2);
        }
    }
}

void seedHeaderEntries(AnalysisTables &tables) {
    BlTable bl(tables);
    for (int i = 0; i < VECTOR_COUNT; ++i) {
        bl.setStart(i, VECTOR_ENTRY_POINTS[i]);
        bl.setState(i, BL_PENDING);
    }
    for (int i = 0; i < HEADER_DATA_COUNT; ++i) {
        tables.mTable[i].address = HEADER_DATA_ADDRESSES[i];
        tables.mTable[i].kind = M_DATA;
    }
}

const Passes PROGRAM_PASSES = {traceCode, orderTables, checkBlocks, writeListing};

void runPasses(RunState &rs) { runPasses(rs, PROGRAM_PASSES); }

void runPasses(RunState &rs, const Passes &passes) {
    RunSummary summary;
    runPasses(rs, passes, summary);
}

void runPasses(RunState &rs, const Passes &passes, RunSummary &summary) {
    summary = RunSummary{};
    runPassesInOrder(rs, passes, summary);
    summary.codeTableFull = countUsedBlEntries(rs.tables) == BL_CAPACITY;
    summary.addressTableFull = countUsedMEntries(rs.tables) == M_CAPACITY;
}

namespace {

void runPassesInOrder(RunState &rs, const Passes &passes, RunSummary &summary) {
    rs.driver.passNumber = 1;
    rs.input.endOfInput = 0;

    if (rs.settings.headerMode) {
        seedHeaderEntries(rs.tables);
    } else {
        BlTable bl(rs.tables);
        bl.setStart(0, rs.settings.startAddress);
        bl.setState(0, BL_PENDING);
    }

    // Pass 1: trace. The file was just opened, so a start at the offset needs no seek.
    if (rs.settings.startAddress > rs.settings.offsetAddress) {
        if (!seekInputOrReport(rs.input, rs.console,
                               rs.settings.startAddress - rs.settings.offsetAddress)) {
            return;
        }
    } else {
        rs.input.filePosition = 0;
    }
    announcePass(rs.driver, rs.console, true);
    if (rs.settings.headerMode) {
        passes.trace(rs.settings, rs.input, rs.decoder, rs.tables, rs.console, 0, VECTOR_COUNT,
                     HEADER_DATA_COUNT);
    } else {
        passes.trace(rs.settings, rs.input, rs.decoder, rs.tables, rs.console, 0, 1, 0);
    }
    if (rs.input.readError || rs.input.zeroLengthInput) {
        return;
    }
    noteTrace(rs.tables, summary);

    // Pass 2: order.
    announcePass(rs.driver, rs.console, false);
    passes.order(rs.settings, rs.tables, rs.console);
    noteOrder(rs.tables, summary);
    rs.input.endOfInput = 0;

    if (rs.settings.detailedMode) {
        // Pass 3: block check, from the first walked block. In header mode the start
        // address is 0 and the walk begins at the program start.
        int32_t position = 0;
        if (rs.settings.startAddress > 0) {
            position = rs.settings.startAddress - rs.settings.offsetAddress;
        } else if (rs.settings.headerMode) {
            position = PROGRAM_START;
        }
        if (!seekInputOrReport(rs.input, rs.console, position)) {
            return;
        }
        announcePass(rs.driver, rs.console, false);
        passes.checkBlocks(rs.settings, rs.input, rs.decoder, rs.tables, rs.console);
        if (rs.input.readError) {
            return;
        }

        // Pass 4: trace again, over everything the block check added.
        const int blUsed = countUsedBlEntries(rs.tables);
        const int mUsed = countUsedMEntries(rs.tables);
        if (!seekInputOrReport(rs.input, rs.console,
                               rs.settings.startAddress - rs.settings.offsetAddress)) {
            return;
        }
        rs.input.endOfInput = 0;
        announcePass(rs.driver, rs.console, false);
        passes.trace(rs.settings, rs.input, rs.decoder, rs.tables, rs.console, 0, blUsed, mUsed);
        if (rs.input.readError) {
            return;
        }
        noteTrace(rs.tables, summary);

        // Pass 5: order again.
        resetChainCodes(rs.tables);
        announcePass(rs.driver, rs.console, false);
        passes.order(rs.settings, rs.tables, rs.console);
        noteOrder(rs.tables, summary);
    }

    // Last pass: the listing.
    rs.input.endOfInput = 0;
    if (!seekInputOrReport(rs.input, rs.console,
                           rs.settings.startAddress > 0
                               ? rs.settings.startAddress - rs.settings.offsetAddress
                               : 0)) {
        return;
    }
    announcePass(rs.driver, rs.console, false);
    passes.listing(rs.settings, rs.input, rs.decoder, rs.tables, rs.listing, rs.console);
    // The listing stays open until the run closes it; a listing pass that opened none (no
    // chain, or a failed open) shows no line count.
    if (rs.listing.listingFile != nullptr) {
        summary.listingLines = rs.listing.lineCount;
    }
}

}  // namespace
