#include "listing/body.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "analysis/bl_table.h"
#include "analysis/chains.h"
#include "decode/decoder.h"
#include "decode/instruction_table.h"
#include "listing/code_template.h"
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

// The fields of the last data line of four equal bytes (the lines a fill of 00H or FFH
// repeats), outside the header: every such line has the same fields but for its address,
// which ends them but for the last `tail` characters.
struct RepeatedFields {
    static constexpr int TEXT = 48;  // more than the fields of any such line
    int key = -1;                    // what the fields were written for, -1 while none
    int length = 0;
    char text[TEXT];
};

// Writes the kept fields with address when they were kept for key; false otherwise. The
// whole text is copied: the line buffer has room for it (LINE_REST_MAX).
bool writeRepeated(ListingState &listing, const RepeatedFields &kept, int key, int32_t address,
                   int tail) {
    if (kept.key != key) {
        return false;
    }
    char *const out = listing.lineBuffer + listing.lineLength;
    std::memcpy(out, kept.text, RepeatedFields::TEXT);
    putHex(out + kept.length - tail - 4, 0, static_cast<uint16_t>(address), 4, 0);
    listing.lineLength = static_cast<int16_t>(listing.lineLength + kept.length);
    return true;
}

// Keeps the fields written from out to the end of the line for key.
void keepRepeated(ListingState &listing, RepeatedFields &kept, int key, const char *out) {
    kept.key = key;
    kept.length = static_cast<int>(listing.lineBuffer + listing.lineLength - out);
    assert(kept.length <= RepeatedFields::TEXT);
    std::memcpy(kept.text, out, RepeatedFields::TEXT);
}

bool outsideHeaderComments(const Settings &settings, int32_t address) {
    return settings.headerMode == 0 || address < 0 || address >= HEADER_END;
}

bool inputGaveOut(const InputState &input) { return input.endOfInput || input.readError; }

// Where the walk stands in the block chain, and what it keeps for the lines to come.
struct Walk : BlockChainCursor {
    bool firstBlockPending = false;  // no rule line yet at the head block's start
    bool gapRuleDone = false;        // the current run of data lines has its rule line
    RepeatedFields dataLine;
    LineCountText lineCounter;
    int32_t unlimitedFrom = 0;  // unlimitedEnd of the run
};

// Writes the M label defined at address, if the M chain holds one not yet written.
inline void placeDataLabel(AnalysisTables &tables, ListingState &listing, LabelIndex &ix,
                           int32_t address) {
    const int i = findDataLabel(tables, ix, address);
    if (i >= 0) {
        writeHex16(listing, 'M', static_cast<uint16_t>(address), ':');
        MTable(tables).setKind(i, M_LABELLED);
    }
}

// Label of an instruction line: the code label of the first BL entry from the chain head
// on whose start is address (whatever its state), else a data label.
void placeCodeLabel(AnalysisTables &tables, ListingState &listing, LabelIndex &ix,
                    int32_t address) {
    const int i = findCodeLabel(ix, address);
    if (i >= 0) {
        BlTable(tables).setState(i, BL_LABELLED);
        writeHex16(listing, 'L', static_cast<uint16_t>(address), ':');
        return;
    }
    placeDataLabel(tables, listing, ix, address);
}

enum class Repeated : uint8_t { NONE, WRITTEN, WRITE_FAILED };

// The lines of a run that differ from the line in the line buffer, which shows address, only
// in the four address digits at addressAt: ends that line and sets the digits to address +
// step, and so on, count times, as the walk would end and begin them; the last line begun
// stays in the buffer for the walk to end. Returns the number of lines ended; when a line could
// not be written, result becomes WRITE_FAILED and nothing more is done.
int32_t continueLineRun(ListingState &listing, ConsoleState &console, Walk &w, int32_t count,
                        Repeated &result, int addressAt, uint32_t address, uint32_t step) {
    const int16_t length = listing.lineLength;
    int32_t n = 0;
    while (n < count) {
        // Many lines at a time where the buffers have room, else one.
        n += endRunLines(listing, console, addressAt, address + step * n, step, count - n);
        if (n == count) {
            break;
        }
        if (!endLine(listing, console, w.lineCounter)) {
            result = Repeated::WRITE_FAILED;
            return n;
        }
        ++n;
        putHex(listing.lineBuffer + addressAt, 0, address + step * n, 4, 0);
        listing.lineLength = length;
    }
    return count;
}

// The rows of the fill bytes' instructions: the one-byte opcodes 00H and FFH.
constexpr int16_t oneByteRow(uint8_t opcode) {
    for (int16_t i = 0; i < ROW_COUNT; ++i) {
        if (instructionTable[i].op1 == opcode && instructionTable[i].opcodeLength == 1) {
            return i;
        }
    }
    return NO_ROW;
}
constexpr int16_t NOP_ROW = oneByteRow(0x00);
constexpr int16_t RST38_ROW = oneByteRow(0xFF);
static_assert(NOP_ROW != NO_ROW && RST38_ROW != NO_ROW && instructionTable[NOP_ROW].length == 1 &&
              instructionTable[RST38_ROW].length == 1);
inline bool isFillRow(int16_t row) { return row == NOP_ROW || row == RST38_ROW; }

// After the line at address, the instruction of a fill byte (00H, NOP, or FFH, RST 38H) that
// writeCodeLine has written: the lines that follow it inside the block and repeat the byte,
// written as the walk and writeCodeLine would write them, their bytes taken from the stream's
// buffer in place. None carries a label or lies in the header comments, each lies in the
// block, before the next block's start and not beyond the end address, and readByte's limits
// fall on none of the bytes a decode there looks at; the walk's steps between them change
// nothing. The results are those of writeRepeatedDataLines; the decoder's fields stay as the
// fill byte's decode left them, but for the current address.
[[gnu::noinline]] Repeated continueFillCodeLines(const Settings &settings, InputState &input,
                                                 DecoderState &decoder, ListingState &listing,
                                                 ConsoleState &console, Walk &w,
                                                 const LabelIndex &ix, int32_t address) {
    const int32_t following = address + 1;
    const ptrdiff_t held = bufferedCount(input.inputFile);
    if (held <= 0 || inputGaveOut(input) || following < 0 || !noLabelAt(ix, following) ||
        !outsideHeaderComments(settings, following)) {
        return Repeated::NONE;
    }
    int64_t bound = std::min<int64_t>({int64_t{w.blockEnd} + 1, int64_t{settings.endAddress} + 1,
                                       ix.blCursor.gapHigh, ix.mCursor.gapHigh});
    if (w.nextStart >= following) {
        bound = std::min<int64_t>(bound, w.nextStart);
    }
    // Each decode's LONGEST_INSTRUCTION bytes clear of the limits, and in the buffer.
    const int64_t lines = std::min<int64_t>(
        {bound - following,
         int64_t{w.unlimitedFrom} - input.filePosition - (LONGEST_INSTRUCTION - 1), held});
    const uint8_t fill = decoder.instrBytes[0];
    const auto same = static_cast<int32_t>(
        fillRunLength(bufferedInput(input.inputFile, 1), std::max<int64_t>(lines, 0), fill));
    if (same == 0) {
        return Repeated::NONE;
    }
    const int16_t row = fill == 0x00 ? NOP_ROW : RST38_ROW;
    // The first line from the row's template; the later ones differ from it only in the
    // address.
    Repeated result = Repeated::WRITE_FAILED;
    int32_t begun = 0;
    if (endLine(listing, console, w.lineCounter)) {
        listing.lineLength = static_cast<int16_t>(
            writeTemplateCodeFields(listing.lineBuffer, row, decoder.instrBytes, following));
        result = Repeated::WRITTEN;
        begun = 1 + continueLineRun(listing, console, w, same - 1, result, templateAddressAt(row),
                                    static_cast<uint32_t>(following), 1);
    }
    consumeBuffered(input.inputFile, begun);
    input.filePosition += begun;
    decoder.currentAddress = address + begun;
    return result;
}

// One line inside a chained block: label, instruction, comment, annotation; and for a fill
// byte the run of its repeats that follows. Returns false when a line of the run could not be
// written.
bool writeCodeLine(const Settings &settings, InputState &input, DecoderState &decoder,
                   AnalysisTables &tables, ListingState &listing, ConsoleState &console, Walk &w,
                   LabelIndex &ix, int32_t address) {
    int16_t rowIndex = decodeInstruction(settings, input, decoder, console, w.unlimitedFrom);
    if (rowIndex == NO_ROW) {
        // Bytes that decode to no row inside a block (the chain promised they would not)
        // are still part of the image: they become a data line, so that every byte of the
        // range is written once, and the walk goes on behind them. When the input gave out
        // before the first byte, the line stays empty and any label is left to the trailer.
        int count = decoder.instrByteCount < 4 ? decoder.instrByteCount : 4;
        if (count > 0) {
            placeCodeLabel(tables, listing, ix, address);
            writeDataFields(settings, listing, address, decoder.instrBytes, count);
        }
        return true;
    }
    if (!noLabelAt(ix, address)) {
        placeCodeLabel(tables, listing, ix, address);
    }
    // Outside the header comments every line of a row has the same fields but for the
    // digits of its address and operand: they come from the row's template.
    if (outsideHeaderComments(settings, address)) {
        static_assert(LINE_REST_MAX >= CODE_TEMPLATE_TEXT);
        char *const out = listing.lineBuffer + listing.lineLength;
        const int length = writeTemplateCodeFields(out, rowIndex, decoder.instrBytes, address);
        listing.lineLength = static_cast<int16_t>(listing.lineLength + length);
        if (isFillRow(rowIndex)) [[unlikely]] {
            return continueFillCodeLines(settings, input, decoder, listing, console, w, ix,
                                         address) != Repeated::WRITE_FAILED;
        }
        return true;
    }
    writeCodeFields(settings, decoder, listing, instructionTable[rowIndex], address);
    return true;
}

// The fields of a data line, as writeDataFields writes them: four equal bytes outside the
// header take the fields of the last such line, which end in the address, " " and the four
// ASCII characters.
void writeDataLineFields(const Settings &settings, ListingState &listing, RepeatedFields &kept,
                         int32_t address, const uint8_t *bytes, int count) {
    const bool repeatable = count == 4 && bytes[1] == bytes[0] && bytes[2] == bytes[0] &&
                            bytes[3] == bytes[0] && outsideHeaderComments(settings, address);
    if (repeatable && writeRepeated(listing, kept, bytes[0], address, 5)) {
        return;
    }
    const char *const out = listing.lineBuffer + listing.lineLength;
    writeDataFields(settings, listing, address, bytes, count);
    if (repeatable) {
        keepRepeated(listing, kept, bytes[0], out);
    }
}

// The data lines from address on that repeat the kept line of four equal bytes, written as
// writeDataLine and the walk between them would write them, their bytes compared in the
// stream's buffer in place. A line repeats when no rule line is due, neither a block's
// start, nor the end address, nor a data label, nor a limit of the reader cuts it short, the
// buffer holds its four bytes and they are the kept line's. The walk's steps between two such
// lines change nothing: the lines stay below the next block's start and the current block's
// start above address, and behind a block that has no next block before them.
// NONE, with nothing done, when the line at address does not repeat. Otherwise every line but
// the last has ended, the last one's fields are in the line buffer for the walk to end, and
// the position and the byte count have moved on over the lines' bytes, the decoder's current
// address is the last line's, as the reads and the walk would leave them; WRITE_FAILED when
// a line could not be written, after which nothing more is done.
Repeated writeRepeatedDataLines(const Settings &settings, InputState &input, DecoderState &decoder,
                                ListingState &listing, ConsoleState &console, Walk &w,
                                const LabelIndex &ix, int32_t address) {
    const int key = w.dataLine.key;
    if (key < 0 || !(w.gapRuleDone || w.firstBlockPending) || inputGaveOut(input) ||
        !outsideHeaderComments(settings, address) || !(ix.mCursor.gapLow < address)) {
        return Repeated::NONE;
    }
    // The lines end by the first of these, all above address.
    int64_t bound = std::min<int64_t>(int64_t{settings.endAddress} + 1, ix.mCursor.gapHigh);
    if (w.nextStart > address) {
        bound = std::min<int64_t>(bound, w.nextStart);
    }
    if (w.blockStart > address) {
        bound = std::min<int64_t>(bound, w.blockStart);
    }
    int64_t lines = (bound - address) / 4;
    // readsUnlimited for each line's four bytes, and the bytes the buffer holds.
    lines = std::min<int64_t>(lines, (int64_t{w.unlimitedFrom} - input.filePosition) / 4);
    lines = std::min<int64_t>(lines, bufferedCount(input.inputFile) / 4);
    // One line only where a following one would meet a step of the walk (a next block at or
    // below address, which the walk would move to) or could fall into the header comments.
    if ((w.next >= 0 && w.nextStart <= address) || address < 0) {
        lines = std::min<int64_t>(lines, 1);
    }
    if (lines <= 0) {
        return Repeated::NONE;
    }
    const auto same = static_cast<int32_t>(
        fillRunLength(bufferedInput(input.inputFile, 4), 4 * lines, static_cast<uint8_t>(key)) / 4);
    if (same == 0) {
        return Repeated::NONE;
    }
    // Each line after the first finds the one before it still in the buffer, ended, and
    // differs from it only in the address. A data line without a label starts the line: the
    // walk begins every line with an empty buffer.
    assert(listing.lineLength == 0);
    writeRepeated(listing, w.dataLine, key, address, 5);
    Repeated result = Repeated::WRITTEN;
    const int32_t line =
        continueLineRun(listing, console, w, same - 1, result, w.dataLine.length - 5 - 4,
                        static_cast<uint32_t>(address), 4);
    const int taken = 4 * (line + 1);
    consumeBuffered(input.inputFile, taken);
    input.filePosition += taken;
    decoder.instrByteCount = static_cast<uint8_t>(decoder.instrByteCount + taken);
    decoder.currentAddress = address + 4 * line;
    return result;
}

// One data line of up to four bytes in a gap between blocks, or the run of repeated lines
// that begins there. Returns false when its rule line, or a line of the run, could not be
// written.
bool writeDataLine(const Settings &settings, InputState &input, DecoderState &decoder,
                   AnalysisTables &tables, ListingState &listing, ConsoleState &console, Walk &w,
                   LabelIndex &ix, int32_t address) {
    if (const Repeated repeated =
            writeRepeatedDataLines(settings, input, decoder, listing, console, w, ix, address);
        repeated != Repeated::NONE) {
        return repeated == Repeated::WRITTEN;
    }
    uint8_t bytes[4];
    int count = 0;
    uint8_t byte = readByte(settings, input, decoder, console);
    if (!inputGaveOut(input)) {
        // Only the first data line of a run gets the rule line; before the head block
        // there is none.
        if (!w.gapRuleDone && !w.firstBlockPending) {
            if (!writeRuleLine(listing, console)) {
                return false;
            }
            w.gapRuleDone = true;
        }
        placeDataLabel(tables, listing, ix, address);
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
    if (settings.endAddress < stop) {
        stop = settings.endAddress >= address ? settings.endAddress + 1 : address + 1;
    }
    if (!inputGaveOut(input) && noDataLabelBetween(ix, address, stop) &&
        readsUnlimited(settings, input, stop - address - 1)) {
        // No data label and no limit of the reader before stop: the line takes the bytes up
        // to stop, or up to the end of the input.
        bytes[count++] = byte;
        while (address + count < stop && readUnlimitedByte(input, decoder, console, bytes[count])) {
            ++count;
        }
    } else {
        while (!inputGaveOut(input)) {
            bytes[count++] = byte;
            int32_t following = input.filePosition + settings.offsetAddress;
            if (following >= stop || findDataLabel(tables, ix, following) >= 0) {
                break;
            }
            byte = readByte(settings, input, decoder, console);
        }
    }
    // A line that holds no byte (the input ended at its first byte) is an empty line.
    if (count > 0) {
        writeDataLineFields(settings, listing, w.dataLine, address, bytes, count);
    }
    return true;
}

// The walk from the start address to the end address or the end of the input, one line
// per step. Returns true when it ended normally and the trailer follows, false when a
// write failed or the input could not be read.
bool walkImage(const Settings &settings, InputState &input, DecoderState &decoder,
               AnalysisTables &tables, ListingState &listing, ConsoleState &console,
               LabelIndex &ix) {
    buildLabelIndex(tables, ix);
    Walk w;
    w.current = tables.blChainHead;
    w.firstBlockPending = tables.blChainHead != 0;
    w.unlimitedFrom = unlimitedEnd(settings);
    // The walk changes no block's range or link: the block's fields are loaded when the walk
    // comes to it.
    w.load(tables);
    for (;;) {
        int32_t address = input.filePosition + settings.offsetAddress;
        decoder.currentAddress = address;

        // An instruction that ran over the next block's start leaves the walk behind the
        // current block and behind nextStart, where no line would read a byte. Move along
        // the chain until the address lies before the following block's start (or the
        // chain ends) and go on from there: the overlapped bytes were written once, by the
        // instruction, and every later byte is written once, in its block or its gap. The
        // head block's start has been passed, so its rule line is no longer pending.
        while (address > w.blockEnd && address > w.nextStart && w.next >= 0) {
            w.moveToNext(tables);
            w.firstBlockPending = false;
        }

        if (address == w.nextStart && w.next >= 0) {
            if (!writeRuleLine(listing, console)) {
                return false;
            }
            w.gapRuleDone = false;
            w.moveToNext(tables);
        }
        if (w.firstBlockPending && address == w.blockStart) {
            if (!writeRuleLine(listing, console)) {
                return false;
            }
            w.firstBlockPending = false;
            w.gapRuleDone = false;
        }

        if (w.blockStart <= address && address <= w.blockEnd) {
            if (!writeCodeLine(settings, input, decoder, tables, listing, console, w, ix,
                               address)) {
                return false;
            }
        } else if (address <= settings.endAddress &&
                   (address < w.blockStart || (w.blockEnd < address && address < w.nextStart))) {
            if (!writeDataLine(settings, input, decoder, tables, listing, console, w, ix,
                               address)) {
                return false;
            }
        }

        if (input.readError) {
            // The reader has reported the error; the position does not advance past it, so
            // the walk stops here. The bytes read before it are kept, and the listing gets
            // no trailer: without its END line it is visibly incomplete.
            if (listing.lineLength > 0) {
                endLine(listing, console);
            }
            return false;
        }
        if (!endLine(listing, console, w.lineCounter)) {
            return false;
        }
        if (input.endOfInput || input.filePosition + settings.offsetAddress > settings.endAddress) {
            return true;
        }
    }
}

}  // namespace

void writeListing(const Settings &settings, InputState &input, DecoderState &decoder,
                  AnalysisTables &tables, ListingState &listing, ConsoleState &console) {
    listing.listingComplete = 0;
    // A head index outside the table cannot start a walk: treated as no chain.
    if (tables.blChainHead == NO_CHAIN || tables.blChainHead >= BL_CAPACITY) {
        // inputName may fill its field without a terminator.
        char inputName[NAME_FIELD + 1] = {};
        std::memcpy(inputName, settings.inputName, NAME_FIELD);
        consolePrintf(console, FMT_NO_ANALYSIS, inputName);
        consoleLine(console, MSG_FIND_START_ADDRESS);
        return;
    }

    if (!openListingFile(settings, listing, console)) {
        closeListingFile(listing, console);
        closeInputFile(input);
        return;
    }
    listing.lineCount = 0;

    if (!writeTitleBlock(settings, listing, console)) {
        return;
    }
    // A failure in the origin lines has been reported; the body is written all the same.
    writeOriginLines(settings, listing, console);

    LabelIndex labels;
    if (walkImage(settings, input, decoder, tables, listing, console, labels)) {
        writeTrailer(tables, listing, console);
    } else {
        consolePrintf(console, FMT_LINE_SUMMARY, static_cast<int>(listing.lineCount));
    }
}
