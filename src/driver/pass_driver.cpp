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
void announcePass(RunState &rs, bool first) {
    if (!first) {
        ++rs.driver.passNumber;
    }
    consolePrintf(rs, FMT_PASS, rs.driver.passNumber);
}

}  // namespace

void resetChainCodes(RunState &rs) {
    BlTable bl(rs);
    for (int i = 0; i < BL_CAPACITY && bl[i].state != BL_FREE; ++i) {
        if (bl[i].state == BL_CHAINED) {
            bl.setState(i, BL_BLOCK);
        }
        bl.setNext(i, 0);
    }
    for (int i = 0; i < M_CAPACITY && rs.tables.mTable[i].kind != M_FREE; ++i) {
        if (rs.tables.mTable[i].kind >= M_DATA_CHAINED) {
            rs.tables.mTable[i].kind = static_cast<uint8_t>(rs.tables.mTable[i].kind - 2);
        }
    }
}

void seedHeaderEntries(RunState &rs) {
    BlTable bl(rs);
    for (int i = 0; i < VECTOR_COUNT; ++i) {
        bl.setStart(i, VECTOR_ENTRY_POINTS[i]);
        bl.setState(i, BL_PENDING);
    }
    for (int i = 0; i < HEADER_DATA_COUNT; ++i) {
        rs.tables.mTable[i].address = HEADER_DATA_ADDRESSES[i];
        rs.tables.mTable[i].kind = M_DATA;
    }
}

const Passes PROGRAM_PASSES = {traceCode, orderTables, checkBlocks, writeListing};

void runPasses(RunState &rs) { runPasses(rs, PROGRAM_PASSES); }

void runPasses(RunState &rs, const Passes &passes) {
    rs.driver.passNumber = 1;
    rs.input.endOfInput = 0;

    if (rs.settings.headerMode) {
        seedHeaderEntries(rs);
    } else {
        BlTable bl(rs);
        bl.setStart(0, rs.settings.startAddress);
        bl.setState(0, BL_PENDING);
    }

    // Pass 1: trace. The file was just opened, so a start at the offset needs no seek.
    if (rs.settings.startAddress > rs.settings.offsetAddress) {
        if (!seekInputOrReport(rs, rs.settings.startAddress - rs.settings.offsetAddress)) {
            return;
        }
    } else {
        rs.input.filePosition = 0;
    }
    announcePass(rs, true);
    if (rs.settings.headerMode) {
        passes.trace(rs, 0, VECTOR_COUNT, HEADER_DATA_COUNT);
    } else {
        passes.trace(rs, 0, 1, 0);
    }
    if (rs.input.readError || rs.input.zeroLengthInput) {
        return;
    }

    // Pass 2: order.
    announcePass(rs, false);
    passes.order(rs);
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
        if (!seekInputOrReport(rs, position)) {
            return;
        }
        announcePass(rs, false);
        passes.checkBlocks(rs);
        if (rs.input.readError) {
            return;
        }

        // Pass 4: trace again, over everything the block check added.
        const int blUsed = countUsedBlEntries(rs.tables);
        const int mUsed = countUsedMEntries(rs.tables);
        if (!seekInputOrReport(rs, rs.settings.startAddress - rs.settings.offsetAddress)) {
            return;
        }
        rs.input.endOfInput = 0;
        announcePass(rs, false);
        passes.trace(rs, 0, blUsed, mUsed);
        if (rs.input.readError) {
            return;
        }

        // Pass 5: order again.
        resetChainCodes(rs);
        announcePass(rs, false);
        passes.order(rs);
    }

    // Last pass: the listing.
    rs.input.endOfInput = 0;
    if (!seekInputOrReport(rs, rs.settings.startAddress > 0
                                   ? rs.settings.startAddress - rs.settings.offsetAddress
                                   : 0)) {
        return;
    }
    announcePass(rs, false);
    passes.listing(rs);
}
