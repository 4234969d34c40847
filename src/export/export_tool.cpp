#include "export/export_tool.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cartridge/cartridge_map.h"
#include "cartridge/header_check.h"
#include "cli/command_line.h"
#include "driver/pass_driver.h"
#include "export/dir_texts.h"
#include "export/hardware_names.h"
#include "export/header_fields.h"
#include "export/map_svg.h"
#include "export/report_texts.h"
#include "export/symbol_import.h"
#include "export/run_records.h"
#include "export/source_writer.h"
#include "export/text_out.h"
#include "state/console.h"
#include "state/files.h"
#include "state/messages.h"

namespace fs = std::filesystem;

namespace {

constexpr char PROGRAM[] = "romsieve-rgbds";

const char USAGE[] =
    "Usage: romsieve-rgbds [-d] [-l] [-o DIR] [-f] [-q] [--sym FILE]... ROM\n"
    "Writes RGBDS sources that rebuild the Game Boy ROM image ROM byte for byte: for\n"
    "every 16 KB bank a bank_NNN.asm, the include files registers.inc and ram.inc, a\n"
    "Makefile (make; make check), a symbol file NAME.sym, a map of the banks map.svg\n"
    "and a README with the check of the cartridge header, into DIR.\n"
    "\n"
    "  -d, --detailed     analyse every bank in detailed mode (romsieve /d)\n"
    "  -l, --listings     also keep the disassembler's listing of every bank as\n"
    "                     bank_NNN.lst\n"
    "  -o, --output=DIR   write into DIR (default: the ROM's file name without its\n"
    "                     extension, plus -rgbds, in the current directory)\n"
    "  -f, --force        write into DIR even when it exists and is not empty\n"
    "                     (files of the same names are replaced, others are kept)\n"
    "      --sym=FILE     take names from the symbol file FILE (BB:AAAA name lines, as\n"
    "                     rgblink and debuggers write them); may be given more than once\n"
    "  -q, --quiet        show no progress and no summary on standard error (errors\n"
    "                     and skipped lines of symbol files are still shown)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Images of 32 KB or less are analysed in one run from the cartridge header;\n"
    "larger ones bank by bank (bank 0 from the header, every other bank from 4000H).\n"
    "Exit status: 0 when every file was written, 1 for a command-line error, 2 for\n"
    "any other failure.\n";

struct Options {
    bool detailed = false;
    bool listings = false;
    bool force = false;
    bool quiet = false;                  // -q: no progress, no summary
    std::vector<std::string> symFiles;   // --sym, in the order given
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
    int fail(const std::string &what, const std::string &reason) {
        progressDone();
        std::fprintf(err_, "%s: %s: %s\n", PROGRAM, what.c_str(), reason.c_str());
        return EXPORT_FAILED;
    }
    // Progress that only a terminal shows (in place); nothing in a log.
    void terminalProgress(const std::string &text) {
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
        std::fflush(err_);
    }

  private:
    std::FILE *err_;
    bool quiet_;
    bool progressOpen_ = false;
};

std::string errnoText(int number) { return std::strerror(number != 0 ? number : EIO); }

// The ROM's file name without its extension, for the default DIR and the rebuilt files;
// characters a Makefile or shell would take apart become "_".
std::string baseName(const std::string &rom, bool forMake) {
    std::string name = fs::path(rom).filename().string();
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    if (name.empty()) {
        name = "rom";
    }
    if (forMake) {
        for (char &c : name) {
            bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
            if (!plain) {
                c = '_';
            }
        }
    }
    return name;
}

std::string quoteArgument(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t'\"\\$`") == std::string::npos) {
        return arg;
    }
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

int parseOptions(int argc, char **argv, Options &options, std::FILE *out, std::FILE *err,
                 bool &done) {
    static const option LONG_OPTIONS[] = {
        {"detailed", no_argument, nullptr, 'd'}, {"output", required_argument, nullptr, 'o'},
        {"force", no_argument, nullptr, 'f'},    {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},  {"listings", no_argument, nullptr, 'l'},
        {"sym", required_argument, nullptr, 'S'}, {"quiet", no_argument, nullptr, 'q'},
        {nullptr, 0, nullptr, 0},
    };
    done = false;
    optind = 0;  // a fresh scan, also when a process runs the tool more than once
    opterr = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            options.commandLine += ' ';
        }
        options.commandLine += i == 0 ? std::string(PROGRAM) : quoteArgument(argv[i]);
    }
    while (true) {
        int index = 0;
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
                std::fprintf(err, "%s: option -o needs a directory, not an empty name\n", PROGRAM);
                std::fprintf(err, "Try '%s --help' for more information.\n", PROGRAM);
                return EXPORT_USAGE_ERROR;
            }
            options.outputDir = optarg;
            break;
        case 'f':
            options.force = true;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'S':
            if (*optarg == '\0') {
                std::fprintf(err, "%s: option --sym needs a file, not an empty name\n", PROGRAM);
                std::fprintf(err, "Try '%s --help' for more information.\n", PROGRAM);
                return EXPORT_USAGE_ERROR;
            }
            options.symFiles.emplace_back(optarg);
            break;
        case 'l':
            options.listings = true;
            break;
        case 'h':
            std::fputs(USAGE, out);
            done = true;
            return EXPORT_OK;
        case 'V':
            std::fprintf(out, "%s %s\n", PROGRAM, ROMSIEVE_VERSION);
            done = true;
            return EXPORT_OK;
        case ':':
            std::fprintf(err, "%s: option %s needs an argument\n", PROGRAM, argv[optind - 1]);
            std::fprintf(err, "Try '%s --help' for more information.\n", PROGRAM);
            return EXPORT_USAGE_ERROR;
        default:
            std::fprintf(err, "%s: unknown option %s\n", PROGRAM, argv[optind - 1]);
            std::fprintf(err, "Try '%s --help' for more information.\n", PROGRAM);
            return EXPORT_USAGE_ERROR;
        }
    }
    if (argc - optind != 1) {
        std::fprintf(err, "%s: %s\n", PROGRAM,
                     argc - optind == 0 ? "no ROM image given" : "more than one ROM image given");
        std::fprintf(err, "Try '%s --help' for more information.\n", PROGRAM);
        return EXPORT_USAGE_ERROR;
    }
    options.rom = argv[optind];
    if (options.outputDir.empty()) {
        options.outputDir = baseName(options.rom, false) + "-rgbds";
    }
    return EXPORT_OK;
}

// What one bank's run produced, for the README.
struct BankReport {
    std::string summary;  // the run's summary lines, joined
    bool listing = false;  // the run wrote a listing (none when it found no code)
    SectionCounts counts;
};

// Reads back the console text of one run and keeps its summary lines (" Program block --
// [...]" and the like; the counters before them are overwritten by CR).
std::string consoleSummary(std::FILE *console, bool &positioned) {
    // Not rewind: a seek that fails must be learned, or the text would be read from its end.
    positioned = std::fseek(console, 0, SEEK_SET) == 0;
    if (!positioned) {
        return "";
    }
    // The last line of each kind (" Program block -- [...]" after pass 1 and again after
    // pass 4 in detailed mode), in the order the kinds first appeared.
    std::vector<std::string> lines;
    auto keep = [&](std::string_view text, size_t kindLength) {
        for (std::string &kept : lines) {
            if (kept.compare(0, kindLength, text.substr(0, kindLength)) == 0) {
                kept = text;
                return;
            }
        }
        lines.emplace_back(text);
    };
    auto takeLine = [&](std::string_view line) {
        // What a terminal shows of the line: the text after its last CR.
        size_t cr = line.rfind('\r');
        if (cr != std::string_view::npos) {
            line.remove_prefix(cr + 1);
        }
        size_t bracket = line.find(" [");
        if (line.size() > 1 && line[0] == ' ' && bracket != std::string_view::npos) {
            size_t first = line.find_first_not_of(' ');
            keep(line.substr(first), bracket - first);
        }
    };
    static char chunk[65536];
    size_t used = 0;
    size_t n;
    while ((n = std::fread(chunk + used, 1, sizeof chunk - used, console)) > 0) {
        used += n;
        size_t start = 0;
        while (const char *lf =
                   static_cast<const char *>(std::memchr(chunk + start, '\n', used - start))) {
            size_t end = static_cast<size_t>(lf - chunk);
            takeLine(std::string_view(chunk + start, end - start));
            start = end + 1;
        }
        if (start == 0 && used == sizeof chunk) {
            // A run of counters without a line feed: only its last CR matters.
            const char *cr = static_cast<const char *>(memrchr(chunk, '\r', used));
            start = cr != nullptr ? static_cast<size_t>(cr - chunk) : used;
        }
        std::memmove(chunk, chunk + start, used - start);
        used -= start;
    }
    std::string summary;
    for (const std::string &line : lines) {
        if (!summary.empty()) {
            summary += "; ";
        }
        summary += line;
    }
    return summary;
}

class Exporter {
  public:
    Exporter(const Options &options, Reporter &report) : options_(options), report_(report) {}
    ~Exporter() { cleanUp(); }
    Exporter(const Exporter &) = delete;
    Exporter &operator=(const Exporter &) = delete;
    int run();

  private:
    int checkInput();
    int readSymbols();
    int checkOutputDir();
    int readImage();
    // Runs the disassembler over one bank and adds what it found to the records.
    int analyseBank(int bank);
    // The named places of the symbol files in the run's part of the image that are entries
    // of its trace.
    std::vector<int32_t> bankEntries(const RunLayout &layout,
                                     const std::vector<const char *> &args) const;
    // Writes one section's source from the records.
    int writeSection(const SourceSection &section, SourceWriter &writer);
    int writeTextFile(const std::string &name, const std::function<void(TextOut &)> &put);
    int writeMakefile();
    int closeOut(std::FILE *&file, TextOut &text, const fs::path &path);
    int putIntoPlace();
    void cleanUp();

    const Options &options_;
    Reporter &report_;
    std::FILE *rom_ = nullptr;
    long romSize_ = 0;
    int bankCount_ = 0;
    bool banked_ = false;
    std::string name_;  // base of the rebuilt image and the symbol file
    ExportFacts facts_;  // for the README and the Makefile
    fs::path romPath_;
    fs::path outputDir_;
    fs::path temp_;      // beside outputDir_, renamed into place at the end
    fs::path scratch_;   // inside temp_: the bank copies and the runs' console text
    fs::path savedCwd_;
    bool inScratch_ = false;
    bool outputExists_ = false;
    std::vector<std::string> written_;  // file names in temp_, for -f into a full DIR

    std::FILE *symFile_ = nullptr;
    std::unique_ptr<TextOut> sym_;
    std::FILE *readmeFile_ = nullptr;
    std::unique_ptr<TextOut> readme_;
    long instructionLines_ = 0;
    long asInstructions_ = 0;
    std::vector<uint8_t> image_;   // the whole image, which the records describe
    CartridgeMap map_;
    std::vector<BankReport> reports_;  // one per section
    SymbolFile symbols_;               // the names of the --sym files
    SymbolReport symbolReport_;
    AnalysisOptions symbolInputs_;     // the entries they give the analysis
    std::vector<uint32_t> entries_;    // their file offsets, ascending
    long tracedNames_ = 0;             // of those, the entries the traces took
};

int Exporter::checkInput() {
    const std::string &rom = options_.rom;
    struct stat st {};
    if (stat(rom.c_str(), &st) != 0) {
        return report_.fail(rom, errnoText(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return report_.fail(rom, "is a directory, not a ROM image");
    }
    if (!S_ISREG(st.st_mode)) {
        // A pipe or a device has no size to split into banks.
        return report_.fail(rom, "is not a regular file");
    }
    rom_ = std::fopen(rom.c_str(), "rb");
    if (rom_ == nullptr) {
        return report_.fail(rom, errnoText(errno));
    }
    if (std::fseek(rom_, 0, SEEK_END) != 0 || (romSize_ = std::ftell(rom_)) < 0) {
        return report_.fail(rom, "cannot find its size: " + errnoText(errno));
    }
    if (romSize_ == 0) {
        return report_.fail(rom, "is empty");
    }
    if (romSize_ > EXPORT_MAX_IMAGE) {
        return report_.fail(rom, "is " + std::to_string(romSize_) +
                                     " bytes, larger than 8 MiB (512 banks of 16 KB), the "
                                     "largest image exported");
    }
    banked_ = romSize_ > 2 * BANK_SIZE;
    bankCount_ = banked_ ? static_cast<int>((romSize_ + BANK_SIZE - 1) / BANK_SIZE) : 1;
    name_ = baseName(rom, true);
    std::error_code ec;
    romPath_ = fs::absolute(rom, ec);
    if (ec) {
        return report_.fail(rom, ec.message());
    }
    facts_ = {romPath_.filename().string(), romPath_.string(), options_.commandLine, name_,
              romSize_, bankCount_, banked_, options_.detailed};
    return EXPORT_OK;
}

int Exporter::readSymbols() {
    if (options_.symFiles.empty()) {
        return EXPORT_OK;
    }
    std::string path;
    std::string reason;
    if (!readSymbolFiles(options_.symFiles, romSize_, symbols_, path, reason)) {
        return report_.fail(path, reason);
    }
    for (const SymbolProblem &problem : symbols_.problems) {
        report_.warn(problem.text());
    }
    symbolReport_.files = options_.symFiles;
    addAnalysisInputs(symbols_, romSize_, symbolInputs_, symbolReport_);
    entries_ = entryOffsets(symbolInputs_, romSize_);
    return EXPORT_OK;
}

int Exporter::checkOutputDir() {
    const std::string &dir = options_.outputDir;
    std::error_code ec;
    outputDir_ = fs::absolute(dir, ec).lexically_normal();
    if (ec) {
        return report_.fail(dir, ec.message());
    }
    if (outputDir_.filename().empty()) {
        outputDir_ = outputDir_.parent_path();  // "out/" or "."
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            return report_.fail(dir, "exists and is not a directory");
        }
        outputExists_ = true;
        bool empty = fs::is_empty(outputDir_, ec);
        if (ec) {
            return report_.fail(dir, ec.message());
        }
        if (!empty && !options_.force) {
            return report_.fail(dir, "exists and is not empty (-f writes into it)");
        }
        // make in DIR would write the rebuilt image over a ROM that lies there.
        if (fs::equivalent(outputDir_, romPath_.parent_path(), ec)) {
            return report_.fail(dir, "holds the ROM image itself; choose another directory");
        }
    } else if (errno != ENOENT) {
        return report_.fail(dir, errnoText(errno));
    }

    // The files are written into a fresh directory beside DIR, so that nothing in DIR looks
    // complete before everything is written.
    fs::path parent = outputDir_.parent_path();
    std::string pattern =
        (parent / ("." + outputDir_.filename().string() + ".tmp-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return report_.fail(parent.string(), "cannot create a directory there: " +
                                                 errnoText(errno));
    }
    temp_ = pattern;
    scratch_ = temp_ / "scratch";
    if (mkdir(scratch_.c_str(), 0700) != 0) {
        return report_.fail(scratch_.string(), errnoText(errno));
    }
    return EXPORT_OK;
}

int Exporter::closeOut(std::FILE *&file, TextOut &text, const fs::path &path) {
    bool ok = text.flush();
    int number = text.errorNumber();
    if (file != nullptr) {
        errno = 0;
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
    putMakefile(m, facts_);
    written_.push_back("Makefile");
    return closeOut(file, m, path);
}

int Exporter::readImage() {
    image_.resize(static_cast<size_t>(romSize_));
    errno = 0;
    if (std::fseek(rom_, 0, SEEK_SET) != 0 ||
        std::fread(image_.data(), 1, image_.size(), rom_) != image_.size()) {
        return report_.fail(options_.rom, "read error: " + errnoText(errno));
    }
    return EXPORT_OK;
}

int Exporter::analyseBank(int bank) {
    RunLayout layout;
    layout.bank = bank;
    layout.banked = banked_;
    layout.offset = static_cast<uint32_t>(banked_ ? bank * BANK_SIZE : 0);
    layout.length = static_cast<uint32_t>(banked_ ? std::min(BANK_SIZE, romSize_ - bank * BANK_SIZE)
                                                  : romSize_);
    layout.base = static_cast<uint16_t>(banked_ && bank > 0 ? BANK_SIZE : 0);

    // The scratch copy of the bank, under an 8.3 name the disassembler accepts.
    const std::string copyName = bankFileName(bank, "gb");
    {
        std::FILE *copy = std::fopen(copyName.c_str(), "wb");
        if (copy == nullptr) {
            return report_.fail((scratch_ / copyName).string(), errnoText(errno));
        }
        errno = 0;
        bool ok = std::fwrite(image_.data() + layout.offset, 1, layout.length, copy) == layout.length;
        int number = errno;
        if (std::fclose(copy) != 0 && ok) {
            ok = false;
            number = errno;
        }
        if (!ok) {
            return report_.fail((scratch_ / copyName).string(), errnoText(number));
        }
    }

    std::vector<const char *> args = {"romsieve"};
    if (options_.detailed) {
        args.push_back("/d");
    }
    if (banked_ && bank == 0) {
        args.push_back("/e3fff");
    } else if (banked_) {
        args.push_back("/o4000");
        args.push_back("/s4000");
        args.push_back("/e7fff");
    }
    args.push_back(copyName.c_str());

    const std::vector<int32_t> extra = bankEntries(layout, args);
    tracedNames_ += static_cast<long>(extra.size());

    // A fresh run state per bank; its console text goes to a scratch file, from which the
    // summary lines are kept for the README. Without --listings the run stops before its
    // listing pass: the sources are written from its tables.
    BankReport &report = reports_[static_cast<size_t>(bank)];
    const std::string listingName = bankFileName(bank, "lst");
    bool writeError = false;
    bool noCode = false;
    bool complete = false;
    {
        std::unique_ptr<RunState> rs(new RunState);
        rs->console = std::fopen("console.txt", "w+b");
        if (rs->console == nullptr) {
            return report_.fail((scratch_ / "console.txt").string(), errnoText(errno));
        }
        // Nameless from here on: the text is read back through the open stream, and a
        // file that is never closed under its name is never written back to the disk.
        std::remove("console.txt");
        bufferConsole(*rs);
        // The records are taken before the listing pass, which relinks the code table's
        // entries into the chain of its EQU lines.
        rs->consolePaced = 0;
        bool analysed = false;
        if (prepareRun(*rs, static_cast<int>(args.size()), args.data()) == RUN_READY) {
            if (options_.listings) {
                consoleLine(*rs, MSG_BANNER_TITLE);
                consoleLine(*rs, "");
            }
            analysed = runAnalysisPasses(*rs, extra);
            if (analysed) {
                addRunRecords(*rs, image_, layout, map_);
                if (options_.listings) {
                    runListingPass(*rs);
                }
            }
            closeAllFiles(*rs);
            complete = analysed && (!options_.listings || (rs->listingComplete && !rs->writeError));
        }
        flushConsole(*rs);
        // The README's summary lines come from this file: a failed write or read of it
        // would leave them out silently.
        const bool consoleWritten = std::ferror(rs->console) == 0;
        const int writeErrno = errno;
        bool positioned = false;
        report.summary = consoleSummary(rs->console, positioned);
        const bool consoleRead = positioned && std::ferror(rs->console) == 0;
        const int readErrno = errno;
        if (!consoleWritten || !consoleRead) {
            closeConsole(*rs);
            return report_.fail((scratch_ / "console.txt").string(),
                                errnoText(consoleWritten ? readErrno : writeErrno));
        }
        // What went wrong, from the run state rather than the console's wording: a failed
        // write of the listing, or no code block at all (the listing pass then creates no
        // file and the chain is empty).
        writeError = rs->writeError != 0;
        noCode = analysed && rs->blChainHead == NO_CHAIN && rs->readError == 0 &&
                 !fs::exists(listingName);
        if (countUsedBlEntries(*rs) == BL_CAPACITY) {
            report.summary += report.summary.empty() ? "code table filled" : "; code table filled";
        }
        if (countUsedMEntries(*rs) == M_CAPACITY) {
            report.summary +=
                report.summary.empty() ? "address table filled" : "; address table filled";
        }
        closeConsole(*rs);
    }
    std::remove(copyName.c_str());
    if (noCode && !writeError) {
        // The trace found no instruction to start from (the bank begins with bytes that
        // are no instruction): the bank is all data.
        report.summary = options_.listings
                             ? "no code found (romsieve wrote no listing); all of the bank as data"
                             : "no code found; all of the bank as data";
        return EXPORT_OK;
    }
    if (!complete) {
        if (writeError) {
            return report_.fail((scratch_ / listingName).string(),
                                "the listing could not be written (romsieve reported a write "
                                "error; is the disk full?)");
        }
        std::string reason = "romsieve did not complete the analysis of this bank";
        if (!report.summary.empty()) {
            reason += " (" + report.summary + ")";
        }
        return report_.fail((scratch_ / copyName).string(), reason);
    }
    if (options_.listings) {
        if (std::rename(listingName.c_str(), (temp_ / listingName).c_str()) != 0) {
            return report_.fail((temp_ / listingName).string(), errnoText(errno));
        }
        written_.push_back(listingName);
        report.listing = true;
    }

    char text[120];
    std::snprintf(text, sizeof text, "bank %d (%d of %d) analysed", bank, bank + 1, bankCount_);
    report_.terminalProgress(text);
    return EXPORT_OK;
}

std::vector<int32_t> Exporter::bankEntries(const RunLayout &layout,
                                           const std::vector<const char *> &args) const {
    std::vector<int32_t> named;
    for (uint32_t offset : entries_) {
        if (offset >= layout.offset && offset < layout.offset + layout.length) {
            named.push_back(static_cast<int32_t>(layout.base + (offset - layout.offset)));
        }
    }
    // Symbol files name data as well as code (rgblink's name every label): a named place
    // that the code uses as data is no entry, or its bytes would be traced as code. Runs of
    // the bank without output find those places, until the entries settle (an entry left
    // out may take data uses away with it).
    std::vector<int32_t> entries = named;
    for (int round = 0; round < 4 && !entries.empty(); ++round) {
        std::unique_ptr<RunState> rs(new RunState);
        rs->console = std::tmpfile();
        if (rs->console == nullptr) {
            break;
        }
        bufferConsole(*rs);
        std::set<int32_t> data;
        if (prepareRun(*rs, static_cast<int>(args.size()), args.data()) == RUN_READY &&
            runAnalysisPasses(*rs, entries)) {
            for (int i = 0; i < M_CAPACITY && rs->mTable[i].kind != M_FREE; ++i) {
                const uint8_t kind = rs->mTable[i].kind;
                if (kind == M_DATA || kind == M_DATA_CHAINED || kind == M_LABELLED) {
                    data.insert(rs->mTable[i].address);
                }
            }
        }
        closeAllFiles(*rs);
        flushConsole(*rs);
        closeConsole(*rs);
        std::vector<int32_t> next;
        for (int32_t address : named) {
            if (data.count(address) == 0) {
                next.push_back(address);
            }
        }
        if (next == entries) {
            break;
        }
        entries = std::move(next);
    }
    return entries;
}

int Exporter::writeSection(const SourceSection &section, SourceWriter &writer) {
    const fs::path asmPath = temp_ / bankFileName(section.bank, "asm");
    std::FILE *file = std::fopen(asmPath.c_str(), "wb");
    if (file == nullptr) {
        return report_.fail(asmPath.string(), errnoText(errno));
    }
    written_.push_back(asmPath.filename().string());
    TextOut out(file);
    BankReport &report = reports_[static_cast<size_t>(section.bank)];

    std::string head = "; " + asmPath.filename().string() + ": ";
    if (banked_) {
        head += "bank " + std::to_string(section.bank) + " of " + romPath_.filename().string() +
                ", addresses " + hex4(section.base) + "H to " +
                hex4(static_cast<unsigned>(section.base + section.size - 1)) + "H";
    } else {
        head += romPath_.filename().string() + ", addresses 0000H to " +
                hex4(static_cast<unsigned>(section.size - 1)) + "H";
    }
    head += "\n; RGBDS source made by romsieve-rgbds from its analysis of the image; assemble\n"
            "; with rgbasm. Each line's comment begins with the address of its first byte, an\n"
            "; instruction's goes on with its bytes.\n";
    report.counts = writer.writeSection(section, head, out);
    instructionLines_ += report.counts.instructions;
    asInstructions_ += report.counts.asInstructions;
    putReadmeRow(*readme_, section.bank, section.base, static_cast<int32_t>(section.size),
                 report.counts, report.summary);

    char text[120];
    std::snprintf(text, sizeof text, "bank %d (%d of %d): %ld/%ld instructions", section.bank,
                  section.bank + 1, bankCount_, report.counts.asInstructions,
                  report.counts.instructions);
    report_.progress(text, section.bank + 1 == bankCount_);
    return closeOut(file, out, asmPath);
}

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

int Exporter::putIntoPlace() {
    // The directories get the permissions of a plain mkdir, not mkdtemp's 0700.
    mode_t mask = umask(0);
    umask(mask);
    chmod(temp_.c_str(), 0777 & ~mask);

    std::error_code ec;
    if (!outputExists_ || fs::is_empty(outputDir_, ec)) {
        // rename replaces an empty directory in one step.
        if (std::rename(temp_.c_str(), outputDir_.c_str()) != 0) {
            return report_.fail(options_.outputDir, "cannot put the files there: " +
                                                        errnoText(errno));
        }
        temp_.clear();
        return EXPORT_OK;
    }
    // -f into a directory that holds other files: the files written replace those of the
    // same names; the rest of DIR stays as it was.
    for (const std::string &name : written_) {
        if (std::rename((temp_ / name).c_str(), (outputDir_ / name).c_str()) != 0) {
            return report_.fail((outputDir_ / name).string(), errnoText(errno));
        }
    }
    return EXPORT_OK;
}

void Exporter::cleanUp() {
    if (inScratch_) {
        std::error_code ec;
        fs::current_path(savedCwd_, ec);
        inScratch_ = false;
    }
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
    if (!temp_.empty()) {
        std::error_code ec;
        fs::remove_all(temp_, ec);
        temp_.clear();
    }
}

int Exporter::run() {
    if (int status = checkInput(); status != EXPORT_OK) {
        return status;
    }
    // Before anything is created, and from the current directory, where relative names of
    // symbol files lie.
    if (int status = readSymbols(); status != EXPORT_OK) {
        return status;
    }
    if (int status = checkOutputDir(); status != EXPORT_OK) {
        return status;
    }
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
    facts_.listings = options_.listings;
    putReadmeHead(*readme_, facts_);

    std::error_code ec;
    savedCwd_ = fs::current_path(ec);
    if (ec) {
        return report_.fail(".", ec.message());
    }
    // The disassembler takes 8.3 names of the current directory.
    if (chdir(scratch_.c_str()) != 0) {
        return report_.fail(scratch_.string(), errnoText(errno));
    }
    inScratch_ = true;
    if (int status = readImage(); status != EXPORT_OK) {
        return status;
    }
    startRunRecords(image_, map_);
    reports_.assign(static_cast<size_t>(bankCount_), BankReport());
    for (int bank = 0; bank < bankCount_; ++bank) {
        if (int status = analyseBank(bank); status != EXPORT_OK) {
            return status;
        }
    }
    finishRunRecords(image_, map_);
    fs::current_path(savedCwd_, ec);
    inScratch_ = false;
    // A scratch directory left behind would end up inside DIR.
    fs::remove_all(scratch_, ec);
    if (ec) {
        return report_.fail(scratch_.string(), ec.message());
    }

    symbolReport_.entries = tracedNames_;
    if (!symbols_.entries.empty() || !symbols_.problems.empty()) {
        markRegions(symbols_, map_);
        // The writer makes the names of the registers itself; its own label names give way
        // to given ones.
        std::set<std::string, std::less<>> registers;
        for (uint32_t a = 0xFF00; a <= 0xFFFF; ++a) {
            registers.emplace(registerName(static_cast<uint16_t>(a)));
        }
        for (uint16_t a : {0x0000, 0x2000, 0x3000, 0x4000, 0x6000}) {
            registers.emplace(mapperRegisterName(a));
        }
        nameLabels(symbols_, map_, symbolReport_, [&](const std::string &name) {
            return registers.count(name) != 0;
        });
    }
    SourceWriter writer(map_, image_);
    for (const SourceSection &section : sourceSections(image_.size())) {
        if (int status = writeSection(section, writer); status != EXPORT_OK) {
            return status;
        }
    }
    if (int status = writeTextFile(REGISTERS_INCLUDE, putRegistersInclude); status != EXPORT_OK) {
        return status;
    }
    if (int status = writeTextFile(RAM_INCLUDE, [&](TextOut &out) { writer.writeRamInclude(out); });
        status != EXPORT_OK) {
        return status;
    }
    writer.writeSymbols(*sym_);

    std::vector<std::string> findings = headerFindings(image_);
    if (map_.mapper == Mapper::Other && image_.size() > 0x147 &&
        *cartridgeTypeName(image_[0x147]) != 0) {
        findings.push_back("The bank controller of this cartridge type is not modelled: bank "
                           "switches are not followed.");
    }
    findings.insert(findings.end(), map_.notes.begin(), map_.notes.end());
    putReadmeTail(*readme_, asInstructions_, instructionLines_, findings, writer.unknownTargets());
    const HeaderCheck header = checkHeader(image_.data(), image_.size());
    readme_->put("\n");
    putHeaderSection(*readme_, header);
    putMapSection(*readme_, map_, "map.svg");
    putSymbolSection(*readme_, symbolReport_);
    if (int status = writeTextFile("map.svg",
                                   [&](TextOut &out) { out.put(mapSvg(map_, romPath_.filename().string())); });
        status != EXPORT_OK) {
        return status;
    }
    if (int status = closeOut(readmeFile_, *readme_, readmePath); status != EXPORT_OK) {
        return status;
    }
    if (int status = closeOut(symFile_, *sym_, symPath); status != EXPORT_OK) {
        return status;
    }
    if (int status = writeMakefile(); status != EXPORT_OK) {
        return status;
    }
    if (int status = putIntoPlace(); status != EXPORT_OK) {
        return status;
    }
    report_.progressDone();
    report_.note(headerSummary(header));
    if (!options_.symFiles.empty()) {
        report_.note("names: " + std::to_string(symbolReport_.labels) + " labels and " +
                     std::to_string(symbolReport_.constants) + " constants from " +
                     std::to_string(options_.symFiles.size()) +
                     (options_.symFiles.size() == 1 ? " symbol file" : " symbol files") + ", " +
                     std::to_string(symbolReport_.changes.size()) + " changed, " +
                     std::to_string(symbols_.problems.size()) + " lines skipped (README)");
    }
    return EXPORT_OK;
}

}  // namespace

int runExport(int argc, char **argv, std::FILE *out, std::FILE *err) {
    Options options;
    bool done = false;
    int status = parseOptions(argc, argv, options, out, err, done);
    if (status != EXPORT_OK || done) {
        return status;
    }
    Reporter report(err, options.quiet);
    Exporter exporter(options, report);
    status = exporter.run();
    if (status == EXPORT_OK && !options.quiet) {
        std::fprintf(err, "%s: wrote %s; rebuild with: make -C %s check\n", PROGRAM,
                     options.outputDir.c_str(), quoteArgument(options.outputDir).c_str());
    }
    return status;
}
