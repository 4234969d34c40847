// Inputs meant to do harm, or that would: file names that a Makefile or a source could take
// for commands, an image that DIR or make's output reaches through a link, and -f failing
// half-way. Each is refused with its message, or exported so that nothing of it escapes and
// nothing is lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "export/export_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string DEMO = ROMSIEVE_SOURCE_DIR "/demo/DEMO.GB";
const std::string LEAKS_OFF = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";

// Every file under root (relative name -> bytes), for comparing whole directories.
std::map<std::string, std::string> treeOf(const std::string &root) {
    std::map<std::string, std::string> tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        tree[name] = entry.is_regular_file() ? readFile(entry.path().string()) : "<dir>";
    }
    return tree;
}

std::vector<std::string> entriesOf(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

size_t lineCount(const std::string &path) { return splitLines(readFile(path)).size(); }

// The value of ORIGINAL as the check recipe hands it to the shell.
std::string originalAsMakeSeesIt(const std::string &dir) {
    return runShell(dir,
                    "printf '%s\\n' 'show: ; @printf %s '\\''$(ORIGINAL)'\\''' | "
                    "make -s -f Makefile -f - show")
        .out;
}

TEST(ExportNames, NoCharacterOfANameBecomesACommandOrALine) {
    TempDir plain;
    fs::copy_file(DEMO, plain.file("DEMO.GB"));
    ASSERT_EQ(runExporter(plain.path(), {"-o", "out", "DEMO.GB"}).status, 0);
    const std::string tools = rgbdsDir();
    struct Case {
        std::string name;
        bool refused;
    };
    const Case cases[] = {
        {"evil\nRGBASM = touch PWNED; rgbasm\nX=.gb", true},
        {"cr\r.gb", true},
        {"tab\t.gb", true},
        {"a$(touch PWNED)$$b.gb", false},
        {"a`touch PWNED`.gb", false},
        {"q'u\"o'.gb", false},
        {"a;touch PWNED;.gb", false},
        {"h#sh\\#x.gb", false},
        {"back\\slash.gb", false},
        {"trailing\\", false},
        {"sp ace .gb", false},
        {"-lead.gb", false},
        {"\xc3\xa9t\xc3\xa9.gb", false},
        {"\xff\xfe.gb", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::copy_file(DEMO, dir.file(c.name));
        CommandResult r = runExporter(dir.path(), {"-o", "out", "--", c.name});
        if (c.refused) {
            std::string shown = c.name;
            for (char &ch : shown) {
                ch = static_cast<unsigned char>(ch) < 0x20 ? '?' : ch;
            }
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "romsieve-rgbds: " + shown +
                                 ": the name holds a control character (a newline, a TAB, "
                                 "...), which the Makefile cannot hold; rename the image or "
                                 "its directory\n");
            EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{c.name});
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        // Not one line more or less than the export of a plain name.
        for (const char *file : {"Makefile", "README", "bank_000.asm"}) {
            const std::string ownFile = file;
            EXPECT_EQ(lineCount(dir.file("out/" + ownFile)),
                      lineCount(plain.file("out/" + ownFile)))
                << file;
        }
        EXPECT_EQ(originalAsMakeSeesIt(dir.file("out")), dir.file(c.name));
        if (!tools.empty()) {
            CommandResult check =
                runShell(dir.file("out"), "make check RGBASM=" + shellQuote(tools + "/rgbasm") +
                                              " RGBLINK=" + shellQuote(tools + "/rgblink"));
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            EXPECT_NE(check.out.find("is identical to the original image."), std::string::npos)
                << check.out;
        }
        EXPECT_FALSE(fileExists(dir.file("PWNED")));
        EXPECT_FALSE(fileExists(dir.file("out/PWNED")));
    }
}

// The image reached through a link from DIR: whatever DIR holds goes when -f replaces it,
// and make writes there.
TEST(ExportIdentity, ImageInDirThroughAnyLinkIsRefused) {
    struct Case {
        const char *what;
        const char *setUp;  // shell commands in the test directory; the image is DEMO.GB
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"DIR reached through a symbolic link to it",
         "mkdir dir && mv DEMO.GB dir/game.gb && ln -s dir else && ln -s dir/game.gb DEMO.GB",
         {"-f", "-o", "dir", "else/game.gb"}},
        {"a hard link in DIR under the rebuilt image's name",
         "ln DEMO.GB out/DEMO.gb",
         {"-f", "-o", "out", "DEMO.GB"}},
        {"a hard link in DIR under a name of its own",
         "ln DEMO.GB out/mine.gb",
         {"-f", "-o", "out", "DEMO.GB"}},
        {"a symbolic link in DIR", "ln -s ../DEMO.GB out/DEMO.gb", {"-f", "-o", "out", "DEMO.GB"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::copy_file(DEMO, dir.file("DEMO.GB"));
        ASSERT_EQ(runExporter(dir.path(), {"-o", "out", "DEMO.GB"}).status, 0);
        ASSERT_EQ(runShell(dir.path(), c.setUp).status, 0);
        const auto before = treeOf(dir.path());
        CommandResult r = runExporter(dir.path(), c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "romsieve-rgbds: " + c.args[2] +
                             ": holds the ROM image itself; choose another directory\n");
        EXPECT_EQ(treeOf(dir.path()), before);
    }
}

// DIR lands where mkdir makes it: its parent found as the kernel finds it, a symbolic link
// followed before a "..", not resolved by the text of the name.
TEST(ExportOutputDir, WhereMkdirMakesIt) {
    // A link PL to real/sub beside a plain directory a.
    const std::string setUp = "mkdir -p real/sub a && ln -s real/sub PL";
    const char *const dirs[] = {"OUT",    "a/../OUT",     "./a/./OUT/",           "PL/../OUT",
                                "PL/OUT", "PL/../../OUT", "PL/../sub/../../a/OUT"};
    // Every directory under root, by its relative name, without following links.
    auto directoriesOf = [](const std::string &root) {
        std::vector<std::string> found;
        for (const auto &entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                found.push_back(fs::relative(entry.path(), root).string());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    for (const char *out : dirs) {
        SCOPED_TRACE(out);
        TempDir made;
        // DIR with the folder of the page's scripts inside it.
        ASSERT_EQ(
            runShell(made.path(), setUp + " && mkdir -- " + shellQuote(out) + " && mkdir -- " +
                                      shellQuote(std::string(out) + "/html"))
                .status,
            0);
        TempDir exported;
        fs::copy_file(DEMO, exported.file("DEMO.GB"));
        ASSERT_EQ(runShell(exported.path(), setUp).status, 0);
        CommandResult r = runExporter(exported.path(), {"-q", "-o", out, "DEMO.GB"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(directoriesOf(exported.path()), directoriesOf(made.path()));
    }
}

// make writes only files of its own, and check never compares the rebuilt image with itself.
TEST(ExportIdentity, MakeNeverWritesThroughALinkNorComparesTheImageWithItself) {
    const std::string tools = rgbdsDir();
    if (tools.empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    const std::string tooling =
        " RGBASM=" + shellQuote(tools + "/rgbasm") + " RGBLINK=" + shellQuote(tools + "/rgblink");
    TempDir dir;
    fs::copy_file(DEMO, dir.file("DEMO.GB"));
    ASSERT_EQ(runExporter(dir.path(), {"-o", "out", "DEMO.GB"}).status, 0);
    // The rebuilt image's name a link to another file, and the map a hard link: make
    // replaces both, the files they lead to stay as they were.
    writeFile(dir.file("victim.gb"), std::string("victim"));
    writeFile(dir.file("victim.map"), std::string("victim map"));
    ASSERT_EQ(
        runShell(dir.path(), "ln -s ../victim.gb out/DEMO.gb && ln victim.map out/DEMO.map").status,
        0);
    CommandResult made = runShell(dir.file("out"), "make" + tooling);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(readFile(dir.file("victim.gb")), "victim");
    EXPECT_EQ(readFile(dir.file("victim.map")), "victim map");
    EXPECT_EQ(readFile(dir.file("out/DEMO.gb")), readFile(DEMO));

    CommandResult self = runShell(dir.file("out"), "make check ORIGINAL=./DEMO.gb" + tooling);
    EXPECT_NE(self.status, 0);
    EXPECT_NE(self.err.find("DEMO.gb is the original image itself, not a copy rebuilt from the "
                            "sources."),
              std::string::npos)
        << self.err;
    EXPECT_EQ(self.out.find("identical"), std::string::npos) << self.out;
}

// -f replaces DIR as a whole: a failure on the way, wherever it comes, leaves exactly the
// earlier export (and the user's own file in it); success leaves exactly the new one.
TEST(ExportForce, FailureLeavesTheEarlierExportSuccessTheNewOne) {
    const bool haveStrace = runShell("/", "command -v strace").status == 0;
    struct Case {
        const char *what;
        const char *setUp;    // in the test directory, after the earlier export into out
        const char *inject;   // strace's -e inject=..., or nothing
        std::string message;  // what standard error ends with
    };
    const Case cases[] = {
        {"a directory of the user's in DIR", "mkdir out/sub", "",
         "/out/sub: is a directory; -f replaces DIR as a whole and keeps only the files beside "
         "an export: move it away first\n"},
        {"the user's file cannot be kept", "", "linkat:error=EPERM",
         "/out/notes.txt: cannot be kept beside the new export (-f replaces DIR as a whole): "
         "Operation not permitted\n"},
        {"the lock cannot be taken", "", "flock:error=ENOLCK", "/.out.lock: No locks available\n"},
        {"the exchange fails", "", "renameat2:error=EACCES",
         "out: cannot put the files there: Permission denied\n"},
        {"the disk fills at the Makefile", "", "write:error=ENOSPC:when=FIRST",
         "/Makefile: No space left on device\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.inject != '\0' && !haveStrace) {
            continue;
        }
        TempDir dir;
        fs::copy_file(DEMO, dir.file("DEMO.GB"));
        ASSERT_EQ(runExporter(dir.path(), {"-o", "out", "DEMO.GB"}).status, 0);
        writeFile(dir.file("out/notes.txt"), std::string("mine"));
        // The earlier export from another image of the same name: every source differs.
        writeFile(dir.file("out/bank_000.asm"), std::string("; earlier\n"));
        ASSERT_EQ(runShell(dir.path(), c.setUp).status, 0);
        const auto before = treeOf(dir.path());
        std::string inject = c.inject;
        if (inject.find("FIRST") != std::string::npos) {
            // The first write to the Makefile, counted among the writes of a run without
            // the failure.
            CommandResult index = runShell(
                dir.path(), LEAKS_OFF + "strace -y -e trace=write -o trace.txt " +
                                shellQuote(ROMSIEVE_RGBDS_EXE) +
                                " -o copy DEMO.GB >/dev/null 2>&1; grep -n 'Makefile>' "
                                "trace.txt | head -1 | cut -d: -f1; rm -rf copy trace.txt");
            ASSERT_FALSE(splitLines(index.out).empty()) << index.err;
            inject.replace(inject.find("FIRST"), 5, splitLines(index.out)[0]);
        }
        const std::string tracer =
            *c.inject != '\0' ? LEAKS_OFF + "strace -o /dev/null -e inject=" + inject + " " : "";
        const std::string command = tracer + shellQuote(ROMSIEVE_RGBDS_EXE) + " -f -o out DEMO.GB";
        CommandResult r = runShell(dir.path(), command);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(r.err.size() >= c.message.size() &&
                    r.err.compare(r.err.size() - c.message.size(), std::string::npos, c.message) ==
                        0)
            << r.err;
        EXPECT_EQ(treeOf(dir.path()), before);
    }

    // Success: the new export, the user's files kept (a names file of theirs too), nothing
    // of the earlier one, an export of OLD.GB with what its make wrote.
    TempDir dir;
    fs::copy_file(DEMO, dir.file("DEMO.GB"));
    fs::copy_file(DEMO, dir.file("OLD.GB"));
    ASSERT_EQ(runExporter(dir.path(), {"-o", "fresh", "DEMO.GB"}).status, 0);
    ASSERT_EQ(runExporter(dir.path(), {"-o", "out", "OLD.GB"}).status, 0);
    writeFile(dir.file("out/notes.txt"), std::string("mine"));
    writeFile(dir.file("out/mine.sym"), std::string("00:0150 MyStart\n"));
    writeFile(dir.file("out/bank_007.asm"), std::string("; of an earlier export\n"));
    writeFile(dir.file("out/OLD.gb"), std::string("rebuilt by an earlier make"));
    writeFile(dir.file("out/OLD.map"), std::string("linked by an earlier make"));
    CommandResult r = runExporter(dir.path(), {"-f", "-o", "out", "DEMO.GB"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto expected = treeOf(dir.file("fresh"));
    expected["notes.txt"] = "mine";
    expected["mine.sym"] = "00:0150 MyStart\n";
    auto got = treeOf(dir.file("out"));
    // The README names the command line.
    got.erase("README");
    expected.erase("README");
    EXPECT_EQ(got, expected);
    EXPECT_EQ(entriesOf(dir.path()),
              (std::vector<std::string>{"DEMO.GB", "OLD.GB", "fresh", "out"}));
}

}  // namespace
