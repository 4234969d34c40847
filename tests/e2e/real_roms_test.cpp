// Every real ROM image of the shared collection, without and with /d, run on a copy in a
// scratch directory: the run ends with exit status 0 and the line count on the console,
// and the listing is whole, plain ASCII with CR LF line ends, and ends with END.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> romNames(const std::string &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() > 3 && name.substr(name.size() - 3) == ".GB") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The listing's faults, one per line; empty when it is sound.
std::string listingFaults(const std::string &listing) {
    std::string faults;
    const std::string end = "\r\n\tEND\r\n";
    if (listing.size() < end.size() ||
        listing.compare(listing.size() - end.size(), end.size(), end) != 0) {
        faults += "does not end with an empty line and \\tEND\n";
    }
    for (size_t i = 0; i < listing.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(listing[i]);
        bool lineEnd = (c == '\r' && i + 1 < listing.size() && listing[i + 1] == '\n') ||
                       (c == '\n' && i > 0 && listing[i - 1] == '\r');
        if (!lineEnd && c != '\t' && (c < 0x20 || c > 0x7E)) {
            faults += "byte " + std::to_string(c) + " at offset " + std::to_string(i) +
                      " is neither printable ASCII, TAB nor part of CR LF\n";
            break;
        }
    }
    return faults;
}

size_t countLines(const std::string &listing) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < listing.size(); ++i) {
        if (listing[i] == '\r' && listing[i + 1] == '\n') {
            ++n;
        }
    }
    return n;
}

void checkAllRoms(bool detailed) {
    const std::string dir = sharedRomsDir();
    if (dir.empty()) {
        GTEST_SKIP() << "no shared ROM images";
    }
    std::vector<std::string> names = romNames(dir);
    if (names.empty()) {
        GTEST_SKIP() << "no .GB images in " << dir;
    }
    for (const std::string &name : names) {
        SCOPED_TRACE(name + (detailed ? " /d" : ""));
        TempDir work;
        copyFile(dir + "/" + name, work.file(name));
        std::vector<std::string> args;
        if (detailed) {
            args.push_back("/d");
        }
        args.push_back(name);
        ProcessResult run = runRomsieveBinary(work.path(), args);
        EXPECT_EQ(run.exitStatus, 0);

        const std::string listingName = name.substr(0, name.find('.')) + ".lst";
        ASSERT_TRUE(fileExists(work.file(listingName))) << listingName << " was not written";
        const std::string listing = readFile(work.file(listingName));
        EXPECT_EQ(listingFaults(listing), "");

        // The console ends with the summary line, after a counter's CR or a line feed, and
        // its number is the number of lines in the listing.
        char summary[64];
        std::snprintf(summary, sizeof summary, " File out line -- [%6zu]\n", countLines(listing));
        const std::string tail = std::string(summary);
        ASSERT_GT(run.out.size(), tail.size());
        EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail)
            << showControl(run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 200)));
        char before = run.out[run.out.size() - tail.size() - 1];
        EXPECT_TRUE(before == '\r' || before == '\n');
    }
}

TEST(RealRoms, EveryImageGivesAWholeListing) { checkAllRoms(false); }

TEST(RealRoms, EveryImageGivesAWholeListingInDetailedMode) { checkAllRoms(true); }

}  // namespace
