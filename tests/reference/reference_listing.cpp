// The listing pass as first written: the line buffer one character at a time, the counters
// through vfprintf, the code-label scan of the BL table from the chain head at every
// instruction line and the M-chain walk from its head at every line start and data byte,
// and the trailer's selection of the EQU labels in place. The EQU sections themselves are
// the program's own.
#include "reference/reference_listing.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "decode/instruction_table.h"
#include "listing/listing_file.h"
#include "listing/trailer.h"
#include "reference/reference_console.h"
#include "reference/reference_decoder.h"
#include "state/files.h"
#include "state/messages.h"

// ---- line buffer ----
int referenceAppendChar(ListingState &listing, char c) {
    // Positions 197..199 are never written, so the text always ends by position 197.
    if (listing.lineLength >= LINE_WRITABLE) {
        return 0;
    }
    listing.lineBuffer[listing.lineLength] = c;
    listing.lineLength = static_cast<int16_t>(listing.lineLength + 1);
    return 1;
}

void referenceAppendText(ListingState &listing, const char *text) {
    for (; *text != '\0'; ++text) {
        referenceAppendChar(listing, *text);
    }
}

int referenceEndLine(ListingState &listing, ConsoleState &console) {
    referenceAppendChar(listing, '\r');
    referenceAppendChar(listing, '\n');
    referenceAppendChar(listing, '\0');
    listing.lineLength = 0;

    // One fwrite per line into the stream's buffer; the system call happens only when the
    // buffer fills. A full or failing device is therefore learned here, at the fwrite that
    // triggers that flush, or at the final flush in closeListingFile; the lines that sat in a
    // buffer whose flush failed are lost with it. The flush failure shows as a short count
    // and, for a line-buffered stream whose fwrite reports the full count, as the error
    // indicator; that is cleared again so that each later line is judged by its own write.
    size_t length = std::strlen(listing.lineBuffer);
    bool failed = true;
    if (listing.listingFile != nullptr) {
        failed = std::fwrite(listing.lineBuffer, 1, length, listing.listingFile) != length ||
                 std::ferror(listing.listingFile) != 0;
        std::clearerr(listing.listingFile);
    }
    if (failed) {
        referenceConsoleLine(console, MSG_WRITE_ERROR);
        listing.writeError = 1;
        return 0;
    }
    listing.lineCount += 1;
    referenceConsolePrintf(console, FMT_LINE_PROGRESS, static_cast<int>(listing.lineCount));
    return 1;
}

std::array<char, 4> referenceHexDigits4(uint16_t v) {
    std::array<char, 4> digits{};
    for (int i = 0; i < 4; ++i) {
        int n = (v >> (12 - 4 * i)) & 0xF;
        digits[static_cast<size_t>(i)] = static_cast<char>(n < 10 ? '0' + n : 'A' + (n - 10));
    }
    return digits;
}

// Shared by both widths: digits are the last `width` of the four, and the counts include
// characters that referenceAppendChar refused.
static int16_t referenceWriteHexDigits(ListingState &listing, char prefix, uint16_t v, int width,
                                       char suffix) {
    int count = 0;
    if (prefix != 0 && prefix != '0') {
        referenceAppendChar(listing, prefix);
        ++count;
    }
    std::array<char, 4> digits = referenceHexDigits4(v);
    const char *first = digits.data() + (4 - width);
    // A prefix of '0' marks a constant: the assembler needs a leading 0 only in front of
    // a letter digit.
    if (prefix == '0' && first[0] >= 'A' && first[0] <= 'F') {
        referenceAppendChar(listing, '0');
        ++count;
    }
    for (int i = 0; i < width; ++i) {
        referenceAppendChar(listing, first[i]);
    }
    count += width;
    if (suffix != 0) {
        referenceAppendChar(listing, suffix);
        ++count;
    }
    return static_cast<int16_t>(count);
}

int16_t referenceWriteHex16(ListingState &listing, char prefix, uint16_t v, char suffix) {
    return referenceWriteHexDigits(listing, prefix, v, 4, suffix);
}

int16_t referenceWriteHex8(ListingState &listing, char prefix, uint8_t v, char suffix) {
    return referenceWriteHexDigits(listing, prefix, v, 2, suffix);
}

int referenceWriteRuleLine(ListingState &listing, ConsoleState &console) {
    referenceAppendChar(listing, ';');
    for (int i = 0; i < 70; ++i) {
        referenceAppendChar(listing, '-');
    }
    return referenceEndLine(listing, console);
}

// ---- header ----

// Appends the input name: up to its first zero byte, at most the 13 characters of the
// field (a full field has no terminator).
static void referenceAppendInputName(const Settings &settings, ListingState &listing) {
    for (int i = 0; i < NAME_FIELD && settings.inputName[i] != '\0'; ++i) {
        referenceAppendChar(listing, settings.inputName[i]);
    }
}

int referenceWriteTitleBlock(const Settings &settings, ListingState &listing,
                             ConsoleState &console) {
    if (!referenceWriteRuleLine(listing, console)) {
        return 0;
    }
    referenceAppendChar(listing, ';');
    if (!referenceEndLine(listing, console)) {
        return 0;
    }
    referenceAppendText(listing, ";\t\t\t**  ");
    referenceAppendInputName(settings, listing);
    referenceAppendText(listing, "  **");
    if (!referenceEndLine(listing, console)) {
        return 0;
    }
    referenceAppendChar(listing, ';');
    if (!referenceEndLine(listing, console)) {
        return 0;
    }
    if (!referenceWriteRuleLine(listing, console)) {
        return 0;
    }
    return referenceEndLine(listing, console);
}

int referenceWriteOriginLines(const Settings &settings, ListingState &listing,
                              ConsoleState &console) {
    // The listing starts at the file's first byte: an ORG for any address above 0.
    if (settings.offsetAddress == settings.startAddress && settings.offsetAddress > 0) {
        referenceAppendText(listing, "\tORG  ");
        referenceWriteHex16(listing, '0', static_cast<uint16_t>(settings.offsetAddress), 'H');
        if (!referenceEndLine(listing, console)) {
            return 0;
        }
    }
    // The listing starts inside the file: the start address as a comment.
    if (settings.startAddress > settings.offsetAddress && settings.startAddress > 0) {
        referenceAppendText(listing, ";start_addles\t\t");
        referenceWriteHex16(listing, '0', static_cast<uint16_t>(settings.startAddress), 'H');
        if (!referenceEndLine(listing, console)) {
            return 0;
        }
    }
    return referenceEndLine(listing, console);
}

// ---- body ----

namespace {

struct HeaderLabel {
    uint16_t address;
    const char *text;  // closing space included; it is written too
};

// Comments for the vectors and the cartridge header, in header mode only.
constexpr HeaderLabel HEADER_LABELS[] = {
    {0x0000, "RST_00 "},           {0x0008, "RST_08 "},        {0x0010, "RST_10 "},
    {0x0018, "RST_18 "},           {0x0020, "RST_20 "},        {0x0028, "RST_28 "},
    {0x0030, "RST_30 "},           {0x0038, "RST_38 "},        {0x0040, "irq_VBlank "},
    {0x0048, "irq_LCDC "},         {0x0050, "irq_Timer "},     {0x0058, "irq_Serial "},
    {0x0060, "irq_HiLo "},         {0x0100, "Prgoram Start "}, {0x0104, "Nintendo char "},
    {0x0134, "Game Titlo "},       {0x0144, "----- "},         {0x0147, "Cartridge Type "},
    {0x0148, "ROM size "},         {0x0149, "RAM size "},      {0x014A, "Version number "},
    {0x014B, "Complement check "}, {0x014C, "checksum "},      {0x014E, "Manufacturer code "},
};
static_assert(sizeof HEADER_LABELS / sizeof HEADER_LABELS[0] == 24);

// Header comments start only below this address.
constexpr int32_t HEADER_END = 0x0150;

// nextStart of the last block of the chain: greater than any address of the walk.
constexpr int32_t NO_NEXT_START = 0x7FFFFFFF;

// Where the walk stands in the block chain.
struct Walk {
    int current = 0;  // the block the walk is in or before
    int next = -1;    // the block after it, -1 at the end of the chain
    int32_t blockStart = 0;
    int32_t blockEnd = 0;
    int32_t nextStart = NO_NEXT_START;
    bool firstBlockPending = false;  // no rule line yet at the head block's start
    bool gapRuleDone = false;        // the current run of data lines has its rule line
};

// Reloads start, end and nextStart of the current block. A next index outside the table
// ends the chain.
void loadBlock(const AnalysisTables &tables, Walk &w) {
    const BlEntry &block = tables.blTable[w.current];
    w.blockStart = block.start;
    w.blockEnd = block.end;
    w.next = block.next >= 0 && block.next < BL_CAPACITY ? block.next : -1;
    w.nextStart = w.next >= 0 ? tables.blTable[w.next].start : NO_NEXT_START;
}

void moveToNextBlock(const AnalysisTables &tables, Walk &w) {
    w.current = w.next;
    loadBlock(tables, w);
}

// The M_DATA_CHAINED entry at address, or -1. The chain ascends, so the walk stops at the
// first greater address; the step bound keeps it finite on any chain.
int findDataLabel(const AnalysisTables &tables, int32_t address) {
    for (int i = tables.mChainHead, steps = 0; i >= 0 && i < M_CAPACITY && steps < M_CAPACITY;
         i = tables.mTable[i].next, ++steps) {
        const MEntry &entry = tables.mTable[i];
        if (static_cast<int32_t>(entry.address) > address) {
            return -1;
        }
        if (static_cast<int32_t>(entry.address) == address && entry.kind == M_DATA_CHAINED) {
            return i;
        }
    }
    return -1;
}

// Writes the M label defined at address, if the M chain holds one not yet written.
void placeDataLabel(AnalysisTables &tables, ListingState &listing, int32_t address) {
    int i = findDataLabel(tables, address);
    if (i >= 0) {
        referenceWriteHex16(listing, 'M', static_cast<uint16_t>(address), ':');
        tables.mTable[i].kind = M_LABELLED;
    }
}

// Label of an instruction line: the code label of the first BL entry from the chain head
// on whose start is address, else a data label.
void placeCodeLabel(AnalysisTables &tables, ListingState &listing, int32_t address) {
    for (int i = tables.blChainHead; i < BL_CAPACITY && tables.blTable[i].state != BL_FREE; ++i) {
        if (tables.blTable[i].start == address) {
            tables.blTable[i].state = BL_LABELLED;
            referenceWriteHex16(listing, 'L', static_cast<uint16_t>(address), ':');
            return;
        }
    }
    placeDataLabel(tables, listing, address);
}

// The value field, comment address and ASCII column of a data line, then the header
// comment. Value fields of 3 to 10 characters get three TABs, 11 to 18 two, 19 one, so
// that the comment starts at column 40.
void appendDataFields(const Settings &settings, ListingState &listing, int32_t address,
                      const uint8_t *bytes, int count) {
    referenceAppendText(listing, "\tDB   ");
    int operandWidth = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            referenceAppendChar(listing, ',');
            ++operandWidth;
        }
        operandWidth += referenceWriteHex8(listing, '0', bytes[i], 'H');
    }
    for (int t = operandWidth + 8; t < 35; t += 8) {
        referenceAppendChar(listing, '\t');
    }
    referenceWriteHex16(listing, ';', static_cast<uint16_t>(address), ' ');
    for (int i = 0; i < count; ++i) {
        referenceAppendChar(
            listing, bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.');
    }
    if (address < HEADER_END) {
        referenceWriteHeaderComment(settings, listing, address);
    }
}

// The operand as a constant or a label. The annotation form differs from the mnemonic
// form only for 8-bit constants (no leading "0"). Returns the characters produced.
int16_t appendOperand(const DecoderState &decoder, ListingState &listing, uint8_t kind,
                      int32_t address, bool annotation) {
    switch (kind) {
    case OPK_IMM8:
        return referenceWriteHex8(listing, annotation ? 0 : '0', decoder.operand8, 'H');
    case OPK_IMM16:
    case OPK_MEM16:
        return referenceWriteHex16(listing, 'M', decoder.operand16, 0);
    case OPK_REL8: {
        // The displacement counts from the byte after the two-byte instruction; a target
        // below 0 or above FFFFH is written by its low 16 bits.
        int32_t target = address + 2 + static_cast<int8_t>(decoder.operand8);
        return referenceWriteHex16(listing, 'L', static_cast<uint16_t>(target), 0);
    }
    case OPK_JUMP16:
        return referenceWriteHex16(listing, 'L', decoder.operand16, 0);
    case OPK_HIGHPAGE:
        return referenceWriteHex16(listing, 'I', static_cast<uint16_t>(0xFF00 + decoder.operand8),
                                   0);
    default:
        // OPK_NONE: the one asterisk of such a row (STOP) is dropped.
        return 0;
    }
}

// One line inside a chained block: label, instruction, comment, annotation.
void writeCodeLine(const Settings &settings, InputState &input, DecoderState &decoder,
                   AnalysisTables &tables, ListingState &listing, ConsoleState &console,
                   int32_t address) {
    int16_t rowIndex = referenceDecodeInstruction(settings, input, decoder, console);
    if (rowIndex == NO_ROW) {
        // Bytes that decode to no row inside a block (the chain promised they would not)
        // are still part of the image: they become a data line, so that every byte of the
        // range is written once, and the walk goes on behind them. When the input gave out
        // before the first byte, the line stays empty and any label is left to the trailer.
        int count = decoder.instrByteCount < 4 ? decoder.instrByteCount : 4;
        if (count > 0) {
            placeCodeLabel(tables, listing, address);
            appendDataFields(settings, listing, address, decoder.instrBytes, count);
        }
        return;
    }
    const OpcodeRow &row = instructionTable[rowIndex];

    placeCodeLabel(tables, listing, address);
    referenceAppendChar(listing, '\t');
    int operandWidth = 0;
    for (int i = 0; i < 13; ++i) {
        if (row.mnemonic[i] == '*') {
            operandWidth += appendOperand(decoder, listing, row.operandKind, address, false);
        } else {
            referenceAppendChar(listing, row.mnemonic[i]);
            ++operandWidth;
        }
    }
    // Fields of 12 to 15 characters get three TABs, 16 or 17 two: the comment starts at
    // column 40.
    if (operandWidth < 16) {
        referenceAppendChar(listing, '\t');
    }
    referenceAppendText(listing, "\t\t");
    referenceWriteHex16(listing, ';', static_cast<uint16_t>(address), ' ');
    for (int i = 0; i < decoder.instrByteCount && i < 4; ++i) {
        referenceWriteHex8(listing, 0, decoder.instrBytes[i], 0);
    }
    int headerComment =
        address < HEADER_END ? referenceWriteHeaderComment(settings, listing, address) : 0;
    if (row.operandKind != OPK_NONE) {
        if (!headerComment) {
            referenceAppendChar(listing, '\t');
        }
        referenceAppendChar(listing, '<');
        appendOperand(decoder, listing, row.operandKind, address, true);
        referenceAppendChar(listing, '>');
    }
}

bool inputGaveOut(const InputState &input) { return input.endOfInput || input.readError; }

// One data line of up to four bytes in a gap between blocks. Returns false when its rule
// line could not be written.
bool writeDataLine(const Settings &settings, InputState &input, DecoderState &decoder,
                   AnalysisTables &tables, ListingState &listing, ConsoleState &console, Walk &w,
                   int32_t address) {
    uint8_t bytes[4];
    int count = 0;
    uint8_t byte = referenceReadByte(settings, input, decoder, console);
    if (!inputGaveOut(input)) {
        // Only the first data line of a run gets the rule line; before the head block
        // there is none.
        if (!w.gapRuleDone && !w.firstBlockPending) {
            if (!referenceWriteRuleLine(listing, console)) {
                return false;
            }
            w.gapRuleDone = true;
        }
        placeDataLabel(tables, listing, address);
    }
    while (!inputGaveOut(input)) {
        bytes[count++] = byte;
        int32_t following = input.filePosition + settings.offsetAddress;
        if (following == w.nextStart || following == w.blockStart || count == 4 ||
            following > settings.endAddress || findDataLabel(tables, following) >= 0) {
            break;
        }
        byte = referenceReadByte(settings, input, decoder, console);
    }
    // A line that holds no byte (the input ended at its first byte) is an empty line.
    if (count > 0) {
        appendDataFields(settings, listing, address, bytes, count);
    }
    return true;
}

// The walk from the start address to the end address or the end of the input, one line
// per step. Returns true when it ended normally and the trailer follows, false when a
// write failed or the input could not be read.
bool walkImage(const Settings &settings, InputState &input, DecoderState &decoder,
               AnalysisTables &tables, ListingState &listing, ConsoleState &console) {
    Walk w;
    w.current = tables.blChainHead;
    w.firstBlockPending = tables.blChainHead != 0;
    for (;;) {
        int32_t address = input.filePosition + settings.offsetAddress;
        decoder.currentAddress = address;
        loadBlock(tables, w);

        // An instruction that ran over the next block's start leaves the walk behind the
        // current block and behind nextStart, where no line would read a byte. Move along
        // the chain until the address lies before the following block's start (or the
        // chain ends) and go on from there: the overlapped bytes were written once, by the
        // instruction, and every later byte is written once, in its block or its gap. The
        // head block's start has been passed, so its rule line is no longer pending.
        while (address > w.blockEnd && address > w.nextStart && w.next >= 0) {
            moveToNextBlock(tables, w);
            w.firstBlockPending = false;
        }

        if (address == w.nextStart && w.next >= 0) {
            if (!referenceWriteRuleLine(listing, console)) {
                return false;
            }
            w.gapRuleDone = false;
            moveToNextBlock(tables, w);
        }
        if (w.firstBlockPending && address == w.blockStart) {
            if (!referenceWriteRuleLine(listing, console)) {
                return false;
            }
            w.firstBlockPending = false;
            w.gapRuleDone = false;
        }

        if (w.blockStart <= address && address <= w.blockEnd) {
            writeCodeLine(settings, input, decoder, tables, listing, console, address);
        } else if (address <= settings.endAddress &&
                   (address < w.blockStart || (w.blockEnd < address && address < w.nextStart))) {
            if (!writeDataLine(settings, input, decoder, tables, listing, console, w, address)) {
                return false;
            }
        }

        if (input.readError) {
            // The reader has reported the error; the position does not advance past it, so
            // the walk stops here. The bytes read before it are kept, and the listing gets
            // no trailer: without its END line it is visibly incomplete.
            if (listing.lineLength > 0) {
                referenceEndLine(listing, console);
            }
            return false;
        }
        if (!referenceEndLine(listing, console)) {
            return false;
        }
        if (input.endOfInput || input.filePosition + settings.offsetAddress > settings.endAddress) {
            return true;
        }
    }
}

// The input name as a terminated text: a full 13-character field has no terminator.
void copyInputName(const Settings &settings, char (&name)[NAME_FIELD + 1]) {
    int i = 0;
    for (; i < NAME_FIELD && settings.inputName[i] != '\0'; ++i) {
        name[i] = settings.inputName[i];
    }
    name[i] = '\0';
}

// The listing would replace the very file being read (romsieve game.lst, or a link to
// the image): compared by identity, device and inode, following links. Only an existing
// output can be the input.
bool outputIsInput(const Settings &settings) {
    char inputName[NAME_FIELD + 1];
    copyInputName(settings, inputName);
    std::error_code ec;
    if (!std::filesystem::exists(settings.outputName, ec) || ec) {
        return false;
    }
    bool same = std::filesystem::equivalent(settings.outputName, inputName, ec);
    return !ec && same;
}

}  // namespace

int referenceWriteHeaderComment(const Settings &settings, ListingState &listing, int32_t address) {
    if (settings.headerMode == 0) {
        return 0;
    }
    for (const HeaderLabel &row : HEADER_LABELS) {
        if (row.address == address) {
            // The texts from Cartridge Type to Complement check follow the short data
            // lines of single header bytes: one more TAB lines them up.
            if (address >= 0x0147 && address <= 0x014B) {
                referenceAppendChar(listing, '\t');
            }
            referenceAppendChar(listing, '\t');
            referenceAppendText(listing, row.text);
            return 1;
        }
    }
    return 0;
}

void referenceWriteListing(const Settings &settings, InputState &input, DecoderState &decoder,
                           AnalysisTables &tables, ListingState &listing, ConsoleState &console) {
    listing.listingComplete = 0;
    // A head index outside the table cannot start a walk: treated as no chain.
    if (tables.blChainHead == NO_CHAIN || tables.blChainHead >= BL_CAPACITY) {
        char inputName[NAME_FIELD + 1];
        copyInputName(settings, inputName);
        referenceConsolePrintf(console, FMT_NO_ANALYSIS, inputName);
        referenceConsoleLine(console, MSG_FIND_START_ADDRESS);
        return;
    }

    // Never truncate the image being read: an output that is the input is reported as a
    // listing that cannot be opened.
    listing.listingFile = outputIsInput(settings) ? nullptr : std::fopen(settings.outputName, "wb");
    if (listing.listingFile == nullptr) {
        referenceConsoleLine(console, MSG_OUTPUT_OPEN_ERROR);
        closeListingFile(listing, console);
        closeInputFile(input);
        return;
    }
    listing.lineCount = 0;

    if (!referenceWriteTitleBlock(settings, listing, console)) {
        return;
    }
    // A failure in the origin lines has been reported; the body is written all the same.
    referenceWriteOriginLines(settings, listing, console);

    if (walkImage(settings, input, decoder, tables, listing, console)) {
        referenceWriteTrailer(tables, listing, console);
    } else {
        referenceConsolePrintf(console, FMT_LINE_SUMMARY, static_cast<int>(listing.lineCount));
    }
}

// ---- trailer ----

// States 1 to 4: entries whose code label the body did not write.
static bool referenceNeedsEquLabel(const BlEntry &e) {
    return e.state >= BL_PENDING && e.state <= BL_CHAINED;
}

void referenceChainEquLabels(AnalysisTables &tables, ConsoleState &console) {
    int used = countUsedBlEntries(tables);
    int count = 0;
    int last = -1;
    // Selection in place: each round links the remaining entry with the lowest start (of
    // equal starts the lowest index) and takes it out of states 1 to 4.
    for (;;) {
        int best = -1;
        for (int i = 0; i < used; ++i) {
            if (referenceNeedsEquLabel(tables.blTable[i]) &&
                (best < 0 || tables.blTable[i].start < tables.blTable[best].start)) {
                best = i;
            }
        }
        if (best < 0) {
            break;
        }
        if (count == 0) {
            tables.blChainHead = static_cast<uint16_t>(best);
        } else {
            tables.blTable[last].next = static_cast<int16_t>(best);
        }
        referenceConsolePrintf(console, FMT_ORDER_PROGRESS, count);
        ++count;
        tables.blTable[best].state = BL_EQU;
        last = best;
    }
    if (count == 0) {
        tables.blChainHead = NO_CHAIN;
        return;
    }
    tables.blTable[last].next = -1;
}

void referenceWriteTrailer(AnalysisTables &tables, ListingState &listing, ConsoleState &console) {
    referenceChainEquLabels(tables, console);
    writeEquSections(tables, listing, console);
}
