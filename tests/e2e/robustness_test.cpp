// Bad input, end to end on the real binary: inputs that are no ROM image, listings that
// cannot be written, images that stop in the middle of an instruction, a huge image, a
// megabyte of code and random images. Every run ends with a defined exit status and its
// message, changes no file but the listing, and every listing of a run that exits with 0
// shows each byte of its range once, as the image holds it (checkListingCoversImage).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "state/messages.h"
#include "support/listing_check.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string DEMO = std::string(ROMSIEVE_SOURCE_DIR) + "/demo/DEMO.GB";

std::string line(const char *text) { return std::string(text) + "\n"; }

const std::string BANNER = line(MSG_BANNER_TITLE) + "\n";

std::string pass(int n) { return "* pass" + std::to_string(n) + " *\n"; }

// The two lines of a run in which no code block was found, for the input name.
std::string noAnalysis(const std::string &inputName) {
    std::string format = FMT_NO_ANALYSIS;
    return format.replace(format.find("%s"), 2, inputName) + line(MSG_FIND_START_ADDRESS);
}

size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A file's bytes, read in large blocks (the 16 MiB image is read twice per run).
std::string contents(const fs::path &path) {
    std::string text;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char block[1 << 16];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) {
            text.append(block, n);
        }
        std::fclose(f);
    }
    return text;
}

// Every entry under dir, by its path relative to dir, with a regular file's contents (a
// directory or a pipe is only named).
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        files[fs::relative(e.path(), dir).string()] =
            e.is_regular_file() ? contents(e.path()) : "<not a file>";
    }
    return files;
}

struct Outcome {
    int status = -1;
    std::string console;
    bool listingWritten = false;
    std::string listing;
    double seconds = 0;
};

// Runs the binary in dir and checks that it changed nothing there but the file listingName
// (which may be created or replaced).
Outcome run(const TempDir &dir, const std::vector<std::string> &args,
            const std::string &listingName) {
    std::map<std::string, std::string> before = snapshot(dir.path());
    auto started = std::chrono::steady_clock::now();
    ProcessResult result = runRomsieveBinary(dir.path(), args);
    auto finished = std::chrono::steady_clock::now();
    std::map<std::string, std::string> after = snapshot(dir.path());

    Outcome out;
    out.status = result.exitStatus;
    out.console = result.out;
    out.seconds = std::chrono::duration<double>(finished - started).count();
    if (after.count(listingName) != 0) {
        out.listingWritten = true;
        out.listing = after[listingName];
    }
    before.erase(listingName);
    after.erase(listingName);
    EXPECT_TRUE(before == after) << "the run created, changed or removed a file other than "
                                 << listingName;
    return out;
}

// The addresses a run's listing covers.
struct Range {
    int32_t offset;
    int32_t start;
    int32_t end;
};
constexpr Range HEADER_RANGE = {0, 0, 0x7FFF};

void expectCovered(const Outcome &out, const Bytes &image, Range range) {
    ASSERT_TRUE(out.listingWritten) << "exit status 0 without a listing";
    EXPECT_EQ(checkListingCoversImage(out.listing, image, range.offset, range.start, range.end),
              "");
}

// --- The checker itself ---

const std::string RULE =
    ";----------------------------------------------------------------------\r\n";

std::string titleBlock(const std::string &inputName) {
    return RULE + ";\r\n;\t\t\t**  " + inputName + "  **\r\n;\r\n" + RULE + "\r\n";
}

// The worked listing of GAME.bin with /s150 /e162: 24 lines, its body from 0150H to 0162H.
const std::string WORKED_LISTING =
    titleBlock("GAME.bin") + ";start_addles\t\t0150H\r\n" + "\r\n" +
    "L0150:\tLD   A,0AH     \t\t\t;0150 3E0A\t<0AH>\r\n"      // line 9
    "\tLD   [MC000],A   \t\t;0152 EA00C0\t<MC000>\r\n"        // line 10
    "\tCALL L0160       \t\t;0155 CD6001\t<L0160>\r\n"        // line 11
    "L0158:\tJR   L0158       \t\t;0158 18FE\t<L0158>\r\n" +  // line 12
    RULE +                                                    // line 13
    "\tDB   48H,69H,21H,00H\t\t;015A Hi!.\r\n"                // line 14
    "\tDB   0FFH,7FH\t\t\t;015E ..\r\n" +                     // line 15
    RULE +                                                    // line 16
    "L0160:\tLDH  A,[IFF44]   \t\t;0160 F044\t<IFF44>\r\n"    // line 17
    "\tRET          \t\t\t;0162 C9\r\n" +                     // line 18
    RULE +
    "MC000\tEQU  0C000H\t\t\t;\r\n" + RULE + "IFF44\tEQU  44H\t\t\t;\r\n" + "\r\n" + "\tEND\r\n";

Bytes workedImage() {
    Bytes image(0x163, 0x00);
    putBytes(image, 0x150,
             {0x3E, 0x0A, 0xEA, 0x00, 0xC0, 0xCD, 0x60, 0x01, 0x18, 0xFE, 0x48, 0x69, 0x21, 0x00,
              0xFF, 0x7F, 0xF0, 0x44, 0xC9});
    return image;
}

TEST(ListingCheck, AcceptsTheWorkedListing) {
    EXPECT_EQ(checkListingCoversImage(WORKED_LISTING, workedImage(), 0, 0x150, 0x162), "");
    // The image may go on behind the end address.
    Bytes longer = workedImage();
    longer.resize(0x400, 0xC9);
    EXPECT_EQ(checkListingCoversImage(WORKED_LISTING, longer, 0, 0x150, 0x162), "");
}

// Each fault, made in the worked listing, and the start of the checker's message.
struct ListingFault {
    const char *what;
    std::string from;
    std::string to;
    int32_t endAddress;
    std::string messageStart;
};

TEST(ListingCheck, NamesTheFirstOffendingLine) {
    const ListingFault FAULTS[] = {
        {"a byte unlike the image", ";0150 3E0A", ";0150 3E0B", 0x162, "line 9: "},
        {"an address out of step", ";0152 EA00C0", ";0153 EA00C0", 0x162, "line 10: "},
        {"a data line left out", "\tDB   0FFH,7FH\t\t\t;015E ..\r\n", "", 0x162, "line 16: "},
        {"an ASCII column unlike its values", ";015A Hi!.", ";015A Hi!!", 0x162, "line 14: "},
        {"a constant without its leading 0", "0FFH,7FH", "FFH,7FH", 0x162, "line 15: "},
        {"a label of another address", "L0158:\tJR", "L0159:\tJR", 0x162, "line 12: "},
        {"an instruction of five bytes", ";0150 3E0A", ";0150 3E0A000000", 0x162, "line 9: "},
        {"an LF without CR", "\t<L0160>\r\n", "\t<L0160>\n", 0x162, "line 11: "},
        {"a byte that is not ASCII", "<0AH>", "<0AH>\x81", 0x162, "line 9: "},
        {"the last line missing", "\tRET          \t\t\t;0162 C9\r\n", "", 0x162,
         "the lines stop before 0162"},
        {"no END", "\r\n\tEND\r\n", "\r\n", 0x162, "the listing does not end"},
        {"a line behind the end address", "", "", 0x161, "line 18: "},
        {"image bytes after the EQU lines", "\r\n\tEND",
         "\tNOP          \t\t\t;0163 00\r\n\r\n\tEND", 0x163, "line 23: "},
    };
    Bytes image = workedImage();
    image.push_back(0x00);
    for (const ListingFault &fault : FAULTS) {
        SCOPED_TRACE(fault.what);
        std::string listing = WORKED_LISTING;
        if (!fault.from.empty()) {
            size_t at = listing.find(fault.from);
            ASSERT_NE(at, std::string::npos);
            listing.replace(at, fault.from.size(), fault.to);
        }
        std::string message = checkListingCoversImage(listing, image, 0, 0x150, fault.endAddress);
        EXPECT_EQ(message.substr(0, fault.messageStart.size()), fault.messageStart) << message;
    }
}

// --- Inputs that cannot be read, listings that cannot be written ---

// A directory opens like a file, but its first read fails: the reader reports it and the run
// ends after pass 1, also in detailed mode.
TEST(BadInput, InputThatIsADirectoryIsAReadError) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"ROM.GB"}, std::vector<std::string>{"/d", "ROM.GB"}}) {
        SCOPED_TRACE(args.front());
        TempDir dir;
        fs::create_directory(dir.file("ROM.GB"));
        Outcome out = run(dir, args, "ROM.lst");
        EXPECT_EQ(out.status, 2);
        EXPECT_EQ(out.console, BANNER + pass(1) + line(MSG_READ_ERROR)) << fromCp932(out.console);
        EXPECT_FALSE(out.listingWritten);
    }
}

// A named pipe reads, but cannot seek: the trace gets no further than entry 0, whose first
// call target is the first seek; it fails and ends the run.
TEST(BadInput, InputThatCannotSeek) {
    const std::string demo = readFile(DEMO);
    for (const char *detailed : {"", "/d"}) {
        SCOPED_TRACE(detailed);
        TempDir dir;
        const std::string pipe = dir.file("PIPE.GB");
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // The whole image fits the pipe's buffer: the write ends before the reader does.
            int fd = open(pipe.c_str(), O_WRONLY);
            ssize_t written = fd >= 0 ? write(fd, demo.data(), demo.size()) : -1;
            _exit(written == static_cast<ssize_t>(demo.size()) ? 0 : 1);
        }
        std::vector<std::string> args = {"PIPE.GB"};
        if (*detailed != '\0') {
            args.push_back(detailed);
        }
        Outcome out = run(dir, args, "PIPE.lst");
        // Should the program not have opened the pipe, opening it here releases the writer.
        int release = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        int writerStatus = 0;
        waitpid(writer, &writerStatus, 0);
        if (release >= 0) {
            close(release);
        }
        EXPECT_EQ(out.status, 2);
        EXPECT_TRUE(endsWith(out.console, line(MSG_SEEK_ERROR))) << fromCp932(out.console);
        EXPECT_EQ(occurrences(out.console, MSG_SEEK_ERROR), 1u);
        EXPECT_FALSE(out.listingWritten);
    }
}

TEST(BadInput, InputThatDoesNotExist) {
    TempDir dir;
    Outcome out = run(dir, {"NOFILE.GB"}, "NOFILE.lst");
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.console, line(MSG_INPUT_OPEN_ERROR)) << fromCp932(out.console);
    EXPECT_FALSE(out.listingWritten);
}

// The listing in a directory that does not exist cannot be created: the message follows the
// announcement of the listing pass and ends the run. On /dev/full every write fails: the
// failure is reported once, the walk stops, and the run does not count as complete.
TEST(BadInput, ListingThatCannotBeCreatedOrWritten) {
    {
        TempDir dir;
        copyFile(DEMO, dir.file("DEMO.GB"));
        Outcome out = run(dir, {"/wNODIR/X.LST", "DEMO.GB"}, "NODIR/X.LST");
        EXPECT_EQ(out.status, 2);
        EXPECT_TRUE(endsWith(out.console, pass(3) + line(MSG_OUTPUT_OPEN_ERROR)))
            << fromCp932(out.console);
        EXPECT_EQ(occurrences(out.console, MSG_OUTPUT_OPEN_ERROR), 1u);
        EXPECT_FALSE(out.listingWritten);
    }
    for (const char *detailed : {"", "/d"}) {
        SCOPED_TRACE(detailed);
        TempDir dir;
        copyFile(DEMO, dir.file("DEMO.GB"));
        std::vector<std::string> args = {"/w/dev/full", "DEMO.GB"};
        if (*detailed != '\0') {
            args.push_back(detailed);
        }
        Outcome out = run(dir, args, "DEMO.lst");
        EXPECT_EQ(out.status, 2);
        EXPECT_EQ(occurrences(out.console, MSG_WRITE_ERROR), 1u) << fromCp932(out.console);
        EXPECT_FALSE(out.listingWritten);
    }
}

// --- Tiny and truncated images ---

// A 1-byte image holding RET, in header mode: entry 0 becomes the block 0000H-0000H, the
// other twelve vectors and 0100H lie beyond the image and stay labels, and the ten header
// addresses are labels the body never reaches. The walk writes the RET line, then an empty
// data line where the input ends, then the trailer.
TEST(BadInput, OneByteImageInHeaderMode) {
    TempDir dir;
    const Bytes image = {0xC9};
    writeFile(dir.file("ROM.GB"), image);
    Outcome out = run(dir, {"ROM.GB"}, "ROM.lst");
    ASSERT_EQ(out.status, 0) << fromCp932(out.console);

    std::string expected = titleBlock("ROM.GB") + "\r\n" +
                           "L0000:\tRET          \t\t\t;0000 C9\tRST_00 \r\n" + "\r\n" + RULE;
    for (const char *a : {"0008", "0010", "0018", "0020", "0028", "0030", "0038", "0040", "0048",
                          "0050", "0058", "0060", "0100"}) {
        expected += std::string("L") + a + "\tEQU  " + a + "H\t\t\t;\r\n";
    }
    expected += RULE;
    for (const char *a :
         {"0104", "0134", "0144", "0147", "0148", "0149", "014A", "014B", "014C", "014E"}) {
        expected += std::string("M") + a + "\tEQU  " + a + "H\t\t\t;\r\n";
    }
    expected += "\r\n\tEND\r\n";
    EXPECT_EQ(out.listing, expected) << describeDifference(expected, out.listing);
    EXPECT_TRUE(endsWith(out.console, " File out line -- [    36]\n")) << fromCp932(out.console);
    EXPECT_EQ(checkListingCoversImage(out.listing, image, 0, 0, 0x7FFF), "");
}

// The same byte in detailed mode (the block check's start, 0100H, is no block here) and
// outside header mode.
TEST(BadInput, OneByteImageInOtherModes) {
    const Bytes image = {0xC9};
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"/d", "ROM.GB"}, std::vector<std::string>{"/s0", "ROM.GB"},
          std::vector<std::string>{"/s0", "/d", "ROM.GB"}}) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        TempDir dir;
        writeFile(dir.file("ROM.GB"), image);
        Outcome out = run(dir, args, "ROM.lst");
        ASSERT_EQ(out.status, 0) << fromCp932(out.console);
        expectCovered(out, image, HEADER_RANGE);
    }
}

// Instructions of 2, 3 and 4 bytes with each kind of operand, cut after every byte but the
// last, where the image ends:
// - at 0000H in header mode: the first instruction of entry 0 is incomplete and every other
//   entry lies beyond the image, so no block is found and no listing is written;
// - at 0100H in header mode, behind 256 zero bytes (NOPs for the vector blocks);
// - at 0001H with /s0, behind one NOP, which makes entry 0 a block of one instruction.
// The last two list the cut bytes as data, up to the image's last byte.
struct InstructionForm {
    const char *name;
    Bytes bytes;
};
// clang-format off
const InstructionForm FORMS[] = {
    {"LD A,n", {0x3E, 0x05}},          {"JR e", {0x18, 0xFE}},
    {"SWAP A", {0xCB, 0x37}},          {"JP nn", {0xC3, 0x50, 0x01}},
    {"CALL nn", {0xCD, 0x00, 0x02}},   {"LD [nn],A", {0xEA, 0x00, 0xC0}},
    {"LD [nn],BC", {0xED, 0x43, 0x34, 0x12}},
};
// clang-format on

TEST(BadInput, ImageEndingInsideAnInstruction) {
    for (const InstructionForm &form : FORMS) {
        for (size_t cut = 1; cut < form.bytes.size(); ++cut) {
            Bytes part(form.bytes.begin(), form.bytes.begin() + static_cast<long>(cut));
            // Zeros first, then the cut bytes (copied into place: g++ 12 warns wrongly about
            // inserting them behind the zeros when it optimizes).
            Bytes behindZeros(0x100 + cut, 0x00);
            std::copy(part.begin(), part.end(), behindZeros.begin() + 0x100);
            Bytes behindNop(1 + cut, 0x00);
            std::copy(part.begin(), part.end(), behindNop.begin() + 1);

            for (const char *detailed : {"", "/d"}) {
                SCOPED_TRACE(std::string(form.name) + " cut after " + std::to_string(cut) + " " +
                             detailed);
                auto runOn = [&](const Bytes &image, std::vector<std::string> args) {
                    if (*detailed != '\0') {
                        args.insert(args.begin(), detailed);
                    }
                    TempDir dir;
                    writeFile(dir.file("ROM.GB"), image);
                    return run(dir, args, "ROM.lst");
                };

                Outcome atStart = runOn(part, {"ROM.GB"});
                EXPECT_EQ(atStart.status, 2);
                EXPECT_TRUE(endsWith(atStart.console, noAnalysis("ROM.GB")))
                    << fromCp932(atStart.console);
                EXPECT_FALSE(atStart.listingWritten);

                Outcome atProgramStart = runOn(behindZeros, {"ROM.GB"});
                EXPECT_EQ(atProgramStart.status, 0) << fromCp932(atProgramStart.console);
                expectCovered(atProgramStart, behindZeros, HEADER_RANGE);

                Outcome afterNop = runOn(behindNop, {"/s0", "ROM.GB"});
                EXPECT_EQ(afterNop.status, 0) << fromCp932(afterNop.console);
                expectCovered(afterNop, behindNop, HEADER_RANGE);
            }
        }
    }
}

// --- Large images ---

// 16 MiB: the demo cartridge, then zero bytes. Without /e the listing and the analysis stop
// at 7FFFH, and behind it the first zero byte ends any block, so nothing read beyond the
// first 32 KB changes the result: listing and console are those of the demo image alone.
TEST(BadInput, HugeImageListsLikeItsFirst32K) {
    const std::string demo = readFile(DEMO);
    ASSERT_EQ(demo.size(), 0x8000u);
    std::string huge = demo;
    huge.resize(16u << 20, '\0');

    for (const char *detailed : {"", "/d"}) {
        SCOPED_TRACE(detailed);
        std::vector<std::string> args = {"DEMO.GB"};
        if (*detailed != '\0') {
            args.push_back(detailed);
        }
        TempDir small;
        writeFile(small.file("DEMO.GB"), demo);
        Outcome alone = run(small, args, "DEMO.lst");
        ASSERT_EQ(alone.status, 0);

        TempDir big;
        writeFile(big.file("DEMO.GB"), huge);
        Outcome out = run(big, args, "DEMO.lst");
        EXPECT_EQ(out.status, 0);
        EXPECT_TRUE(out.listing == alone.listing) << describeDifference(alone.listing, out.listing);
        EXPECT_TRUE(out.console == alone.console)
            << describeConsoleDifference(alone.console, out.console);
        EXPECT_LT(out.seconds, 10.0);
        expectCovered(out, bytesOf(demo), HEADER_RANGE);
    }
}

// A megabyte of small routines behind a cartridge whose vectors return and whose program
// start jumps to 0150H. From 0150H on, each routine of 32 bytes loads, calls the next
// routine, branches forwards and back, stores, reads an I/O port, returns, and is followed
// by data. The first 512 routines call the next one, so that the trace follows them; the
// others name it as a data address instead, and only the block check of /d finds them, in
// the gap behind the last traced routine. With an end address of FFFFFH the analysis and
// the listing run over the whole image, past the 64 KB that 16-bit addresses name, and fill
// both tables; the run must stay bounded in time all the same.
Bytes structuredCode(size_t size) {
    Bytes image(size, 0x00);
    for (size_t vector = 0; vector <= 0x60; vector += 8) {
        image[vector] = 0xC9;  // RET
    }
    putBytes(image, 0x100, {0x00, 0xC3, 0x50, 0x01});  // NOP; JP 0150H
    // Data that also decodes, up to the next routine, so the block check scans on.
    const uint8_t DATA[] = {'H', 'i', '!', 0x00, 0xFF, 0x7F, 0x80, 0x1F,
                            'z', 'y', 'x', 'd',  'a',  't',  'a'};
    for (size_t base = 0x150; base + 32 <= size; base += 32) {
        uint16_t next = static_cast<uint16_t>(base + 32);
        uint8_t k = static_cast<uint8_t>(base >> 5);
        // clang-format off
        const uint8_t code[] = {
            0x3E, k,                                                            // LD A,k
            base < 0x150 + 512 * 32 ? uint8_t{0xCD} : uint8_t{0x21},          // CALL / LD HL,
            static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),        // next
            0x20, 0x03,                                                         // JR NZ,+3
            0xEA, k, 0xC0,                                                      // LD [C0kk],A
            0xF0, 0x44,                                                         // LDH A,[FF44]
            0xFE, 0x90,                                                         // CP 90H
            0x28, 0xF0,                                                         // JR Z,base
            0xC9,                                                               // RET
        };
        // clang-format on
        static_assert(sizeof code + sizeof DATA == 32);
        std::copy(std::begin(code), std::end(code), image.begin() + static_cast<long>(base));
        std::copy(std::begin(DATA), std::end(DATA),
                  image.begin() + static_cast<long>(base + sizeof code));
    }
    return image;
}

TEST(BadInput, MegabyteOfCodeWithAHighEndAddress) {
    const Bytes image = structuredCode(1u << 20);
    TempDir dir;
    writeFile(dir.file("BIG.GB"), image);
    Outcome out = run(dir, {"/eFFFFF", "/d", "BIG.GB"}, "BIG.lst");
    EXPECT_EQ(out.status, 0) << fromCp932(out.console.substr(out.console.size() - 200));
    expectCovered(out, image, {0, 0, 0xFFFFF});
    EXPECT_LT(out.seconds, 120.0);  // about 3 s, 25 s under the sanitizers
}

// One block that names 1,600 data addresses and calls 3,100 routines fills both tables in
// pass 1. Each table says so once, also in detailed mode, where the later passes find it
// full; the addresses and targets that no longer fit are left out, and the listing is whole.
TEST(BadInput, ImageThatFillsBothTables) {
    Bytes image(0x8000, 0x00);
    putBytes(image, 0x100, {0x00, 0xC3, 0x50, 0x01});  // NOP; JP 0150H
    size_t at = 0x150;
    for (unsigned i = 0; i < 1600; ++i, at += 3) {
        const uint16_t address = static_cast<uint16_t>(0xC000 + i);
        putBytes(image, at,
                 {0x21, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)});
    }
    for (unsigned i = 0; i < 3100; ++i, at += 3) {
        const uint16_t target = static_cast<uint16_t>(0x4000 + i);
        putBytes(image, at,
                 {0xCD, static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8)});
        image[target] = 0xC9;  // each routine is one RET
    }
    image[at] = 0xC9;
    ASSERT_LT(at, 0x4000u);

    for (const char *detailed : {"", "/d"}) {
        SCOPED_TRACE(detailed);
        TempDir dir;
        writeFile(dir.file("FULL.GB"), image);
        std::vector<std::string> args = {"FULL.GB"};
        if (*detailed != '\0') {
            args.push_back(detailed);
        }
        Outcome out = run(dir, args, "FULL.lst");
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(occurrences(out.console, MSG_BL_TABLE_FULL), 1u);
        EXPECT_EQ(occurrences(out.console, MSG_M_TABLE_FULL), 1u);
        expectCovered(out, image, HEADER_RANGE);
    }
}

// --- Random images ---

// Options with the range their listing covers: header mode raises an end address below
// 014FH to 014FH; without /s the start is the offset.
struct OptionSet {
    std::vector<std::string> args;
    Range range;
};
const OptionSet OPTION_SETS[] = {
    {{}, {0, 0, 0x7FFF}},
    {{"/d"}, {0, 0, 0x7FFF}},
    {{"/s150"}, {0, 0x150, 0x7FFF}},
    {{"/s150", "/d"}, {0, 0x150, 0x7FFF}},
    {{"/eFFFF"}, {0, 0, 0xFFFF}},
    {{"/eFFFF", "/d"}, {0, 0, 0xFFFF}},
    {{"/o100"}, {0x100, 0x100, 0x7FFF}},
    {{"/o4000", "/s4100", "/eBFFF", "/d"}, {0x4000, 0x4100, 0xBFFF}},
    {{"/e100"}, {0, 0, 0x14F}},
    {{"/s0", "/e12345", "/d"}, {0, 0, 0x12345}},
};

// Random bytes with many block ends, jumps, calls, prefixes and bytes of no instruction,
// so that the tracer and the block check find blocks of every shape. mt19937 gives the same
// numbers everywhere; only its raw output is used.
Bytes randomImage(std::mt19937 &random, size_t size) {
    static const uint8_t FAVOURED[] = {0xC9, 0xC3, 0xCD, 0x18, 0x20, 0x00, 0x3E,
                                       0xEA, 0xFA, 0xF0, 0xE0, 0xED, 0xCB, 0xD3};
    Bytes image(size);
    for (uint8_t &b : image) {
        uint32_t r = random();
        b = (r & 3) == 0 ? FAVOURED[(r >> 8) % sizeof FAVOURED] : static_cast<uint8_t>(r >> 16);
    }
    return image;
}

TEST(BadInput, RandomImages) {
    const size_t SIZES[] = {0,      1,       3,       0x14F,   0x150,   0x151,  0x200,
                            1000,   0x1000,  0x3FFF,  0x7FFF,  0x8000,  0x8001, 0xC000,
                            0xFFFF, 0x10000, 0x10001, 0x10150, 0x10BB8, 70000};
    std::mt19937 random(20240611u);
    for (size_t i = 0; i < std::size(SIZES); ++i) {
        const Bytes image = randomImage(random, SIZES[i]);
        for (size_t k = 0; k < 2; ++k) {
            const OptionSet &options = OPTION_SETS[(2 * i + k) % std::size(OPTION_SETS)];
            std::vector<std::string> args = options.args;
            args.push_back("ROM.GB");
            std::string shown;
            for (const std::string &a : args) {
                shown += a + " ";
            }
            SCOPED_TRACE("image " + std::to_string(i) + " of " + std::to_string(SIZES[i]) +
                         " bytes: " + shown);
            TempDir dir;
            writeFile(dir.file("ROM.GB"), image);
            Outcome out = run(dir, args, "ROM.lst");
            EXPECT_TRUE(out.status == 0 || out.status == 2) << "exit status " << out.status;
            if (out.status == 0) {
                expectCovered(out, image, options.range);
            }
        }
    }
}

// --- The real cartridges ---

// Every image of the shared collection, with and without /d: the listing shows each byte
// from 0000H to 7FFFH once, as the image holds it.
TEST(BadInput, RealRomsAreCoveredByTheirListings) {
    const std::string roms = sharedRomsDir();
    if (roms.empty()) {
        GTEST_SKIP() << "no shared ROM images";
    }
    int checked = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(roms)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || !endsWith(name, ".GB")) {
            continue;
        }
        const Bytes image = bytesOf(readFile(e.path().string()));
        for (const char *detailed : {"", "/d"}) {
            SCOPED_TRACE(name + " " + detailed);
            TempDir dir;
            writeFile(dir.file(name), image);
            std::vector<std::string> args = {name};
            if (*detailed != '\0') {
                args.push_back(detailed);
            }
            Outcome out = run(dir, args, name.substr(0, name.find('.')) + ".lst");
            EXPECT_EQ(out.status, 0);
            expectCovered(out, image, HEADER_RANGE);
        }
        ++checked;
    }
    if (checked == 0) {
        GTEST_SKIP() << "no .GB images in " << roms;
    }
}

}  // namespace
