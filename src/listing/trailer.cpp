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

void chainEquLabels(AnalysisTables &tables, ConsoleState &console) {
    // The entries in states 1 to 4 of the used part, by ascending start and, among equal
    // starts, by index. Linking takes an entry out of states 1 to 4.
    int16_t order[BL_CAPACITY];
    int count = 0;
    const int used = countUsedBlEntries(tables);
    for (int i = 0; i < used; ++i) {
        if (needsEquLabel(tables.blTable[i])) {
            order[count++] = static_cast<int16_t>(i);
        }
    }
    sortByStart(tables, order, count);
    if (count == 0) {
        tables.blChainHead = NO_CHAIN;
        return;
    }
    BlTable bl(tables);
    tables.blChainHead = static_cast<uint16_t>(order[0]);
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            bl.setNext(order[k - 1], order[k]);
        }
        consoleCounter<FMT_ORDER_PROGRESS>(console, k);
        bl.setState(order[k], BL_EQU);
    }
    bl.setNext(order[count - 1], -1);
}

// "<letter>XXXX\tEQU  <constant>\t\t\t;"
static int writeEquLine(ListingState &listing, ConsoleState &console, char letter, uint16_t address,
                        bool eightBit) {
    writeHex16(listing, letter, address, '\t');
    appendText(listing, "EQU  ");
    if (eightBit) {
        writeHex8(listing, '0', static_cast<uint8_t>(address), 'H');
    } else {
        writeHex16(listing, '0', address, 'H');
    }
    appendText(listing, "\t\t\t;");
    return endLine(listing, console);
}

// Code labels in chain order, after one rule line; a failed write ends only this section.
static void writeCodeSection(const AnalysisTables &tables, ListingState &listing,
                             ConsoleState &console) {
    bool first = true;
    walkChain(tables.blTable, tables.blChainHead, [&](int i) {
        if (first) {
            if (!writeRuleLine(listing, console)) {
                return false;
            }
            first = false;
        }
        return writeEquLine(listing, console, 'L', static_cast<uint16_t>(tables.blTable[i].start),
                            false) != 0;
    });
}

// The M chain's entries of one kind, after one rule line; a failed write ends only this
// section.
static void writeMSection(AnalysisTables &tables, ListingState &listing, ConsoleState &console,
                          uint8_t kind, char letter) {
    bool first = true;
    const MTable m(tables);
    m.walk([&](int i) {
        if (m[i].kind != kind) {
            return true;
        }
        if (first) {
            if (!writeRuleLine(listing, console)) {
                return false;
            }
            first = false;
        }
        return writeEquLine(listing, console, letter, m[i].address, kind == M_IO_CHAINED) != 0;
    });
}

void writeTrailer(AnalysisTables &tables, ListingState &listing, ConsoleState &console) {
    chainEquLabels(tables, console);
    writeEquSections(tables, listing, console);
}

void writeEquSections(AnalysisTables &tables, ListingState &listing, ConsoleState &console) {
    writeCodeSection(tables, listing, console);
    writeMSection(tables, listing, console, M_DATA_CHAINED, 'M');
    writeMSection(tables, listing, console, M_IO_CHAINED, 'I');
    if (endLine(listing, console)) {
        appendText(listing, "\tEND");
        // A listing that lost a line on the way (a failed EQU section) ends with END all
        // the same, but it does not count as complete.
        if (endLine(listing, console) && listing.writeError == 0) {
            listing.listingComplete = 1;
        }
    }
    consolePrintf(console, FMT_LINE_SUMMARY, static_cast<int>(listing.lineCount));
}
