// make fix in an exported directory: make links the image as the sources give it, make fix
// has rgbfix write the logo and the header and global checksums for the bytes the sources
// now give, and pads an image that grew with the original's fill. Each image is exported,
// rebuilt unchanged, then changed in its sources (a title byte, a text byte, a new bank)
// and rebuilt; the checksums are checked by our header check and by rgbfix itself, which
// must find nothing left to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cartridge/cartridge_map.h"
#include "cartridge/header_check.h"
#include "export/dir_texts.h"
#include "export/export_test_util.h"

namespace fs = std::filesystem;

namespace {

// The bytes rgbfix -v owns: the logo and the three checksum bytes.
bool ownedByRgbfix(size_t offset) {
    return (offset >= 0x0104 && offset < 0x0134) || (offset >= 0x014D && offset < 0x0150);
}

Bytes readImage(const std::string &path) {
    const std::string text = readFile(path);
    return Bytes(text.begin(), text.end());
}

CommandResult make(const std::string &dir, const std::string &goals) {
    const std::string tools = rgbdsDir();
    return runShell(dir, "make " + goals + " RGBASM=" + shellQuote(tools + "/rgbasm") +
                             " RGBLINK=" + shellQuote(tools + "/rgblink") +
                             " RGBFIX=" + shellQuote(tools + "/rgbfix"));
}

const CheckedField &fieldOf(const HeaderCheck &check, const std::string &name) {
    for (const CheckedField &f : check.fields) {
        if (f.name == name) {
            return f;
        }
    }
    ADD_FAILURE() << "no field " << name;
    return check.fields.front();
}

// Whether logo and both checksums of the image are right, by our check.
bool checksumsRight(const Bytes &image) {
    const HeaderCheck check = checkHeader(image.data(), image.size());
    return fieldOf(check, "Logo").right && fieldOf(check, "Header checksum").right &&
           fieldOf(check, "Global checksum").right;
}

// The image make fix wrote at path has the right logo and checksums, by our check and by
// rgbfix (which, run again, changes no byte); beside the image linked from the same sources
// (linked) it differs only in the bytes rgbfix owns.
void expectFixed(const std::string &path, const Bytes &linked) {
    const Bytes fixed = readImage(path);
    ASSERT_GE(fixed.size(), 0x150u);
    EXPECT_TRUE(checksumsRight(fixed)) << headerSummary(checkHeader(fixed.data(), fixed.size()));
    EXPECT_EQ(headerChecksum(fixed.data()), fixed[0x014D]);
    EXPECT_EQ(globalChecksum(fixed.data(), fixed.size()), fixed[0x014E] << 8 | fixed[0x014F]);
    CommandResult again = runShell(fs::path(path).parent_path().string(),
                                   shellQuote(rgbdsDir() + "/rgbfix") + " -v -o again.gb " +
                                       shellQuote(fs::path(path).filename().string()));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(readImage(fs::path(path).parent_path() / "again.gb") == fixed)
        << "rgbfix would still change the image";
    fs::remove(fs::path(path).parent_path() / "again.gb");
    ASSERT_EQ(fixed.size(), linked.size());
    for (size_t i = 0; i < fixed.size(); ++i) {
        if (!ownedByRgbfix(i) && fixed[i] != linked[i]) {
            ADD_FAILURE() << "make fix changed the byte at " << i;
            break;
        }
    }
}

// Changes the first character of a string in the sources: the title's (the line behind
// HeaderTitle::), or that of the first text after the header. False when there is none.
bool changeText(const std::string &out, bool title) {
    const std::regex text("^\tdb \"([A-Za-z0-9])");
    for (const auto &entry : fs::directory_iterator(out)) {
        if (entry.path().extension() != ".asm") {
            continue;
        }
        std::vector<std::string> lines = splitLines(readFile(entry.path().string()));
        for (size_t i = 1; i < lines.size(); ++i) {
            std::smatch m;
            if ((lines[i - 1] == "HeaderTitle::") != title ||
                !std::regex_search(lines[i], m, text)) {
                continue;
            }
            const size_t at = static_cast<size_t>(m.position(1));
            lines[i][at] = lines[i][at] == 'Z' ? 'Y' : 'Z';
            std::string joined;
            for (const std::string &line : lines) {
                joined += line + "\n";
            }
            writeFile(entry.path().string(), joined);
            return true;
        }
    }
    return false;
}

// 64 KB with an MBC1 header, the title "PADDED" and no checksums: bank 0 loops at 0150H,
// the rest of the image is 00H, a fill.
Bytes paddedImage() {
    Bytes image = makeImage(0x10000);
    putBytes(image, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    putBytes(image, 0x0134, {'P', 'A', 'D', 'D', 'E', 'D'});
    image[0x0147] = 0x01;
    image[0x0148] = 0x01;
    putBytes(image, 0x0150, {0x18, 0xFE});  // JR 0150H
    return image;
}

struct ImageCase {
    const char *name;
    Bytes image;
};

// The images: the demo cartridge (32 KB, right checksums but no logo), TOBU.GB of the shared
// ROMs (128 KB, MBC1, all right; left out without them) and the 64 KB fixture above.
std::vector<ImageCase> imageCases() {
    std::vector<ImageCase> cases;
    cases.push_back({"DEMO.GB", readImage(ROMSIEVE_SOURCE_DIR "/demo/DEMO.GB")});
    const std::string roms = sharedRomsDir();
    if (!roms.empty() && fileExists(roms + "/TOBU.GB")) {
        cases.push_back({"TOBU.GB", readImage(roms + "/TOBU.GB")});
    }
    cases.push_back({"PADDED.GB", paddedImage()});
    return cases;
}

// Exports image as name into dir/out.
void exportInto(const TempDir &dir, const ImageCase &c) {
    writeFile(dir.file(c.name), c.image);
    CommandResult exported = runExporter(dir.path(), {"-q", "-o", "out", c.name});
    ASSERT_EQ(exported.status, 0) << exported.err;
}

TEST(MakeFix, UnchangedSourcesKeepTheImageAndChangedOnesGetRightChecksums) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    for (const ImageCase &c : imageCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        exportInto(dir, c);
        if (HasFatalFailure()) {
            return;
        }
        const std::string out = dir.file("out");
        const std::string image = out + "/" + fs::path(c.name).stem().string() + ".gb";
        CommandResult made = make(out, "check");
        ASSERT_EQ(made.status, 0) << made.out << made.err;

        // Unchanged sources: make fix changes nothing but what was wrong in the original,
        // and make check still passes where nothing was.
        made = make(out, "fix");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        expectFixed(image, c.image);
        const bool right = checksumsRight(c.image);
        EXPECT_EQ(readImage(image) == c.image, right);
        EXPECT_NE(made.out.find(right ? "had the right checksums already"
                                      : "now has the right header and global checksums"),
                  std::string::npos)
            << made.out;
        EXPECT_EQ(make(out, "check").status, right ? 0 : 2);

        // A title byte and a text byte changed: make links them with the original's
        // checksums, which no longer hold; make fix writes the right ones.
        ASSERT_TRUE(changeText(out, true));
        const bool text = changeText(out, false);
        EXPECT_TRUE(text || std::string(c.name) == "PADDED.GB");
        made = make(out, "clean all");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        const Bytes linked = readImage(image);
        ASSERT_EQ(linked.size(), c.image.size());
        EXPECT_NE(headerChecksum(linked.data()), linked[0x014D]);
        made = make(out, "fix");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        EXPECT_NE(made.out.find("now has the right header and global checksums"), std::string::npos)
            << made.out;
        expectFixed(image, linked);
    }
}

// An image that grows by a bank is padded to the next cartridge size with the original's
// fill (FFH in TOBU.GB, 00H in the fixture), and its ROM size byte says the new size.
TEST(MakeFix, GrownImagePaddedWithTheOriginalsFill) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    for (const ImageCase &c : imageCases()) {
        if (c.image.size() <= 0x8000) {
            continue;  // a flat image has no switched bank to add
        }
        SCOPED_TRACE(c.name);
        TempDir dir;
        exportInto(dir, c);
        if (HasFatalFailure()) {
            return;
        }
        const std::string out = dir.file("out");
        const int banks = static_cast<int>(c.image.size() / 0x4000);
        char last[32];
        std::snprintf(last, sizeof last, "/bank_%03d.asm", banks - 1);
        writeFile(out + last, readFile(out + last) + "SECTION \"grown\", ROMX[$4000], BANK[" +
                                  std::to_string(banks) + "]\n\tdb \"more\"\n");
        CommandResult made = make(out, "fix");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        const Bytes fixed = readImage(out + "/" + fs::path(c.name).stem().string() + ".gb");
        ASSERT_EQ(fixed.size(), 2 * c.image.size());
        EXPECT_EQ(fixed[0x0148], c.image[0x0148] + 1);
        EXPECT_TRUE(checksumsRight(fixed));
        EXPECT_EQ(std::string(fixed.begin() + static_cast<long>(c.image.size()),
                              fixed.begin() + static_cast<long>(c.image.size()) + 4),
                  "more");
        const uint8_t fill = c.image.back();
        const size_t grownEnd = c.image.size() + 0x4000;
        EXPECT_EQ(std::count(fixed.begin() + static_cast<long>(grownEnd), fixed.end(), fill),
                  static_cast<long>(fixed.size() - grownEnd));
    }
}

// Content that grows: 64 bytes put at the end of bank 0's content take the place of the
// fill after it, which the sources leave to the linker's padding (before, the bank's
// section held the fill and overflowed the bank); the image links at its size with every
// other byte as it was, and make fix gives it right checksums.
TEST(MakeFix, ContentGrowsIntoTheFillAfterIt) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    constexpr size_t GROWTH = 64;
    for (const ImageCase &c : imageCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        exportInto(dir, c);
        if (HasFatalFailure()) {
            return;
        }
        const std::string out = dir.file("out");
        const std::string source = out + "/bank_000.asm";
        const std::string text = readFile(source);
        // One section, which ends where the bank's trailing fill begins.
        ASSERT_EQ(text.find("\nSECTION "), text.rfind("\nSECTION "));
        const size_t bankEnd = std::min<size_t>(c.image.size(), 0x4000);
        size_t end = bankEnd;
        while (end > 0x150 && c.image[end - 1] == c.image[bankEnd - 1]) {
            --end;
        }
        ASSERT_GE(bankEnd - end, GROWTH) << "no fill to grow into";
        writeFile(source, text + "\tds " + std::to_string(GROWTH) + ", $AA\n");
        CommandResult made = make(out, "fix");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        const Bytes grown = readImage(out + "/" + fs::path(c.name).stem().string() + ".gb");
        ASSERT_EQ(grown.size(), c.image.size());
        for (size_t i = 0; i < grown.size(); ++i) {
            const uint8_t want = i >= end && i < end + GROWTH ? 0xAA : c.image[i];
            if (!ownedByRgbfix(i) && grown[i] != want) {
                ADD_FAILURE() << "byte " << i << " is " << int{grown[i]} << ", not " << int{want};
                break;
            }
        }
        EXPECT_TRUE(checksumsRight(grown));
    }
}

// When the export knows the byte to pad with: the original's last byte where the analysis
// found a fill there and the image is of the size its header names.
TEST(MakeFix, PadByteOnlyWherePaddingLeavesTheOriginalAsItIs) {
    struct Case {
        const char *what;
        size_t size;
        uint8_t romSizeCode;
        ByteKind lastKind;
        int padByte;
    };
    // clang-format off
    const Case cases[] = {
        {"64 KB ending in a fill",                 0x10000, 0x01, ByteKind::Fill, 0xA5},
        {"32 KB ending in a fill",                 0x8000,  0x00, ByteKind::Fill, 0xA5},
        {"ending in code",                         0x10000, 0x01, ByteKind::Code, -1},
        {"ending in data",                         0x10000, 0x01, ByteKind::Data, -1},
        {"a header naming 128 KB on 64 KB",        0x10000, 0x02, ByteKind::Fill, -1},
        {"20 KB, which rgbfix would pad to 32 KB", 0x5000,  0x00, ByteKind::Fill, -1},
        {"a size code of 72 banks",                72 * 0x4000, 0x52, ByteKind::Fill, -1},
        {"shorter than the header",                0x100,   0x00, ByteKind::Fill, -1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = makeImage(c.size, 0xA5);
        if (c.size > 0x0148) {
            image[0x0148] = c.romSizeCode;
        }
        CartridgeMap map;
        map.kind.assign(c.size, ByteKind::Fill);
        map.kind.set(c.size - 1, c.lastKind);
        EXPECT_EQ(fixPadByte(image, map), c.padByte);
    }
}

}  // namespace
