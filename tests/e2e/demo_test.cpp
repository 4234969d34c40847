// The shipped demo image: its generator rebuilds it byte for byte, its cartridge header
// checks out, and detailed mode finds the routines behind its jump table.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "support/test_support.h"

namespace {

const std::string SHIPPED = std::string(ROMSIEVE_SOURCE_DIR) + "/demo/DEMO.GB";

TEST(DemoImage, GeneratorRebuildsTheShippedImage) {
    TempDir dir;
    const std::string rebuilt = dir.file("DEMO.GB");
    const std::string command = std::string("'") + MAKE_DEMO_EXE + "' '" + rebuilt + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string image = readFile(rebuilt);
    EXPECT_EQ(image.size(), 32768u);
    EXPECT_TRUE(image == readFile(SHIPPED))
        << "demo/DEMO.GB is not what demo/make_demo.cpp writes; regenerate it with "
           "build/demo/make_demo demo/DEMO.GB";
}

TEST(DemoImage, CartridgeHeaderChecksumsAndTitle) {
    const std::string image = readFile(SHIPPED);
    ASSERT_EQ(image.size(), 32768u);
    auto at = [&](size_t i) { return static_cast<uint8_t>(image[i]); };
    // Header checksum: x := x - byte - 1 over 0134H..014CH.
    uint8_t x = 0;
    for (size_t i = 0x134; i <= 0x14C; ++i) {
        x = static_cast<uint8_t>(x - at(i) - 1);
    }
    EXPECT_EQ(at(0x14D), x);
    // Global checksum: the sum of every other byte, high byte first at 014EH.
    unsigned sum = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        if (i != 0x14E && i != 0x14F) {
            sum += at(i);
        }
    }
    EXPECT_EQ(at(0x14E), (sum >> 8) & 0xFF);
    EXPECT_EQ(at(0x14F), sum & 0xFF);
    EXPECT_EQ(image.substr(0x134, 16), std::string("ROMSIEVE DEMO\0\0\0", 16));
    EXPECT_EQ(image.substr(0x104, 0x30), std::string(0x30, '\0'));          // logo area left empty
    EXPECT_EQ(image.substr(0x100, 4), std::string("\x00\xC3\x50\x01", 4));  // NOP; JP 0150H
}

// The four step routines behind dispatch's JP [HL] (01A1H, 01B5H, 01BBH, 01BFH), the sound
// routine only step2 calls (01D4H) and the palette table that only step1 names (01C8H).
// Without /d they are data; with /d they are code with labels, and the table is labelled.
struct DemoLine {
    const char *plain;     // a line of the listing without /d
    const char *detailed;  // the line of the same address with /d
};
const DemoLine DEMO_LINES[] = {
    {"\tDB   0FAH,03H,0C0H,3CH\t\t;01A1 ...<\r\n",
     "L01A1:\tLD   A,[MC003]   \t\t;01A1 FA03C0\t<MC003>\r\n"},
    {"\tDB   0FAH,0C8H,01H,0E0H\t\t;01B5 ....\r\n",
     "L01B5:\tLD   A,[M01C8]   \t\t;01B5 FAC801\t<M01C8>\r\n"},
    {"\tDB   47H,0C9H,0CDH,0D4H\t\t;01B9 G...\r\n",
     "L01BB:\tCALL L01D4       \t\t;01BB CDD401\t<L01D4>\r\n"},
    {"\tDB   01H,0C9H,21H,0F7H\t\t;01BD ..!.\r\n",
     "L01BF:\tLD   HL,M01F7    \t\t;01BF 21F701\t<M01F7>\r\n"},
    {"\tDB   0C3H,0FFH,01H,0E4H\t\t;01C5 ....\r\n",
     "M01C8:\tDB   0E4H,0F9H,0FEH,0FFH\t;01C8 ....\r\n"},
    {"\tDB   3EH,80H,0E0H,26H\t\t;01D4 >..&\r\n",
     "L01D4:\tLD   A,80H     \t\t\t;01D4 3E80\t<80H>\r\n"},
};

TEST(DemoImage, DetailedModeListsTheJumpTableRoutinesAsCode) {
    TempDir dir;
    copyFile(SHIPPED, dir.file("DEMO.GB"));
    ProcessResult plain = runRomsieveBinary(dir.path(), {"DEMO.GB"});
    ASSERT_EQ(plain.exitStatus, 0);
    const std::string plainListing = readFile(dir.file("DEMO.lst"));
    ProcessResult detailed = runRomsieveBinary(dir.path(), {"/d", "DEMO.GB"});
    ASSERT_EQ(detailed.exitStatus, 0);
    const std::string detailedListing = readFile(dir.file("DEMO.lst"));

    for (const DemoLine &line : DEMO_LINES) {
        EXPECT_NE(plainListing.find(line.plain), std::string::npos) << showControl(line.plain);
        EXPECT_NE(detailedListing.find(line.detailed), std::string::npos)
            << showControl(line.detailed);
        std::string label = "\n";
        label += std::string_view(line.detailed).substr(0, 6);
        EXPECT_EQ(plainListing.find(label), std::string::npos) << label.substr(1);
    }
}

}  // namespace
