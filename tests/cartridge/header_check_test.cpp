// The check of the cartridge header: the checksums against a worked example and against
// rgbfix, which writes them, and each field's verdict on images made wrong one field at a
// time.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cartridge/header_check.h"
#include "export/export_test_util.h"

namespace {

// 32 KB of zeros with the boot ROM's logo and the title "ABC": worked out by hand, the
// header checksum is 0 - 25 - 41H - 42H - 43H = 21H and the global checksum the sum of the
// logo (1546H), the title (C6H) and that checksum: 162DH.
Bytes baseImage(size_t size = 0x8000) {
    // Other sizes keep these checksums valid, since the added or dropped bytes are zeros and add
    // nothing to the sums. The ROM size code at 0148H and the type at 0147H stay 00H, 32 KB and
    // ROM ONLY, so a test that asks for 64 KB has to set them itself or expect a mismatch.
    Bytes image = makeImage(size);
    std::memcpy(&image[0x0104], BOOT_LOGO, sizeof BOOT_LOGO);
    putBytes(image, 0x0134, {'A', 'B', 'C'});
    // The checksums are stored as constants, not computed, so the worked example compares the
    // functions with figures they had no part in. Changing the title or any other header byte here
    // means working out all three bytes again.
    image[0x014D] = 0x21;
    image[0x014E] = 0x16;
    image[0x014F] = 0x2D;
    return image;
}

// Rewrites both checksums after a test has changed other bytes. The header checksum has to be
// stored first because the global sum counts the byte at 014DH; in the other order the global sum
// would be taken over the old byte and be wrong as soon as the new one is stored.
void fixChecksums(Bytes &image) {
    image[0x014D] = headerChecksum(image.data());
    uint16_t sum = globalChecksum(image.data(), image.size());
    // Stored high byte first, unlike the CPU's own 16-bit values: 162DH becomes 16H at 014EH and
    // 2DH at 014FH. The sum leaves these two bytes out, so writing them doesn't change it.
    image[0x014E] = static_cast<uint8_t>(sum >> 8);
    image[0x014F] = static_cast<uint8_t>(sum);
}

// Finds a field by its exact name and returns nullptr when the check has none, as for the
// manufacturer code on an image without a CGB flag. The pointer leads into check.fields, so the
// check must stay alive and unchanged while it is used; don't pass a temporary.
const CheckedField *field(const HeaderCheck &check, const std::string &name) {
    for (const CheckedField &f : check.fields) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

TEST(HeaderCheck, WorkedExampleIsRightThroughout) {
    Bytes image = baseImage();
    EXPECT_EQ(headerChecksum(image.data()), 0x21);
    EXPECT_EQ(globalChecksum(image.data(), image.size()), 0x162D);
    HeaderCheck check = checkHeader(image.data(), image.size());
    // Stops the test here if no header was found, as the lookups below dereference what field()
    // returns.
    ASSERT_TRUE(check.present);
    EXPECT_EQ(check.wrongCount, 0);
    EXPECT_EQ(check.fields.size(), 12u);
    EXPECT_EQ(headerSummary(check),
              "header: all 12 fields right (title \"ABC\", ROM ONLY, 32 KB ROM)");
    // The byte at 0143H is zero, so it is no CGB flag and belongs to the title, which then takes
    // all 16 bytes.
    EXPECT_EQ(field(check, "Title")->address, "0134H-0143H");
    EXPECT_EQ(field(check, "Manufacturer code"), nullptr);  // the title's bytes here
    EXPECT_EQ(field(check, "Global checksum")->value, "162DH");
}

// rgbfix -v writes the logo and both checksums; ours must agree on an image with bytes
// everywhere (a mapper, a title, code and data in both banks).
TEST(HeaderCheck, AgreesWithRgbfix) {
    // The comparison needs the RGBDS tools; without them the test is reported as skipped, not as
    // passed or failed.
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    Bytes image = makeImage(0x10000);
    for (size_t i = 0; i < image.size(); ++i) {
        // The second term makes each 256-byte page differ from the one before: i * 7 alone repeats
        // every 256 bytes, but with it offset 0000H holds 00H and 0100H holds 0DH. A sum that
        // missed or repeated a page would thus be likely to show.
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13);
    }
    // Eleven characters and five zeros fill 0134H-0143H, replacing the pattern there. The zeros at
    // 013FH-0142H leave the manufacturer code empty, and the last one is overwritten by the CGB
    // flag below.
    putBytes(image, 0x0134, {'R', 'G', 'B', 'F', 'I', 'X', ' ', 'T', 'E', 'S', 'T', 0, 0, 0, 0, 0});
    // Ten bytes from 0143H to 014CH: CGB flag, new licensee code "01", no SGB functions, MBC1, 64
    // KB of ROM, no RAM, overseas, old licensee code 33H, version 2. They have to agree with each
    // other and with the image's 10000H bytes, because the check further down expects no wrong
    // field.
    putBytes(image, 0x0143, {0x80, '0', '1', 0x00, 0x01, 0x01, 0x00, 0x01, 0x33, 0x02});
    writeFile(dir.file("image.gb"), image);
    CommandResult r = runShell(dir.path(), shellQuote(rgbdsDir() + "/rgbfix") + " -v image.gb");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = readFile(dir.file("image.gb"));
    const Bytes fixed(text.begin(), text.end());
    // Without padding asked for, rgbfix keeps the length. The assertion also guards the fixed
    // offsets read below.
    ASSERT_EQ(fixed.size(), image.size());
    // Computed on the image as it was before rgbfix ran: the bytes this sum covers, 0134H-014CH,
    // are ones -v leaves alone.
    EXPECT_EQ(headerChecksum(image.data()), fixed[0x014D]);
    uint16_t fixedGlobal = static_cast<uint16_t>(fixed[0x014E] << 8 | fixed[0x014F]);
    // This sum needs the rewritten image, since it also counts the logo and the header checksum
    // that rgbfix has just stored.
    EXPECT_EQ(globalChecksum(fixed.data(), fixed.size()), fixedGlobal);
    HeaderCheck check = checkHeader(fixed.data(), fixed.size());
    EXPECT_EQ(check.wrongCount, 0) << headerSummary(check);
    EXPECT_EQ(field(check, "Cartridge type")->meaning, "MBC1");
    // The old code 33H hands over to the two characters at 0144H, so the value shows both.
    EXPECT_EQ(field(check, "Licensee")->value, "33H, new code \"01\"");
}

// One row of the table below: the change made to a base image of the given size, and the verdict
// expected for a single field. Other fields may turn out wrong too and are not looked at. With 22H
// at 014DH, for instance, the global sum becomes 162EH against the stored 162DH, but that row asks
// about the header checksum alone.
struct FieldCase {
    const char *what;
    size_t size;
    std::function<void(Bytes &)> change;
    bool keepChecksums;  // the case is about the checksums: not fixed after the change
    const char *field;
    bool right;
    std::string meaning;  // "" : not compared
    // Compared in every row, unlike the meaning and the address: an empty string here demands that
    // the check suggests nothing, as it does for a right field.
    std::string shouldBe;
    std::string address = "";  // "" : not compared
};

// Each row starts from a fresh base image, so rows don't affect one another and can be added in
// any order. A row about the manufacturer code must also set a CGB flag at 0143H, or the field
// won't exist.
TEST(HeaderCheck, EachFieldJudged) {
    // clang-format off
    const FieldCase cases[] = {
        {"header checksum one too high", 0x8000, [](Bytes &b) { b[0x014D] = 0x22; }, true,
         "Header checksum", false, "the boot ROM stops on it", "21H"},
        {"global checksum of another image", 0x8000, [](Bytes &b) { b[0x7FFF] = 1; }, true,
         "Global checksum", false, "no hardware checks it", "162EH"},
        {"logo with one byte changed", 0x8000, [](Bytes &b) { b[0x0110] ^= 1; }, false, "Logo",
         false, "the boot ROM stops before the cartridge starts",
         "the boot ROM's logo"},
        {"ROM size of 64 KB on 32 KB", 0x8000, [](Bytes &b) { b[0x0148] = 1; }, false,
         "ROM size", false, "64 KB", "00H (the image is 32 KB)"},
        {"ROM size of 32 KB on 64 KB", 0x10000, [](Bytes &b) { b[0x0147] = 1; }, false,
         "ROM size", false, "32 KB", "01H (the image is 64 KB)"},
        {"a 20 KB image", 0x5000, [](Bytes &) {}, false, "ROM size", false, "32 KB",
         "00H with the image padded to 32 KB (the image is 20 KB)"},
        {"1.1 MB code on 72 banks", 72 * 0x4000,
         [](Bytes &b) { b[0x0147] = 0x19; b[0x0148] = 0x52; }, false, "ROM size", true,
         "1152 KB", ""},
        {"64 KB without a mapper", 0x10000, [](Bytes &b) { b[0x0148] = 1; }, false,
         "Cartridge type", false, "ROM ONLY",
         "a type with a mapper: without one a cartridge holds 32 KB, the image 64 KB"},
        {"MBC2 on 512 KB", 0x80000, [](Bytes &b) { b[0x0147] = 5; b[0x0148] = 4; }, false,
         "Cartridge type", false, "MBC2", "MBC2 switches at most 256 KB, the image is 512 KB"},
        {"a type no cartridge has", 0x8000, [](Bytes &b) { b[0x0147] = 0x42; }, false,
         "Cartridge type", false, "no cartridge type has this code",
         "the code of a cartridge type (00H ROM ONLY, 01H MBC1, 19H MBC5, ...)"},
        {"RAM on a cartridge without", 0x8000, [](Bytes &b) { b[0x0149] = 2; }, false,
         "RAM size", false, "8 KB", "00H: ROM ONLY has no RAM"},
        {"MBC1+RAM+BATTERY without a RAM size", 0x8000, [](Bytes &b) { b[0x0147] = 3; }, false,
         "RAM size", false, "none", "02H (8 KB) or larger: MBC1+RAM+BATTERY has RAM"},
        {"MBC5+RAM with 128 KB", 0x8000, [](Bytes &b) { b[0x0147] = 0x1A; b[0x0149] = 4; },
         false, "RAM size", true, "128 KB", ""},
        {"MBC2 with a RAM size", 0x8000, [](Bytes &b) { b[0x0147] = 6; b[0x0149] = 3; }, false,
         "RAM size", false, "32 KB", "00H: the RAM of MBC2 is built into it"},
        {"the unused RAM code", 0x8000, [](Bytes &b) { b[0x0147] = 2; b[0x0149] = 1; }, false,
         "RAM size", false, "2 KB, a code no cartridge uses", "02H for 8 KB"},
        {"a RAM code beyond 05H", 0x8000, [](Bytes &b) { b[0x0149] = 6; }, false, "RAM size",
         false, "no RAM size has this code", "00H to 05H"},
        {"CGB only", 0x8000, [](Bytes &b) { b[0x0143] = 0xC0; }, false, "CGB flag", true,
         "CGB only", ""},
        {"an odd CGB flag", 0x8000, [](Bytes &b) { b[0x0143] = 0x88; }, false, "CGB flag", false,
         "CGB mode with an odd flag", "80H or C0H"},
        {"SGB functions without licensee 33H", 0x8000, [](Bytes &b) { b[0x0146] = 3; }, false,
         "SGB flag", false, "SGB functions",
         "03H with the old licensee code 33H at 014BH (the SGB ignores the flag without it)"},
        {"SGB functions with licensee 33H", 0x8000,
         [](Bytes &b) { putBytes(b, 0x0144, {'0', '1', 3}); b[0x014B] = 0x33; }, false,
         "SGB flag", true, "SGB functions", ""},
        {"an SGB flag of 01H", 0x8000, [](Bytes &b) { b[0x0146] = 1; }, false, "SGB flag", false,
         "no SGB functions (the SGB wants 03H)", "00H, or 03H for SGB functions"},
        {"overseas", 0x8000, [](Bytes &b) { b[0x014A] = 1; }, false, "Destination", true,
         "overseas", ""},
        {"destination 02H", 0x8000, [](Bytes &b) { b[0x014A] = 2; }, false, "Destination",
         false, "no destination has this code", "00H (Japan) or 01H (overseas)"},
        {"licensee 33H without a new code", 0x8000, [](Bytes &b) { b[0x014B] = 0x33; }, false,
         "Licensee", false, "new licensee code that is no text",
         "two ASCII characters at 0144H-0145H"},
        {"title with a control byte", 0x8000, [](Bytes &b) { b[0x0135] = 0x07; }, false,
         "Title", false, "", "printable ASCII padded with 00H"},
        {"title with a gap", 0x8000, [](Bytes &b) { b[0x0138] = 'D'; }, false, "Title", false,
         "", "printable ASCII padded with 00H"},
        // The title's bytes as the layout has them: 0134H-0143H on the first cartridges;
        // beside a CGB flag 0134H-013EH, the manufacturer code 013FH-0142H.
        {"title of 16 characters, no CGB flag", 0x8000,
         [](Bytes &b) { std::memset(&b[0x0134], 'T', 16); }, false, "Title", true,
         "16 characters", "", "0134H-0143H"},
        {"a character after the title's padding, no CGB flag", 0x8000,
         [](Bytes &b) { b[0x013F] = 'R'; }, false, "Title", false, "",
         "printable ASCII padded with 00H", "0134H-0143H"},
        {"title padded, then a manufacturer code beside a CGB flag", 0x8000,
         [](Bytes &b) { putBytes(b, 0x013F, {'R', 'X', 'R', 'N', 0x80}); }, false, "Title",
         true, "3 characters", "", "0134H-013EH"},
        {"the manufacturer code itself", 0x8000,
         [](Bytes &b) { putBytes(b, 0x013F, {'R', 'X', 'R', 'N', 0x80}); }, false,
         "Manufacturer code", true, "a code of 4 characters", "", "013FH-0142H"},
        {"title of 15 characters beside a CGB flag", 0x8000,
         [](Bytes &b) { std::memset(&b[0x0134], 'X', 15); b[0x0143] = 0xC0; }, false, "Title",
         true, "11 characters", "", "0134H-013EH"},
        {"a title of 15 characters ends in the manufacturer code", 0x8000,
         [](Bytes &b) { std::memset(&b[0x0134], 'X', 15); b[0x0143] = 0xC0; }, false,
         "Manufacturer code", true, "a code of 4 characters (or a longer title's end)", ""},
        {"a title of 12 characters ends in it", 0x8000,
         [](Bytes &b) { std::memset(&b[0x0134], 'X', 12); b[0x0143] = 0x80; }, false,
         "Manufacturer code", true, "1 character, no code (a longer title's end)", ""},
        {"no manufacturer code", 0x8000, [](Bytes &b) { b[0x0143] = 0x80; }, false,
         "Manufacturer code", true, "none", ""},
        {"a manufacturer code with a control byte", 0x8000,
         [](Bytes &b) { putBytes(b, 0x013F, {'A', 0x07, 'C', 'D', 0x80}); }, false,
         "Manufacturer code", false, "neither a code nor text",
         "printable ASCII padded with 00H (a code is 4 upper-case characters)"},
        {"a manufacturer code with a gap", 0x8000,
         [](Bytes &b) { putBytes(b, 0x013F, {'A', 0, 'C', 'D', 0xC0}); }, false,
         "Manufacturer code", false, "neither a code nor text",
         "printable ASCII padded with 00H (a code is 4 upper-case characters)"},
        {"the CGB flag beside a manufacturer code", 0x8000,
         [](Bytes &b) { putBytes(b, 0x013F, {'R', 'X', 'R', 'N', 0x80}); }, false, "CGB flag",
         true, "CGB functions, runs on the earlier models too", "", "0143H"},
        {"version 3", 0x8000, [](Bytes &b) { b[0x014C] = 3; }, false, "Version", true,
         "version 3", ""},
    };
    // clang-format on
    for (const FieldCase &c : cases) {
        // Adds the row's description to any failure in this pass of the loop; the assertions' own
        // lines are the same for all rows.
        SCOPED_TRACE(c.what);
        Bytes image = baseImage(c.size);
        c.change(image);
        // Runs after the change so that the sums cover the changed bytes. A row that keeps its
        // checksums has the base image's 21H and 162DH to be judged against: with 01H at 7FFFH the
        // sum comes to 162EH.
        if (!c.keepChecksums) {
            fixChecksums(image);
        }
        HeaderCheck check = checkHeader(image.data(), image.size());
        const CheckedField *f = field(check, c.field);
        // Guards the dereferences below. A missing field ends the whole test, so the rows after it
        // are not run.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->right, c.right) << f->shouldBe;
        if (!c.meaning.empty()) {
            EXPECT_EQ(f->meaning, c.meaning);
        }
        EXPECT_EQ(f->shouldBe, c.shouldBe);
        if (!c.address.empty()) {
            EXPECT_EQ(f->address, c.address);
        }
    }
}

// The stored header checksum counts in the global one: 1546H + C6H + 37H = 1643H.
TEST(HeaderCheck, SummaryNamesEveryWrongField) {
    Bytes image = baseImage();
    // The global sum counts this stored 37H, not the 21H that would be right, which is why the
    // expected value is 1643H and not 162DH. The wrong fields are listed in address order.
    image[0x014D] = 0x37;
    image[0x014E] = 0x6D;
    image[0x014F] = 0x60;
    EXPECT_EQ(headerSummary(checkHeader(image.data(), image.size())),
              "header: 2 of 12 fields wrong: Header checksum: 37H, should be 21H; "
              "Global checksum: 6D60H, should be 1643H");
}

TEST(HeaderCheck, ImageShorterThanTheHeader) {
    // The header's last byte missing: every byte up to 014EH as in the whole image.
    Bytes image = baseImage();
    // Leaves 14FH bytes, one short of the whole header. Even though most fields could still be
    // read, the result is to be no header and an empty field list, not a partial verdict.
    image.resize(0x014F);
    HeaderCheck check = checkHeader(image.data(), image.size());
    EXPECT_FALSE(check.present);
    EXPECT_TRUE(check.fields.empty());
    EXPECT_EQ(headerSummary(check), "header: none (the image ends before 0150H)");
}

TEST(HeaderCheck, FieldTableCoversTheHeader) {
    // Every byte of 0100H-014FH lies in exactly one field (also checked at compile time),
    // and every label is one RGBDS takes.
    int covered[HEADER_LAYOUT_END - HEADER_LAYOUT_START] = {};
    // Counts how many fields claim each of the 80 header bytes. The index is relative to the start
    // of the layout, so a field must lie wholly within it to stay inside the array.
    for (const HeaderLayoutField &f : HEADER_FIELDS) {
        for (int i = 0; i < f.length; ++i) {
            ++covered[f.address + i - HEADER_LAYOUT_START];
        }
        // Passes when no character other than a letter is found. That is stricter than RGBDS,
        // which also takes digits and underscores after the first character.
        EXPECT_TRUE(std::string(f.label).find_first_not_of(
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
                    std::string::npos);
    }
    // A count of 0 is a gap between fields, 2 or more an overlap.
    for (int n : covered) {
        EXPECT_EQ(n, 1);
    }
}

}  // namespace
