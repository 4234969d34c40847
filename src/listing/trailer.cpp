#include "listing/trailer.h"

#include "analysis/bl_table.h"
#include "analysis/chains.h"
#include "listing/line_buffer.h"
#include "state/console.h"
#include "state/messages.h"

// States 1 to 4: entries whose code label the body did not write.
static bool needsEquLabel(const BlEntry &e) {
    return e.state >= BL_PENDING && e.state <= BL_CHAINED;
}

void chainEquLabels(RunState &rs) {
    // The entries in states 1 to 4 of the used part, by ascending start and, among equal
    // starts, by index. Linking takes an entry out of states 1 to 4.
    int16_t order[BL_CAPACITY];
    int count = 0;
    const int used = countUsedBlEntries(rs.tables);
    for (int i = 0; i < used; ++i) {
        if (needsEquLabel(rs.tables.blTable[i])) {
            order[count++] = static_cast<int16_t>(i);
        }
    }
    sortByStart(rs, order, count);
    if (count == 0) {
        rs.tables.blChainHead = NO_CHAIN;
        return;
    }
    BlTable bl(rs);
    rs.tables.blChainHead = static_cast<uint16_t>(order[0]);
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            bl.setNext(order[k - 1], order[k]);
        }
        consoleCounter<FMT_ORDER_PROGRESS>(rs, k);
        bl.setState(order[k], BL_EQU);
    }
    bl.setNext(order[count - 1], -1);
}

// "<letter>XXXX\tEQU  <constant>\t\t\t;"
static int writeEquLine(RunState &rs, char letter, uint16_t address, bool eightBit) {
    writeHex16(rs, letter, address, '\t');
    appendText(rs, "EQU  ");
    if (eightBit) {
        writeHex8(rs, '0', static_cast<uint8_t>(address), 'H');
    } else {
        writeHex16(rs, '0', address, 'H');
    }
    appendText(rs, "\t\t\t;");
    return endLine(rs);
}

// Code labels in chain order, after one rule line; a failed write ends only this section.
static void writeCodeSection(RunState &rs) {
    bool first = true;
    walkChain(rs.tables.blTable, rs.tables.blChainHead, [&](int i) {
        if (first) {
            if (!writeRuleLine(rs)) {
                return false;
            }
            first = false;
        }
        return writeEquLine(rs, 'L', static_cast<uint16_t>(rs.tables.blTable[i].start), false) != 0;
    });
}

// The M chain's entries of one kind, after one rule line; a failed write ends only this
// section.
static void writeMSection(RunState &rs, uint8_t kind, char letter) {
    bool first = true;
    const MTable m(rs);
    m.walk([&](int i) {
        if (m[i].kind != kind) {
            return true;
        }
        if (first) {
            if (!writeRuleLine(rs)) {
                return false;
            }
            first = false;
        }
        return writeEquLine(rs, letter, m[i].address, kind == M_IO_CHAINED) != 0;
    });
}

void writeTrailer(RunState &rs) {
    chainEquLabels(rs);
    writeEquSections(rs);
}

void writeEquSections(RunState &rs) {
    writeCodeSection(rs);
    writeMSection(rs, M_DATA_CHAINED, 'M');
    writeMSection(rs, M_IO_CHAINED, 'I');
    if (endLine(rs)) {
        appendText(rs, "\tEND");
        // A listing that lost a line on the way (a failed EQU section) ends with END all
        // the same, but it does not count as complete.
        if (endLine(rs) && rs.listing.writeError == 0) {
            rs.listing.listingComplete = 1;
        }
    }
    consolePrintf(rs, FMT_LINE_SUMMARY, static_cast<int>(rs.listing.lineCount));
}
