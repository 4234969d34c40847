/*
 * Turns one ROM image into a directory of sources that rebuild it, and puts that directory in
 * place only as a whole. runExport fills Options from the command line, and Exporter::run then
 * checks the image, reads the files of outside knowledge, prepares a temporary directory, analyses
 * the image, writes the files there and finally commits them. The steps share their results in the
 * Exporter's members, so their order is fixed: the map comes before the plan, the plan before the
 * README's head, and the sources before the page made from them. A step that fails has already
 * printed its message through Reporter and returns a status that its callers just pass on. Files
 * still open and an export not committed are cleaned up by the destructor, whichever step ended
 * the run.
 */
#include "export/export_tool.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cartridge/address_map.h"
#include "cartridge/cartridge_analysis.h"
#include "cartridge/cartridge_map.h"
#include "cartridge/header_check.h"
#include "cli/command_line.h"
#include "export/character_map.h"
#include "export/dir_texts.h"
#include "export/hardware_names.h"
#include "export/header_fields.h"
#include "export/html_page.h"
#include "export/map_svg.h"
#include "export/names.h"
#include "export/output_dir.h"
#include "export/report_texts.h"
#include "export/rgbds_writer.h"
#include "export/source_plan.h"
#include "export/symbol_file.h"
#include "export/symbol_import.h"
#include "export/character_map.h"
#include "export/code_data_log.h"
#include "export/linker_map.h"
#include "export/text_out.h"
#include "export/tile_files.h"
#include "state/console.h"
#include "state/files.h"
#include "state/messages.h"
#include "state/hex.h"

namespace fs = std::filesystem;

namespace {

// Begins each message and also stands in the recorded command line in place of argv[0], so the
// README of an export does not depend on the path by which the tool was started.
constexpr char PROGRAM[] = "romsieve-rgbds";

// The option letters and names here, in LONG_OPTIONS and in the short option string of
// parseOptions are kept in step by hand; an option added to one of them has to be added to the
// others.
const char USAGE[] =
    "Usage: romsieve-rgbds [-d] [-l] [-o DIR] [-f] [-q] [--sym FILE]... [--map FILE]\n"
    "                      [--entry BB:AAAA]... [--cdl FILE] [--charmap FILE]\n"
    "                      [--no-xref] ROM\n"
    "Writes RGBDS sources that rebuild the Game Boy ROM image ROM byte for byte: a\n"
    "bank_NNN.asm for every 16 KB bank (one bank_000.asm for an image of 32 KB or\n"
    "less), the include files registers.inc and ram.inc, a Makefile (make; make\n"
    "check; make fix, which makes the checksums right once the sources are\n"
    "changed), a symbol file NAME.sym, a map of the banks map.svg, a page to browse\n"
    "the map and the sources index.html and a README with the check of the\n"
    "cartridge header, into DIR.\n"
    "\n"
    "  -d, --detailed     analyse in detailed mode (and list with romsieve /d)\n"
    "  -l, --listings     also keep the disassembler's listing of every bank as\n"
    "                     bank_NNN.lst\n"
    "  -o, --output=DIR   write into DIR (default: the ROM's file name without its\n"
    "                     extension, plus -rgbds, in the current directory)\n"
    "  -f, --force        replace DIR even when it exists and is not empty, as a\n"
    "                     whole (the earlier export goes, other plain files stay)\n"
    "      --sym=FILE     take names from the symbol file FILE (BB:AAAA name lines,\n"
    "                     as rgblink and debuggers write them; may be given more\n"
    "                     than once): a name labels what the analysis finds and is\n"
    "                     no entry (.code:LLLL region markers are entries)\n"
    "      --map=FILE     take names and sections from the map rgblink -m wrote; the\n"
    "                     space no section holds is fill where it holds one repeated\n"
    "                     byte\n"
    "      --entry=BB:AAAA\n"
    "                     also trace code from bank BB, address AAAA (hexadecimal;\n"
    "                     bank 00 for 0000-3FFF); may be given more than once\n"
    "      --cdl=FILE     take the code/data log FILE of BizHawk's Code Data Logger\n"
    "                     (BIZHAWK-CDL-2, GB): what ran is code, what was read as\n"
    "                     data and never ran is not\n"
    "      --charmap=FILE read the game's character map from FILE (RGBDS CHARMAP\n"
    "                     \"text\", byte lines, or HH=text table lines): runs of\n"
    "                     6 or more data bytes that decode through it, 4 of them\n"
    "                     letters, are written as db \"text\" under charmap.inc\n"
    "      --no-xref      leave out the cross-references: without it, a label's line\n"
    "                     names the labels whose lines refer to it, as\n"
    "                     \"; called from Call_00_0150, Jump_01_4A2F (+3 more)\"\n"
    "                     (\"jumped to from\" for jump targets, \"read by\" for data)\n"
    "  -q, --quiet        show no progress and no summary on standard error (errors\n"
    "                     and skipped lines of symbol files are still shown)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "The image is analysed as a whole, every bank at once, with the bank controller\n"
    "its header names. The listings of -l are romsieve's own runs: one over an image\n"
    "of 32 KB or less, one per bank over a larger one (bank 0 with /e3fff, every\n"
    "other bank with /o4000 /s4000 /e7fff).\n"
    "Exit status: 0 when every file was written, 1 for a command-line error, 2 for\n"
    "any other failure.\n";

// Exporter keeps a reference to this, not a copy, so it has to outlive the export and stay
// unchanged while that runs. An empty file name means that the option was not given, which is why
// parseOptions refuses empty names.
struct Options {
    bool detailed = false;
    bool listings = false;
    bool force = false;
    bool quiet = false;                 // -q: no progress, no summary
    bool crossReferences = true;        // off with --no-xref
    std::vector<std::string> symFiles;  // --sym, in the order given
    std::string mapFile;                // --map
    std::string charmapFile;            // --charmap
    std::string cdlFile;                // --cdl
    // Parsing checks the form alone, since the size of the image is not known yet; readOutside
    // later judges whether the place lies in the image. The text is kept as typed for that message
    // and for the README.
    struct Entry {
        std::string text;  // as given
        uint32_t bank = 0;
        uint32_t address = 0;
    };
    std::vector<Entry> entries;  // --entry, in the order given
    // Stays empty until the whole command line is read, and then takes its default from the ROM's
    // name if -o did not set it. If -o is given twice, the later one counts.
    std::string outputDir;
    std::string rom;
    std::string commandLine;
};

// One failure message on standard error, naming the file and the reason.
class Reporter {
  public:
    Reporter(std::FILE *err, bool quiet) : err_(err), quiet_(quiet) {}
    // One line that is no failure and is shown also with --quiet (a skipped line of a
    // symbol file).
    void warn(const std::string &text) {
        progressDone();
        std::fprintf(err_, "%s: %s\n", PROGRAM, text.c_str());
    }
    // One summary line, left out with --quiet.
    void note(const std::string &text) {
        if (!quiet_) {
            warn(text);
        }
    }
    void progressDone() {
        if (progressOpen_) {
            std::fputc('\n', err_);
            progressOpen_ = false;
        }
    }
    // Returns the failure status itself, so a caller can print and leave in one statement. what is
    // usually a path, or an option where no file is at fault.
    int fail(const std::string &what, const std::string &reason) {
        progressDone();
        std::fprintf(err_, "%s: %s: %s\n", PROGRAM, what.c_str(), reason.c_str());
        return EXPORT_FAILED;
    }
    // A failed allocation: the step it ended, prepared before the step began (nothing more
    // is allocated here).
    int outOfMemory(const char *doing) {
        progressDone();
        std::fprintf(err_, "%s: out of memory while %s\n", PROGRAM, doing);
        return EXPORT_FAILED;
    }
    // Progress that only a terminal shows (in place); nothing in a log.
    void terminalProgress(const std::string &text) {
        // Passes false for last, so the line stays open and the next progress text overwrites it.
        // That suits the listings, after which the sources report their own progress in the same
        // place.
        if (isatty(fileno(err_))) {
            progress(text, false);
        }
    }
    void progress(const std::string &text, bool last) {
        if (quiet_) {
            return;
        }
        if (isatty(fileno(err_))) {
            // In place on a terminal: CR, the text, spaces over a longer earlier text.
            std::fprintf(err_, "\r%s: %-46s", PROGRAM, text.c_str());
            progressOpen_ = !last;
            if (last) {
                std::fputc('\n', err_);
            }
        } else {
            std::fprintf(err_, "%s: %s\n", PROGRAM, text.c_str());
        }
        // The line on a terminal has no line feed, so a buffered stream would hold it back until
        // something else was written.
        std::fflush(err_);
    }

  private:
    std::FILE *err_;
    bool quiet_;
    // True while the cursor stands behind a progress line without a line feed. Messages call
    // progressDone first, which ends that line; without it they would be joined to the progress
    // text.
    bool progressOpen_ = false;
};

// A number of 0 becomes EIO, because strerror(0) would report success for something that failed.
// This happens when a file ends early: fread returns too little and sets no errno, and the message
// then speaks of an input/output error.
std::string errnoText(int number) { return std::strerror(number != 0 ? number : EIO); }

// A command line refused: the reason, the pointer to --help, the status.
int refuse(std::FILE *err, const std::string &reason) {
    std::fprintf(err, "%s: %s\n", PROGRAM, reason.c_str());
    std::fprintf(err, "Try '%s --help' for more information.\n", PROGRAM);
    return EXPORT_USAGE_ERROR;
}

// Returns EXPORT_OK in two cases that done tells apart: a usable command line leaves it false,
// while --help and --version have printed their text and set it, so the caller stops with status
// 0. A refused line has been explained on err by then.
int parseOptions(int argc, char **argv, Options &options, std::FILE *out, std::FILE *err,
                 bool &done) {
    // The capital letters stand for options that have just a long form. They are absent from the
    // short option string, so -S is unknown while --sym works. The row of zeros ends the table for
    // getopt_long.
    static const option LONG_OPTIONS[] = {
        {"detailed", no_argument, nullptr, 'd'},      {"output", required_argument, nullptr, 'o'},
        {"force", no_argument, nullptr, 'f'},         {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},       {"listings", no_argument, nullptr, 'l'},
        {"sym", required_argument, nullptr, 'S'},     {"quiet", no_argument, nullptr, 'q'},
        {"map", required_argument, nullptr, 'M'},     {"entry", required_argument, nullptr, 'E'},
        {"cdl", required_argument, nullptr, 'C'},     {"no-xref", no_argument, nullptr, 'X'},
        {"charmap", required_argument, nullptr, 'T'}, {nullptr, 0, nullptr, 0},
    };
    done = false;
    optind = 0;  // a fresh scan, also when a process runs the tool more than once
    // Silences getopt's own messages; refuse writes them instead, in the form of the tool's other
    // errors.
    opterr = 0;
    // The command line is recorded before getopt_long runs, because that function may move the
    // arguments that are no options to the end of argv, and the order the user typed would be
    // lost.
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            options.commandLine += ' ';
        }
        options.commandLine += i == 0 ? std::string(PROGRAM) : shellWord(argv[i]);
    }
    while (true) {
        int index = 0;
        // The colon at the start makes a missing argument come back as ':' and not as '?', so it
        // can be told from an unknown option.
        int c = getopt_long(argc, argv, ":do:flhq", LONG_OPTIONS, &index);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 'd':
            options.detailed = true;
            break;
        case 'o':
            if (*optarg == '\0') {
                return refuse(err, "option -o needs a directory, not an empty name");
            }
            options.outputDir = optarg;
            break;
        case 'f':
            options.force = true;
            break;
        case 'l':
            options.listings = true;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'X':
            options.crossReferences = false;
            break;
        case 'S':
            if (*optarg == '\0') {
                return refuse(err, "option --sym needs a file, not an empty name");
            }
            options.symFiles.emplace_back(optarg);
            break;
        // The three options share their checks and differ in name and in the string they fill. A
        // string that is already filled means the option came before: --map=a --map=b is refused,
        // whereas --sym collects its files and may be repeated.
        case 'M':
        case 'T':
        case 'C': {
            const char *name = c == 'M' ? "--map" : c == 'T' ? "--charmap" : "--cdl";
            std::string &file = c == 'M'   ? options.mapFile
                                : c == 'T' ? options.charmapFile
                                           : options.cdlFile;
            if (*optarg == '\0' || !file.empty()) {
                return refuse(err, std::string("option ") + name +
                                       (*optarg == '\0' ? " needs a file, not an empty name"
                                                        : " may be given only once"));
            }
            file = optarg;
            break;
        }
        case 'E': {
            Options::Entry entry;
            entry.text = optarg;
            if (!parseBankAddress(entry.text, entry.bank, entry.address)) {
                return refuse(err,
                              "option --entry needs BB:AAAA (bank and address in "
                              "hexadecimal), not \"" +
                                  visibleName(entry.text) + "\"");
            }
            options.entries.push_back(entry);
            break;
        }
        case 'h':
            std::fputs(USAGE, out);
            done = true;
            return EXPORT_OK;
        case 'V':
            std::fprintf(out, "%s %s\n", PROGRAM, ROMSIEVE_VERSION);
            done = true;
            return EXPORT_OK;
        case ':':
            return refuse(err, std::string("option ") + argv[optind - 1] + " needs an argument");
        default:
            return refuse(err, std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // Once the scan is over, the arguments that are no options stand from optind to the end, even
    // if the ROM was typed before the options. Exactly one is required.
    if (argc - optind != 1) {
        return refuse(err,
                      argc - optind == 0 ? "no ROM image given" : "more than one ROM image given");
    }
    options.rom = argv[optind];
    if (options.outputDir.empty()) {
        options.outputDir = romBaseName(options.rom, false) + "-rgbds";
    }
    return EXPORT_OK;
}

// What one bank's run produced, for the README.
struct BankReport {
    std::string summary;  // the run's summary lines, joined
    // Filled by writeSection, while the summary comes from listBank and stays empty without
    // --listings.
    SectionCounts counts;
};

// The figures of one bank's run for the README, as the run's console summary lines show
// them ("Check block ---- [  30/3000]; Program block -- [  22/3000]; ..."), in the order the
// passes show them, and the tables that filled.
std::string listingSummary(const RunSummary &run) {
    std::string summary;
    // Puts "; " between parts but not before the first, so a run with no figures at all gives an
    // empty string. listBank relies on that when it decides whether to put the summary in
    // brackets.
    auto add = [&](std::string_view part) {
        summary += summary.empty() ? "" : "; ";
        summary += part;
    };
    // A console line without its leading spaces and its line feed.
    char line[64];
    auto addLine = [&]() {
        std::string_view text(line);
        // A line of spaces alone has no first other character, and the search then returns the
        // largest size_t. Limiting it to the length removes the whole text, where the unlimited
        // value would be out of range.
        text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
        if (!text.empty() && text.back() == '\n') {
            text.remove_suffix(1);
        }
        add(text);
    };
    // A negative figure stands for a pass that has nothing to show, and its part is left out. A
    // figure of 0 is a result and is shown.
    if (run.tracedEntries >= 0) {
        std::snprintf(line, sizeof line, FMT_CHECK_SUMMARY, run.tracedEntries, BL_CAPACITY);
        addLine();
    }
    if (run.chainedBlocks >= 0) {
        std::snprintf(line, sizeof line, FMT_BLOCK_SUMMARY, run.chainedBlocks, BL_CAPACITY);
        addLine();
    }
    if (run.chainedAddresses >= 0) {
        std::snprintf(line, sizeof line, FMT_ADDRESS_SUMMARY, run.chainedAddresses, M_CAPACITY);
        addLine();
    }
    if (run.listingLines >= 0) {
        std::snprintf(line, sizeof line, FMT_LINE_SUMMARY, run.listingLines);
        addLine();
    }
    if (run.codeTableFull) {
        add("code table filled");
    }
    if (run.addressTableFull) {
        add("address table filled");
    }
    return summary;
}

// A stream that takes every write and keeps nothing.
std::FILE *openDiscardingStream() {
    // The write handler answers with the full size, so the C library takes each write as done and
    // sets no error. A null stream is possible when the allocation fails; listBank tests for it.
    const cookie_io_functions_t functions = {
        nullptr, [](void *, const char *, size_t size) { return static_cast<ssize_t>(size); },
        nullptr, nullptr};
    return fopencookie(nullptr, "wb", functions);
}

// The bank controller for the README: the analysis's, with the header's type byte.
std::string controllerText(const CartridgeMap &map) {
    char text[200];
    const char *name = mapperName(map.mapper);
    const char *type = cartridgeTypeName(map.cartridgeType);
    if (std::strcmp(type, name) == 0) {
        type = "";  // "MBC1 (cartridge type 01H at 0147H)", not "..., MBC1)"
    }
    // With type emptied above, both the comma and the name vanish: an MBC1 image of 65536 bytes
    // reads "MBC1 (cartridge type 01H at 0147H), 4 banks of 16 KB". A header that does not hold
    // adds a pointer to the findings, because the controller is then not simply what the header
    // says.
    std::snprintf(
        text, sizeof text, "%s (cartridge type %02XH at 0147H%s%s), %d bank%s of 16 KB%s", name,
        map.cartridgeType, *type != 0 ? ", " : "", type, map.bankCount,
        map.bankCount == 1 ? "" : "s",
        map.headerTrusted ? "" : "; the header does not hold, see the findings at the end");
    return text;
}

// What the analysis found in one section: its bytes of each kind.
std::string kindSummary(const CartridgeMap &map, uint32_t offset, uint32_t size) {
    // Indexed by ByteKind.
    static const char *const NAMES[] = {"unreached",      "code", "data", "text",
                                        "address tables", "fill", "tiles"};
    // Checks the number of names, not their order. If the enumerators are reordered, the names
    // have to follow, and a new kind also needs a place in the list of indices below, or its bytes
    // would be counted and not shown.
    static_assert(std::size(NAMES) == BYTE_KIND_COUNT, "a name for every ByteKind");
    long counts[std::size(NAMES)] = {};
    for (uint32_t p = offset; p < offset + size && p < map.kind.size(); ++p) {
        ++counts[static_cast<size_t>(map.kind[p])];
    }
    std::string text = counts[static_cast<size_t>(ByteKind::Code)] == 0 ? "no code found; " : "";
    bool first = true;
    // This is the order in which the kinds are shown: code, data, text, address tables, tiles,
    // fill, unreached. Kinds without bytes are skipped. A full bank with 300 bytes of code, 84 of
    // data and the rest untouched gives "300 code, 84 data, 16000 unreached bytes".
    for (size_t k : {1, 2, 3, 4, 6, 5, 0}) {
        if (counts[k] != 0) {
            text += (first ? "" : ", ") + std::to_string(counts[k]) + " " + NAMES[k];
            first = false;
        }
    }
    return text + " bytes";
}

// One object makes one export: counters and lists grow during run and are not reset, so a second
// run would need a new object. It owns open files and the temporary directory, hence it cannot be
// copied, as two destructors would then close and discard the same things. Options and Reporter
// are borrowed and must outlive it.
class Exporter {
  public:
    Exporter(const Options &options, Reporter &report) : options_(options), report_(report) {}
    ~Exporter() { cleanUp(); }
    Exporter(const Exporter &) = delete;
    Exporter &operator=(const Exporter &) = delete;
    // The export; a failed allocation anywhere in it (std::bad_alloc, or a container asked
    // for more than it can hold) is a failure like the others, with DIR left as it was.
    int run();

  private:
    int runSteps();
    // Names the step that begins, for the message if memory runs out in it.
    void doing(std::string what) { doing_ = std::move(what); }
    int checkInput();
    // What --sym, --map, --entry and --cdl give.
    int readOutside();
    int checkOutputDir();
    int readImage();
    // With --listings: romsieve's own listing of every bank, run over the bank in image_.
    int listBanks();
    int listBank(int bank);
    // Writes the source of the plan's section index (section).
    int writeSection(const SourceSection &section, size_t index, RgbdsWriter &writer);
    int writeTextFile(const std::string &name, const std::function<void(TextOut &)> &put);
    int writeMakefile();
    // index.html and the sources as its scripts (html/bank_NNN.js), from the written sources.
    int writePage(const SourcePlan &plan);
    // gfx/NAME.2bpp (or .1bpp) and gfx/NAME.png of every block of tiles.
    int writeTiles();
    int closeOut(std::FILE *&file, TextOut &text, const fs::path &path);
    int putIntoPlace();
    void cleanUp();

    const Options &options_;
    Reporter &report_;
    std::FILE *rom_ = nullptr;
    long romSize_ = 0;
    AddressMap addresses_;  // by the image's size: flat up to 32 KB, banks beyond
    int bankCount_ = 0;     // the sources' sections: the banks, or one for a flat image
    std::string name_;      // base of the rebuilt image and the symbol file
    ExportFacts facts_;     // for the README and the Makefile
    fs::path romPath_;
    struct stat romStat_ {};  // its identity, which nothing in DIR may share
    OutputDir outputDir_;
    fs::path temp_;     // beside DIR, put in its place at the end
    fs::path scratch_;  // inside temp_: the listings of -l while romsieve writes them
    std::vector<std::string> written_;  // file names in temp_

    // The stream and its TextOut belong together: the TextOut may still hold text, so it has to be
    // flushed before the stream is closed. closeOut does both in that order; cleanUp closes the
    // stream alone, as the file is then no longer wanted. The same goes for the README's pair.
    std::FILE *symFile_ = nullptr;
    std::unique_ptr<TextOut> sym_;
    std::FILE *readmeFile_ = nullptr;
    std::unique_ptr<TextOut> readme_;
    // Sums over the sections, raised by writeSection and read once for the README's totals. The
    // second counts those of the first that were written as instructions and not as db bytes.
    long instructionLines_ = 0;
    long asInstructions_ = 0;
    std::vector<uint8_t> image_;  // the whole image, which the records describe
    CartridgeMap map_;
    std::vector<BankReport> reports_;  // one per section
    OutsideKnowledge known_;           // --sym, --map, --entry, --cdl
    CharacterMap charmap_;             // --charmap
    // Gathered over several steps: readOutside enters the files and counts, the analysis and
    // nameLabels add what became of them. It is complete only after those, when the README and the
    // summary read it.
    SymbolReport symbolReport_;
    std::string doing_ = "starting";
};

// Besides judging the image, this sets what later steps build on: the size, the kind of address
// map, the number of sections, the base name and the first part of facts_. It creates nothing on
// disk, so a refused image leaves no trace.
int Exporter::checkInput() {
    const std::string &rom = options_.rom;
    // Opened without waiting (a named pipe with no writer would hold open() for ever), then
    // judged by what it is.
    const int fd = open(rom.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return report_.fail(rom, errnoText(errno));
    }
    struct stat &st = romStat_;
    if (fstat(fd, &st) != 0) {
        // errno is saved before close, which may overwrite it. The same is done wherever a
        // clean-up call stands between a failure and its message.
        const int number = errno;
        close(fd);
        return report_.fail(rom, errnoText(number));
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return report_.fail(rom, "is a directory, not a ROM image");
    }
    // For something that is no regular file flags becomes -1 without a call, which sends it down
    // the same path as a failed fcntl; the message then asks again which of the two it was. For a
    // regular file O_NONBLOCK is taken off again before the reads through stdio.
    const int flags = S_ISREG(st.st_mode) ? fcntl(fd, F_GETFL) : -1;
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ||
        (rom_ = fdopen(fd, "rb")) == nullptr) {
        // A pipe or a device has no size to split into banks.
        const int number = errno;
        close(fd);
        return report_.fail(rom, S_ISREG(st.st_mode) ? errnoText(number) : "is not a regular file");
    }
    // From here on the descriptor belongs to rom_, so failures no longer close it themselves;
    // cleanUp does.
    if (std::fseek(rom_, 0, SEEK_END) != 0 || (romSize_ = std::ftell(rom_)) < 0) {
        return report_.fail(rom, "cannot find its size: " + errnoText(errno));
    }
    // An empty file is refused before sizes are calculated, because a section's last address is
    // its size minus 1.
    if (romSize_ == 0) {
        return report_.fail(rom, "is empty");
    }
    // The limit also keeps the size within the uint32_t to which it is cast next, and the bank
    // numbers within three digits: 512 banks are 0 to 511.
    if (romSize_ > EXPORT_MAX_IMAGE) {
        return report_.fail(rom, "is " + std::to_string(romSize_) +
                                     " bytes, larger than 8 MiB (512 banks of 16 KB), the "
                                     "largest image exported");
    }
    // An image of 32 KB or less counts as one section whatever its number of banks, so it gets a
    // single source and a single listing. One of 128 KB gets eight.
    addresses_ = AddressMap::ofImageSize(static_cast<uint32_t>(romSize_));
    bankCount_ = addresses_.flat ? 1 : addresses_.bankCount;
    name_ = romBaseName(rom, true);
    std::error_code ec;
    romPath_ = fs::absolute(rom, ec);
    if (ec) {
        return report_.fail(rom, ec.message());
    }
    // The path goes into the Makefile and the README, the name into the sources' comments.
    if (hasControlCharacter(romPath_.string())) {
        // The name goes through visibleName because it may hold that control character itself, and
        // printing it raw would break the message.
        return report_.fail(visibleName(rom),
                            "the name holds a control character (a newline, "
                            "a TAB, ...), which the Makefile cannot hold; "
                            "rename the image or its directory");
    }
    // The values go to the members of ExportFacts by position, so a member added in the middle
    // there shifts all that follow here. The empty controller, the two -1 and the empty list of
    // tiles just hold the places: they need the analysis and are set in runSteps before the
    // README's head is written.
    facts_ = {romPath_.filename().string(),
              romPath_.string(),
              options_.commandLine,
              name_,
              romSize_,
              bankCount_,
              !addresses_.flat,
              options_.detailed,
              options_.listings,
              "",
              -1,
              -1,
              {},
              options_.charmapFile};
    return EXPORT_OK;
}

// Collects in known_ what the analysis takes from outside, and in symbolReport_ what the README
// says of it. The symbol files come first, and the reader of the linker map then gets the same
// known_.symbols. Options that were not given leave their part empty, and the first file that
// cannot be used ends the export.
int Exporter::readOutside() {
    const long imageSize = romSize_;
    if (!options_.symFiles.empty()) {
        std::string path;
        std::string reason;
        if (!readSymbolFiles(options_.symFiles, imageSize, known_.symbols, path, reason)) {
            return report_.fail(path, reason);
        }
        // Lines that could not be used are warnings and not failures, so the export goes on
        // without them. They are shown even with --quiet, since a name the user expects may be
        // missing.
        for (const SymbolProblem &problem : known_.symbols.problems) {
            report_.warn(problem.text());
        }
        if (const std::string more = known_.symbols.moreProblemsText(); !more.empty()) {
            report_.warn(more);
        }
        symbolReport_.files = options_.symFiles;
        symbolReport_.numbers = known_.symbols.constantCount;
    }
    if (!options_.mapFile.empty()) {
        long line = 0;
        std::string reason;
        if (!readLinkerMap(options_.mapFile, imageSize, known_.linkerMap, known_.symbols, line,
                           reason)) {
            return report_.fail(
                options_.mapFile + (line > 0 ? ":" + std::to_string(line) : std::string()), reason);
        }
        symbolReport_.mapFile = options_.mapFile;
        symbolReport_.mapSections = static_cast<long>(known_.linkerMap.sections.size());
        symbolReport_.mapRamSections = known_.linkerMap.ramSections;
        symbolReport_.mapNames = known_.linkerMap.names;
    }
    if (!options_.charmapFile.empty()) {
        long line = 0;
        std::string reason;
        if (!readCharacterMap(options_.charmapFile, charmap_, line, reason)) {
            return report_.fail(
                options_.charmapFile + (line > 0 ? ":" + std::to_string(line) : std::string()),
                reason);
        }
    }
    // The entries are checked against the size of the image, which was not known when the option
    // was parsed. One that lies outside stops the export instead of being skipped.
    for (const Options::Entry &e : options_.entries) {
        CodeEntry entry;
        std::string reason;
        if (!entryPlace(e.bank, e.address, imageSize, entry, reason)) {
            return report_.fail("option --entry " + visibleName(e.text), reason);
        }
        known_.entries.push_back(entry);
        symbolReport_.entryTexts.push_back(e.text);
    }
    if (!options_.cdlFile.empty()) {
        std::string reason;
        if (!readCodeDataLog(options_.cdlFile, imageSize, known_.cdl, reason)) {
            return report_.fail(options_.cdlFile, reason);
        }
        symbolReport_.cdlFile = options_.cdlFile;
    }
    return EXPORT_OK;
}

int Exporter::checkOutputDir() {
    DirFailure failure;
    // The device and inode of the image are handed over as well as the names, because a comparison
    // of paths would miss a link to the image.
    if (!outputDir_.prepare(options_.outputDir, options_.force, romStat_.st_dev, romStat_.st_ino,
                            name_, failure)) {
        return report_.fail(failure.what, failure.reason);
    }
    // From here on files are written below temp_, and DIR keeps its earlier content until
    // putIntoPlace. Both paths are empty before this point, so no file may be opened earlier.
    temp_ = outputDir_.temp();
    scratch_ = outputDir_.scratch();
    return EXPORT_OK;
}

// Ends one output file and reports the first error met in it. file is a reference and is set to
// null once closed, which keeps cleanUp from closing the same stream again. Callers that stop on
// an earlier failure skip this and leave the stream to cleanUp.
int Exporter::closeOut(std::FILE *&file, TextOut &text, const fs::path &path) {
    bool ok = text.flush();
    int number = text.errorNumber();
    if (file != nullptr) {
        errno = 0;
        // fclose stands first in the condition so that it runs even after a failed flush; the
        // other way round, && would skip it and leave the file open. Its result counts because a
        // full disk may show only when the last buffered bytes are written. An error from the
        // flush is kept, being the earlier one.
        if (std::fclose(file) != 0 && ok) {
            ok = false;
            number = errno;
        }
        file = nullptr;
    }
    if (!ok) {
        return report_.fail(path.string(), errnoText(number));
    }
    return EXPORT_OK;
}

int Exporter::writeMakefile() {
    fs::path path = temp_ / "Makefile";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return report_.fail(path.string(), errnoText(errno));
    }
    TextOut m(file);
    // Needs facts_ with its tiles and both pad bytes, so it may not be called before runSteps has
    // set them.
    putMakefile(m, facts_);
    written_.push_back("Makefile");
    return closeOut(file, m, path);
}

int Exporter::readImage() {
    image_.resize(static_cast<size_t>(romSize_));
    errno = 0;
    // Goes back to the start, since finding the size left the position at the end. A count below
    // the measured size is a failure too: the file may have become shorter since then, and the
    // rest of image_ would be zeros that look like content.
    if (std::fseek(rom_, 0, SEEK_SET) != 0 ||
        std::fread(image_.data(), 1, image_.size(), rom_) != image_.size()) {
        return report_.fail(options_.rom, "read error: " + errnoText(errno));
    }
    return EXPORT_OK;
}

int Exporter::listBank(int bank) {
    // The bank is a piece of the image in memory. The last bank of an odd-sized image is shorter
    // than 16 KB, so its length comes from the end of its space and not from a constant.
    const uint32_t offset = AddressMap::bankStart(bank);
    const uint32_t length = addresses_.spaceEnd(offset) - offset;

    // The run reads the bank where image_ holds it; the name of the argument is the one the
    // listing's title shows, an 8.3 name as the disassembler takes them, and names no file.
    const std::string imageName = bankFileName(bank, "gb");
    std::vector<const char *> args = {"romsieve"};
    if (options_.detailed) {
        args.push_back("/d");
    }
    // The disassembler gets each bank as an image of its own that starts at byte 0. Bank 0 needs
    // just its end at 3FFFH, the others are told to stand at 4000H to 7FFFH, and a flat image
    // needs none of these, as its offsets are its addresses.
    if (!addresses_.flat && bank == 0) {
        args.push_back("/e3fff");
    } else if (!addresses_.flat) {
        args.push_back("/o4000");
        args.push_back("/s4000");
        args.push_back("/e7fff");
    }
    // args holds pointers and not copies, so imageName has to live until the run is over.
    args.push_back(imageName.c_str());

    // The listing is written in the scratch directory and moves beside the sources only
    // once it is complete.
    const std::string listingName = bankFileName(bank, "lst");
    const fs::path listingPath = scratch_ / listingName;
    RunStreams streams;
    streams.listing = std::fopen(listingPath.c_str(), "wb");
    if (streams.listing == nullptr) {
        return report_.fail(listingPath.string(), errnoText(errno));
    }
    streams.image = openMemoryImage(image_.data() + offset, length);
    if (streams.image == nullptr) {
        const int number = errno;
        // Each failure before the run closes the streams opened so far. After runRomsieve has been
        // given them, this method closes neither.
        std::fclose(streams.listing);
        return report_.fail(options_.rom, "cannot read bank " + std::to_string(bank) +
                                              " from memory: " + errnoText(number));
    }

    // A fresh run state per bank. Its console text is of no use here (the figures come from
    // the run's summary) and goes nowhere, collected in the console buffer so that it is
    // handed on in large pieces.
    BankReport &report = reports_[static_cast<size_t>(bank)];
    std::unique_ptr<RunState> rs(new RunState);
    rs->console.stream = openDiscardingStream();
    if (rs->console.stream == nullptr) {
        const int number = errno;
        std::fclose(streams.image);
        std::fclose(streams.listing);
        return report_.fail(options_.rom, "cannot run romsieve over bank " + std::to_string(bank) +
                                              ": " + errnoText(number));
    }
    bufferConsole(rs->console);
    rs->console.consolePaced = 0;
    RunSummary summary;
    const int status =
        runRomsieve(*rs, static_cast<int>(args.size()), args.data(), streams, summary);
    closeConsole(rs->console);
    // Taken before the status is judged, because the message of a failed run quotes these figures
    // as well.
    report.summary = listingSummary(summary);

    // What went wrong, from the run state rather than the console's wording: a failed write
    // of the listing, or no code block at all (the listing pass then writes no listing and
    // the chain is empty).
    const bool writeError = rs->listing.writeError != 0;
    // An empty chain alone would not prove that there is no code: an input that could not be read
    // leaves it empty too. So it counts only with no read error and no listing lines.
    const bool noCode = status != EXIT_LISTING_COMPLETE && rs->tables.blChainHead == NO_CHAIN &&
                        rs->input.readError == 0 && summary.listingLines < 0;
    // This is no failure of the export, as a bank may hold nothing but data; its source is still
    // written later. The listing file is not moved, and goes when runSteps removes the scratch
    // directory.
    if (status != EXIT_LISTING_COMPLETE && noCode && !writeError) {
        // The trace found no instruction to start from (the bank begins with bytes that
        // are no instruction): romsieve writes no listing.
        report.summary = "romsieve found no code to start from and wrote no listing";
        return EXPORT_OK;
    }
    if (status != EXIT_LISTING_COMPLETE) {
        if (writeError) {
            return report_.fail(listingPath.string(), "the listing could not be written: " +
                                                          errnoText(rs->listing.writeErrno));
        }
        std::string reason = "romsieve did not complete the listing of this bank";
        if (!report.summary.empty()) {
            reason += " (" + report.summary + ")";
        }
        return report_.fail(listingPath.string(), reason);
    }
    // The scratch directory lies inside temp_, so this is a rename within one file system and
    // copies nothing. A listing that was not completed never stands beside the sources.
    if (std::rename(listingPath.c_str(), (temp_ / listingName).c_str()) != 0) {
        return report_.fail((temp_ / listingName).string(), errnoText(errno));
    }
    written_.push_back(listingName);

    char text[120];
    // Banks count from 0 and the progress from 1, so the last of eight reads "bank 7 (8 of 8)
    // listed".
    std::snprintf(text, sizeof text, "bank %d (%d of %d) listed", bank, bank + 1, bankCount_);
    report_.terminalProgress(text);
    return EXPORT_OK;
}

int Exporter::listBanks() {
    for (int bank = 0; bank < bankCount_; ++bank) {
        if (int status = listBank(bank); status != EXPORT_OK) {
            return status;
        }
    }
    return EXPORT_OK;
}

// Writes one source, its row in the README and its part of the totals. The section and its index
// go together, since the writer is given only the index. Calls must follow the order of the plan,
// because the rows appear in the order in which they are written.
int Exporter::writeSection(const SourceSection &section, size_t index, RgbdsWriter &writer) {
    const fs::path asmPath = temp_ / bankFileName(section.bank, "asm");
    std::FILE *file = std::fopen(asmPath.c_str(), "wb");
    if (file == nullptr) {
        return report_.fail(asmPath.string(), errnoText(errno));
    }
    written_.push_back(asmPath.filename().string());
    TextOut out(file);
    // reports_ is indexed by the number of the bank, so runSteps has to size it before the first
    // section, and before the listings.
    BankReport &report = reports_[static_cast<size_t>(section.bank)];

    std::string head = "; " + asmPath.filename().string() + ": ";
    if (!addresses_.flat) {
        head += "bank " + std::to_string(section.bank) + " of " + romPath_.filename().string() +
                ", addresses " + hexString(section.base, 4, 0, 'H') + " to " +
                hexString(static_cast<unsigned>(section.base + section.size - 1), 4, 0, 'H');
    } else {
        head += romPath_.filename().string() + ", addresses 0000H to " +
                hexString(static_cast<unsigned>(section.size - 1), 4, 0, 'H');
    }
    head +=
        "\n; RGBDS source made by romsieve-rgbds from its analysis of the image; assemble\n"
        "; with rgbasm. Each line's comment begins with the address of its first byte, an\n"
        "; instruction's goes on with its bytes.\n";
    report.counts = writer.writeSection(index, head, out);
    instructionLines_ += report.counts.instructions;
    asInstructions_ += report.counts.asInstructions;
    std::string analysed = kindSummary(map_, section.offset, section.size);
    // The figures of the listing come from a run over this bank alone, while those before them
    // come from the analysis of the whole image. They may differ, so they are marked as the
    // listing's.
    if (options_.listings && !report.summary.empty()) {
        analysed += "; listing: " + report.summary;
    }
    putReadmeRow(*readme_, section.bank, section.base, static_cast<int32_t>(section.size),
                 report.counts, analysed);

    char text[120];
    std::snprintf(text, sizeof text, "bank %d (%d of %d): %ld/%ld instructions", section.bank,
                  section.bank + 1, bankCount_, report.counts.asInstructions,
                  report.counts.instructions);
    // The last bank ends the line on a terminal, so what is printed next starts on a new one.
    report_.progress(text, section.bank + 1 == bankCount_);
    return closeOut(file, out, asmPath);
}

int Exporter::writeTiles() {
    // Without tiles no folder is made, matching the README and the Makefile, which then do not
    // mention it.
    if (map_.tileBlocks.empty()) {
        return EXPORT_OK;
    }
    const fs::path folder = temp_ / TILE_FOLDER;
    // Opening a file does not create its directory, so the folder has to exist before
    // writeTextFile is given names inside it.
    if (mkdir(folder.c_str(), 0777) != 0) {
        return report_.fail(folder.string(), errnoText(errno));
    }
    // The picture first: make sees the .2bpp as made from it and leaves it as it is.
    for (const TileBlock &t : map_.tileBlocks) {
        const std::string folder = std::string(TILE_FOLDER) + "/";
        const std::string png = tilePng(image_.data() + t.offset, t.length, t.bitsPerPixel);
        if (int status = writeTextFile(folder + tileFileStem(t) + ".png",
                                       [&](TextOut &out) { out.put(png); });
            status != EXPORT_OK) {
            return status;
        }
        if (int status = writeTextFile(
                folder + tileDataFile(t),
                [&](TextOut &out) {
                    // The data file is the image's own bytes and not the picture turned back, so
                    // an unchanged export assembles to the original whatever the PNG looks like.
                    out.put(std::string_view(
                        reinterpret_cast<const char *>(image_.data()) + t.offset, t.length));
                });
            status != EXPORT_OK) {
            return status;
        }
    }
    return EXPORT_OK;
}

// Opens, fills and closes one file below temp_. put returns nothing: the TextOut keeps a failed
// write, and closeOut turns it into the status. name may contain a folder, which must exist
// already.
int Exporter::writeTextFile(const std::string &name, const std::function<void(TextOut &)> &put) {
    const fs::path path = temp_ / name;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return report_.fail(path.string(), errnoText(errno));
    }
    written_.push_back(name);
    TextOut out(file);
    put(out);
    return closeOut(file, out, path);
}

// Works from the finished source files read back from disk, so it must run after writeSection has
// closed them. Each source becomes one script, and the places of its labels are collected over all
// banks, which is why index.html is written last.
int Exporter::writePage(const SourcePlan &plan) {
    const fs::path folder = temp_ / HTML_DIR;
    if (mkdir(folder.c_str(), 0777) != 0) {
        return report_.fail(folder.string(), errnoText(errno));
    }
    written_.push_back(HTML_DIR);
    std::vector<LabelPlace> places;
    for (const SourceSection &section : plan.sections()) {
        const fs::path asmPath = temp_ / bankFileName(section.bank, "asm");
        std::string source;
        std::FILE *in = std::fopen(asmPath.c_str(), "rb");
        if (in == nullptr) {
            return report_.fail(asmPath.string(), errnoText(errno));
        }
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
            source.append(chunk, n);
        }
        // fread returns 0 both at the end and on an error, and ferror tells them apart. Both
        // results are taken before fclose, after which the stream may not be asked and errno may
        // have changed.
        const bool readError = std::ferror(in) != 0;
        const int number = errno;
        std::fclose(in);
        if (readError) {
            return report_.fail(asmPath.string(), errnoText(number));
        }
        std::vector<LabelPlace> defined = definedLabels(source, section.bank);
        places.insert(places.end(), defined.begin(), defined.end());
        const std::string script = std::string(HTML_DIR) + "/" + htmlBankFile(section.bank);
        if (int status = writeTextFile(
                script, [&](TextOut &out) { out.put(htmlBankScript(section.bank, source)); });
            status != EXPORT_OK) {
            return status;
        }
        written_.pop_back();  // inside the folder, which goes as a whole
    }
    return writeTextFile("index.html", [&](TextOut &out) {
        putHtmlIndex(out, map_, romPath_.filename().string(), places, plan.labelReferences());
    });
}

int Exporter::putIntoPlace() {
    DirFailure failure;
    if (!outputDir_.commit(failure)) {
        return report_.fail(failure.what, failure.reason);
    }
    // The temporary directory is no longer there under this name, so the path must not be used
    // again.
    temp_.clear();
    return EXPORT_OK;
}

// Closes what is still open and then has the temporary directory discarded, in that order, so no
// file is open in it. After a successful run only rom_ is left to close. Results are not checked:
// the export has either been committed or already failed with a message. A second call finds null
// pointers and closes nothing.
void Exporter::cleanUp() {
    if (rom_ != nullptr) {
        std::fclose(rom_);
        rom_ = nullptr;
    }
    if (symFile_ != nullptr) {
        std::fclose(symFile_);
        symFile_ = nullptr;
    }
    if (readmeFile_ != nullptr) {
        std::fclose(readmeFile_);
        readmeFile_ = nullptr;
    }
    outputDir_.discard();
    temp_.clear();
}

int Exporter::run() {
    // Running out of memory can strike in nearly every step, so it is caught once here.
    // length_error is what a container throws when asked for more than it can hold. The message
    // uses the text set by doing before the step began, so each longer step has to announce
    // itself.
    try {
        return runSteps();
    } catch (const std::bad_alloc &) {
        return report_.outOfMemory(doing_.c_str());
    } catch (const std::length_error &) {
        return report_.outOfMemory(doing_.c_str());
    }
}

int Exporter::runSteps() {
    const std::string &rom = options_.rom;
    doing("opening " + rom);
    if (int status = checkInput(); status != EXPORT_OK) {
        return status;
    }
    // Before anything is created, and from the current directory, where relative names of
    // symbol files lie.
    doing("reading the symbol files, the map and the code/data log");
    if (int status = readOutside(); status != EXPORT_OK) {
        return status;
    }
    const std::string &dir = options_.outputDir;
    doing("preparing " + dir);
    if (int status = checkOutputDir(); status != EXPORT_OK) {
        return status;
    }
    // The symbol file and the README stay open over the steps that follow: the README is written
    // piece by piece while the sources are made. A directory that takes no files is noticed here,
    // before the analysis.
    const fs::path symPath = temp_ / (name_ + ".sym");
    symFile_ = std::fopen(symPath.c_str(), "wb");
    if (symFile_ == nullptr) {
        return report_.fail(symPath.string(), errnoText(errno));
    }
    written_.push_back(symPath.filename().string());
    sym_ = std::make_unique<TextOut>(symFile_);
    const fs::path readmePath = temp_ / "README";
    readmeFile_ = std::fopen(readmePath.c_str(), "wb");
    if (readmeFile_ == nullptr) {
        return report_.fail(readmePath.string(), errnoText(errno));
    }
    written_.push_back("README");
    readme_ = std::make_unique<TextOut>(readmeFile_);

    doing("reading " + rom);
    if (int status = readImage(); status != EXPORT_OK) {
        return status;
    }
    // One analysis of the whole image, every bank at once (with the places the symbol files
    // name); the sources come from its records. Only the listings are romsieve's own runs
    // over each bank.
    doing("analysing " + rom);
    map_ = analyseWithKnowledge(image_, known_, options_.detailed, symbolReport_);
    if (!options_.symFiles.empty() || !options_.mapFile.empty()) {
        doing("giving the labels the names of the symbol files and the map");
        // The writer makes the names of the registers itself; its own label names give way
        // to given ones.
        std::set<std::string, std::less<>> registers;
        // The counter is wider than an address on purpose: a uint16_t would go from FFFFH to 0 and
        // the loop would never end. The loop over the RAM addresses below has the same need.
        for (uint32_t a = 0xFF00; a <= 0xFFFF; ++a) {
            registers.emplace(registerName(static_cast<uint16_t>(a)));
        }
        // One address for each register of the bank controller that has a name. A label from a
        // symbol file that used one of these names would clash with its definition in
        // registers.inc.
        for (uint16_t a : {0x0000, 0x2000, 0x3000, 0x4000, 0x6000}) {
            registers.emplace(mapperRegisterName(a));
        }
        // The include guards of registers.inc and ram.inc.
        registers.emplace("REGISTERS_INC");
        registers.emplace("RAM_INC");
        // The names ram.inc gives RAM addresses, each of which gives way to a name given to
        // its own address only.
        std::vector<std::pair<std::string, uint16_t>> ramNames;
        for (uint32_t a = ROM_END; a <= 0xFFFF; ++a) {
            if (std::string name = ramName(static_cast<uint16_t>(a)); !name.empty()) {
                ramNames.emplace_back(std::move(name), static_cast<uint16_t>(a));
            }
        }
        nameLabels(
            known_.symbols, map_, symbolReport_,
            [&](const std::string &name) { return registers.count(name) != 0; }, ramNames);
    }
    // From here facts_ is completed for the README's head and the Makefile. This has to wait for
    // the analysis, which finds the controller, the fill and the tiles.
    facts_.listings = options_.listings;
    facts_.controller = controllerText(map_);
    facts_.padByte = fixPadByte(image_, map_);
    facts_.tiles = map_.tileBlocks;
    // The plan is made after the labels have got their names, since the sources, the symbol file
    // and the page are written from it. Without a character map it gets a null pointer.
    const SourcePlan plan(map_, image_, charmap_.empty() ? nullptr : &charmap_);
    facts_.linkPadByte = plan.linkPadByte();
    putReadmeHead(*readme_, facts_);
    // Gives each section an empty report before listBank and writeSection store into it by bank
    // number.
    reports_.assign(static_cast<size_t>(bankCount_), BankReport());
    if (options_.listings) {
        doing("listing the banks of " + rom);
        if (int status = listBanks(); status != EXPORT_OK) {
            return status;
        }
    }
    std::error_code ec;
    // A scratch directory left behind would end up inside DIR.
    fs::remove_all(scratch_, ec);
    if (ec) {
        return report_.fail(scratch_.string(), ec.message());
    }

    doing("writing the sources into " + dir);
    RgbdsWriter writer(plan);
    writer.setCrossReferences(options_.crossReferences);
    for (size_t i = 0; i < plan.sections().size(); ++i) {
        doing("writing " + (fs::path(dir) / bankFileName(plan.sections()[i].bank, "asm")).string());
        if (int status = writeSection(plan.sections()[i], i, writer); status != EXPORT_OK) {
            return status;
        }
    }
    if (int status = writeTiles(); status != EXPORT_OK) {
        return status;
    }
    if (int status = writeTextFile(REGISTERS_INCLUDE, putRegistersInclude); status != EXPORT_OK) {
        return status;
    }
    if (int status = writeTextFile(RAM_INCLUDE, [&](TextOut &out) { writer.writeRamInclude(out); });
        status != EXPORT_OK) {
        return status;
    }
    if (!charmap_.empty()) {
        if (int status = writeTextFile(CHARMAP_INCLUDE,
                                       [&](TextOut &out) { writeCharmapInclude(charmap_, out); });
            status != EXPORT_OK) {
            return status;
        }
    }
    doing("writing " + (fs::path(dir) / symPath.filename()).string());
    writer.writeSymbols(*sym_);

    doing("writing " + (fs::path(dir) / "README").string());
    // What the header check found comes first, then the notes of the analysis; the README shows
    // both under one heading.
    std::vector<std::string> findings = headerFindings(image_);
    findings.insert(findings.end(), map_.notes.begin(), map_.notes.end());
    putReadmeTail(*readme_, asInstructions_, instructionLines_, findings, plan.unknownTargets());
    const HeaderCheck header = checkHeader(image_.data(), image_.size());
    readme_->put("\n");
    putHeaderSection(*readme_, header);
    putMapSection(*readme_, map_, "map.svg");
    putSymbolSection(*readme_, symbolReport_);
    doing("writing " + (fs::path(dir) / "map.svg").string());
    if (int status = writeTextFile(
            "map.svg", [&](TextOut &out) { out.put(mapSvg(map_, romPath_.filename().string())); });
        status != EXPORT_OK) {
        return status;
    }
    doing("writing " + (fs::path(dir) / "index.html").string());
    if (int status = writePage(plan); status != EXPORT_OK) {
        return status;
    }
    // The README and the symbol file are closed and checked before the export is put in place. A
    // full disk that shows only now still ends in a failure, with DIR unchanged.
    if (int status = closeOut(readmeFile_, *readme_, readmePath); status != EXPORT_OK) {
        return status;
    }
    if (int status = closeOut(symFile_, *sym_, symPath); status != EXPORT_OK) {
        return status;
    }
    doing("writing " + (fs::path(dir) / "Makefile").string());
    if (int status = writeMakefile(); status != EXPORT_OK) {
        return status;
    }
    // The summary is made before DIR takes the export: once it has, nothing may fail.
    std::vector<std::string> summary = {headerSummary(header)};
    if (!options_.symFiles.empty() || !options_.mapFile.empty()) {
        const size_t files = options_.symFiles.size();
        // The parts fit together for each combination: two symbol files give "2 symbol files", a
        // map alone gives "the map", and one symbol file with a map gives "1 symbol file and the
        // map".
        std::string from =
            files == 0 ? ""
                       : std::to_string(files) + (files == 1 ? " symbol file" : " symbol files");
        if (!options_.mapFile.empty()) {
            from += files == 0 ? "the map" : " and the map";
        }
        summary.push_back("names: " + std::to_string(symbolReport_.labels) + " labels and " +
                          std::to_string(symbolReport_.constants) + " constants from " + from +
                          ", " + std::to_string(symbolReport_.changes.size()) + " changed, " +
                          std::to_string(known_.symbols.problemCount) + " lines skipped (README)");
    }
    if (!options_.mapFile.empty()) {
        summary.push_back("map: " + std::to_string(symbolReport_.mapSections) + " sections, " +
                          std::to_string(symbolReport_.paddingBytes) +
                          " bytes of padding as fill, " + std::to_string(symbolReport_.crossings) +
                          " instructions across the start of a section (README)");
    }
    if (!options_.cdlFile.empty()) {
        summary.push_back("code/data log: " + std::to_string(symbolReport_.cdlRun) +
                          " instructions ran, " + std::to_string(symbolReport_.cdlEntries) +
                          " entries, " + std::to_string(symbolReport_.cdlDataBytes) +
                          " bytes of data (README)");
    }
    doing("putting the export in place as " + dir);
    if (int status = putIntoPlace(); status != EXPORT_OK) {
        return status;
    }
    // Ends a progress line that may still be open, also when no note follows.
    report_.progressDone();
    for (const std::string &line : summary) {
        report_.note(line);
    }
    return EXPORT_OK;
}

}  // namespace

// Writes help and version to out and everything else to err, and returns the exit status. Neither
// stream is closed here.
int runExport(int argc, char **argv, std::FILE *out, std::FILE *err) {
    Options options;
    bool done = false;
    std::string dirWord;  // DIR as a shell word, for the last line
    // Reading the command line has its own handlers, because the Exporter, whose run catches these
    // exceptions later, does not exist yet. The same goes for the Reporter, so a temporary one
    // writes the message, with quiet off.
    try {
        int status = parseOptions(argc, argv, options, out, err, done);
        if (status != EXPORT_OK || done) {
            return status;
        }
        // Quoted now and not when it is printed, so that nothing has to be allocated once the
        // export is in place and a late failure cannot contradict it.
        dirWord = shellWord(options.outputDir);
    } catch (const std::bad_alloc &) {
        return Reporter(err, false).outOfMemory("reading the command line");
    } catch (const std::length_error &) {
        return Reporter(err, false).outOfMemory("reading the command line");
    }
    Reporter report(err, options.quiet);
    // Declared after options and report, so it is destroyed before them; its destructor runs while
    // both references still hold.
    Exporter exporter(options, report);
    const int status = exporter.run();
    if (status == EXPORT_OK && !options.quiet) {
        std::fprintf(err, "%s: wrote %s; rebuild with: make -C %s check\n", PROGRAM,
                     options.outputDir.c_str(), dirWord.c_str());
    }
    return status;
}
