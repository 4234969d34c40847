// The command line and the inputs romsieve-rgbds refuses: each gets one message on standard
// error naming the file and the reason, a non-zero exit status, and leaves nothing behind
// that looks complete. Also what it writes when all is well: progress per bank, in place on
// a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "export/export_test_util.h"

namespace fs = std::filesystem;

namespace {

// Names in dir other than those given: what a run left behind.
std::vector<std::string> extraEntries(const std::string &dir, std::vector<std::string> known) {
    std::vector<std::string> extra;
    for (const auto &entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            extra.push_back(name);
        }
    }
    return extra;
}

void writeDemo(const TempDir &dir, const std::string &name = "DEMO.GB") {
    fs::copy_file(ROMSIEVE_SOURCE_DIR "/demo/DEMO.GB", dir.file(name));
}

struct BadCase {
    const char *what;
    std::function<void(const TempDir &)> setUp;
    std::vector<std::string> args;
    int status;
    std::string message;                 // the whole of standard error
    std::vector<std::string> leftInDir;  // the entries of the scratch directory afterwards
};

TEST(ExportBadInput, EachRefusedWithItsMessageAndStatus) {
    const std::string TRY = "Try 'romsieve-rgbds --help' for more information.\n";
    // clang-format off
    const BadCase cases[] = {
        {"no ROM", [](const TempDir &) {}, {}, 1, "romsieve-rgbds: no ROM image given\n" + TRY, {}},
        {"two ROMs", [](const TempDir &d) { writeDemo(d); }, {"DEMO.GB", "DEMO.GB"}, 1,
         "romsieve-rgbds: more than one ROM image given\n" + TRY, {"DEMO.GB"}},
        {"unknown option", [](const TempDir &d) { writeDemo(d); }, {"-x", "DEMO.GB"}, 1,
         "romsieve-rgbds: unknown option -x\n" + TRY, {"DEMO.GB"}},
        {"-o without DIR", [](const TempDir &d) { writeDemo(d); }, {"DEMO.GB", "-o"}, 1,
         "romsieve-rgbds: option -o needs an argument\n" + TRY, {"DEMO.GB"}},
        {"-o with an empty name", [](const TempDir &d) { writeDemo(d); }, {"-o", "", "DEMO.GB"}, 1,
         "romsieve-rgbds: option -o needs a directory, not an empty name\n" + TRY, {"DEMO.GB"}},
        {"--sym with an empty name", [](const TempDir &d) { writeDemo(d); },
         {"--sym", "", "DEMO.GB"}, 1,
         "romsieve-rgbds: option --sym needs a file, not an empty name\n" + TRY, {"DEMO.GB"}},
        {"--sym naming a directory", [](const TempDir &d) { writeDemo(d); },
         {"--sym", ".", "DEMO.GB"}, 2, "romsieve-rgbds: .: is a directory\n", {"DEMO.GB"}},
        {"--sym naming a device", [](const TempDir &d) { writeDemo(d); },
         {"--sym", "/dev/zero", "DEMO.GB"}, 2,
         "romsieve-rgbds: /dev/zero: is not a regular file\n", {"DEMO.GB"}},
        // A named pipe that no one writes to: refused at once, not waited on.
        {"--sym naming a named pipe",
         [](const TempDir &d) {
             writeDemo(d);
             ASSERT_EQ(mkfifo(d.file("pipe.sym").c_str(), 0600), 0);
         },
         {"--sym", "pipe.sym", "DEMO.GB"}, 2, "romsieve-rgbds: pipe.sym: is not a regular file\n",
         {"DEMO.GB", "pipe.sym"}},
        {"missing ROM", [](const TempDir &) {}, {"NOPE.GB"}, 2,
         "romsieve-rgbds: NOPE.GB: No such file or directory\n", {}},
        {"empty ROM", [](const TempDir &d) { writeFile(d.file("EMPTY.GB"), std::string()); },
         {"EMPTY.GB"}, 2, "romsieve-rgbds: EMPTY.GB: is empty\n", {"EMPTY.GB"}},
        {"directory", [](const TempDir &d) { fs::create_directory(d.file("SUB.GB")); },
         {"SUB.GB"}, 2, "romsieve-rgbds: SUB.GB: is a directory, not a ROM image\n", {"SUB.GB"}},
        {"a device", [](const TempDir &) {}, {"/dev/zero"}, 2,
         "romsieve-rgbds: /dev/zero: is not a regular file\n", {}},
        {"over 8 MiB",
         [](const TempDir &d) {
             writeFile(d.file("HUGE.GB"), std::string());
             fs::resize_file(d.file("HUGE.GB"), 8 * 1024 * 1024 + 1);
         },
         {"HUGE.GB"}, 2,
         "romsieve-rgbds: HUGE.GB: is 8388609 bytes, larger than 8 MiB (512 banks of 16 KB), "
         "the largest image exported\n",
         {"HUGE.GB"}},
        {"DIR not empty",
         [](const TempDir &d) {
             writeDemo(d);
             fs::create_directory(d.file("DEMO-rgbds"));
             writeFile(d.file("DEMO-rgbds/notes.txt"), std::string("mine"));
         },
         {"DEMO.GB"}, 2,
         "romsieve-rgbds: DEMO-rgbds: exists and is not empty (-f writes into it)\n",
         {"DEMO.GB", "DEMO-rgbds"}},
        {"DIR a file",
         [](const TempDir &d) {
             writeDemo(d);
             writeFile(d.file("out"), std::string("x"));
         },
         {"-o", "out", "DEMO.GB"}, 2, "romsieve-rgbds: out: exists and is not a directory\n",
         {"DEMO.GB", "out"}},
        {"DIR cannot be created",
         [](const TempDir &d) {
             writeDemo(d);
             writeFile(d.file("file"), std::string("x"));
         },
         {"-o", "file/out", "DEMO.GB"}, 2, "", {"DEMO.GB", "file"}},
        {"DIR holds the ROM, with -f",
         [](const TempDir &d) {
             fs::create_directory(d.file("games"));
             writeDemo(d, "games/DEMO.GB");
         },
         {"-f", "-o", "games", "games/DEMO.GB"}, 2,
         "romsieve-rgbds: games: holds the ROM image itself; choose another directory\n",
         {"games"}},
    };
    // clang-format on
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.setUp(dir);
        CommandResult r = runExporter(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status);
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, c.message);
        } else {
            EXPECT_EQ(r.err.rfind("romsieve-rgbds: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(extraEntries(dir.path(), c.leftInDir), std::vector<std::string>{});
    }
}

TEST(ExportBadInput, UnreadableRom) {
    TempDir dir;
    writeDemo(dir);
    CommandResult r;
    if (geteuid() != 0) {
        fs::permissions(dir.file("DEMO.GB"), fs::perms::none);
        r = runExporter(dir.path(), {"DEMO.GB"});
    } else if (runShell("/", "command -v strace").status == 0) {
        // Root reads any file: the kernel refuses the open instead (strace injects EACCES
        // into the opens of that path).
        r = runShell(
            dir.path(),
            "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -o /dev/null "
            "-P DEMO.GB -e inject=openat:error=EACCES " +
                shellQuote(ROMSIEVE_RGBDS_EXE) + " DEMO.GB");
        // strace's own note on the path it matches.
        if (r.err.rfind("strace: ", 0) == 0) {
            r.err.erase(0, r.err.find('\n') + 1);
        }
    } else {
        GTEST_SKIP() << "root reads any file, and strace is not installed to refuse the open";
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "romsieve-rgbds: DEMO.GB: Permission denied\n");
    EXPECT_EQ(extraEntries(dir.path(), {"DEMO.GB"}), std::vector<std::string>{});
}

TEST(ExportRun, EmptyOrNewDirAndForceIntoAFullOne) {
    TempDir dir;
    writeDemo(dir);
    fs::create_directory(dir.file("empty"));
    CommandResult r = runExporter(dir.path(), {"--output=empty", "DEMO.GB"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileExists(dir.file("empty/bank_000.asm")));

    // A DIR written with a trailing slash is the same directory.
    r = runExporter(dir.path(), {"-o", "slash/", "DEMO.GB"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileExists(dir.file("slash/bank_000.asm")));
    fs::remove_all(dir.file("slash"));

    // Default DIR: the ROM's name without its extension, and -rgbds.
    r = runExporter(dir.path(), {"DEMO.GB"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "romsieve-rgbds: bank 0 (1 of 1): 100/100 instructions\n"
              "romsieve-rgbds: header: 1 of 12 fields wrong: Logo: 42 of 48 bytes differ from "
              "the boot ROM's, should be the boot ROM's logo\n"
              "romsieve-rgbds: wrote DEMO-rgbds; rebuild with: make -C DEMO-rgbds check\n");
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(dir.file("DEMO-rgbds"))) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (std::vector<std::string>{"DEMO.sym", "Makefile", "README", "bank_000.asm", "html",
                                        "index.html", "map.svg", "ram.inc", "registers.inc"}));

    // -f: the files of the same names are replaced, another file stays.
    writeFile(dir.file("DEMO-rgbds/notes.txt"), std::string("mine"));
    writeFile(dir.file("DEMO-rgbds/bank_000.asm"), std::string("old"));
    r = runExporter(dir.path(), {"--force", "DEMO.GB"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("DEMO-rgbds/notes.txt")), "mine");
    EXPECT_EQ(readFile(dir.file("DEMO-rgbds/bank_000.asm")),
              readFile(dir.file("empty/bank_000.asm")));
    EXPECT_EQ(extraEntries(dir.path(), {"DEMO.GB", "empty", "DEMO-rgbds"}),
              std::vector<std::string>{});
    // The input is read only.
    EXPECT_TRUE(readFile(dir.file("DEMO.GB")) == readFile(ROMSIEVE_SOURCE_DIR "/demo/DEMO.GB"));
}

TEST(ExportRun, HelpAndVersion) {
    TempDir dir;
    CommandResult help = runExporter(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(
        help.out.rfind("Usage: romsieve-rgbds [-d] [-l] [-o DIR] [-f] [-q] [--sym FILE]... "
                       "[--map FILE]\n"
                       "                      [--entry BB:AAAA]... [--cdl FILE] [--charmap FILE]\n"
                       "                      [--no-xref] ROM\n",
                       0),
        0u);
    EXPECT_EQ(help.err, "");
    CommandResult version = runExporter(dir.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("romsieve-rgbds ", 0), 0u);
}

TEST(ExportRun, LargestImageOf512Banks) {
    TempDir dir;
    // Bank 0 of the banked image, then banks that return at once and hold data.
    Bytes image(8 * 1024 * 1024, 0xFF);
    const Bytes banks = banked8Image();
    std::copy(banks.begin(), banks.begin() + 0x4000, image.begin());
    for (size_t bank = 1; bank < 512; ++bank) {
        image[bank * 0x4000] = 0xC9;
    }
    writeFile(dir.file("BIG.GB"), image);
    CommandResult r = runExporter(dir.path(), {"-o", "out", "BIG.GB"});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 400);
    EXPECT_TRUE(fileExists(dir.file("out/bank_511.asm")));
    EXPECT_FALSE(fileExists(dir.file("out/bank_512.asm")));
    EXPECT_NE(readFile(dir.file("out/bank_511.asm"))
                  .find("SECTION \"bank 511\", ROMX[$4000], BANK[511]\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("bank 511 (512 of 512)"), std::string::npos);
}

// A full disk at the first write of each file the run writes: the kernel refuses that one
// write (strace injects ENOSPC); the run names the file, ends with status 2 and leaves
// nothing behind.
TEST(ExportBadInput, FullDiskAtEachFile) {
    if (runShell("/", "command -v strace").status != 0) {
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    }
    const std::string exe = shellQuote(ROMSIEVE_RGBDS_EXE);
    // The leak checker of a sanitizer build cannot work under ptrace.
    const std::string LEAKS_OFF = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";
    struct Case {
        const char *file;
        const char *reason;
        const char *options;
    };
    const Case cases[] = {
        {"/bank_000.lst", "the listing could not be written", "--listings "},
        {"/bank_000.asm", "No space left on device", ""},
        {"/registers.inc", "No space left on device", ""},
        {"/ram.inc", "No space left on device", ""},
        {"/DEMO.sym", "No space left on device", ""},
        {"/README", "No space left on device", ""},
        {"/Makefile", "No space left on device", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        writeDemo(dir);
        // Which write goes first to the file, counted over the whole run.
        CommandResult traced =
            runShell(dir.path(), LEAKS_OFF + "strace -y -e trace=write -o trace.txt " + exe + " " +
                                     c.options + "-o out DEMO.GB");
        ASSERT_EQ(traced.status, 0) << traced.err;
        int index = 0;
        int target = 0;
        for (const std::string &line : splitLines(readFile(dir.file("trace.txt")))) {
            if (line.rfind("write(", 0) != 0) {
                continue;
            }
            ++index;
            size_t close = line.find(">,");
            if (close != std::string::npos && close >= std::strlen(c.file) &&
                line.compare(close - std::strlen(c.file), std::strlen(c.file), c.file) == 0) {
                target = index;
                break;
            }
        }
        ASSERT_GT(target, 0) << "no write to " << c.file;
        fs::remove_all(dir.file("out"));
        fs::remove(dir.file("trace.txt"));

        CommandResult r = runShell(
            dir.path(),
            LEAKS_OFF + "strace -o /dev/null -e trace=write -e inject=write:error=ENOSPC:when=" +
                std::to_string(target) + " " + exe + " " + c.options + "-o out DEMO.GB");
        EXPECT_EQ(r.status, 2) << r.err;
        std::string name = std::string(c.file).substr(1);
        EXPECT_NE(r.err.find(name + ": " + c.reason), std::string::npos) << r.err;
        EXPECT_EQ(extraEntries(dir.path(), {"DEMO.GB"}), std::vector<std::string>{});
    }
}

// The directory cannot be made, locked, or the finished files cannot be renamed into place:
// the kernel refuses the call (strace injects the error); nothing is left behind.
TEST(ExportBadInput, DirectoryRefusedByTheKernel) {
    if (runShell("/", "command -v strace").status != 0) {
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    }
    const std::string run =
        "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -o /dev/null ";
    const std::string exe = shellQuote(ROMSIEVE_RGBDS_EXE);
    struct Case {
        const char *inject;
        const char *message;
    };
    const Case cases[] = {
        // The first mkdir makes the directory beside DIR.
        {"mkdir:error=EACCES:when=1", ": cannot create a directory there: Permission denied\n"},
        // Without --listings the one rename puts the directory into place.
        {"rename:error=EACCES:when=1", "out: cannot put the files there: Permission denied\n"},
        // A file system without locks: the lock file made for the run goes again.
        {"flock:error=ENOLCK", "/.out.lock: No locks available\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inject);
        TempDir dir;
        writeDemo(dir);
        CommandResult r =
            runShell(dir.path(), run + "-e inject=" + c.inject + " " + exe + " -o out DEMO.GB");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind("romsieve-rgbds: ", 0), 0u) << r.err;
        EXPECT_TRUE(
            r.err.size() > std::strlen(c.message) &&
            r.err.compare(r.err.size() - std::strlen(c.message), std::string::npos, c.message) == 0)
            << r.err;
        EXPECT_EQ(extraEntries(dir.path(), {"DEMO.GB"}), std::vector<std::string>{});
    }
}

// On a terminal the progress line is rewritten in place: one line for all banks.
TEST(ExportRun, ProgressInPlaceOnATerminal) {
    if (runShell("/", "command -v tmux").status != 0) {
        GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
    }
    TempDir dir;
    writeFile(dir.file("BANKS.GB"), banked8Image());
    const std::string session = "romsieve-rgbds-" + std::to_string(getpid());
    // The session signals a tmux channel when the export has ended, so the pane is read
    // after it however slow the machine is; only an export that never ends meets the limit.
    const std::string done = session + "-done";
    const std::string command =
        "cd " + shellQuote(dir.path()) + " && " + shellQuote(ROMSIEVE_RGBDS_EXE) +
        " BANKS.GB; echo status=$?; tmux wait-for -S " + done + "; sleep 600";
    ASSERT_EQ(
        runShell("/", "tmux new-session -d -s " + session + " -x 120 -y 30 " + shellQuote(command))
            .status,
        0);
    const int waited = runShell("/", "timeout 240 tmux wait-for " + done).status;
    const std::string pane = runShell("/", "tmux capture-pane -p -t " + session).out;
    runShell("/", "tmux kill-session -t " + session);
    ASSERT_EQ(waited, 0) << "the export did not end within 240 s\n" << pane;
    EXPECT_NE(pane.find("status=0"), std::string::npos) << pane;
    size_t progressLines = 0;
    for (const std::string &line : splitLines(pane)) {
        if (line.find("romsieve-rgbds: bank ") == 0) {
            ++progressLines;
            EXPECT_NE(line.find("bank 7 (8 of 8)"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(progressLines, 1u) << pane;

    // Not on a terminal: one line per bank.
    CommandResult r = runExporter(dir.path(), {"-o", "again", "BANKS.GB"});
    EXPECT_EQ(r.status, 0);
    size_t lines = 0;
    for (const std::string &line : splitLines(r.err)) {
        lines += line.find("romsieve-rgbds: bank ") == 0 ? 1 : 0;
    }
    EXPECT_EQ(lines, 8u) << r.err;
}

}  // namespace
