// Tiles the code copies to tile memory, exported as gfx/NAME.2bpp and gfx/NAME.png: the
// cartridge of tests/export/fixtures/tiles.asm (built with RGBDS) copies 20 tiles from 0400H
// to 8000H by a memcpy-like routine and 4 from 0540H to 9000H by a loop in place; 2 tiles
// at 0580H are never copied; 2 tiles of 1 bit a pixel at 05A0H are widened to 8800H by a
// routine that stores each byte twice. The pictures go back to the same bytes through rgbgfx (make
// check after the pictures are touched), and a pixel changed in one picture changes the
// image in that tile row alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "export/export_test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t SPRITES = 0x0400, SPRITES_LENGTH = 20 * 16;
constexpr uint32_t FONT = 0x0540, FONT_LENGTH = 4 * 16;
constexpr uint32_t MONO = 0x05A0, MONO_LENGTH = 2 * 8;

std::string tools() {
    const std::string dir = rgbdsDir();
    return dir.empty() || !fs::exists(dir + "/rgbgfx") ? "" : dir;
}

std::string makeCommand(const std::string &goals) {
    const std::string bin = tools();
    return "make " + goals + " RGBASM=" + shellQuote(bin + "/rgbasm") +
           " RGBLINK=" + shellQuote(bin + "/rgblink") + " RGBFIX=" + shellQuote(bin + "/rgbfix") +
           " RGBGFX=" + shellQuote(bin + "/rgbgfx");
}

// Builds tiles.gb in dir and exports it to dir/out; returns the image.
Bytes buildAndExport(const TempDir &dir) {
    const std::string bin = shellQuote(tools());
    CommandResult built = runShell(
        dir.path(), bin + "/rgbasm -o tiles.o " +
                        shellQuote(ROMSIEVE_SOURCE_DIR "/tests/export/fixtures/tiles.asm") +
                        " && " + bin + "/rgblink -t -o tiles.gb tiles.o && " + bin +
                        "/rgbfix -v -p 0 tiles.gb");
    EXPECT_EQ(built.status, 0) << built.err;
    CommandResult exported = runExporter(dir.path(), {"-q", "-o", "out", "tiles.gb"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    const std::string text = readFile(dir.file("tiles.gb"));
    return Bytes(text.begin(), text.end());
}

Bytes readBytes(const std::string &path) {
    const std::string text = readFile(path);
    return Bytes(text.begin(), text.end());
}

TEST(Tiles, CopiedTilesBecomeFilesThatRebuildTheImage) {
    if (tools().empty()) {
        GTEST_SKIP() << RGBDS_MISSING << " (with rgbgfx)";
    }
    TempDir dir;
    const Bytes image = buildAndExport(dir);
    ASSERT_FALSE(HasFailure());
    const std::string out = dir.file("out");
    struct Block {
        const char *file;
        uint32_t offset, length;
    };
    const std::string source = readFile(out + "/bank_000.asm");
    for (const Block &b : {Block{"tiles_00_0400.2bpp", SPRITES, SPRITES_LENGTH},
                           Block{"tiles_00_0540.2bpp", FONT, FONT_LENGTH},
                           Block{"tiles_00_05A0.1bpp", MONO, MONO_LENGTH}}) {
        SCOPED_TRACE(b.file);
        const Bytes bytes = readBytes(out + "/gfx/" + b.file);
        EXPECT_TRUE(bytes == Bytes(image.begin() + b.offset, image.begin() + b.offset + b.length));
        const std::string stem = std::string(b.file).substr(0, 13);
        EXPECT_TRUE(fileExists(out + "/gfx/" + stem + ".png"));
        EXPECT_NE(source.find("INCBIN \"gfx/" + std::string(b.file) + "\""), std::string::npos);
    }
    // The font's printable bytes are tiles, not text; the tiles nobody copies stay db.
    EXPECT_EQ(source.find("db \"<<"), std::string::npos);
    EXPECT_NE(source.find("db $18, $18, $3C, $3C"), std::string::npos);
    EXPECT_EQ(source.find("gfx/tiles_00_0580"), std::string::npos);
    // Every picture made newer than its .2bpp: make runs rgbgfx on each and rebuilds the
    // original.
    CommandResult touched = runShell(out, "sleep 0.01 && touch gfx/*.png");
    ASSERT_EQ(touched.status, 0);
    CommandResult check = runShell(out, makeCommand("check"));
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("rgbgfx"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("identical to the original"), std::string::npos) << check.out;
}

TEST(Tiles, OnePixelChangedInAPictureChangesThatTileRowAlone) {
    if (tools().empty()) {
        GTEST_SKIP() << RGBDS_MISSING << " (with rgbgfx)";
    }
    // Pixel (x, y) of a picture 16 tiles wide (8x8 pixels each): tile y / 8 * across + x / 8,
    // row y % 8 of it, whose two bytes hold bit 7 - x % 8 of colour's low and high bit (one
    // byte, colour's only bit, for tiles of 1 bit a pixel).
    struct Case {
        const char *stem;
        uint32_t offset;
        int across, x, y;
        const char *rgb;
        int colour;
    };
    // clang-format off
    const Case cases[] = {
        {"tiles_00_0400", SPRITES, 16, 19, 10, "000000", 3},  // tile 18, row 2, bit 4
        {"tiles_00_0400", SPRITES, 16, 0, 15, "555555", 2},   // tile 16, row 7, bit 7
        {"tiles_00_0540", FONT, 4, 31, 0, "AAAAAA", 1},       // tile 3, row 0, bit 0
        {"tiles_00_05A0", MONO, 2, 10, 3, "FFFFFF", 0},       // 1 bit: tile 1, row 3, bit 5
        {"tiles_00_05A0", MONO, 2, 0, 7, "000000", 1},        // 1 bit: tile 0, row 7, bit 7
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stem) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        TempDir dir;
        const Bytes image = buildAndExport(dir);
        ASSERT_EQ(image.size(), 0x8000u);
        const std::string out = dir.file("out");
        const std::string png = std::string("gfx/") + c.stem + ".png";
        CommandResult edited =
            runShell(out, "sleep 0.01 && python3 " +
                              shellQuote(ROMSIEVE_SOURCE_DIR "/tests/export/png_edit.py") + " " +
                              png + " " + png + " " + std::to_string(c.x) + " " +
                              std::to_string(c.y) + " " + c.rgb + " && " + makeCommand(""));
        ASSERT_EQ(edited.status, 0) << edited.out << edited.err;
        const Bytes rebuilt = readBytes(out + "/tiles.gb");
        ASSERT_EQ(rebuilt.size(), image.size());
        // A tile of 1 bit a pixel is 8 bytes, one a row (the mono tiles' offset says which).
        const int planes = c.offset == MONO ? 1 : 2;
        const uint32_t row =
            c.offset +
            static_cast<uint32_t>((c.y / 8 * c.across + c.x / 8) * 8 * planes + c.y % 8 * planes);
        Bytes expected = image;
        const int bit = 7 - c.x % 8;
        for (int plane = 0; plane < planes; ++plane) {
            uint8_t &b = expected[row + static_cast<uint32_t>(plane)];
            b = static_cast<uint8_t>((b & ~(1 << bit)) | ((c.colour >> plane & 1) << bit));
        }
        EXPECT_NE(expected, image) << "the case changes no pixel";
        for (size_t i = 0; i < image.size(); ++i) {
            EXPECT_EQ(rebuilt[i], expected[i]) << "byte " << i;
        }
    }
}

}  // namespace
