#include "listing/body.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "analysis/bl_table.h"
#include "analysis/chains.h"
#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "listing/fields.h"
#include "listing/header.h"
#include "listing/label_index.h"
#include "listing/line_buffer.h"
#include "listing/listing_file.h"
#include "listing/trailer.h"
#include "state/console.h"
#include "state/files.h"
#include "state/messages.h"

namespace {

// The fields of the last line of a kind that a fill of 00H or FFH repeats (a data line of
// four equal bytes, an instruction line of a NOP or a RST 38H), outside the header: every
// such line has the same fields but for its address, which ends them but for the last
// `tail` characters.
struct RepeatedFields {
    static constexpr int TEXT = 48;  // more than the fields of any such line
    int key = -1;                    // what the fields were written for, -1 while none
    int length = 0;
    char text[TEXT];
};

// Writes the kept fields with address when they were kept for key; false otherwise. The
// whole text is copied: the line buffer has room for it (LINE_REST_MAX).
bool writeRepeated(RunState &rs, const RepeatedFields &kept, int key, int32_t address, int tail) {
    if (kept.key != key) {
        return false;
    }
    char *const out = rs.listing.lineBuffer + rs.listing.lineLength;
    std::memcpy(out, kept.text, RepeatedFields::TEXT);
    putHex(out + kept.length - tail - 4, 0, static_cast<uint16_t>(address), 4, 0);
    rs.listing.lineLength = static_cast<int16_t>(rs.listing.lineLength + kept.length);
    return true;
}

// Keeps the fields written from out to the end of the line for key.
void keepRepeated(RunState &rs, RepeatedFields &kept, int key, const char *out) {
    kept.key = key;
    kept.length = static_cast<int>(rs.listing.lineBuffer + rs.listing.lineLength - out);
    assert(kept.length <= RepeatedFields::TEXT);
    std::memcpy(kept.text, out, RepeatedFields::TEXT);
}

bool outsideHeaderComments(const RunState &rs, int32_t address) {
    return rs.settings.headerMode == 0 || address < 0 || address >= HEADER_END;
}

// Where the walk stands in the block chain, and what it keeps for the lines to come.
struct Walk : BlockChainCursor {
    bool firstBlockPending = false;  // no rule line yet at the head block's start
    bool gapRuleDone = false;        // the current run of data lines has its rule line
    RepeatedFields dataLine;
    RepeatedFields codeLine;
};

// Writes the M label defined at address, if the M chain holds one not yet written.
inline void placeDataLabel(RunState &rs, LabelIndex &ix, int32_t address) {
    const int i = findDataLabel(rs, ix, address);
    if (i >= 0) {
        writeHex16(rs, 'M', static_cast<uint16_t>(address), ':');
        MTable(rs).setKind(i, M_LABELLED);
    }
}

// Label of an instruction line: the code label of the first BL entry from the chain head
// on whose start is address (whatever its state), else a data label.
void placeCodeLabel(RunState &rs, LabelIndex &ix, int32_t address) {
    const int i = findCodeLabel(ix, address);
    if (i >= 0) {
        BlTable(rs).setState(i, BL_LABELLED);
        writeHex16(rs, 'L', static_cast<uint16_t>(address), ':');
        return;
    }
    placeDataLabel(rs, ix, address);
}

// One line inside a chained block: label, instruction, comment, annotation.
void writeCodeLine(RunState &rs, LabelIndex &ix, RepeatedFields &kept, int32_t address) {
    int16_t rowIndex = decodeInstruction(rs);
    if (rowIndex == NO_ROW) {
        // Bytes that decode to no row inside a block (the chain promised they would not)
        // are still part of the image: they become a data line, so that every byte of the
        // range is written once, and the walk goes on behind them. When the input gave out
        // before the first byte, the line stays empty and any label is left to the trailer.
        int count = rs.decoder.instrByteCount < 4 ? rs.decoder.instrByteCount : 4;
        if (count > 0) {
            placeCodeLabel(rs, ix, address);
            writeDataFields(rs, address, rs.decoder.instrBytes, count);
        }
        return;
    }
    const OpcodeRow &row = instructionTable[rowIndex];
    placeCodeLabel(rs, ix, address);
    // A NOP or RST 38H outside the header: the fields of the last one, which end in the
    // address, " " and the opcode's two digits.
    const bool repeatable =
        isFillByte(rs.decoder.instrBytes[0]) && outsideHeaderComments(rs, address);
    if (repeatable && writeRepeated(rs, kept, rs.decoder.instrBytes[0], address, 3)) {
        return;
    }
    const char *const out = rs.listing.lineBuffer + rs.listing.lineLength;
    writeCodeFields(rs, row, address);
    if (repeatable) {
        keepRepeated(rs, kept, rs.decoder.instrBytes[0], out);
    }
}

// The fields of a data line, as writeDataFields writes them: four equal bytes outside the
// header take the fields of the last such line, which end in the address, " " and the four
// ASCII characters.
void writeDataLineFields(RunState &rs, RepeatedFields &kept, int32_t address, const uint8_t *bytes,
                         int count) {
    const bool repeatable = count == 4 && bytes[1] == bytes[0] && bytes[2] == bytes[0] &&
                            bytes[3] == bytes[0] && outsideHeaderComments(rs, address);
    if (repeatable && writeRepeated(rs, kept, bytes[0], address, 5)) {
        return;
    }
    const char *const out = rs.listing.lineBuffer + rs.listing.lineLength;
    writeDataFields(rs, address, bytes, count);
    if (repeatable) {
        keepRepeated(rs, kept, bytes[0], out);
    }
}

bool inputGaveOut(const RunState &rs) { return rs.input.endOfInput || rs.input.readError; }

// One data line of up to four bytes in a gap between blocks. Returns false when its rule
// line could not be written.
bool writeDataLine(RunState &rs, Walk &w, LabelIndex &ix, int32_t address) {
    uint8_t bytes[4];
    int count = 0;
    uint8_t byte = readByte(rs);
    if (!inputGaveOut(rs)) {
        // Only the first data line of a run gets the rule line; before the head block
        // there is none.
        if (!w.gapRuleDone && !w.firstBlockPending) {
            if (!writeRuleLine(rs)) {
                return false;
            }
            w.gapRuleDone = true;
        }
        placeDataLabel(rs, ix, address);
    }
    // The line ends before the address of the following byte when that is the next block's
    // start or the current block's start, lies beyond the end address, would be the fifth
    // byte, or carries a data label. Every stored byte was read by readByte, which moves the
    // file position on by one, so the following address runs up by one from address + 1,
    // and the first four tests come true first at the lowest of these bounds above
    // address: one comparison per byte instead of four.
    int32_t stop = address + 4;
    if (w.nextStart > address && w.nextStart < stop) {
        stop = w.nextStart;
    }
    if (w.blockStart > address && w.blockStart < stop) {
        stop = w.blockStart;
    }
    if (rs.settings.endAddress < stop) {
        stop = rs.settings.endAddress >= address ? rs.settings.endAddress + 1 : address + 1;
    }
    while (!inputGaveOut(rs)) {
        bytes[count++] = byte;
        int32_t following = rs.input.filePosition + rs.settings.offsetAddress;
        if (following >= stop || findDataLabel(rs, ix, following) >= 0) {
            break;
        }
        byte = readByte(rs);
    }
    // A line that holds no byte (the input ended at its first byte) is an empty line.
    if (count > 0) {
        writeDataLineFields(rs, w.dataLine, address, bytes, count);
    }
    return true;
}

// The walk from the start address to the end address or the end of the input, one line
// per step. Returns true when it ended normally and the trailer follows, false when a
// write failed or the input could not be read.
bool walkImage(RunState &rs, LabelIndex &ix) {
    buildLabelIndex(rs, ix);
    Walk w;
    w.current = rs.tables.blChainHead;
    w.firstBlockPending = rs.tables.blChainHead != 0;
    for (;;) {
        int32_t address = rs.input.filePosition + rs.settings.offsetAddress;
        rs.decoder.currentAddress = address;
        w.load(rs);

        // An instruction that ran over the next block's start leaves the walk behind the
        // current block and behind nextStart, where no line would read a byte. Move along
        // the chain until the address lies before the following block's start (or the
        // chain ends) and go on from there: the overlapped bytes were written once, by the
        // instruction, and every later byte is written once, in its block or its gap. The
        // head block's start has been passed, so its rule line is no longer pending.
        while (address > w.blockEnd && address > w.nextStart && w.next >= 0) {
            w.moveToNext(rs);
            w.firstBlockPending = false;
        }

        if (address == w.nextStart && w.next >= 0) {
            if (!writeRuleLine(rs)) {
                return false;
            }
            w.gapRuleDone = false;
            w.moveToNext(rs);
        }
        if (w.firstBlockPending && address == w.blockStart) {
            if (!writeRuleLine(rs)) {
                return false;
            }
            w.firstBlockPending = false;
            w.gapRuleDone = false;
        }

        if (w.blockStart <= address && address <= w.blockEnd) {
            writeCodeLine(rs, ix, w.codeLine, address);
        } else if (address <= rs.settings.endAddress &&
                   (address < w.blockStart || (w.blockEnd < address && address < w.nextStart))) {
            if (!writeDataLine(rs, w, ix, address)) {
                return false;
            }
        }

        if (rs.input.readError) {
            // The reader has reported the error; the position does not advance past it, so
            // the walk stops here. The bytes read before it are kept, and the listing gets
            // no trailer: without its END line it is visibly incomplete.
            if (rs.listing.lineLength > 0) {
                endLine(rs);
            }
            return false;
        }
        if (!endLine(rs)) {
            return false;
        }
        if (rs.input.endOfInput ||
            rs.input.filePosition + rs.settings.offsetAddress > rs.settings.endAddress) {
            return true;
        }
    }
}

}  // namespace

void writeListing(RunState &rs) {
    rs.listing.listingComplete = 0;
    // A head index outside the table cannot start a walk: treated as no chain.
    if (rs.tables.blChainHead == NO_CHAIN || rs.tables.blChainHead >= BL_CAPACITY) {
        // inputName may fill its field without a terminator.
        char inputName[NAME_FIELD + 1] = {};
        std::memcpy(inputName, rs.settings.inputName, NAME_FIELD);
        consolePrintf(rs, FMT_NO_ANALYSIS, inputName);
        consoleLine(rs, MSG_FIND_START_ADDRESS);
        return;
    }

    if (!openListingFile(rs)) {
        closeListingFile(rs);
        closeInputFile(rs);
        return;
    }
    rs.listing.lineCount = 0;

    if (!writeTitleBlock(rs)) {
        return;
    }
    // A failure in the origin lines has been reported; the body is written all the same.
    writeOriginLines(rs);

    LabelIndex labels;
    if (walkImage(rs, labels)) {
        writeTrailer(rs);
    } else {
        consolePrintf(rs, FMT_LINE_SUMMARY, static_cast<int>(rs.listing.lineCount));
    }
}
