#include "cartridge/cartridge_analysis.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cartridge/cartridge_header.h"
#include "cartridge/code_scorer.h"
#include "cartridge/machine.h"
#include "cartridge/ram_code.h"
#include "cartridge/routine_summary.h"
#include "cartridge/sm83.h"
#include "cartridge/stack_call.h"
#include "state/hex.h"

namespace {

// What the analysis knows of a byte while it runs, four bits a byte (the image may be
// 8 MiB). A byte is nothing yet, part of an instruction or known data; an entry is a call
// or jump target (a call's label wins over a jump's). The addresses code names as data and
// the instructions that run from RAM are kept apart, being few.
enum Mark : uint8_t {
    M_NONE = 0,
    M_NONE_CALL,   // an entry that is called waits to be traced here (or failed to decode)
    M_NONE_JUMP,   // the same, jumped to
    M_START,       // first byte of an instruction
    M_START_CALL,  // ... that is called
    M_START_JUMP,  // ... that is jumped to
    M_BODY,        // later byte of an instruction
    M_BODY_MID,    // ... where a jump lands (overlapping code)
    M_DATA,        // known data, never code: ByteKind::Data
    M_TEXT,        // ... ByteKind::Text
    M_TABLE,       // ... ByteKind::PointerTable
    M_FILL,        // a run of equal bytes nothing claims (classify)
    M_TILES,       // data the code copies to tile memory (markTiles)
};

bool isStart(uint8_t m) { return m >= M_START && m <= M_START_JUMP; }
bool isBody(uint8_t m) { return m == M_BODY || m == M_BODY_MID; }
bool isCode(uint8_t m) { return m >= M_START && m <= M_BODY_MID; }
bool isData(uint8_t m) { return m >= M_DATA; }
bool isUnclaimed(uint8_t m) { return m <= M_NONE_JUMP; }
// A call or jump target, traced or waiting to be (a jump into an instruction included).
bool isEntry(uint8_t m) {
    return m == M_NONE_CALL || m == M_NONE_JUMP || m == M_START_CALL || m == M_START_JUMP ||
           m == M_BODY_MID;
}

// Four bits per byte of the image.
class Marks {
  public:
    void assign(size_t size) { packed_.assign((size + 1) / 2, 0); }
    uint8_t operator[](size_t offset) const {
        return packed_[offset >> 1] >> ((offset & 1) * 4) & 0x0F;
    }
    void set(size_t offset, uint8_t mark) {
        uint8_t &b = packed_[offset >> 1];
        const int shift = static_cast<int>(offset & 1) * 4;
        b = static_cast<uint8_t>((b & ~(0x0F << shift)) | mark << shift);
    }
    std::vector<uint8_t> release() { return std::move(packed_); }

  private:
    std::vector<uint8_t> packed_;
};

constexpr uint32_t PROGRAM_START = 0x0100;
constexpr uint32_t FIRST_INTERRUPT_VECTOR = 0x0040;
constexpr uint32_t LAST_INTERRUPT_VECTOR = 0x0060;
// Constants kept for one RAM cell: a state machine installs a handful of handlers.
constexpr size_t RAM_CELL_VALUES = 8;
constexpr int TABLE_ENTRY_LIMIT = 256;
constexpr size_t NOTE_LIMIT = 200;
// Text: at least this many printable characters, this many of them letters.
constexpr int TEXT_MIN_LENGTH = 6;
constexpr int TEXT_MIN_LETTERS = 4;
constexpr int FILL_MIN_LENGTH = 16;
// Tile memory, where the video chip reads the tiles it draws; a copy loop's reach; a tile.
constexpr uint32_t TILE_MEMORY_START = 0x8000;
constexpr uint32_t TILE_MEMORY_END = 0x9800;
constexpr uint32_t VIDEO_MEMORY_END = 0xA000;
constexpr int LOOP_REACH = 8;
// The bytes of one tile of 8 by 8 pixels.
constexpr uint32_t tileBytes(uint8_t bitsPerPixel) { return 8u * bitsPerPixel; }
// The CGB's DMA to video memory: source high and low, destination high and low, then the
// length and mode, whose write starts it.
constexpr uint16_t HDMA1 = 0xFF51;
constexpr uint16_t HDMA5 = 0xFF55;
// A call with arguments on the stack is run for at most this many instructions: a copy of 256
// tiles, byte by byte with a wait for the hardware before each few.
constexpr uint32_t STACK_CALL_STEPS = 1 << 18;
// The numbers a loader of tile sets by number is run with, at most.
constexpr uint16_t LOADER_INDEXES = 256;
// The instructions a run of a copy routine takes at most, to learn where it leaves its
// pointers.
constexpr uint32_t COPY_RUN_STEPS = 1 << 16;
// The instructions each of those runs takes at most (a tile set of 256 tiles copied a byte at
// a time, with a few instructions a byte), and all of them together for one call.
constexpr uint32_t LOADER_RUN_STEPS = 1 << 16;
constexpr uint64_t LOADER_STEPS = 1 << 22;
// Those runs take at most 1 / LOADER_WORK_SHARE of the analysis's bound of work, beside it.
constexpr uint64_t LOADER_WORK_SHARE = 4;
constexpr uint32_t HEADER_START = 0x0104;
constexpr uint32_t HEADER_END = 0x0150;
// Text the scorer never takes for code. Compiled code holds shorter printable runs
// (2A 47 2A 4F 7E 59 57 is "*G*O~YW"), and shorter text rarely scores as code: its loads
// overwrite each other.
constexpr int SCORER_TEXT_MIN_LENGTH = 16;
constexpr int SCORER_TEXT_MIN_LETTERS = 10;
// A jump forward over at most this many bytes skips data, not code.
constexpr uint32_t SKIP_REACH = 32;
// The instructions of a loop's test before its jump back, at most (dec c; jr nz or
// ld a, b; or c; jr nz).
constexpr int LOOP_TEST_INSTRUCTIONS = 4;
// Rounds of scoring what no entry reaches: each round's code gives the next its entries.
constexpr int SCORE_ROUNDS = 3;

bool isIo(uint16_t address) {
    return (address >= 0xFF00 && address <= 0xFF7F) || address == 0xFFFF;
}

std::string bankText(int32_t bank) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", bank);
    return text;
}

struct Entry {
    uint32_t offset = 0;
    bool guess = false;        // a seed no instruction names (an interrupt vector)
    int32_t currentBank = -1;  // bank at 4000H-7FFFH when known (code in bank 0 or RAM)
    int32_t ramBlock = -1;     // the RamBlock the code runs from, -1 ROM
};

struct Annotation {
    uint32_t offset = 0;
    OperandUse use = OperandUse::None;
    int32_t targetBank = -1;
    int32_t targetOffset = -1;
};

struct Window {
    uint32_t begin = 0, end = 0;  // file offsets of the code's bank (or flat space)
    uint16_t base = 0;            // CPU address of begin
    int32_t bank = 0;
    int32_t ramBlock = -1;
};

// A constant the code stores at a RAM address: perhaps over an operand of code copied there.
struct RamStore {
    uint16_t address;
    uint8_t value;
    int32_t currentBank;
    bool done;
};

// A constant ROM address in a register pair that is handed to a routine (a call, a push):
// perhaps a routine's address (an interrupt handler, a callback).
struct PointerConstant {
    uint16_t address;
    Window window;
    int32_t currentBank;
    int32_t provenance;
    int pair;        // its high register
    bool pushed;     // pushed (a stack argument), not held across a call
    int32_t callee;  // file offset of the routine called, -1 none or unknown
    bool nameOnly;   // handed on by a jump: named, never followed as code
};

struct PendingRam {
    uint16_t address;
    Entry from;
    bool call;
    bool resolved = false;  // a copy was found, or a jump the code built in RAM sends it on
};

// A constant the code stores at a RAM address and the instruction that made it: a jump
// vector or a callback installed there is called later.
struct RamCellValue {
    uint8_t value;
    int32_t provenance;
};

// A jump through an address read from two RAM cells (low, low + 1): where it goes follows
// from what the code stores there, perhaps found later.
struct PendingRamPointer {
    uint16_t low;
    Entry from;
    bool call;
    size_t followed;  // how many of the addresses the cells may hold were followed
};

class Analyser {
  public:
    Analyser(const std::vector<uint8_t> &image, const AnalysisOptions &options, CartridgeMap &map)
        : image_(image), size_(static_cast<uint32_t>(image.size())), options_(options), map_(map) {}

    void run();

  private:
    // Where code at offset lies and which CPU addresses it runs at.
    Window windowOf(uint32_t offset, int32_t ramBlock) const;
    uint16_t addressOf(uint32_t offset, const Window &w) const;
    // The file offset of a ROM address seen from a window with the bank at 4000H; false
    // when it lies outside ROM, outside the image or in a bank that is not known.
    bool romOffset(uint16_t address, const Window &w, int32_t currentBank, uint32_t &offset,
                   int32_t &bank, bool selected = false) const;
    void trace(const Entry &entry);
    // selected: the path switched to currentBank for this transfer (a banked call), which
    // then holds at 4000H-7FFFH even from code in a switched bank.
    void addTarget(uint16_t target, const Window &w, int32_t currentBank, bool call, uint32_t from,
                   int32_t provenance, bool selected = false);
    void handleIndirect(const Value &high, const Value &low, const Window &w, int32_t currentBank,
                        bool call, uint32_t from, int bound);
    // A table at tableAddress; provenance: the instruction that loaded its address (-1 none),
    // whose operand then names the table.
    void readAddressTable(uint16_t tableAddress, const Window &w, int32_t currentBank, int bound,
                          int32_t provenance);
    void readJumpTable(uint16_t tableAddress, const Window &w, int32_t currentBank, int bound,
                       int32_t provenance);
    // A constant address used as a pointer to RAM or an I/O register: its operand names it.
    void annotateRamPointer(int32_t provenance, uint16_t address);
    const Routine &routineAt(uint32_t offset) { return routines_->at(offset); }
    void followRoutine(const Routine &r, const Machine &m, const Window &w, int32_t currentBank,
                       uint32_t off, uint16_t address, int bound, bool call);
    // A call of a routine that reads what its caller pushed, run on what this path pushed:
    // the constants it reads through name data (or RAM), the ROM bytes it stores in tile
    // memory are tiles.
    void followStackCall(uint32_t callee, const Machine &m, int32_t currentBank);
    // A ROM-to-tile-memory copy of such a call: a tile copy; false when it is none.
    bool noteStackCopy(const StackCallCopy &c);
    // A call whose run copied no tiles and that hands the routine an argument the caller
    // does not know: a loader of tile sets by number, through a table, is run with the
    // numbers 0, 1, 2, ... in its place, as long as each gives other tiles.
    void followIndexedLoader(StackCallInput input);
    // Code from offset that copies ROM to tile memory, how far the trace does not see: run
    // from there on nothing known but the bank.
    void followIndexedCopy(uint32_t offset, int32_t currentBank);
    void annotate(uint32_t offset, OperandUse use, int32_t bank, int32_t targetOffset);
    void markData(uint32_t offset, uint32_t length, ByteKind kind);
    void markEntry(uint32_t offset, bool call);
    void enqueue(const Entry &e, bool call);
    void note(const std::string &text);
    void commitRun();
    // Whether the bytes from body to test are the body of a loop whose test at test jumps
    // back to body.
    bool loopEnteredAtTest(uint32_t body, uint32_t test, const Window &w) const;
    // Whether the bytes of a block of code copied to RAM begin at offset.
    bool ramBlockStartsAt(uint32_t offset) const {
        return std::any_of(map_.ramBlocks.begin(), map_.ramBlocks.end(),
                           [&](const RamBlock &b) { return b.offset == offset; });
    }
    void rollbackRun();
    bool runLooksLikeData() const;
    bool startsText(uint32_t offset, int minLength = TEXT_MIN_LENGTH,
                    int minLetters = TEXT_MIN_LETTERS) const;
    bool speculate(uint32_t offset, bool needEvidence);
    void notePointerConstants(const Machine &m, const Window &w, int32_t currentBank, int onlyPair,
                              int32_t callee, bool nameOnly = false);
    bool followPointerConstants();
    bool followCopiedCode();
    bool followPatchedCode();
    void seed();
    bool scoreUnreached();
    void noteRamCell(uint16_t address, const Value &value);
    // The addresses the cells low and low + 1 may hold together: halves stored from one
    // instruction's constant pair up, as do the only values of both.
    std::vector<uint16_t> ramPointers(uint16_t low) const;
    bool followRamPointers();
    void indexPendingRam();
    // A jump that leaves a constant address on top of the stack, pushed on this path, makes
    // a call whose callee returns there: ld hl, back; push hl; jp routine.
    void followPushedReturn(const Machine &m, const Window &w, int32_t currentBank, uint32_t from);
    void drain();
    void settle();
    void classify();
    void nameLaterConstants();
    // A copy from ROM to dest of count bytes (0: not known) that reaches tile memory.
    // Returns whether the copy was kept.
    bool noteTileCopy(uint32_t offset, uint16_t dest, uint32_t count, uint8_t bitsPerPixel = 2);
    // The bytes the copy loop around the store at off copies: the start value of the
    // register the loop counts down; 0 when there is no such loop.
    uint32_t loopCount(uint32_t off, uint16_t address, const Window &w, const Machine &m) const;
    void markTiles();
    void buildRecords();

    const std::vector<uint8_t> &image_;
    uint32_t size_;
    const AnalysisOptions &options_;
    CartridgeMap &map_;
    CartridgeLayout layout_;
    Marks marks_;
    // Instruction starts traced at a RAM address (in a RamBlock).
    std::unordered_set<uint32_t> ramStarts_;
    std::vector<Entry> work_;
    // The work of discovery (instructions traced, bytes scored, routine steps) and its bound,
    // proportional to the image: an image that would take longer is written from what was
    // found by then, and its README says so.
    uint64_t workDone_ = 0;
    uint64_t workBudget_ = 0;
    // The work the runs of loaders by number took, apart from workDone_: an allowance of
    // its own, a quarter of the bound, so that they never keep the trace from the code.
    uint64_t loaderWork_ = 0;
    bool loaderWorkLeft() const { return loaderWork_ < workBudget_ / LOADER_WORK_SHARE; }
    bool overBudget() const {
        return workDone_ + (routines_ ? routines_->steps() : 0) > workBudget_;
    }
    std::vector<Annotation> annotations_;
    std::optional<RoutineSummaries> routines_;
    RamCode ram_{map_.ramBlocks};
    std::vector<uint32_t> blockEnds_;
    // Per RamBlock: the bytes its copy takes (0: not known); the ends of the runs traced in
    // RAM blocks (offset, block), and how many of them were looked behind.
    std::vector<std::pair<uint32_t, int32_t>> ramBlockEnds_;
    size_t ramBlockEndsSeen_ = 0;
    std::vector<RamStore> ramStores_;
    // Instructions traced in RAM blocks so far, and at the last look at the stores: only
    // new code in RAM can give an old store an operand to patch.
    size_t ramStoresSeen_ = 0;
    std::multimap<uint16_t, size_t> storesByAddress_;
    // The low bytes of the operands of calls and jumps traced in RAM since the last look at
    // the stores, and how far above its start any block in RAM reaches.
    std::vector<uint16_t> ramOperands_;
    uint32_t ramBlockReach_ = RAM_BLOCK_REACH;
    std::vector<PendingRam> pendingRam_;
    std::vector<CopySource> tileCopies_;  // ROM data copied to 8000H-97FFH, length known
    // Where ROM data copied to video memory (8000H-9FFFH: tiles, tile maps) starts.
    std::unordered_set<uint32_t> videoSources_;
    // The instructions whose constants a call with arguments on the stack read through.
    std::unordered_set<int32_t> stackReadConstants_;
    // The constants pushed for such a call that its run took for numbers (a count, a first
    // tile, coordinates): never followed as code, never named.
    std::unordered_set<int32_t> stackNumberConstants_;
    std::unordered_set<uint32_t> indexedCopiers_;  // the routines followIndexedCopy ran
    std::unordered_map<uint16_t, std::vector<RamCellValue>> ramCells_;
    std::vector<PendingRamPointer> pendingRamPointers_;
    // The jumps waiting in RAM by their address, and how many of pendingRam_ are in it; the
    // pointers waiting by their low cell, and how many are in it; the RAM cells that got a
    // new value since the last look.
    std::multimap<uint16_t, size_t> pendingByAddress_;
    size_t pendingIndexed_ = 0;
    std::multimap<uint16_t, size_t> pointersByLow_;
    size_t pointersIndexed_ = 0;
    size_t vectorsChecked_ = 0;  // pendingRam_ entries looked at for a jump built in RAM
    std::vector<uint16_t> newCells_;
    std::vector<PointerConstant> pointerConstants_;
    // Constants handed on that were not followed: provenance, file offset, bank. Their
    // operands name what stands there at the end (a routine, a table, text, named data).
    struct LaterConstant {
        int32_t provenance;
        uint32_t offset;
        int32_t bank;
    };
    std::vector<LaterConstant> laterConstants_;
    std::vector<uint16_t> ramNames_;
    // Calls and jumps into 4000H-7FFFH from code where the bank there is not known: in every
    // bank, a run that starts at such an address is more likely code.
    std::unordered_set<uint16_t> unknownBankTargets_;
    // Per window (by its first bank), what it was last scored with.
    std::vector<uint64_t> scoredSignatures_;
    uint64_t scoredProven_ = 0;  // proven instructions when every window was last scored
    std::vector<uint32_t> dataReferences_;
    size_t skippedNotes_ = 0;
    // The straight-line run being traced: its instructions and the entries it found, kept
    // back until the run proves to be code (a call or its end).
    std::vector<uint32_t> runInstructions_;
    std::vector<std::pair<Entry, bool>> runEntries_;
    // The jumps and calls of the run with their target in their operand: which entry and
    // which annotation each made, and where the instruction lies.
    struct RunBranch {
        size_t entry;
        size_t annotation;
        uint32_t offset;
        uint8_t length;
    };
    std::vector<RunBranch> runBranches_;
    void noteRunBranch(size_t entries, size_t notes, uint32_t offset, uint8_t length) {
        if (length >= 2 && runEntries_.size() == entries + 1 && annotations_.size() == notes + 1) {
            runBranches_.push_back(RunBranch{entries, notes, offset, length});
        }
    }
};

Window Analyser::windowOf(uint32_t offset, int32_t ramBlock) const {
    const AddressMap &a = layout_.addresses;
    Window w;
    w.ramBlock = ramBlock;
    w.begin = a.spaceStart(offset);
    w.end = a.spaceEnd(offset);
    w.base = a.addressOf(w.begin);
    w.bank = AddressMap::bankOf(offset);
    return w;
}

uint16_t Analyser::addressOf(uint32_t offset, const Window &w) const {
    if (w.ramBlock >= 0) {
        const RamBlock &b = map_.ramBlocks[static_cast<size_t>(w.ramBlock)];
        return static_cast<uint16_t>(b.ramAddress + (offset - b.offset));
    }
    return static_cast<uint16_t>(w.base + (offset - w.begin));
}

bool Analyser::romOffset(uint16_t address, const Window &w, int32_t currentBank, uint32_t &offset,
                         int32_t &bank, bool selected) const {
    if (!isRomAddress(address)) {
        return false;
    }
    bank = layout_.addresses.bankAt(
        address, (!selected && w.ramBlock < 0 && w.bank >= 1) ? w.bank : currentBank);
    return bank >= 0 && layout_.addresses.offsetOf(bank, address, offset);
}

void Analyser::note(const std::string &text) {
    if (map_.notes.size() >= NOTE_LIMIT) {
        ++skippedNotes_;
        return;
    }
    map_.notes.push_back(text);
}

void Analyser::annotate(uint32_t offset, OperandUse use, int32_t bank, int32_t targetOffset) {
    annotations_.push_back(Annotation{offset, use, bank, targetOffset});
}

void Analyser::annotateRamPointer(int32_t provenance, uint16_t address) {
    if (provenance >= 0 && address >= ROM_END) {
        annotate(static_cast<uint32_t>(provenance),
                 isIo(address) ? OperandUse::IoRegister : OperandUse::Ram, -1, -1);
    }
}

void Analyser::markData(uint32_t offset, uint32_t length, ByteKind kind) {
    const uint8_t mark = kind == ByteKind::Text           ? M_TEXT
                         : kind == ByteKind::PointerTable ? M_TABLE
                                                          : M_DATA;
    for (uint32_t o = offset; o < offset + length && o < size_; ++o) {
        if (!isCode(marks_[o])) {
            marks_.set(o, mark);
        }
    }
}

// A call or jump target at offset (not known data).
void Analyser::markEntry(uint32_t offset, bool call) {
    const uint8_t m = marks_[offset];
    if (m == M_NONE || (call && m == M_NONE_JUMP)) {
        marks_.set(offset, call ? M_NONE_CALL : M_NONE_JUMP);
    } else if (m == M_START || (call && m == M_START_JUMP)) {
        marks_.set(offset, call ? M_START_CALL : M_START_JUMP);
    }
}

// Puts code to follow on the work list, its first byte marked as a call or jump target.
void Analyser::enqueue(const Entry &e, bool call) {
    markEntry(e.offset, call);
    work_.push_back(e);
}

void Analyser::addTarget(uint16_t target, const Window &w, int32_t currentBank, bool call,
                         uint32_t from, int32_t provenance, bool selected) {
    const uint32_t at = provenance >= 0 ? static_cast<uint32_t>(provenance) : from;
    Entry e;
    if (target >= ROM_END) {
        if (isIo(target)) {
            return;
        }
        int32_t block = -1;
        if (w.ramBlock >= 0) {
            const RamBlock &b = map_.ramBlocks[static_cast<size_t>(w.ramBlock)];
            if (target >= b.ramAddress && target - b.ramAddress < RAM_BLOCK_REACH) {
                block = w.ramBlock;
            }
        }
        if (block < 0) {
            block = ram_.blockFor(target);
        }
        if (block < 0) {
            Entry f;
            f.offset = from;
            f.currentBank = currentBank;
            f.ramBlock = w.ramBlock;
            pendingRam_.push_back(PendingRam{target, f, call});
            annotate(at, OperandUse::CodeTarget, -1, -1);
            return;
        }
        const RamBlock &b = map_.ramBlocks[static_cast<size_t>(block)];
        const Window source = windowOf(b.offset, -1);
        const uint32_t offset = b.offset + (target - b.ramAddress);
        if (offset >= source.end) {
            return;
        }
        e.offset = offset;
        e.currentBank = (w.ramBlock < 0 && w.bank >= 1) ? w.bank : currentBank;
        e.ramBlock = block;
        annotate(at, OperandUse::CodeTarget, -1, static_cast<int32_t>(offset));
        runEntries_.push_back({e, call});
        return;
    }
    uint32_t offset;
    int32_t bank;
    if (!romOffset(target, w, currentBank, offset, bank, selected)) {
        annotate(at, OperandUse::CodeTarget, -1, -1);
        const std::string where = "bank " + bankText(w.ramBlock >= 0 ? -1 : w.bank) + " " +
                                  hexString(addressOf(from, w), 4) + "H";
        if (target >= 0x4000 && (w.ramBlock >= 0 || w.bank == 0) && !layout_.flat) {
            unknownBankTargets_.insert(target);
            note(where + ": " + (call ? "call" : "jump") + " to " + hexString(target, 4) +
                 "H, the bank at 4000H-7FFFH there is not known");
        } else {
            note(where + ": " + (call ? "call" : "jump") + " to " + hexString(target, 4) +
                 "H, outside the image");
        }
        return;
    }
    annotate(at, OperandUse::CodeTarget, bank, static_cast<int32_t>(offset));
    e.offset = offset;
    e.currentBank = bank >= 1 ? bank : ((w.ramBlock < 0 && w.bank >= 1) ? w.bank : currentBank);
    e.ramBlock = -1;
    runEntries_.push_back({e, call});
}

bool Analyser::loopEnteredAtTest(uint32_t body, uint32_t test, const Window &w) const {
    // The skipped bytes are instructions that run on from one to the next up to the test,
    // and the test goes back to the body's first with a conditional jump.
    uint32_t o = body;
    while (o < test) {
        Sm83Instruction in;
        if (!decodeSm83(&image_[o], w.end - o, in) || in.flow != Flow::Next || isData(marks_[o])) {
            return false;
        }
        o += in.length;
    }
    if (o != test) {
        return false;
    }
    for (int k = 0; k < LOOP_TEST_INSTRUCTIONS && o < w.end; ++k) {
        Sm83Instruction in;
        if (!decodeSm83(&image_[o], w.end - o, in)) {
            return false;
        }
        if (in.flow == Flow::JumpIf) {
            return branchTarget(in, addressOf(o, w)) == addressOf(body, w);
        }
        if (in.flow != Flow::Next) {
            return false;
        }
        o += in.length;
    }
    return false;
}

void Analyser::commitRun() {
    // A jump or call whose operand bytes the same run jumps into is a byte trick (db $DA to
    // skip the two bytes behind it: they are the instruction the jump lands on): its operand
    // is code, not an address, and is not followed.
    std::vector<bool> dropped(runEntries_.size(), false);
    if (!runBranches_.empty()) {
        std::unordered_set<uint32_t> landings;
        for (const auto &[e, call] : runEntries_) {
            landings.insert(e.offset);
        }
        for (const RunBranch &b : runBranches_) {
            for (uint32_t p = b.offset + 1; p < b.offset + b.length; ++p) {
                if (landings.count(p) != 0) {
                    dropped[b.entry] = true;
                    annotations_[b.annotation].targetBank = -1;
                    annotations_[b.annotation].targetOffset = -1;
                    break;
                }
            }
        }
    }
    for (size_t i = 0; i < runEntries_.size(); ++i) {
        const auto &[e, call] = runEntries_[i];
        if (dropped[i] || isData(marks_[e.offset])) {
            continue;
        }
        enqueue(e, call);
    }
    runEntries_.clear();
    runBranches_.clear();
    runInstructions_.clear();
}

void Analyser::rollbackRun() {
    for (uint32_t o : runInstructions_) {
        const uint8_t m = marks_[o];
        marks_.set(o, m == M_START_CALL ? M_NONE_CALL : m == M_START_JUMP ? M_NONE_JUMP : M_NONE);
        ramStarts_.erase(o);
        for (uint32_t p = o + 1; p < size_ && isBody(marks_[p]) && p < o + 3; ++p) {
            marks_.set(p, M_NONE);
        }
    }
    runEntries_.clear();
    runBranches_.clear();
    runInstructions_.clear();
}

// A run of printable characters, enough of them letters, as classify() takes for text.
bool Analyser::startsText(uint32_t offset, int minLength, int minLetters) const {
    const uint32_t end = windowOf(offset, -1).end;
    int letters = 0;
    int length = 0;
    for (uint32_t o = offset; o < end && image_[o] >= 0x20 && image_[o] <= 0x7E; ++o, ++length) {
        const uint8_t c = image_[o];
        letters += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (length + 1 >= minLength && letters >= minLetters) {
            return true;
        }
    }
    return false;
}

bool Analyser::runLooksLikeData() const {
    for (uint32_t o : runInstructions_) {
        Sm83Instruction in;
        decodeSm83(&image_[o], size_ - o, in);
        if (rareInCode(in)) {
            return true;
        }
        const uint16_t vector = branchTarget(in, 0);
        if (in.flow == Flow::Restart && (vector >= size_ || !isStart(marks_[vector]))) {
            return true;
        }
    }
    return false;
}

void Analyser::readAddressTable(uint16_t tableAddress, const Window &w, int32_t currentBank,
                                int bound, int32_t provenance) {
    uint32_t tableOffset;
    int32_t tableBank;
    if (!romOffset(tableAddress, w, currentBank, tableOffset, tableBank)) {
        return;
    }
    const Window tw = windowOf(tableOffset, -1);
    const int limit = bound > 0 ? std::min(bound, TABLE_ENTRY_LIMIT) : TABLE_ENTRY_LIMIT;
    std::vector<uint32_t> targets;
    for (int i = 0; i < limit; ++i) {
        const uint32_t o = tableOffset + 2u * static_cast<uint32_t>(i);
        if (o + 1 >= tw.end || marks_[o] != M_NONE || marks_[o + 1] != M_NONE) {
            break;
        }
        if (std::find(targets.begin(), targets.end(), o) != targets.end() ||
            std::find(targets.begin(), targets.end(), o + 1) != targets.end()) {
            break;
        }
        const uint16_t address = static_cast<uint16_t>(image_[o] | image_[o + 1] << 8);
        uint32_t target;
        int32_t bank;
        const int32_t entryBank = tableBank >= 1 ? tableBank : currentBank;
        if (!romOffset(address, tw, entryBank, target, bank) || isData(marks_[target]) ||
            (target >= tableOffset && target < o + 2)) {
            break;
        }
        Sm83Instruction in;
        const Window targetWindow = windowOf(target, -1);
        if (!decodeSm83(&image_[target], targetWindow.end - target, in)) {
            break;
        }
        targets.push_back(target);
        markData(o, 2, ByteKind::PointerTable);
        DataPointer p;
        p.offset = o;
        p.length = 2;
        p.address = address;
        p.bank = bank;
        p.targetOffset = static_cast<int32_t>(target);
        p.code = true;
        map_.pointers.push_back(p);
        Entry e;
        e.offset = target;
        e.currentBank = bank >= 1 ? bank : entryBank;
        runEntries_.push_back({e, false});
    }
    if (!targets.empty()) {
        dataReferences_.push_back(tableOffset);
        if (provenance >= 0) {
            annotate(static_cast<uint32_t>(provenance), OperandUse::RomData, tableBank,
                     static_cast<int32_t>(tableOffset));
        }
    }
}

void Analyser::readJumpTable(uint16_t tableAddress, const Window &w, int32_t currentBank, int bound,
                             int32_t provenance) {
    uint32_t tableOffset;
    int32_t tableBank;
    if (!romOffset(tableAddress, w, currentBank, tableOffset, tableBank) ||
        tableOffset + 1 >= size_) {
        return;
    }
    // A table of jumps: every entry the same unconditional jump, jp nn (3 bytes) or jr e (2).
    Sm83Instruction first;
    const Window tw = windowOf(tableOffset, -1);
    if (!decodeSm83(&image_[tableOffset], tw.end - tableOffset, first) ||
        first.flow != Flow::Jump) {
        return;
    }
    const uint8_t opcode = first.opcode;
    const uint32_t stride = first.length;
    if (provenance >= 0 && !isData(marks_[tableOffset]) && !isBody(marks_[tableOffset])) {
        annotate(static_cast<uint32_t>(provenance), OperandUse::CodeTarget, tableBank,
                 static_cast<int32_t>(tableOffset));
    }
    const int limit = bound > 0 ? std::min(bound, TABLE_ENTRY_LIMIT) : TABLE_ENTRY_LIMIT;
    for (int i = 0; i < limit; ++i) {
        const uint32_t o = tableOffset + stride * static_cast<uint32_t>(i);
        if (o + stride > tw.end || image_[o] != opcode || isData(marks_[o]) || isBody(marks_[o])) {
            break;
        }
        Entry e;
        e.offset = o;
        e.currentBank = tableBank >= 1 ? tableBank : currentBank;
        runEntries_.push_back({e, false});
    }
}

void Analyser::handleIndirect(const Value &high, const Value &low, const Window &w,
                              int32_t currentBank, bool call, uint32_t from, int bound) {
    if (high.kind == ValueKind::Constant && low.kind == ValueKind::Constant) {
        addTarget(static_cast<uint16_t>(high.number << 8 | low.number), w, currentBank, call, from,
                  high.provenance == low.provenance ? high.provenance : -1);
        return;
    }
    if (high.kind == ValueKind::Loaded && low.kind == ValueKind::Loaded && high.base == low.base) {
        if (high.base == PointerBase::ConstantIndexed && high.baseAddress == low.baseAddress &&
            high.number == low.number + 1) {
            readAddressTable(static_cast<uint16_t>(low.baseAddress + low.number), w, currentBank,
                             bound, low.number == 0 ? low.provenance : -1);
        } else if (high.base == PointerBase::Constant && high.baseAddress == low.baseAddress + 1 &&
                   low.baseAddress >= ROM_END && !isIo(low.baseAddress)) {
            // An address kept in RAM: a callback or a state's handler the code installed.
            Entry f;
            f.offset = from;
            f.currentBank = currentBank;
            f.ramBlock = w.ramBlock;
            pendingRamPointers_.push_back(PendingRamPointer{low.baseAddress, f, call, 0});
        } else if (high.base == PointerBase::Constant && high.baseAddress == low.baseAddress + 1 &&
                   low.baseAddress < ROM_END) {
            // A pointer stored in ROM at a constant address.
            uint32_t o;
            int32_t bank;
            if (romOffset(low.baseAddress, w, currentBank, o, bank) && o + 1 < size_) {
                addTarget(static_cast<uint16_t>(image_[o] | image_[o + 1] << 8), w, currentBank,
                          call, from, -1);
            }
        }
        return;
    }
    if (high.kind == ValueKind::PointerHigh && low.kind == ValueKind::PointerLow &&
        high.base == PointerBase::ConstantIndexed && low.base == high.base &&
        high.baseAddress == low.baseAddress && high.number == low.number) {
        readJumpTable(static_cast<uint16_t>(high.baseAddress + high.number), w, currentBank, bound,
                      high.number == 0 ? high.provenance : -1);
    }
}

// Where a routine that jumps on through its caller's registers goes from this call (or
// jump to it): a target in HL, a banked target with its bank, an entry of a table.
void Analyser::followRoutine(const Routine &r, const Machine &m, const Window &w,
                             int32_t currentBank, uint32_t off, uint16_t address, int bound,
                             bool call) {
    if (r.kind == RoutineKind::JumpHl) {
        handleIndirect(m.reg(r.targetHigh), m.reg(r.targetLow), w, currentBank, call, off, bound);
        return;
    }
    if (r.kind == RoutineKind::TableJump) {
        uint16_t table;
        int32_t provenance;
        if (m.pairConstant(r.targetHigh, r.targetHigh + 1, table, provenance)) {
            readAddressTable(table, w, currentBank, bound, provenance);
        }
        return;
    }
    if (r.kind != RoutineKind::Register) {
        return;
    }
    const Value &bv = m.reg(r.bankRegister);
    const Value &hv = m.reg(r.targetHigh);
    const Value &lv = m.reg(r.targetLow);
    if (bv.kind == ValueKind::Constant && hv.kind == ValueKind::Constant &&
        lv.kind == ValueKind::Constant) {
        const int32_t bank2 = selectedBank(layout_.mapper, bv.number, layout_.bankCount);
        const uint16_t address2 = static_cast<uint16_t>(hv.number << 8 | lv.number);
        const size_t before = runEntries_.size();
        addTarget(address2, w, bank2, call, off,
                  hv.provenance == lv.provenance ? hv.provenance : -1, true);
        if (bv.provenance >= 0) {
            const int32_t to2 = runEntries_.size() > before
                                    ? static_cast<int32_t>(runEntries_.back().first.offset)
                                    : -1;
            annotate(static_cast<uint32_t>(bv.provenance), OperandUse::BankNumber, bank2, to2);
        }
    } else {
        note("bank " + bankText(w.bank) + " " + hexString(address, 4) +
             "H: a banked call whose bank or target the analysis cannot know");
    }
}

void Analyser::followStackCall(uint32_t callee, const Machine &m, int32_t currentBank) {
    StackCallInput input;
    input.callee = callee;
    input.currentBank = currentBank;
    std::vector<int32_t> handed;  // the instructions whose constants the caller hands on
    for (int r = 0; r < 8; ++r) {
        input.regs[r] = m.reg(r);
        handed.push_back(m.reg(r).provenance);
    }
    for (int k = 0; k < m.stackDepth(); ++k) {
        Value v;
        if (!m.stackByte(k, v)) {
            break;
        }
        input.stack.push_back(v);
        handed.push_back(v.provenance);
    }
    const StackCallResult result = runStackCall(image_, layout_, input, STACK_CALL_STEPS);
    workDone_ += result.steps;
    for (const StackCallRead &read : result.reads) {
        if (std::find(handed.begin(), handed.end(), read.provenance) == handed.end()) {
            continue;
        }
        if (read.address >= 0x8000) {
            annotateRamPointer(read.provenance, read.address);
            continue;
        }
        stackReadConstants_.insert(read.provenance);
        uint32_t o;
        if (read.bank >= 0 && layout_.addresses.offsetOf(read.bank, read.address, o) && o < size_) {
            annotate(static_cast<uint32_t>(read.provenance), OperandUse::RomData, read.bank,
                     static_cast<int32_t>(o));
            dataReferences_.push_back(o);
        }
    }
    for (const int32_t number : result.numbers) {
        stackNumberConstants_.insert(number);
    }
    bool tiles = false;
    for (const StackCallCopy &c : result.copies) {
        tiles = noteStackCopy(c) || tiles;
    }
    if (!tiles) {
        followIndexedLoader(input);
    }
}

bool Analyser::noteStackCopy(const StackCallCopy &c) {
    noteTileCopy(c.source, c.dest, c.length);
    if (c.dest >= TILE_MEMORY_START && c.dest < VIDEO_MEMORY_END && c.length >= 2) {
        videoSources_.insert(c.source);
        return true;
    }
    return false;
}

void Analyser::followIndexedCopy(uint32_t offset, int32_t currentBank) {
    StackCallInput input;
    input.callee = offset;
    input.currentBank = currentBank;
    const StackCallResult result = runStackCall(image_, layout_, input, STACK_CALL_STEPS);
    workDone_ += result.steps;
    for (const StackCallCopy &c : result.copies) {
        noteStackCopy(c);
    }
}

void Analyser::followIndexedLoader(StackCallInput input) {
    // The first argument on the stack the caller does not know (read from RAM, from a
    // table): one byte, or the low byte of an unknown word.
    size_t k = 0;
    while (k < input.stack.size() && input.stack[k].kind == ValueKind::Constant) {
        ++k;
    }
    if (k >= input.stack.size()) {
        return;
    }
    const bool word = k + 1 < input.stack.size() && input.stack[k + 1].kind != ValueKind::Constant;
    std::vector<StackCallCopy> last;
    uint64_t steps = 0;
    for (uint16_t index = 0; index < LOADER_INDEXES && steps < LOADER_STEPS && loaderWorkLeft();
         ++index) {
        input.stack[k] = Value{};
        input.stack[k].kind = ValueKind::Constant;
        input.stack[k].number = index;
        if (word) {
            input.stack[k + 1] = input.stack[k];
            input.stack[k + 1].number = 0;
        }
        const StackCallResult result = runStackCall(image_, layout_, input, LOADER_RUN_STEPS);
        loaderWork_ += result.steps;
        steps += result.steps;
        // An index the routine does not load by, or past the table's end: no tiles, or the
        // same ones again.
        std::vector<StackCallCopy> copies;
        for (const StackCallCopy &c : result.copies) {
            if (c.dest >= TILE_MEMORY_START && c.dest < TILE_MEMORY_END && c.length >= 2) {
                copies.push_back(c);
            }
        }
        const auto same = [](const StackCallCopy &x, const StackCallCopy &y) {
            return x.source == y.source && x.length == y.length;
        };
        if (copies.empty() || (copies.size() == last.size() &&
                               std::equal(copies.begin(), copies.end(), last.begin(), same))) {
            return;
        }
        // Tiles where nothing proves other bytes; unlike a copy the caller's own values
        // make, they do not keep code from being followed there.
        for (const StackCallCopy &c : copies) {
            noteTileCopy(c.source, c.dest, c.length);
        }
        last = copies;
    }
}

void Analyser::trace(const Entry &entry) {
    if (entry.offset >= size_) {
        return;
    }
    const uint8_t first = marks_[entry.offset];
    if (isStart(first) || isData(first)) {
        return;
    }
    const Window w = windowOf(entry.offset, entry.ramBlock);
    if (isBody(first)) {
        if (entry.guess) {
            return;
        }
        marks_.set(entry.offset, M_BODY_MID);
        note("bank " + bankText(w.bank) + " " + hexString(addressOf(entry.offset, w), 4) +
             "H: the program jumps into the middle of an instruction (overlapping code)");
        return;
    }
    if (entry.guess) {
        markEntry(entry.offset, true);
    }
    Machine m(false);
    int32_t currentBank = (w.ramBlock < 0 && w.bank >= 1) ? w.bank : entry.currentBank;
    uint32_t bankLow = currentBank >= 0 ? static_cast<uint32_t>(currentBank) : 1;
    uint32_t bankHigh = 0;
    int bound = 0;
    // The CGB's general DMA to video memory: the constants written to HDMA1-HDMA4 (source
    // and destination), -1 where none was; a write of HDMA5 starts the copy.
    int hdma[4] = {-1, -1, -1, -1};
    DoubledStore doubled;
    int lastTileCopy = -1;  // the copy to tile memory this run noted last
    uint32_t off = entry.offset;
    uint32_t endAt = 0;  // behind the instruction that ended the block, 0: none
    while (off < w.end) {
        ++workDone_;
        const uint8_t f = marks_[off];
        if (isData(f) || isStart(f)) {
            break;
        }
        if (isBody(f)) {
            marks_.set(off, M_BODY_MID);
            break;
        }
        Sm83Instruction in;
        if (!decodeSm83(&image_[off], w.end - off, in)) {
            // The run went into a byte that locks the CPU up. Test programs end that way on
            // purpose; a run that holds what code hardly ever does was data behind a call that
            // does not return.
            if (runLooksLikeData()) {
                rollbackRun();
            }
            break;
        }
        bool clash = false;
        for (uint32_t p = off + 1; p < off + in.length; ++p) {
            clash |= isStart(marks_[p]) || isData(marks_[p]);
        }
        if (clash || (in.opcode == 0xFF && off + 1 < w.end && image_[off + 1] == 0xFF)) {
            rollbackRun();
            break;
        }
        marks_.set(off, f == M_NONE_CALL   ? M_START_CALL
                        : f == M_NONE_JUMP ? M_START_JUMP
                                           : M_START);
        if (w.ramBlock >= 0) {
            ramStarts_.insert(off);
        }
        for (uint32_t p = off + 1; p < off + in.length; ++p) {
            marks_.set(p, M_BODY);
        }
        runInstructions_.push_back(off);
        if (w.ramBlock >= 0) {
            RamBlock &b = map_.ramBlocks[static_cast<size_t>(w.ramBlock)];
            b.length = std::max(b.length, off + in.length - b.offset);
            ramBlockReach_ = std::max(ramBlockReach_, b.length);
            // A store of the program's may patch the operand of a call or jump in RAM.
            if (in.length == 3 && in.operandKind == OPK_JUMP16) {
                ramOperands_.push_back(static_cast<uint16_t>(addressOf(off, w) + 1));
            }
        }
        const uint16_t address = addressOf(off, w);
        const bool doubledStore = doubled.step(in);
        MachineEvents ev;
        m.step(in, static_cast<int32_t>(off), ev);
        if (ev.compareBound) {
            bound = ev.bound;
        }
        if (ev.pointerRead) {
            annotateRamPointer(ev.pointerProvenance, ev.pointerAddress);
        }
        if (ev.storeConstantAddress) {
            annotateRamPointer(ev.storeAddressProvenance, ev.storeAddress);
        }
        // A store into tile memory through an index of a byte read from ROM through the same
        // kind of index (for (i = 0; i < n; i++) tiles[i] = data[i]): the code from where the
        // trace entered is run, once, to learn how far it copies.
        if (ev.storeIndexed && ev.indexBase >= TILE_MEMORY_START &&
            ev.indexBase < TILE_MEMORY_END && ev.stored.kind == ValueKind::Loaded &&
            ev.stored.base == PointerBase::ConstantIndexed && ev.stored.baseAddress < ROM_END &&
            indexedCopiers_.insert(entry.offset).second) {
            followIndexedCopy(entry.offset, currentBank);
        }
        if (ev.indexedAccess) {
            // The base of an array or table the code indexes.
            annotateRamPointer(ev.indexProvenance, ev.indexBase);
            uint32_t o;
            int32_t bank;
            if (ev.indexBase < ROM_END && romOffset(ev.indexBase, w, currentBank, o, bank)) {
                annotate(static_cast<uint32_t>(ev.indexProvenance), OperandUse::RomData, bank,
                         static_cast<int32_t>(o));
                dataReferences_.push_back(o);
            }
        }
        if (ev.pointerRead && ev.pointerAddress < ROM_END && ev.pointerProvenance >= 0) {
            uint32_t o;
            int32_t bank;
            if (romOffset(ev.pointerAddress, w, currentBank, o, bank)) {
                annotate(static_cast<uint32_t>(ev.pointerProvenance), OperandUse::RomData, bank,
                         static_cast<int32_t>(o));
                dataReferences_.push_back(o);
            }
        }
        if (ev.storeConstantAddress && ev.storeAddress >= HDMA1 && ev.storeAddress <= HDMA5) {
            const int value = ev.stored.kind == ValueKind::Constant ? ev.stored.number & 0xFF : -1;
            if (ev.storeAddress < HDMA5) {
                hdma[ev.storeAddress - HDMA1] = value;
            } else if (value >= 0 && hdma[0] >= 0 && hdma[1] >= 0 && hdma[2] >= 0 && hdma[3] >= 0) {
                // 16 to 2048 bytes from the source (its low four bits ignored) to video
                // memory at the destination (its top three and low four bits ignored).
                const auto source = static_cast<uint16_t>((hdma[0] << 8 | hdma[1]) & 0xFFF0);
                const auto dest =
                    static_cast<uint16_t>(0x8000 | ((hdma[2] << 8 | hdma[3]) & 0x1FF0));
                uint32_t o;
                int32_t bank;
                if (source < ROM_END && romOffset(source, w, currentBank, o, bank)) {
                    noteTileCopy(o, dest, ((static_cast<uint32_t>(value) & 0x7F) + 1) * 16);
                    dataReferences_.push_back(o);
                }
            }
        }
        if (ev.storeConstantAddress) {
            BankWrite bw;
            if (ev.storeAddress < ROM_END &&
                bankRegisterWrite(layout_.mapper, ev.storeAddress, bw)) {
                if (ev.storeAddressProvenance >= 0) {
                    annotate(static_cast<uint32_t>(ev.storeAddressProvenance),
                             OperandUse::BankRegister, -1, -1);
                }
                if (w.ramBlock >= 0 || w.bank == 0) {
                    if (ev.stored.kind == ValueKind::Constant) {
                        if (bw.low) {
                            bankLow = ev.stored.number & bw.lowMask;
                        } else {
                            bankHigh = (ev.stored.number & bw.highMask) << bw.highShift;
                        }
                        currentBank =
                            selectedBank(layout_.mapper, bankLow | bankHigh, layout_.bankCount);
                        if (ev.stored.provenance >= 0 && bw.low) {
                            annotate(static_cast<uint32_t>(ev.stored.provenance),
                                     OperandUse::BankNumber, currentBank, -1);
                        }
                    } else if (bw.low) {
                        currentBank = -1;
                    }
                }
            } else if (ev.storeAddress >= ROM_END && ev.stored.kind == ValueKind::Loaded &&
                       ev.stored.base == PointerBase::Constant && ev.stored.baseAddress < ROM_END &&
                       !isIo(ev.storeAddress)) {
                uint32_t o;
                int32_t bank;
                if (romOffset(ev.stored.baseAddress, w, currentBank, o, bank)) {
                    ram_.addCopy(CopySource{o, ev.storeAddress, 0});
                    if (doubledStore && lastTileCopy >= 0) {
                        // The byte just copied, stored again behind itself: 1 bit a pixel.
                        tileCopies_[static_cast<size_t>(lastTileCopy)].bitsPerPixel = 1;
                    } else if (doubledStore && ev.stored.number == 0) {
                        // The loop is seen from here on only: the copy began a byte before.
                        noteTileCopy(o, static_cast<uint16_t>(ev.storeAddress - 1),
                                     loopCount(off, address, w, m), 1);
                    } else if (ev.stored.number == 0) {
                        const uint32_t count = loopCount(off, address, w, m);
                        if (noteTileCopy(o, ev.storeAddress, count)) {
                            lastTileCopy = static_cast<int>(tileCopies_.size()) - 1;
                        }
                        // A copy into tile memory whose length the loop does not show (a
                        // count kept elsewhere, an index counted up to a bound).
                        if (count == 0 && ev.storeAddress >= TILE_MEMORY_START &&
                            ev.storeAddress < TILE_MEMORY_END &&
                            indexedCopiers_.insert(entry.offset).second) {
                            followIndexedCopy(entry.offset, currentBank);
                        }
                    }
                }
            } else if (ev.storeAddress >= ROM_END && !isIo(ev.storeAddress) &&
                       ev.stored.kind == ValueKind::Constant) {
                noteRamCell(ev.storeAddress, ev.stored);
                ramStores_.push_back(RamStore{
                    ev.storeAddress, static_cast<uint8_t>(ev.stored.number), currentBank, false});
            }
        }
        const bool isCall = isCallFlow(in.flow);
        const bool isRst = in.flow == Flow::Restart;
        const bool isJump = in.flow == Flow::Jump || in.flow == Flow::JumpIf;
        const bool returns = in.flow == Flow::Return || in.flow == Flow::Reti;
        uint32_t next = off + in.length;
        if (isCall || isRst) {
            Value afterCall[8];
            bool keepAfterCall = false;
            const uint16_t target = branchTarget(in, address);
            const size_t entries = runEntries_.size(), notes = annotations_.size();
            addTarget(target, w, currentBank, true, off, -1);
            noteRunBranch(entries, notes, off, in.length);
            uint32_t to;
            int32_t bank;
            bool fallsThrough = true;
            const bool known = romOffset(target, w, currentBank, to, bank);
            notePointerConstants(m, w, currentBank, -1, known ? static_cast<int32_t>(to) : -1);
            if (known) {
                const Routine r = routineAt(to);
                uint16_t from, dest;
                int32_t fromProv, destProv;
                if (r.copyFrom >= 0 && m.pairConstant(r.copyFrom, r.copyFrom + 1, from, fromProv) &&
                    m.pairConstant(r.copyTo, r.copyTo + 1, dest, destProv) && from < ROM_END &&
                    dest >= ROM_END && !isIo(dest)) {
                    uint32_t o;
                    int32_t sourceBank;
                    // The third pair holds the count, when it is a constant.
                    const int countHigh = REG_B + REG_D + REG_H - r.copyFrom - r.copyTo;
                    uint16_t count = 0;
                    int32_t countProv;
                    if (!m.pairConstant(countHigh, countHigh + 1, count, countProv) ||
                        count > RAM_BLOCK_REACH) {
                        count = 0;
                    }
                    if (romOffset(from, w, currentBank, o, sourceBank)) {
                        ram_.addCopy(CopySource{o, dest, count});
                        uint16_t fullCount = 0;
                        if (m.pairConstant(countHigh, countHigh + 1, fullCount, countProv)) {
                            noteTileCopy(o, dest, fullCount, r.copyExpands ? 1 : 2);
                            // Where the copy leaves its pointers (the next copy goes on from
                            // there): the registers of a run of it that returns.
                            StackCallInput input;
                            input.callee = to;
                            input.currentBank = currentBank;
                            for (int k = 0; k < 8; ++k) {
                                input.regs[k] = m.reg(k);
                            }
                            const StackCallResult run =
                                runStackCall(image_, layout_, input, COPY_RUN_STEPS);
                            workDone_ += run.steps;
                            if (run.returned) {
                                std::copy(std::begin(run.registers), std::end(run.registers),
                                          std::begin(afterCall));
                                keepAfterCall = true;
                            }
                        }
                    }
                }
                // A wrapper that pushes the arguments of such a routine is run too, on the
                // registers its caller set.
                if ((r.readsStack && m.stackDepth() > 0) || r.passesStack) {
                    followStackCall(to, m, currentBank);
                }
                switch (r.kind) {
                case RoutineKind::Plain:
                    break;
                case RoutineKind::JumpHl:
                case RoutineKind::Register:
                case RoutineKind::TableJump:
                    followRoutine(r, m, w, currentBank, off, address, bound, true);
                    break;
                case RoutineKind::Stack: {
                    // The callee's bytes above its stack pointer are the caller's two below:
                    // the return address lies between.
                    Value bv, lo, hi;
                    if (m.stackByte(r.stackBank - 2, bv) && m.stackByte(r.stackTarget - 2, lo) &&
                        m.stackByte(r.stackTarget - 1, hi) && bv.kind == ValueKind::Constant &&
                        lo.kind == ValueKind::Constant && hi.kind == ValueKind::Constant) {
                        const int32_t bank2 =
                            selectedBank(layout_.mapper, bv.number, layout_.bankCount);
                        const size_t before = runEntries_.size();
                        addTarget(static_cast<uint16_t>(hi.number << 8 | lo.number), w, bank2, true,
                                  off, lo.provenance == hi.provenance ? lo.provenance : -1, true);
                        if (bv.provenance >= 0) {
                            const int32_t to2 =
                                runEntries_.size() > before
                                    ? static_cast<int32_t>(runEntries_.back().first.offset)
                                    : -1;
                            annotate(static_cast<uint32_t>(bv.provenance), OperandUse::BankNumber,
                                     bank2, to2);
                        }
                    }
                    break;
                }
                case RoutineKind::BankSetter: {
                    const Value &bv = m.reg(r.bankRegister);
                    if (w.ramBlock >= 0 || w.bank == 0) {
                        currentBank =
                            bv.kind == ValueKind::Constant
                                ? selectedBank(layout_.mapper, bv.number, layout_.bankCount)
                                : -1;
                        if (bv.kind == ValueKind::Constant && bv.provenance >= 0) {
                            annotate(static_cast<uint32_t>(bv.provenance), OperandUse::BankNumber,
                                     currentBank, -1);
                        }
                    }
                    break;
                }
                case RoutineKind::Inline: {
                    const uint32_t args = off + in.length;
                    if (args + static_cast<uint32_t>(r.inlineLength) > w.end) {
                        fallsThrough = false;
                        break;
                    }
                    const uint16_t address2 = static_cast<uint16_t>(
                        image_[args + static_cast<uint32_t>(r.inlineTarget)] |
                        image_[args + static_cast<uint32_t>(r.inlineTarget) + 1] << 8);
                    int32_t bank2 = currentBank;
                    if (r.inlineBank >= 0) {
                        bank2 = selectedBank(layout_.mapper,
                                             image_[args + static_cast<uint32_t>(r.inlineBank)],
                                             layout_.bankCount);
                    }
                    const size_t before = runEntries_.size();
                    addTarget(address2, w, bank2, true, off, -1, r.inlineBank >= 0);
                    markData(args, static_cast<uint32_t>(r.inlineLength), ByteKind::Data);
                    DataPointer p;
                    p.offset = args + static_cast<uint32_t>(r.inlineTarget);
                    p.length = r.inlineBank == r.inlineTarget + 2 ? 3 : 2;
                    p.address = address2;
                    p.bank = bank2;
                    p.targetOffset = runEntries_.size() > before
                                         ? static_cast<int32_t>(runEntries_.back().first.offset)
                                         : -1;
                    p.code = true;
                    map_.pointers.push_back(p);
                    next = args + static_cast<uint32_t>(r.inlineLength);
                    break;
                }
                case RoutineKind::InlineTable:
                    readAddressTable(addressOf(off + in.length, w), w, currentBank, bound, -1);
                    fallsThrough = false;
                    break;
                }
            }
            m.forgetRegisters();
            if (keepAfterCall) {
                for (int k = 0; k < 8; ++k) {
                    if (k != 6 && afterCall[k].kind == ValueKind::Constant) {
                        m.setRegister(k, afterCall[k]);
                    }
                }
            }
            bound = 0;
            commitRun();
            if (!fallsThrough) {
                break;
            }
            off = next;
            continue;
        }
        if (pushedPair(in) >= 0) {
            notePointerConstants(m, w, currentBank, pushedPair(in) / 2, -1);
        }
        if (isJump) {
            const uint16_t target = branchTarget(in, address);
            const size_t entries = runEntries_.size(), notes = annotations_.size();
            addTarget(target, w, currentBank, false, off, -1);
            noteRunBranch(entries, notes, off, in.length);
            // A jump to a routine that goes on through the registers set here (a tail call
            // of a banked-call trampoline, a table dispatch).
            uint32_t to;
            int32_t bank;
            if (romOffset(target, w, currentBank, to, bank)) {
                const Routine &r = routineAt(to);
                followRoutine(r, m, w, currentBank, off, address, bound,
                              r.kind == RoutineKind::Register);
                // A tail call hands its registers on as a call does; what it hands on is
                // named, not followed as code (the jump may be a branch inside a routine).
                notePointerConstants(m, w, currentBank, -1, static_cast<int32_t>(to), true);
            }
            if (in.flow == Flow::Jump) {
                followPushedReturn(m, w, currentBank, off);
                // A short jump forward skips bytes that this path must not run: data kept
                // beside the code (a string behind the call that prints it). Code there is
                // reached by a jump of its own.
                uint32_t to2;
                int32_t bank2;
                const bool skips = romOffset(target, w, currentBank, to2, bank2) && to2 > next &&
                                   to2 - next <= SKIP_REACH;
                // Unless it jumps to the test of a loop whose body it skips, as compiled
                // code enters a loop: the body is followed here with the values set before
                // the loop (a copy's source), on into the test.
                if (skips && loopEnteredAtTest(next, to2, w)) {
                    off = next;
                    continue;
                }
                endAt = skips ? 0 : next;
                break;
            }
        } else if (in.flow == Flow::JumpHl) {
            handleIndirect(m.reg(REG_H), m.reg(REG_L), w, currentBank, false, off, bound);
            followPushedReturn(m, w, currentBank, off);
            endAt = next;
            break;
        } else if (ev.returnToPushed) {
            handleIndirect(ev.jumpHigh, ev.jumpLow, w, currentBank, false, off, bound);
            if (returns) {
                endAt = next;
                break;
            }
        } else if (returns) {
            endAt = next;
            break;
        }
        off = next;
    }
    commitRun();
    if (endAt != 0 && w.ramBlock < 0) {
        blockEnds_.push_back(endAt);
    } else if (endAt != 0) {
        ramBlockEnds_.push_back({endAt, w.ramBlock});
    }
}

// A routine copied to RAM is copied to be run: the bytes the copy takes behind a run that
// ends there are code too where they decode as such (the next routine of the block, reached
// by a path the analysis cannot see).
bool Analyser::followCopiedCode() {
    bool progress = false;
    for (; ramBlockEndsSeen_ < ramBlockEnds_.size(); ++ramBlockEndsSeen_) {
        const auto [end, block] = ramBlockEnds_[ramBlockEndsSeen_];
        const RamBlock &b = map_.ramBlocks[static_cast<size_t>(block)];
        const uint32_t copied = ram_.copiedLength(block);
        if (end >= b.offset + copied || !speculate(end, false)) {
            continue;
        }
        enqueue({.offset = end, .ramBlock = block}, false);
        progress = true;
    }
    return progress;
}

// A constant stored over the operand of a call or jump in code copied to RAM sends it
// elsewhere: the patched target is followed (the instruction keeps the bytes it has in ROM).
bool Analyser::followPatchedCode() {
    // The stores to look at: the new ones against every block near them, and the old ones
    // at the operands of the calls and jumps traced in RAM since the last look.
    std::vector<size_t> stores;
    for (size_t k = ramStoresSeen_; k < ramStores_.size(); ++k) {
        storesByAddress_.emplace(ramStores_[k].address, k);
        stores.push_back(k);
    }
    ramStoresSeen_ = ramStores_.size();
    for (uint16_t operand : ramOperands_) {
        for (auto it = storesByAddress_.lower_bound(operand);
             it != storesByAddress_.end() && it->first <= operand + 1; ++it) {
            stores.push_back(it->second);
        }
    }
    ramOperands_.clear();
    std::sort(stores.begin(), stores.end());
    stores.erase(std::unique(stores.begin(), stores.end()), stores.end());
    bool progress = false;
    std::vector<size_t> near;
    for (size_t k : stores) {
        RamStore &store = ramStores_[k];
        if (store.done) {
            continue;
        }
        near.clear();
        ram_.forBlocksNear(store.address, ramBlockReach_,
                           [&](size_t block) { near.push_back(block); });
        std::sort(near.begin(), near.end());
        for (size_t i : near) {
            if (store.done) {
                break;
            }
            const RamBlock &b = map_.ramBlocks[i];
            const uint32_t extent = std::max(b.length, ram_.copiedLength(static_cast<int32_t>(i)));
            if (store.address < b.ramAddress ||
                static_cast<uint32_t>(store.address - b.ramAddress) >= extent) {
                continue;
            }
            const uint32_t at = b.offset + (store.address - b.ramAddress);
            for (uint32_t back = 1; back <= 2 && back <= at; ++back) {
                const uint32_t s = at - back;
                if (!isStart(marks_[s]) || ramStarts_.count(s) == 0) {
                    continue;
                }
                Sm83Instruction in;
                const Window w = windowOf(s, static_cast<int32_t>(i));
                if (!decodeSm83(&image_[s], w.end - s, in) || in.length != 3 ||
                    in.operandKind != OPK_JUMP16) {
                    break;
                }
                const uint16_t target =
                    back == 1 ? static_cast<uint16_t>((in.operand & 0xFF00) | store.value)
                              : static_cast<uint16_t>((in.operand & 0x00FF) | store.value << 8);
                const bool call = isCallFlow(in.flow);
                // The operand written in the sources stays the one in ROM.
                const size_t annotated = annotations_.size();
                addTarget(target, w, store.currentBank, call, s, -1);
                annotations_.resize(annotated);
                progress |= !runEntries_.empty();
                commitRun();
                store.done = true;
                break;
            }
        }
    }
    return progress;
}

void Analyser::followPushedReturn(const Machine &m, const Window &w, int32_t currentBank,
                                  uint32_t from) {
    Value high, low;
    if (m.stackTop(high, low) && high.kind == ValueKind::Constant &&
        low.kind == ValueKind::Constant) {
        addTarget(static_cast<uint16_t>(high.number << 8 | low.number), w, currentBank, false, from,
                  high.provenance == low.provenance ? high.provenance : -1);
    }
}

void Analyser::noteRamCell(uint16_t address, const Value &value) {
    std::vector<RamCellValue> &cell = ramCells_[address];
    for (const RamCellValue &c : cell) {
        if (c.value == value.number && c.provenance == value.provenance) {
            return;
        }
    }
    if (cell.size() < RAM_CELL_VALUES) {
        cell.push_back(RamCellValue{static_cast<uint8_t>(value.number), value.provenance});
        newCells_.push_back(address);
    }
}

std::vector<uint16_t> Analyser::ramPointers(uint16_t low) const {
    std::vector<uint16_t> addresses;
    const auto lows = ramCells_.find(low);
    const auto highs = ramCells_.find(static_cast<uint16_t>(low + 1));
    if (lows == ramCells_.end() || highs == ramCells_.end()) {
        return addresses;
    }
    for (const RamCellValue &l : lows->second) {
        for (const RamCellValue &h : highs->second) {
            if (l.provenance >= 0 && l.provenance == h.provenance) {
                addresses.push_back(static_cast<uint16_t>(h.value << 8 | l.value));
            }
        }
    }
    if (addresses.empty() && lows->second.size() == 1 && highs->second.size() == 1) {
        addresses.push_back(
            static_cast<uint16_t>(highs->second[0].value << 8 | lows->second[0].value));
    }
    return addresses;
}

// Jumps and calls through addresses kept in RAM, and calls of a jump instruction the code
// built in RAM (ld a, C3H; ld [wVector], a and the address behind it), go where the values
// stored there send them, once the stores are found.
bool Analyser::followRamPointers() {
    bool progress = false;
    auto follow = [&](PendingRamPointer &p) {
        const std::vector<uint16_t> targets = ramPointers(p.low);
        const Window w = windowOf(p.from.offset, p.from.ramBlock);
        for (size_t i = p.followed; i < targets.size(); ++i) {
            addTarget(targets[i], w, p.from.currentBank, p.call, p.from.offset, -1);
            progress |= !runEntries_.empty();
            commitRun();
        }
        p.followed = std::max(p.followed, targets.size());
    };
    // The pointers and the jumps into RAM to look at: the new ones, and those whose cells
    // got a value since the last look.
    std::vector<size_t> pointers, jumps;
    for (; pointersIndexed_ < pendingRamPointers_.size(); ++pointersIndexed_) {
        pointersByLow_.emplace(pendingRamPointers_[pointersIndexed_].low, pointersIndexed_);
        pointers.push_back(pointersIndexed_);
    }
    for (; vectorsChecked_ < pendingRam_.size(); ++vectorsChecked_) {
        jumps.push_back(vectorsChecked_);
    }
    indexPendingRam();
    for (uint16_t cell : newCells_) {
        for (int back = 0; back <= 2; ++back) {
            const auto range = pendingByAddress_.equal_range(static_cast<uint16_t>(cell - back));
            for (auto it = range.first; it != range.second; ++it) {
                jumps.push_back(it->second);
            }
        }
        for (int back = 0; back <= 1; ++back) {
            const auto range = pointersByLow_.equal_range(static_cast<uint16_t>(cell - back));
            for (auto it = range.first; it != range.second; ++it) {
                pointers.push_back(it->second);
            }
        }
    }
    newCells_.clear();
    std::sort(pointers.begin(), pointers.end());
    pointers.erase(std::unique(pointers.begin(), pointers.end()), pointers.end());
    for (size_t k : pointers) {
        follow(pendingRamPointers_[k]);
    }
    std::sort(jumps.begin(), jumps.end());
    jumps.erase(std::unique(jumps.begin(), jumps.end()), jumps.end());
    for (size_t k : jumps) {
        const PendingRam r = pendingRam_[k];
        const auto cell = ramCells_.find(r.address);
        if (r.resolved || cell == ramCells_.end() || r.address == 0xFFFF) {
            continue;
        }
        bool jump = false;
        for (const RamCellValue &v : cell->second) {
            jump |= v.value == 0xC3;
        }
        if (jump) {
            // The jump built in RAM goes where the two cells behind its opcode send it; the
            // pointer's own record keeps what it followed.
            pendingRam_[k].resolved = true;
            pendingRamPointers_.push_back(
                PendingRamPointer{static_cast<uint16_t>(r.address + 1), r.from, r.call, 0});
            pointersByLow_.emplace(pendingRamPointers_.back().low, pointersIndexed_++);
            follow(pendingRamPointers_.back());
        }
    }
    return progress;
}

void Analyser::indexPendingRam() {
    for (; pendingIndexed_ < pendingRam_.size(); ++pendingIndexed_) {
        pendingByAddress_.emplace(pendingRam_[pendingIndexed_].address, pendingIndexed_);
    }
}

// Traces until nothing more is found: the entries, then the places that only the code found
// so far points to (constants handed to routines, copied code, patched operands).
void Analyser::settle() {
    drain();
    while (!overBudget() && (followPointerConstants() || followCopiedCode() ||
                             followPatchedCode() || followRamPointers())) {
        drain();
    }
}

void Analyser::drain() {
    for (;;) {
        while (!work_.empty()) {
            if (overBudget()) {
                // Discovery stops where it is: what was found is written as it stands.
                work_.clear();
                return;
            }
            const Entry e = work_.back();
            work_.pop_back();
            trace(e);
        }
        // Jumps into RAM wait for the copy that puts code there, which may be found later:
        // the new ones are looked at, and the old ones a new copy or block may now reach.
        std::vector<size_t> candidates;
        for (size_t k = pendingIndexed_; k < pendingRam_.size(); ++k) {
            candidates.push_back(k);
        }
        indexPendingRam();
        for (uint16_t source : ram_.takeNewSources()) {
            for (auto it = pendingByAddress_.lower_bound(source);
                 it != pendingByAddress_.end() && it->first - source < RAM_BLOCK_REACH; ++it) {
                candidates.push_back(it->second);
            }
        }
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        bool progress = false;
        for (size_t k : candidates) {
            PendingRam &p = pendingRam_[k];
            if (p.resolved) {
                continue;
            }
            const int32_t block = ram_.blockFor(p.address);
            if (block < 0) {
                continue;
            }
            p.resolved = true;
            const RamBlock &b = map_.ramBlocks[static_cast<size_t>(block)];
            const uint32_t offset = b.offset + (p.address - b.ramAddress);
            if (offset >= size_) {
                continue;
            }
            if (!isData(marks_[offset])) {
                enqueue({.offset = offset, .currentBank = p.from.currentBank, .ramBlock = block},
                        p.call);
                progress = true;
            }
        }
        if (!progress && !ram_.hasNewSources()) {
            return;
        }
    }
}

// Detailed mode: code behind a block end is accepted only when a straight run from there
// decodes cleanly, uses no instruction that compiled or written code hardly ever holds,
// names only places that are code already or inside the run, and ends in a return or a
// jump (or runs into known code).
bool Analyser::speculate(uint32_t start, bool needEvidence) {
    if (start >= size_ || marks_[start] != M_NONE || startsText(start)) {
        return false;
    }
    const Window w = windowOf(start, -1);
    uint32_t off = start;
    int count = 0;
    bool evidence = false;
    const int limit = needEvidence ? 64 : 512;
    for (; count < limit && off < w.end; ++count) {
        // Known code, or an entry that waits to be traced.
        if (isStart(marks_[off]) || isEntry(marks_[off])) {
            return count >= 3 && (evidence || !needEvidence);
        }
        if (marks_[off] != M_NONE) {
            return false;
        }
        Sm83Instruction in;
        if (!decodeSm83(&image_[off], w.end - off, in)) {
            return false;
        }
        for (uint32_t p = off + 1; p < off + in.length; ++p) {
            if (marks_[p] != M_NONE) {
                return false;
            }
        }
        // Self-loads, HALT, STOP, restarts and the ED/illegal bytes come from data, and so
        // do dead writes.
        Sm83Instruction next;
        if (off + in.length < w.end &&
            decodeSm83(&image_[off + in.length], w.end - off - in.length, next) &&
            deadWrite(in, next)) {
            return false;
        }
        if (rareInCode(in) || in.flow == Flow::Halt || (needEvidence && isNop(in)) ||
            (in.flow == Flow::Restart && !isStart(marks_[branchTarget(in, 0)]))) {
            return false;
        }
        const uint16_t address = addressOf(off, w);
        if (hasTarget(in.flow)) {
            const uint16_t target = branchTarget(in, address);
            uint32_t to;
            int32_t bank;
            if (target >= ROM_END && !isIo(target)) {
                off += in.length;
                if (in.flow == Flow::Jump) {
                    return count >= 2 && (evidence || !needEvidence);
                }
                continue;
            }
            if (!romOffset(target, w, w.bank >= 1 ? w.bank : -1, to, bank)) {
                return false;
            }
            const bool inside = to >= start && to < off + in.length + 64;
            if (isStart(marks_[to]) || isEntry(marks_[to])) {
                evidence = true;
            } else if ((needEvidence && !inside) || isData(marks_[to]) || isBody(marks_[to])) {
                return false;
            }
        }
        off += in.length;
        if (in.flow == Flow::Jump || in.flow == Flow::Return || in.flow == Flow::Reti ||
            in.flow == Flow::JumpHl) {
            return count >= 2 && (evidence || !needEvidence);
        }
    }
    return false;
}

void Analyser::notePointerConstants(const Machine &m, const Window &w, int32_t currentBank,
                                    int onlyPair, int32_t callee, bool nameOnly) {
    static const int highs[3] = {REG_B, REG_D, REG_H};
    for (int p = 0; p < 3; ++p) {
        if (onlyPair >= 0 && p != onlyPair) {
            continue;
        }
        uint16_t value;
        int32_t provenance;
        if (!m.pairConstant(highs[p], highs[p] + 1, value, provenance) || provenance < 0) {
            continue;
        }
        // A RAM address handed to a routine that reads or writes through it.
        if (value >= ROM_END && callee >= 0) {
            const Routine &r = routineAt(static_cast<uint32_t>(callee));
            if (((r.readsPairs | r.writesPairs) >> (highs[p] / 2) & 1) != 0) {
                annotateRamPointer(provenance, value);
            }
        }
        if (value < ROM_END && value >= 0x0040) {
            pointerConstants_.push_back(PointerConstant{value, w, currentBank, provenance, highs[p],
                                                        onlyPair >= 0, callee, nameOnly});
        }
    }
}

bool Analyser::followPointerConstants() {
    bool progress = false;
    std::vector<PointerConstant> candidates;
    candidates.swap(pointerConstants_);
    for (const PointerConstant &c : candidates) {
        uint32_t offset;
        int32_t bank;
        if (!romOffset(c.address, c.window, c.currentBank, offset, bank)) {
            continue;
        }
        // A routine that counts down with the pair takes a number of times from it: no code,
        // no data, and no name for the number either.
        if (c.callee >= 0 &&
            (routineAt(static_cast<uint32_t>(c.callee)).countsPairs >> (c.pair / 2) & 1) != 0) {
            continue;
        }
        // A routine that reads through the pair takes it for data, which its operand names
        // (as it does for a constant a call with arguments on the stack read through).
        if (stackReadConstants_.count(c.provenance) != 0) {
            continue;
        }
        // One the call's run took for a number is no address, whatever lies there.
        if (stackNumberConstants_.count(c.provenance) != 0 &&
            stackReadConstants_.count(c.provenance) == 0) {
            continue;
        }
        if (c.callee >= 0 &&
            (routineAt(static_cast<uint32_t>(c.callee)).readsPairs >> (c.pair / 2) & 1) != 0) {
            // Code that is copied to RAM is data to the copy: its first byte is named too.
            if (!isCode(marks_[offset]) || ramBlockStartsAt(offset)) {
                annotate(static_cast<uint32_t>(c.provenance), OperandUse::RomData, bank,
                         static_cast<int32_t>(offset));
                dataReferences_.push_back(offset);
            }
            continue;
        }
        // A byte of zeros is no routine's first. A constant that is only pushed (a stack
        // argument of any kind) needs code around it that calls or jumps to known code. One
        // not followed may still name what the analysis proves there by the end.
        if (c.nameOnly || marks_[offset] != M_NONE || image_[offset] == 0x00 ||
            !speculate(offset, c.pushed)) {
            laterConstants_.push_back({c.provenance, offset, bank});
            continue;
        }
        annotate(static_cast<uint32_t>(c.provenance), OperandUse::CodeTarget, bank,
                 static_cast<int32_t>(offset));
        enqueue({.offset = offset, .currentBank = bank >= 1 ? bank : c.currentBank}, true);
        progress = true;
    }
    return progress;
}

void Analyser::seed() {
    auto add = [&](uint32_t offset, int32_t bank, bool call) {
        if (offset >= size_ || isData(marks_[offset])) {
            return;
        }
        enqueue({.offset = offset, .currentBank = bank}, call);
    };
    const int32_t initialBank = layout_.bankCount >= 2 ? 1 : -1;
    for (const CodeEntry &c : options_.extraEntries) {
        if (c.bank < 0 || c.bank >= layout_.bankCount) {
            continue;
        }
        uint32_t offset;
        if (layout_.addresses.offsetOf(c.bank, c.address, offset)) {
            add(offset, c.bank >= 1 ? c.bank : -1, true);
        }
    }
    // The interrupt vectors whose eight bytes are not all alike (unused ones are padding),
    // then the program start, which is traced first. A restart vector is code only when an
    // rst names it; an interrupt vector is a guess: the program may keep the interrupt off
    // and put other code there, which then stays.
    for (uint32_t v = FIRST_INTERRUPT_VECTOR; v <= LAST_INTERRUPT_VECTOR && v + 8 <= size_;
         v += 8) {
        bool blank = true;
        for (uint32_t i = 1; i < 8; ++i) {
            blank &= image_[v + i] == image_[v];
        }
        if (!blank && !isData(marks_[v])) {
            Entry e;
            e.offset = v;
            e.currentBank = initialBank;
            e.guess = true;
            work_.push_back(e);
        }
    }
    add(PROGRAM_START, initialBank, false);
}

// The code no entry reaches: runs that the scorer finds more like this image's code than its
// data become entries, traced as any other (their calls and jumps then lead on).
bool Analyser::scoreUnreached() {
    // The first bytes of the proven instructions against the bytes of everything else but
    // fill (runs of equal bytes say nothing of what data looks like).
    std::array<uint32_t, 256> codeCounts{}, dataCounts{};
    for (uint32_t o = 0; o < size_;) {
        uint32_t e = o + 1;
        while (e < size_ && image_[e] == image_[o] && !isCode(marks_[e])) {
            ++e;
        }
        if (e - o >= FILL_MIN_LENGTH && !isCode(marks_[o])) {
            o = e;
            continue;
        }
        const uint8_t m = marks_[o];
        if (isStart(m)) {
            ++codeCounts[image_[o]];
        } else if (!isCode(m)) {
            ++dataCounts[image_[o]];
        }
        ++o;
    }
    // Instructions one behind the other on a proven path.
    std::vector<uint32_t> codePairs(256 * 256, 0);
    for (uint32_t o = 0; o < size_; ++o) {
        if (!isStart(marks_[o])) {
            continue;
        }
        Sm83Instruction in;
        if (decodeSm83(&image_[o], size_ - o, in) && !endsRun(in.flow) && o + in.length < size_ &&
            isStart(marks_[o + in.length])) {
            ++codePairs[static_cast<size_t>(in.opcode) * 256 + image_[o + in.length]];
        }
    }
    const OpcodeWeights weights = learnOpcodeWeights(codeCounts, dataCounts, codePairs);
    std::unordered_set<uint32_t> hinted;
    for (uint32_t end : blockEnds_) {
        hinted.insert(end);
    }
    for (const LaterConstant &c : laterConstants_) {
        hinted.insert(c.offset);
    }
    std::vector<uint32_t> &refs = dataReferences_;
    std::sort(refs.begin(), refs.end());
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    std::vector<uint8_t> blocked;
    std::unordered_set<uint32_t> tableTargets;
    std::unordered_set<uint32_t> videoSources = videoSources_;
    for (const CopySource &c : tileCopies_) {
        videoSources.insert(c.offset);
    }
    // What each window's picks follow from besides the weights: its proven instructions, the
    // places hinted and named in it, the calls whose bank is unknown. A window where none of
    // these changed since the last round is not scored again: it would pick what it did, but
    // for the weights, which change little once the proven code grew by less than a tenth.
    std::vector<uint64_t> signature(static_cast<size_t>(layout_.bankCount) + 1, 0);
    for (uint32_t o = 0; o < size_; ++o) {
        signature[o / BANK_SIZE] += isStart(marks_[o]) ? 1 : 0;
    }
    for (uint32_t o : hinted) {
        signature[o / BANK_SIZE] += uint64_t{1} << 24;
    }
    for (uint32_t o : refs) {
        signature[std::min<size_t>(o / BANK_SIZE, signature.size() - 1)] += uint64_t{1} << 40;
    }
    const uint64_t unknownTargets = unknownBankTargets_.size();
    uint64_t proven = 0;
    for (uint32_t c : codeCounts) {
        proven += c;
    }
    if (proven >= scoredProven_ + scoredProven_ / 10) {
        scoredSignatures_.clear();
        scoredProven_ = proven;
    }
    bool progress = false;
    for (uint32_t begin = 0; begin < size_;) {
        const Window w = windowOf(begin, -1);
        const uint32_t end = w.end;
        uint64_t sign = unknownTargets << 52;
        for (uint32_t b = begin / BANK_SIZE; b <= (end - 1) / BANK_SIZE; ++b) {
            sign = sign * 1000003 + signature[b];
        }
        const size_t slot = begin / BANK_SIZE;
        if (scoredSignatures_.size() < signature.size()) {
            scoredSignatures_.assign(signature.size(), ~uint64_t{0});
        }
        if (scoredSignatures_[slot] == sign) {
            begin = end;
            continue;
        }
        scoredSignatures_[slot] = sign;
        // Data that code names runs on to the next byte something else claims, as the sources
        // show it; fill and text stay data too.
        blocked.assign(end - begin, 0);
        for (auto r = std::lower_bound(refs.begin(), refs.end(), begin);
             r != refs.end() && *r < end; ++r) {
            const uint32_t stop = r + 1 != refs.end() ? std::min(r[1], end) : end;
            for (uint32_t p = *r;
                 p < stop && isUnclaimed(marks_[p]) && (p == *r || !isEntry(marks_[p])); ++p) {
                blocked[p - begin] = p == *r ? 2 : 3;
            }
            // Words there that hold addresses of this bank or bank 0 may be a table of
            // handlers that the analysis did not see dispatched: their targets gain. Data the
            // code copies to video memory holds pixels and tile numbers, not addresses.
            for (uint32_t p = *r; p + 1 < stop && p + 1 < end && p < *r + 2 * TABLE_ENTRY_LIMIT &&
                                  videoSources.count(*r) == 0;
                 p += 2) {
                const uint16_t address = static_cast<uint16_t>(image_[p] | image_[p + 1] << 8);
                uint32_t to;
                int32_t bank;
                if (!romOffset(address, w, w.bank >= 1 ? w.bank : -1, to, bank) ||
                    isData(marks_[to])) {
                    break;
                }
                tableTargets.insert(to);
            }
        }
        for (uint32_t o = begin; o < end;) {
            uint32_t e = o + 1;
            while (e < end && image_[e] == image_[o]) {
                ++e;
            }
            if (e - o >= FILL_MIN_LENGTH) {
                for (uint32_t p = o; p < e; ++p) {
                    blocked[p - begin] = blocked[p - begin] == 2 ? 2 : 1;
                }
                o = e;
                continue;
            }
            if (startsText(o, SCORER_TEXT_MIN_LENGTH, SCORER_TEXT_MIN_LETTERS)) {
                e = o;
                while (e < end && image_[e] >= 0x20 && image_[e] <= 0x7E) {
                    ++e;
                }
                for (uint32_t p = o; p < e; ++p) {
                    blocked[p - begin] = blocked[p - begin] == 2 ? 2 : 1;
                }
                o = e;
                continue;
            }
            ++o;
        }
        ScoreQueries q;
        q.state = [&](uint32_t o) {
            const uint8_t m = marks_[o];
            if (isStart(m)) {
                return ByteState::Start;
            }
            if (isBody(m)) {
                return ByteState::Body;
            }
            if (isData(m)) {
                return ByteState::Data;
            }
            if (o >= begin && o < end && (blocked[o - begin] == 1 || blocked[o - begin] == 2)) {
                return blocked[o - begin] == 2 ? ByteState::Data : ByteState::Blocked;
            }
            return ByteState::Free;
        };
        q.romTarget = [&](uint16_t address) -> int64_t {
            uint32_t o;
            int32_t bank;
            if (!romOffset(address, w, w.bank >= 1 ? w.bank : -1, o, bank)) {
                return -1;
            }
            return o;
        };
        q.entryBonus = [&](uint32_t o) {
            float bonus = 0.0f;
            if (hinted.count(o) != 0) {
                bonus += 2.0f;
            }
            if (tableTargets.count(o) != 0) {
                bonus += 3.0f;
            }
            // Data that code names goes on for an unknown length: code starts there only
            // with more evidence.
            if (blocked[o - begin] == 3) {
                bonus -= 4.0f;
            }
            if (w.bank >= 1 && !layout_.flat &&
                unknownBankTargets_.count(static_cast<uint16_t>(ROMX_START + (o - w.begin))) != 0) {
                bonus += 3.0f;
            }
            return bonus;
        };
        ScoreWindow sw;
        sw.image = image_.data();
        sw.begin = begin;
        sw.end = end;
        sw.base = w.base;
        workDone_ += end - begin;
        for (uint32_t start : pickCodeRuns(sw, weights, q)) {
            Entry e;
            e.offset = start;
            e.guess = true;
            e.currentBank = w.bank >= 1 ? w.bank : -1;
            work_.push_back(e);
            progress = true;
        }
        begin = end;
    }
    return progress;
}

void Analyser::classify() {
    // The places code names as data, where no instruction stands.
    std::vector<uint32_t> &refs = dataReferences_;
    std::sort(refs.begin(), refs.end());
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    refs.erase(std::remove_if(refs.begin(), refs.end(),
                              [&](uint32_t o) { return o >= size_ || isCode(marks_[o]); }),
               refs.end());
    // Fill, then text, over the bytes nothing else claims.
    uint32_t o = 0;
    while (o < size_) {
        if (!isUnclaimed(marks_[o])) {
            ++o;
            continue;
        }
        uint32_t end = o + 1;
        while (end < size_ && image_[end] == image_[o] && isUnclaimed(marks_[end])) {
            ++end;
        }
        if (end - o >= FILL_MIN_LENGTH) {
            for (uint32_t p = o; p < end; ++p) {
                marks_.set(p, M_FILL);
            }
            o = end;
            continue;
        }
        end = o;
        int letters = 0;
        while (end < size_ && isUnclaimed(marks_[end]) && image_[end] >= 0x20 &&
               image_[end] <= 0x7E) {
            const uint8_t c = image_[end];
            letters += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            ++end;
        }
        if (end - o >= static_cast<uint32_t>(TEXT_MIN_LENGTH) && letters >= TEXT_MIN_LETTERS) {
            for (uint32_t p = o; p < end; ++p) {
                marks_.set(p, M_TEXT);
            }
            o = end;
            continue;
        }
        ++o;
    }
    // Data that code names runs on to the next byte something else claims.
    for (size_t i = 0; i < refs.size(); ++i) {
        const uint32_t stop = i + 1 < refs.size() ? refs[i + 1] : size_;
        for (uint32_t p = refs[i];
             p < stop && isUnclaimed(marks_[p]) && (p == refs[i] || !isEntry(marks_[p])); ++p) {
            marks_.set(p, M_DATA);
        }
    }
}

bool Analyser::noteTileCopy(uint32_t offset, uint16_t dest, uint32_t count, uint8_t bitsPerPixel) {
    if (count == 0 || dest < TILE_MEMORY_START || dest >= TILE_MEMORY_END) {
        return false;
    }
    // A copy that widens its bytes fills twice as much of tile memory as it reads.
    const uint32_t room = (TILE_MEMORY_END - dest) * bitsPerPixel / 2;
    tileCopies_.push_back(CopySource{offset, dest, std::min(count, room), bitsPerPixel});
    return true;
}

uint32_t Analyser::loopCount(uint32_t off, uint16_t address, const Window &w,
                             const Machine &m) const {
    // The loop: the store, then up to LOOP_REACH instructions to a conditional jump back to
    // at most LOOP_REACH bytes before it, one store to memory between, and a register or
    // pair counted down by dec (a pair tested by ld a, r; or r' as compilers and people
    // write it).
    int counted = -1;  // register index of dec r; REG_B + 8 etc. for dec rr
    uint32_t p = off;
    uint16_t at = address;
    for (int i = 0; i <= LOOP_REACH && p < w.end; ++i) {
        Sm83Instruction in;
        if (!decodeSm83(image_.data() + p, w.end - p, in)) {
            return 0;
        }
        const uint8_t op = in.opcode;
        if (i > 0 && (op == 0x02 || op == 0x12 || op == 0x22 || op == 0x32 ||
                      (op >= 0x70 && op <= 0x77 && op != 0x76) || isCallFlow(in.flow) ||
                      in.flow == Flow::Restart || endsRun(in.flow))) {
            return 0;  // a second store, a call or the end of the run: no plain copy loop
        }
        if ((op & 0xC7) == 0x05 && op != 0x35) {
            counted = op >> 3;
        } else if (op == 0x0B || op == 0x1B || op == 0x2B) {
            counted = 8 + (op >> 4) * 2;
        }
        if (in.flow == Flow::JumpIf) {
            const uint16_t target = branchTarget(in, at);
            if (target > address || address - target > LOOP_REACH || counted < 0) {
                return 0;
            }
            if (counted < 8) {
                const Value &v = m.reg(counted);
                return v.kind == ValueKind::Constant ? (v.number & 0xFF ? v.number & 0xFF : 256)
                                                     : 0;
            }
            uint16_t value = 0;
            int32_t provenance;
            return m.pairConstant(counted - 8, counted - 7, value, provenance) ? value : 0;
        }
        p += in.length;
        at = static_cast<uint16_t>(at + in.length);
    }
    return 0;
}

void Analyser::markTiles() {
    // Whole tiles of each copy, up to the end of its bank and the first byte that is code,
    // a table, an entry, the header or code copied to RAM; copies that overlap become one
    // block.
    std::sort(tileCopies_.begin(), tileCopies_.end(),
              [](const CopySource &a, const CopySource &b) { return a.offset < b.offset; });
    auto usable = [&](uint32_t o) {
        const uint8_t m = marks_[o];
        if (isCode(m) || isEntry(m) || m == M_TABLE || (o >= HEADER_START && o < HEADER_END)) {
            return false;
        }
        for (const RamBlock &b : map_.ramBlocks) {
            if (o >= b.offset && o < b.offset + b.length) {
                return false;
            }
        }
        return true;
    };
    std::vector<DataPointer> pointers;
    for (const CopySource &c : tileCopies_) {
        const uint32_t bankEnd = AddressMap::bankStart(AddressMap::bankOf(c.offset) + 1);
        uint32_t end = std::min<uint32_t>({c.offset + c.length, bankEnd, size_});
        uint32_t o = c.offset;
        while (o < end && usable(o)) {
            ++o;
        }
        const uint32_t tile = tileBytes(c.bitsPerPixel);
        end = c.offset + (o - c.offset) / tile * tile;
        if (end == c.offset) {
            continue;
        }
        if (!map_.tileBlocks.empty()) {
            TileBlock &last = map_.tileBlocks.back();
            if (c.offset < last.offset + last.length) {
                // Overlapping copies of one kind: one block, still of whole tiles from its
                // start; of the other kind, the first stays.
                if (last.bitsPerPixel != c.bitsPerPixel) {
                    continue;
                }
                const uint32_t reach = std::max(last.offset + last.length, end);
                uint32_t q = last.offset + last.length;
                while (q < reach && q < bankEnd && usable(q)) {
                    ++q;
                }
                last.length = (q - last.offset) / tile * tile;
                continue;
            }
        }
        map_.tileBlocks.push_back(TileBlock{c.offset, end - c.offset, c.bitsPerPixel});
    }
    // A pointer the analysis proved stays a pointer: the block ends in front of it.
    for (TileBlock &t : map_.tileBlocks) {
        for (const DataPointer &d : map_.pointers) {
            if (d.offset + d.length > t.offset && d.offset < t.offset + t.length) {
                const uint32_t tile = tileBytes(t.bitsPerPixel);
                t.length = d.offset > t.offset ? (d.offset - t.offset) / tile * tile : 0;
            }
        }
    }
    map_.tileBlocks.erase(std::remove_if(map_.tileBlocks.begin(), map_.tileBlocks.end(),
                                         [](const TileBlock &t) { return t.length == 0; }),
                          map_.tileBlocks.end());
    for (const TileBlock &t : map_.tileBlocks) {
        for (uint32_t o = t.offset; o < t.offset + t.length; ++o) {
            marks_.set(o, M_TILES);
        }
    }
}

void Analyser::nameLaterConstants() {
    for (const LaterConstant &c : laterConstants_) {
        const uint8_t m = marks_[c.offset];
        const uint8_t before = c.offset > 0 ? marks_[c.offset - 1] : uint8_t{M_NONE};
        OperandUse use = OperandUse::None;
        if ((m == M_START_CALL || m == M_START_JUMP) && ramStarts_.count(c.offset) == 0) {
            use = OperandUse::CodeTarget;
        } else if (std::binary_search(dataReferences_.begin(), dataReferences_.end(), c.offset) ||
                   ((m == M_TEXT || m == M_TABLE) && before != m)) {
            use = OperandUse::RomData;
        }
        if (use != OperandUse::None) {
            annotate(static_cast<uint32_t>(c.provenance), use, c.bank,
                     static_cast<int32_t>(c.offset));
        }
    }
}

void Analyser::buildRecords() {
    std::stable_sort(annotations_.begin(), annotations_.end(),
                     [](const Annotation &x, const Annotation &y) { return x.offset < y.offset; });
    size_t next = 0;
    size_t nextReference = 0;
    std::vector<RamBlock> &blocks = map_.ramBlocks;
    std::vector<std::pair<uint16_t, bool>> names;  // RAM and I/O addresses named, io flag
    for (uint32_t o = 0; o < size_; ++o) {
        const uint8_t m = marks_[o];
        const bool named =
            nextReference < dataReferences_.size() && dataReferences_[nextReference] == o;
        nextReference += named ? 1 : 0;
        if (!isStart(m) && m != M_BODY_MID && !named) {
            continue;
        }
        int32_t ramBlock = -1;
        if (isStart(m) && ramStarts_.count(o) != 0) {
            for (size_t i = 0; i < blocks.size(); ++i) {
                if (o >= blocks[i].offset && o < blocks[i].offset + blocks[i].length) {
                    ramBlock = static_cast<int32_t>(i);
                }
            }
        }
        const Window w = windowOf(o, ramBlock);
        const uint16_t address = addressOf(o, w);
        LabelRecord label;
        label.offset = o;
        label.address = address;
        label.bank = ramBlock >= 0 ? -1 : w.bank;
        if (m == M_BODY_MID) {
            label.kind = LabelKind::Jump;
            label.insideInstruction = true;
            map_.labels.push_back(label);
            continue;
        }
        if (!isStart(m)) {
            label.kind = m == M_TEXT    ? LabelKind::Text
                         : m == M_TABLE ? LabelKind::Table
                                        : LabelKind::Data;
            map_.labels.push_back(label);
            continue;
        }
        if (m != M_START) {
            label.kind = m == M_START_CALL ? LabelKind::Call : LabelKind::Jump;
            map_.labels.push_back(label);
        }
        Sm83Instruction in;
        if (!decodeSm83(&image_[o], w.end - o, in)) {
            continue;
        }
        InstructionRecord r;
        r.offset = o;
        r.address = address;
        r.length = in.length;
        r.row = in.row;
        r.operand = in.operand;
        if (in.relative || in.flow == Flow::Restart) {
            r.operand = branchTarget(in, address);
        }
        // The uses that follow from the instruction alone.
        switch (in.operandKind) {
        case OPK_IMM8:
            r.use = OperandUse::Number;
            break;
        case OPK_IMM16:
            r.use = OperandUse::Number;
            break;
        case OPK_REL8:
        case OPK_JUMP16:
            r.use = OperandUse::CodeTarget;
            break;
        case OPK_MEM16:
            if (in.operand >= ROM_END) {
                r.use = isIo(in.operand) ? OperandUse::IoRegister : OperandUse::Ram;
            } else {
                // A read names data; a store into ROM writes a controller's register.
                r.use = (effectsOf(in).reads & effect::MEM) != 0 ? OperandUse::RomData
                                                                 : OperandUse::Number;
            }
            break;
        case OPK_HIGHPAGE:
            r.use = isIo(static_cast<uint16_t>(0xFF00 | in.operand)) ? OperandUse::IoRegister
                                                                     : OperandUse::Ram;
            break;
        default:
            break;
        }
        if (in.flow == Flow::Restart) {
            r.use = OperandUse::CodeTarget;
            r.targetBank = 0;
            r.targetOffset = r.operand;
        }
        if (in.flow == Flow::Stop) {
            r.use = OperandUse::None;
        }
        while (next < annotations_.size() && annotations_[next].offset < o) {
            ++next;
        }
        for (size_t a = next; a < annotations_.size() && annotations_[a].offset == o; ++a) {
            const Annotation &an = annotations_[a];
            // Only the uses an operand of this instruction can carry.
            const bool wide = in.operandKind == OPK_IMM16 || in.operandKind == OPK_MEM16 ||
                              in.operandKind == OPK_JUMP16 || in.operandKind == OPK_REL8;
            if (an.use == OperandUse::BankNumber && in.operandKind != OPK_IMM8 && !clearsA(in)) {
                continue;
            }
            if ((an.use == OperandUse::CodeTarget || an.use == OperandUse::RomData ||
                 an.use == OperandUse::BankRegister) &&
                !wide) {
                continue;
            }
            if (an.use == OperandUse::RomData && r.use == OperandUse::CodeTarget) {
                continue;
            }
            if (an.use == OperandUse::BankNumber && clearsA(in)) {
                continue;
            }
            // A pointer to RAM names it only where nothing else is known of the operand.
            if ((an.use == OperandUse::Ram || an.use == OperandUse::IoRegister) &&
                (in.operandKind != OPK_IMM16 || r.use != OperandUse::Number)) {
                continue;
            }
            r.use = an.use;
            r.targetBank = an.targetBank;
            if (an.targetOffset >= 0 || an.use != OperandUse::BankNumber) {
                r.targetOffset = an.targetOffset;
            }
        }
        if ((r.use == OperandUse::Ram || r.use == OperandUse::IoRegister)) {
            const uint16_t named = in.operandKind == OPK_HIGHPAGE
                                       ? static_cast<uint16_t>(0xFF00 | in.operand)
                                       : in.operand;
            names.push_back({named, r.use == OperandUse::IoRegister});
        }
        if (r.use == OperandUse::CodeTarget && r.operand >= ROM_END && r.targetOffset < 0) {
            names.push_back({r.operand, isIo(r.operand)});
        }
        map_.instructions.push_back(r);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto &[address, io] : names) {
        LabelRecord label;
        label.address = address;
        label.bank = -1;
        label.kind = io ? LabelKind::Io : LabelKind::Ram;
        map_.labels.push_back(label);
    }
    std::sort(map_.pointers.begin(), map_.pointers.end(),
              [](const DataPointer &x, const DataPointer &y) { return x.offset < y.offset; });
    map_.pointers.erase(std::unique(map_.pointers.begin(), map_.pointers.end(),
                                    [](const DataPointer &x, const DataPointer &y) {
                                        return x.offset == y.offset;
                                    }),
                        map_.pointers.end());
}

void Analyser::run() {
    layout_ = readCartridgeLayout(image_);
    workBudget_ = uint64_t{options_.workPerByte} * std::max<uint64_t>(size_, BANK_SIZE);
    routines_.emplace(image_, layout_);
    map_.mapper = layout_.mapper;
    map_.bankCount = layout_.bankCount;
    map_.cartridgeType = layout_.cartridgeType;
    map_.romSizeCode = layout_.romSizeCode;
    map_.headerRomSize = layout_.headerRomSize;
    map_.headerTrusted = layout_.headerTrusted;
    map_.notes = layout_.notes;
    marks_.assign(size_);
    if (size_ == 0) {
        return;
    }
    for (const DataRegion &d : options_.dataRegions) {
        if (d.bank < 0 || d.bank >= layout_.bankCount || d.length == 0) {
            continue;
        }
        uint32_t offset;
        if (!layout_.addresses.offsetOf(d.bank, d.address, offset)) {
            continue;
        }
        const ByteKind k =
            d.kind == ByteKind::Text || d.kind == ByteKind::PointerTable ? d.kind : ByteKind::Data;
        markData(offset, std::min(d.length, size_ - offset), k);
    }
    if (size_ >= 0x150) {
        markData(0x104, 0x150 - 0x104, ByteKind::Data);
    }
    seed();
    settle();
    // A restart vector that no rst names but that jumps to known code is a vector all the same.
    for (uint32_t v = 0; v < FIRST_INTERRUPT_VECTOR && v + 3 <= size_; v += 8) {
        const uint32_t target = static_cast<uint32_t>(image_[v + 1] | image_[v + 2] << 8);
        if (image_[v] == 0xC3 && marks_[v] == M_NONE && marks_[v + 1] == M_NONE &&
            marks_[v + 2] == M_NONE && target < ROMX_START && target < size_ &&
            isStart(marks_[target])) {
            Entry e;
            e.offset = v;
            e.guess = true;
            work_.push_back(e);
        }
    }
    settle();
    for (int round = 0; round < SCORE_ROUNDS && !overBudget() && scoreUnreached(); ++round) {
        settle();
    }
    if (options_.detailed) {
        for (size_t i = 0; i < blockEnds_.size(); ++i) {
            const uint32_t start = blockEnds_[i];
            if (start < size_ && speculate(start, true)) {
                const Window w = windowOf(start, -1);
                enqueue({.offset = start, .currentBank = w.bank >= 1 ? w.bank : -1}, false);
                settle();
            }
        }
    }
    for (const PendingRam &p : pendingRam_) {
        if (p.resolved) {
            continue;
        }
        note("bank " + bankText(p.from.ramBlock >= 0 ? -1 : windowOf(p.from.offset, -1).bank) +
             ": " + (p.call ? "call" : "jump") + " to " + hexString(p.address, 4) +
             "H in RAM, where no copy from ROM was found");
    }
    classify();
    std::vector<bool> reached(static_cast<size_t>(layout_.bankCount), false);
    for (uint32_t o = 0; o < size_; ++o) {
        if (isCode(marks_[o])) {
            reached[static_cast<size_t>(AddressMap::bankOf(o))] = true;
        }
    }
    std::string unreached;
    for (int b = 1; b < layout_.bankCount; ++b) {
        if (!reached[static_cast<size_t>(b)] && !(layout_.flat && b == 1)) {
            unreached += (unreached.empty() ? "" : ", ") + std::to_string(b);
        }
    }
    nameLaterConstants();
    markTiles();
    buildRecords();
    // The marks become the kinds the sources show, in place.
    static constexpr uint8_t KIND_OF[16] = {
        0, 0, 0,        // nothing claims it: Unreached
        1, 1, 1, 1, 1,  // an instruction's bytes: Code
        2, 3, 4, 5,     // Data, Text, PointerTable, Fill
        6,              // Tiles
        0, 0, 0,
    };
    static_assert(static_cast<int>(ByteKind::Code) == 1 && static_cast<int>(ByteKind::Fill) == 5 &&
                  static_cast<int>(ByteKind::Tiles) == 6);
    std::vector<uint8_t> packed = marks_.release();
    for (uint8_t &b : packed) {
        b = static_cast<uint8_t>(KIND_OF[b & 0x0F] | KIND_OF[b >> 4] << 4);
    }
    map_.kind = ByteKinds(std::move(packed), size_);
    if (overBudget()) {
        map_.notes.push_back("The analysis stopped at its bound of work (" +
                             std::to_string(options_.workPerByte) +
                             " steps a byte of the image): code it had not reached by then is "
                             "shown as data.");
    }
    if (skippedNotes_ > 0) {
        map_.notes.push_back("... and " + std::to_string(skippedNotes_) +
                             " more findings like these.");
    }
    if (!unreached.empty()) {
        map_.notes.push_back("No entry reaches these banks, shown as data: " + unreached + ".");
    }
}

}  // namespace

CartridgeMap analyseCartridge(const std::vector<uint8_t> &image, const AnalysisOptions &options) {
    CartridgeMap map;
    Analyser analyser(image, options, map);
    analyser.run();
    return map;
}
