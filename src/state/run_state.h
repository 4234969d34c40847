// The one record that carries everything a run knows, in groups by owner: the settings from
// the command line, the input image, the pass driver, the decoder's current instruction, the
// two analysis tables, the listing and the console. main() creates one; every operation takes
// the groups it uses by reference, so tests, benchmarks and the fuzzer can each run the
// program on a fresh record in-process.
#pragma once

#include <cstdint>
#include <cstdio>

// Capacities of the analysis tables: hard limits, never grown.
constexpr int BL_CAPACITY = 3000;
constexpr int M_CAPACITY = 1500;

// BL entry states, in the order a run moves an entry through them.
constexpr uint8_t BL_FREE = 0;        // unused; the first free entry ends the used part
constexpr uint8_t BL_PENDING = 1;     // entry point or target not traced yet
constexpr uint8_t BL_BLOCK = 2;       // traced code block, start..end are code
constexpr uint8_t BL_LABEL_ONLY = 3;  // no block of its own; only its start serves as a label
constexpr uint8_t BL_CHAINED = 4;     // block linked into the address-ordered block chain
constexpr uint8_t BL_LABELLED = 5;    // its L label was written in the listing body
constexpr uint8_t BL_EQU = 6;         // linked into the trailer's chain of EQU labels

// M entry kinds. Data (1, 3, 5) and I/O (2, 4) are separate classes: one address may
// stand in the table once in each.
constexpr uint8_t M_FREE = 0;
constexpr uint8_t M_DATA = 1;          // 16-bit data address (M label)
constexpr uint8_t M_IO = 2;            // high-page address FF00H + n (I label)
constexpr uint8_t M_DATA_CHAINED = 3;  // M_DATA linked into the M chain
constexpr uint8_t M_IO_CHAINED = 4;    // M_IO linked into the M chain
constexpr uint8_t M_LABELLED = 5;      // M_DATA_CHAINED whose label the body wrote

// "No chain" value of blChainHead.
constexpr uint16_t NO_CHAIN = 0xFFFF;

struct BlEntry {
    int32_t start;  // first byte of the block, or the target the entry stands for
    int32_t end;    // last byte, inclusive; start - 1 when it holds no bytes
    uint8_t state;  // BL_*
    int16_t next;   // following entry of the current chain, -1 ends it
};

struct MEntry {
    uint16_t address;
    uint8_t kind;  // M_*
    int16_t next;  // following entry of the M chain, -1 ends it
};

// Size of the text fields that hold file names; a full field has no terminator.
constexpr int NAME_FIELD = 13;

// Size of the listing line buffer; positions 0..196 are writable, 197..199 stay zero.
constexpr int LINE_BUFFER_SIZE = 200;
constexpr int LINE_WRITABLE = 197;

// Sizes of the fixed stream buffers of the console and the listing.
constexpr int CONSOLE_BUFFER_SIZE = 65536;
constexpr int LISTING_BUFFER_SIZE = 32768;

// The run state is made of groups, one per owner, each with its start values here. A
// function takes the groups it reads and writes, each by reference (const where it only
// reads), so its signature says what it touches; only the top of a run takes the whole
// RunState. A group is reset by assigning a fresh value of it.

// Settings, filled from the command line and not changed after the checks.
struct Settings {
    int32_t startAddress = 0;     // /s; set to offsetAddress when /s is absent
    int32_t endAddress = 0x7FFF;  // /e; raised to 0x14F in header mode when smaller
    int32_t offsetAddress = 0;    // /o: ROM address of the file's first byte
    uint8_t startGiven = 0;       // /s seen
    uint8_t endGiven = 0;         // /e seen
    uint8_t offsetGiven = 0;      // /o seen
    uint8_t outputNameGiven = 0;  // /w seen
    uint8_t detailedMode = 0;     // /d seen
    uint8_t headerMode = 1;       // cleared when /s or /o was seen
    uint8_t commandLineError = 0;
    char inputName[NAME_FIELD] = {};   // may be full, with no terminator
    char outputName[NAME_FIELD] = {};  // at most 12 characters, always terminated
};

// The input image: the stream the entry point opens, the position the passes seek and the
// byte reader advances, and what the reader has learned of the input.
struct InputState {
    std::FILE *inputFile = nullptr;
    int32_t filePosition = 0;  // next byte to read; its address is + offsetAddress
    uint8_t endOfInput = 0;
    uint8_t readError = 0;  // a read of the input failed, or a seek to a position it has
    // Set by the first trace when the image holds no byte at all.
    uint8_t zeroLengthInput = 0;
};

// Pass driver.
struct DriverState {
    uint8_t passNumber = 0;
};

// Decoder: the instruction or data byte being handled.
struct DecoderState {
    int32_t currentAddress = 0;  // instruction or data byte being handled
    uint8_t instrByteCount = 0;  // bytes the byte reader delivered for it
    uint8_t instrBytes[4] = {};
    uint8_t operand8 = 0;
    uint16_t operand16 = 0;
};

// Analysis tables and their chains.
struct AnalysisTables {
    BlEntry blTable[BL_CAPACITY] = {};
    MEntry mTable[M_CAPACITY] = {};
    uint16_t blChainHead = 0;
    uint16_t mChainHead = 0;
};

// Listing output.
struct ListingState {
    // The listing file's fixed buffer, so that it is reached in large writes: taken into use
    // by the listing pass right after it opens the file, flushed before the file is closed.
    // It needs no initial contents (only the bytes written into it are ever read), so it is
    // not cleared: a run state made with plain `new` leaves its pages untouched until it is
    // used. First in the group, so that the small fields below sit beside the console's.
    char listingBuffer[LISTING_BUFFER_SIZE];
    char lineBuffer[LINE_BUFFER_SIZE] = {};
    int16_t lineLength = 0;
    // Counted in 32 bits: a listing of a large image passes 32767 lines, and the
    // console counters show the true number.
    int32_t lineCount = 0;
    std::FILE *listingFile = nullptr;
    // A stream the caller opened for the listing (runRomsieve's streams): the listing pass
    // takes it as listingFile instead of creating the file outputName names.
    std::FILE *givenFile = nullptr;
    // Set once the last line of the listing ("\tEND") has been written; a write error
    // learned later (at the final flush or close) clears it again.
    uint8_t listingComplete = 0;
    // Set by every failed write to the listing, wherever it is learned.
    uint8_t writeError = 0;
    // Why the first of them failed (errno then), for a caller that reports it.
    int writeErrno = 0;
    // Set once the listing file collects its lines in listingBuffer (listingPending bytes),
    // as listing/listing_file.h describes. Otherwise each line goes to the stream as it is.
    uint8_t listingCollecting = 0;
    int32_t listingPending = 0;
};

// Console: where this run's messages go (standard output unless a test captures it).
struct ConsoleState {
    std::FILE *stream = stdout;
    // Console pacing (state/console.cpp): writes since the clock was last read, and the
    // steady-clock time in milliseconds of the last flush.
    uint16_t consoleWritesUnchecked = 0;
    int64_t consoleFlushedAt = 0;
    // Cleared for a console that nobody watches while the run goes on (the exporter's
    // runs, whose console text goes nowhere): it is then written only when its buffer fills
    // and at the end of the run, never by the clock, so a run makes the same writes
    // however fast the machine is.
    uint8_t consolePaced = 1;
    // Set by bufferConsole: console text collects in consoleBuffer (consolePending bytes)
    // and reaches the unbuffered stream in large writes. Otherwise each text goes to the
    // stream as it is printed.
    uint8_t consoleCollecting = 0;
    // Set once at start-up by chooseConsoleEncoding: the console texts go out in UTF-8
    // instead of Shift_JIS (state/console.h).
    uint8_t consoleUtf8 = 0;
    int32_t consolePending = 0;
    // The bytes handed to the stream since bufferConsole. A full buffer goes out up to the
    // next multiple of its size in the stream, so that a file (which starts at 0) takes
    // whole blocks at block boundaries, which the kernel keeps in large pieces.
    int64_t consoleWritten = 0;
    // The console's fixed buffer, taken into use by main before the first message and
    // flushed before the stream is closed; not cleared, as listingBuffer is not.
    char consoleBuffer[CONSOLE_BUFFER_SIZE];
};

struct RunState {
    // The small groups first: the byte reader reads settings, input and decoder together.
    Settings settings;
    InputState input;
    DriverState driver;
    DecoderState decoder;
    AnalysisTables tables;
    ListingState listing;
    ConsoleState console;
};

// Number of used entries of a table: the index of its first free entry, or its capacity.
inline int countUsedBlEntries(const AnalysisTables &tables) {
    int count = 0;
    while (count < BL_CAPACITY && tables.blTable[count].state != BL_FREE) {
        ++count;
    }
    return count;
}

inline int countUsedMEntries(const AnalysisTables &tables) {
    int count = 0;
    while (count < M_CAPACITY && tables.mTable[count].kind != M_FREE) {
        ++count;
    }
    return count;
}
