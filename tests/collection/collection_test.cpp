// scripts/romsieve-collection.sh on small trees of generated images, with the real program.
// The expected listings are worked out by hand: a two-byte image 18 FE (JR to itself at
// 0000H) and a one-byte image C9 (RET at 0000H), both in header mode. Entry 0 becomes the
// only block, the other 13 entry points lie beyond the end of the file and become labels,
// so the trailer defines them and the 10 header addresses as EQU lines: 36 lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "export/export_test_util.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string SCRIPT = ROMSIEVE_SOURCE_DIR "/scripts/romsieve-collection.sh";
const std::string RULE = ";" + std::string(70, '-');

// Runs the collection script with args, the real programs named by ROMSIEVE and
// ROMSIEVE_RGBDS (exporter: another path for it); returns its exit status. Its output goes
// to outputFile.
int runCollection(const std::vector<std::string> &args, const std::string &outputFile,
                  const std::string &exporter = ROMSIEVE_RGBDS_EXE) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("ROMSIEVE", ROMSIEVE_EXE, 1);
        setenv("ROMSIEVE_RGBDS", exporter.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("bash"));
        argv.push_back(const_cast<char *>(SCRIPT.c_str()));
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp("bash", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string crlf(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &line : lines) {
        out += line + "\r\n";
    }
    return out;
}

// The listing of an image whose whole content is one block-ending instruction at 0000H,
// copied under the name inputName; instructionLine is its line.
std::string oneInstructionListing(const std::string &inputName,
                                  const std::string &instructionLine) {
    std::vector<std::string> lines = {
        RULE, ";", ";\t\t\t**  " + inputName + "  **", ";", RULE, "", "", instructionLine,
        "",   RULE};
    for (const char *vector : {"0008", "0010", "0018", "0020", "0028", "0030", "0038", "0040",
                               "0048", "0050", "0058", "0060", "0100"}) {
        lines.push_back(std::string("L") + vector + "\tEQU  " + vector + "H\t\t\t;");
    }
    lines.push_back(RULE);
    for (const char *header :
         {"0104", "0134", "0144", "0147", "0148", "0149", "014A", "014B", "014C", "014E"}) {
        lines.push_back(std::string("M") + header + "\tEQU  " + header + "H\t\t\t;");
    }
    lines.push_back("");
    lines.push_back("\tEND");
    return crlf(lines);
}

const std::string JR_LINE = "L0000:\tJR   L0000       \t\t;0000 18FE\tRST_00 <L0000>";
const std::string RET_LINE = "L0000:\tRET          \t\t\t;0000 C9\tRST_00 ";

// Every file under root, by relative path, with its content.
std::map<std::string, std::string> snapshot(const std::string &root) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).string();
        files[rel] = entry.is_regular_file() ? readFile(entry.path().string()) : "<dir>";
    }
    return files;
}

void makeTree(const std::string &root, const std::map<std::string, Bytes> &files) {
    for (const auto &[rel, bytes] : files) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        writeFile(root + "/" + rel, bytes);
    }
}

TEST(Collection, ListsEveryImageOfTheTreeAndSummarisesSortedByPath) {
    TempDir tmp;
    const std::string src = tmp.file("roms in here");
    const std::string out = tmp.file("out dir");
    makeTree(src, {{"a dir/Game One.gb", Bytes{0x18, 0xFE}},
                   {"Sub Dir/deep/PUZZLE.GBC", Bytes{0xC9}},
                   {"EMPTY.ROM", Bytes{}},
                   {"notes.txt", Bytes{0x18, 0xFE}}});
    // A listing left by an earlier run for the image that now fails must not stay.
    fs::create_directories(out);
    writeFile(out + "/EMPTY.ROM.lst", std::string("old\r\n"));
    const auto before = snapshot(src);

    EXPECT_EQ(runCollection({src, out, "-j", "2"}, tmp.file("output.txt")), 1)
        << readFile(tmp.file("output.txt"));

    // "Game One.gb" is no 8.3 name: it is the third image in byte order, copied as R0003.gb.
    EXPECT_EQ(showControl(readFile(out + "/a dir/Game One.gb.lst")),
              showControl(oneInstructionListing("R0003.gb", JR_LINE)));
    EXPECT_EQ(showControl(readFile(out + "/Sub Dir/deep/PUZZLE.GBC.lst")),
              showControl(oneInstructionListing("PUZZLE.GBC", RET_LINE)));
    EXPECT_FALSE(fileExists(out + "/EMPTY.ROM.lst"));
    EXPECT_NE(readFile(out + "/EMPTY.ROM.log").find("容量が０Ｂｙｔのファイルです！"),
              std::string::npos)
        << readFile(out + "/EMPTY.ROM.log");
    EXPECT_FALSE(fileExists(out + "/notes.txt.lst"));
    EXPECT_FALSE(fileExists(out + "/a dir/Game One.gb.d.lst"));

    EXPECT_EQ(readFile(out + "/summary.tsv"),
              "image\tmode\tblocks\taddresses\tlines\texit\tstatus\n"
              "EMPTY.ROM\tplain\t-\t0\t-\t2\tfailed\n"
              "Sub Dir/deep/PUZZLE.GBC\tplain\t1\t10\t36\t0\tok\n"
              "a dir/Game One.gb\tplain\t1\t10\t36\t0\tok\n");
    EXPECT_EQ(snapshot(src), before);
}

TEST(Collection, DetailedModeAddsTheDetailedListingBesideThePlainOne) {
    // The block check finds nothing in two bytes, so both listings are the same 36 lines.
    TempDir tmp;
    const std::string src = tmp.file("src");
    const std::string out = tmp.file("out");
    makeTree(src, {{"GAME.gb", Bytes{0x18, 0xFE}}});

    EXPECT_EQ(runCollection({"-d", src, out, "-j1"}, tmp.file("output.txt")), 0)
        << readFile(tmp.file("output.txt"));

    const std::string expected = showControl(oneInstructionListing("GAME.gb", JR_LINE));
    EXPECT_EQ(showControl(readFile(out + "/GAME.gb.lst")), expected);
    EXPECT_EQ(showControl(readFile(out + "/GAME.gb.d.lst")), expected);
    EXPECT_NE(readFile(out + "/GAME.gb.d.log").find("* pass6 *"), std::string::npos);
    EXPECT_EQ(readFile(out + "/GAME.gb.log").find("* pass4 *"), std::string::npos);
    EXPECT_EQ(readFile(out + "/summary.tsv"),
              "image\tmode\tblocks\taddresses\tlines\texit\tstatus\n"
              "GAME.gb\tplain\t1\t10\t36\t0\tok\n"
              "GAME.gb\tdetailed\t1\t10\t36\t0\tok\n");
}

TEST(Collection, RefusesDirectoriesThatWouldWriteIntoTheSourceAndBadArguments) {
    TempDir tmp;
    const std::string src = tmp.file("src");
    makeTree(src, {{"GAME.gb", Bytes{0x18, 0xFE}}});
    const auto before = snapshot(src);
    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"output inside the source", {src, src + "/listings"}},
        {"output is the source", {src, src}},
        {"source inside the output", {src, tmp.path()}},
        {"no output directory", {src}},
        {"no such source", {tmp.file("missing"), tmp.file("out")}},
        {"zero jobs", {src, tmp.file("out"), "-j", "0"}},
        {"unknown option", {src, tmp.file("out"), "-y"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(runCollection(c.args, tmp.file("output.txt")), 2) << c.what;
        EXPECT_EQ(snapshot(src), before) << c.what;
    }
    EXPECT_FALSE(fileExists(tmp.file("out")));
}

// The figure the README of an export gives: "In all: X of Y instructions ..." as X/Y.
std::string instructionsOfReadme(const std::string &dir) {
    const std::string readme = readFile(dir + "/README");
    const std::string head = "\nIn all: ";
    const size_t at = readme.find(head);
    if (at == std::string::npos) {
        return "(none)";
    }
    const size_t of = readme.find(" of ", at);
    const size_t end = readme.find(" instructions", of);
    return readme.substr(at + head.size(), of - at - head.size()) + "/" +
           readme.substr(of + 4, end - of - 4);
}

// -x: every image exported into OUT_DIR/PATH-rgbds, a log beside it and a row of
// exports.tsv for each; a failure says why, in the log and the row, and leaves an earlier
// export as it was. The demo cartridge has no logo (1 wrong field); two bytes hold no
// header.
TEST(Collection, ExportEveryImageIntoItsOwnDirectory) {
    TempDir tmp;
    const std::string src = tmp.file("roms in here");
    const std::string out = tmp.file("out dir");
    const std::string demo = readFile(ROMSIEVE_SOURCE_DIR "/demo/DEMO.GB");
    makeTree(src, {{"a dir/Game One.gb", Bytes(demo.begin(), demo.end())},
                   {"TWO.GBC", Bytes{0x18, 0xFE}},
                   {"EMPTY.ROM", Bytes{}},
                   {"notes.txt", Bytes{0x18, 0xFE}}});
    const auto before = snapshot(src);

    EXPECT_EQ(runCollection({"-x", src, out, "-j", "2"}, tmp.file("output.txt")), 1)
        << readFile(tmp.file("output.txt"));
    const std::string game = out + "/a dir/Game One.gb-rgbds";
    EXPECT_TRUE(fileExists(game + "/Makefile"));
    EXPECT_NE(readFile(game + "/README").find("from the image " + src + "/a dir/Game One.gb ("),
              std::string::npos);
    EXPECT_NE(readFile(game + ".log").find("romsieve-rgbds: wrote " + game), std::string::npos);
    EXPECT_TRUE(fileExists(out + "/TWO.GBC-rgbds/README"));
    EXPECT_FALSE(fileExists(out + "/EMPTY.ROM-rgbds"));
    EXPECT_EQ(readFile(out + "/EMPTY.ROM-rgbds.log"),
              "romsieve-rgbds: " + src + "/EMPTY.ROM: is empty\n");
    EXPECT_FALSE(fileExists(out + "/notes.txt-rgbds"));
    EXPECT_FALSE(fileExists(out + "/summary.tsv"));
    EXPECT_EQ(readFile(out + "/exports.tsv"),
              "image\tmode\tdir\tinstructions\theader\texit\tstatus\n"
              "EMPTY.ROM\tplain\t-\t-\t-\t2\tfailed\n"
              "TWO.GBC\tplain\tTWO.GBC-rgbds\t" +
                  instructionsOfReadme(out + "/TWO.GBC-rgbds") +
                  "\tnone\t0\tok\n"
                  "a dir/Game One.gb\tplain\ta dir/Game One.gb-rgbds\t" +
                  instructionsOfReadme(game) + "\t1 wrong\t0\tok\n");
    EXPECT_NE(readFile(tmp.file("output.txt"))
                  .find("romsieve-collection: 3 exports, 2 ok, 1 not ok; summary in " + out +
                        "/exports.tsv\n"),
              std::string::npos);
    EXPECT_EQ(snapshot(src), before);

    // The sources rebuild the image, compared with the one in SRC_DIR.
    if (const std::string tools = rgbdsDir(); !tools.empty()) {
        CommandResult made = runShell(game, "PATH=" + shellQuote(tools) + ":$PATH make check");
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        EXPECT_NE(made.out.find("is identical to the original image."), std::string::npos);
    }

    // Again, in detailed mode, with the image gone bad: the earlier export stays and the
    // log says so.
    writeFile(src + "/a dir/Game One.gb", Bytes{});
    const std::string earlier = readFile(game + "/README");
    EXPECT_EQ(runCollection({"-x", "-d", src, out, "-j1"}, tmp.file("output.txt")), 1);
    EXPECT_EQ(readFile(game + "/README"), earlier);
    EXPECT_EQ(readFile(game + ".log"), "romsieve-rgbds: " + src +
                                           "/a dir/Game One.gb: is empty\n"
                                           "romsieve-collection: no new export; " +
                                           game + " holds what was there before\n");
    const std::string rows = readFile(out + "/exports.tsv");
    EXPECT_NE(rows.find("\na dir/Game One.gb\tdetailed\t-\t-\t-\t2\tfailed\n"), std::string::npos)
        << rows;
    EXPECT_NE(rows.find("\nTWO.GBC\tdetailed\tTWO.GBC-rgbds\t"), std::string::npos) << rows;
}

TEST(Collection, ExportWithoutTheExporterIsRefused) {
    TempDir tmp;
    const std::string src = tmp.file("src");
    makeTree(src, {{"GAME.gb", Bytes{0x18, 0xFE}}});
    EXPECT_EQ(runCollection({"-x", src, tmp.file("out")}, tmp.file("output.txt"),
                            tmp.file("no-such-program")),
              2);
    EXPECT_EQ(readFile(tmp.file("output.txt")),
              "romsieve-collection.sh: romsieve-rgbds program not found (set ROMSIEVE_RGBDS): " +
                  tmp.file("no-such-program") + "\n");
    EXPECT_FALSE(fileExists(tmp.file("out")));
}

// --help and --version answer with status 0, as the package check asks the installed program;
// the copy in the source tree has no release version.
TEST(Collection, HelpAndVersion) {
    TempDir tmp;
    EXPECT_EQ(runCollection({"--help"}, tmp.file("help.txt")), 0);
    EXPECT_EQ(readFile(tmp.file("help.txt"))
                  .rfind("usage: romsieve-collection.sh SRC_DIR OUT_DIR [-d] [-x] [-j N]\n", 0),
              0u);
    EXPECT_EQ(runCollection({"--version"}, tmp.file("version.txt")), 0);
    EXPECT_EQ(readFile(tmp.file("version.txt")), "romsieve-collection unreleased\n");
}

}  // namespace
