// Golden cases: the real binary run on a small image, its listing, console and exit status
// compared byte for byte with the expectations worked out by hand in golden/<case>/.
//
// A case folder holds:
//   args              the command-line arguments, one per line (none: an empty file)
//   status            the expected exit status
//   expected.console  the expected console, kept as UTF-8 text with the CR of the progress
//                     counters in place; the runner converts it to CP932 (toCp932) before
//                     comparing, so the Japanese messages are compared as Shift_JIS bytes
//   listing           the name of the listing file the run must write, when it writes one
//   expected.lst      the expected listing, exact bytes with CR LF
//   README.md         the rule the case shows
//   every other file  an input image (8.3 name), copied into the scratch directory
// After the run the scratch directory must hold the inputs and the listing, nothing else.

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string GOLDEN_DIR = std::string(ROMSIEVE_SOURCE_DIR) + "/tests/e2e/golden";
const std::set<std::string> CASE_FILES = {"args",    "status",    "expected.console",
                                          "listing", "README.md", "expected.lst"};

// The case folders, as the build found them.
std::vector<std::string> caseNames() {
    std::vector<std::string> names;
    std::istringstream in(GOLDEN_CASES);
    std::string name;
    while (std::getline(in, name, ',')) {
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

std::set<std::string> filesIn(const std::string &dir) {
    std::set<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

class GoldenCase : public testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, MatchesByteForByte) {
    const std::string caseDir = GOLDEN_DIR + "/" + GetParam();
    ASSERT_TRUE(fileExists(caseDir + "/args")) << caseDir;
    ASSERT_TRUE(fileExists(caseDir + "/status")) << caseDir;
    ASSERT_TRUE(fileExists(caseDir + "/expected.console")) << caseDir;

    TempDir work;
    std::set<std::string> expectedFiles;
    for (const std::string &name : filesIn(caseDir)) {
        if (CASE_FILES.count(name) == 0) {
            copyFile(caseDir + "/" + name, work.file(name));
            expectedFiles.insert(name);
        }
    }
    std::string listingName;
    if (fileExists(caseDir + "/listing")) {
        std::vector<std::string> l = lines(readFile(caseDir + "/listing"));
        ASSERT_EQ(l.size(), 1u);
        listingName = l[0];
        expectedFiles.insert(listingName);
    }

    ProcessResult run = runRomsieveBinary(work.path(), lines(readFile(caseDir + "/args")));

    const std::string expectedConsole = toCp932(readFile(caseDir + "/expected.console"));
    EXPECT_TRUE(run.out == expectedConsole) << "console differs\n"
                                            << describeConsoleDifference(expectedConsole, run.out);
    EXPECT_EQ(run.exitStatus, std::stoi(readFile(caseDir + "/status")));
    if (!listingName.empty()) {
        ASSERT_TRUE(fileExists(work.file(listingName))) << listingName << " was not written";
        const std::string expectedListing = readFile(caseDir + "/expected.lst");
        const std::string listing = readFile(work.file(listingName));
        EXPECT_TRUE(listing == expectedListing) << listingName << " differs\n"
                                                << describeDifference(expectedListing, listing);
    }
    EXPECT_EQ(filesIn(work.path()), expectedFiles);
}

// The console's encoding chosen by ROMSIEVE_CONSOLE, through a pipe: with utf-8 the console
// is the expected text itself, with sjis its CP932 bytes as without the setting; the listing
// is the same in both.
TEST_P(GoldenCase, ConsoleInTheEncodingSet) {
    const std::string caseDir = GOLDEN_DIR + "/" + GetParam();
    const std::string expectedText = readFile(caseDir + "/expected.console");
    for (const char *setting : {"utf-8", "sjis"}) {
        SCOPED_TRACE(setting);
        TempDir work;
        for (const std::string &name : filesIn(caseDir)) {
            if (CASE_FILES.count(name) == 0) {
                copyFile(caseDir + "/" + name, work.file(name));
            }
        }
        ProcessResult run;
        {
            ScopedEnv console("ROMSIEVE_CONSOLE", setting);
            run = runRomsieveBinary(work.path(), lines(readFile(caseDir + "/args")));
        }
        const std::string expected =
            std::string(setting) == "utf-8" ? expectedText : toCp932(expectedText);
        EXPECT_TRUE(run.out == expected) << "console differs\n" << showControl(run.out);
        EXPECT_EQ(run.exitStatus, std::stoi(readFile(caseDir + "/status")));
        if (fileExists(caseDir + "/listing")) {
            const std::string listingName = lines(readFile(caseDir + "/listing")).at(0);
            EXPECT_TRUE(readFile(work.file(listingName)) == readFile(caseDir + "/expected.lst"))
                << listingName << " differs";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenCase, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

// A listing whose writes fail (the device is full) is not a complete listing: the run
// reports the write error and ends with status 2. When the failure is learned (at a line or
// at the final flush) depends on the stream's buffering, so only the message is required.
TEST(ListingWriteError, ReportedAndExitStatusTwo) {
    if (!fileExists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    TempDir work;
    copyFile(GOLDEN_DIR + "/org_line/GAME.bin", work.file("GAME.bin"));
    ProcessResult run = runRomsieveBinary(work.path(), {"/o150", "/e162", "/w/dev/full", "GAME"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.out.find(toCp932("ファイルライトエラー！\n")), std::string::npos)
        << fromCp932(run.out);
}

}  // namespace
