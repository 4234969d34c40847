// The character map of --charmap: its lines in both forms (RGBDS CHARMAP lines and HH=text
// table lines) and the lines refused, the file refused as a whole, and the cartridge of
// tests/export/fixtures/charmap.asm (built with RGBDS under its own charmap), whose strings
// come out through the map and rebuild the same bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "export/character_map.h"
#include "export/export_test_util.h"

namespace {

// Each case feeds one line to a map of its own and ends in one of three ways: refused with a
// reason, accepted without an entry, or accepted with exactly one entry that reads back from its
// byte.
TEST(CharacterMap, LinesOfBothFormsAndTheLinesRefused) {
    struct Case {
        const char *line;
        const char *text;    // the entry it gives; nullptr: none (a comment or a blank line)
        // Held as a plain number whatever notation the line uses: &17 is octal, 1 * 8 + 7 = 15 or
        // 0FH, %1010 is binary 10, and 1_0 is 10 because the underscore only separates digits. Not
        // looked at when text is nullptr.
        int byte;            // its byte
        const char *reason;  // nullptr: read; otherwise a part of the reason it is refused
    };
    // clang-format off
    const Case cases[] = {
        {"80=A", "A", 0x80, nullptr},
        {"9c=<br>", "<br>", 0x9C, nullptr},
        {"7F= ", " ", 0x7F, nullptr},                     // the text as it stands
        {"A0=a = b ; c", "a = b ; c", 0xA0, nullptr},      // no comment in a table line
        {"  E0=\xC3\xA9", "\xC3\xA9", 0xE0, nullptr},      // UTF-8
        {"CHARMAP \"A\", $80", "A", 0x80, nullptr},
        {"\tcharmap 'B', 0x81 ; a comment", "B", 0x81, nullptr},
        {"CHARMAP \"<end>\",255", "<end>", 0xFF, nullptr},
        {"CHARMAP \"\\n\", %1010", "\n", 0x0A, nullptr},
        {"CHARMAP \"\\\"\\{\", &17", "\"{", 0x0F, nullptr},
        {"CHARMAP \"x\", 1_0", "x", 10, nullptr},
        {"", nullptr, 0, nullptr},
        {"   ", nullptr, 0, nullptr},
        {"; a comment", nullptr, 0, nullptr},
        {"# a comment", nullptr, 0, nullptr},
        {"80=", nullptr, 0, "has no text after \"=\""},
        {"80=\t", nullptr, 0, "control character"},
        {"80=\xC3", nullptr, 0, "not UTF-8"},
        {"8=A", nullptr, 0, "is neither CHARMAP"},
        {"/FF=<end>", nullptr, 0, "is neither CHARMAP"},
        {"NEWCHARMAP game", nullptr, 0, "is neither CHARMAP"},
        {"CHARMAP A, $80", nullptr, 0, "has no quoted text"},
        {"CHARMAP \"A, $80", nullptr, 0, "without its closing quote"},
        {"CHARMAP \"\", $80", nullptr, 0, "empty text"},
        {"CHARMAP \"A\" $80", nullptr, 0, "has no \", byte\""},
        {"CHARMAP \"A\", X", nullptr, 0, "has no number"},
        {"CHARMAP \"A\", 256", nullptr, 0, "not a byte"},
        {"CHARMAP \"A\", $80, $81", nullptr, 0, "more than one byte"},
        {"CHARMAP \"A\", $80 B", nullptr, 0, "after the byte"},
        {"CHARMAP \"\\q\", $80", nullptr, 0, "escape \\q"},
        {"CHARMAP \"{x}\", $80", nullptr, 0, "interpolation"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh map for each case, so that empty() speaks of this line alone and no text meets a
        // duplicate from an earlier case.
        CharacterMap map;
        std::string reason;
        // addLine returns true for blank lines and comments too, so success does not mean that an
        // entry was added; the branches below tell the two apart.
        ASSERT_EQ(map.addLine(c.line, 1, reason), c.reason == nullptr) << reason;
        if (c.reason != nullptr) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            // A refused line must leave nothing behind in the map.
            EXPECT_TRUE(map.empty());
        } else if (c.text == nullptr) {
            EXPECT_TRUE(map.empty());
        } else {
            ASSERT_EQ(map.entries().size(), 1u);
            EXPECT_EQ(map.entries()[0].text, c.text);
            EXPECT_EQ(map.entries()[0].byte, c.byte);
            ASSERT_NE(map.textOf(static_cast<uint8_t>(c.byte)), nullptr);
        }
    }
}

TEST(CharacterMap, TextsEncodeLongestFirstAndOneTextHasOneByte) {
    CharacterMap map;
    std::string reason;
    long number = 0;
    for (const char *line : {"80=A", "81=B", "82=AB", "80=a"}) {
        ASSERT_TRUE(map.addLine(line, ++number, reason)) << line << ": " << reason;
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(map.encode("ABA", bytes));
    // At the first A both A and AB match; the longer gives 82H and the remaining A gives 80H.
    // Taking the shortest first would give 80H, 81H, 80H.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x82, 0x80}));
    // No entry covers C, so the whole text fails even though A could be encoded.
    EXPECT_FALSE(map.encode("AC", bytes));
    // A byte of two texts reads back as the first; a text of two bytes is refused.
    EXPECT_EQ(*map.textOf(0x80), "A");
    ASSERT_TRUE(map.encode("a", bytes));
    // Only the one byte: encode replaces what the earlier calls left in the vector, it does not
    // append to it.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x80}));
    // B already has 81H. The reason must cite the line that gave it that byte, 2, and not the 7
    // passed for the refused line.
    EXPECT_FALSE(map.addLine("CHARMAP \"B\", $84", 7, reason));
    EXPECT_NE(reason.find("line 2 gives it one"), std::string::npos) << reason;
}

// The fixture's encoding in both forms: the table and RGBDS CHARMAP lines.
std::string tableFile() { return ROMSIEVE_SOURCE_DIR "/tests/export/fixtures/charmap.tbl"; }

// A to Z take 80H to 99H, written in decimal (A is 128, Z is 153). The last lines mix in leading
// spaces, a CR LF ending and a trailing comment, all of which the reader must accept in a file.
std::string charmapLines() {
    std::string text = "; charmap.asm's encoding as RGBDS lines\n";
    for (int i = 0; i < 26; ++i) {
        text += "CHARMAP \"" + std::string(1, static_cast<char>('A' + i)) + "\", " +
                std::to_string(0x80 + i) + "\n";
    }
    return text +
           "  CHARMAP \" \", $7F\r\nCHARMAP \"!\", $9B\nCHARMAP \"<br>\", $9C ; line break\n";
}

TEST(CharacterMap, FilesRefusedSayWhereAndWhy) {
    TempDir dir;
    writeFile(dir.file("game.gb"), std::string(0x8000, '\0'));
    writeFile(dir.file("bad.tbl"), "80=A\n\n81=B\nFF\n");
    writeFile(dir.file("empty.tbl"), "# nothing\n");
    // Nothing ever writes to this pipe, and an ordinary open for reading would wait for a writer.
    // The exporter has to check the file type first, or the test hangs, since runShell waits
    // without a time limit.
    ASSERT_EQ(mkfifo(dir.file("pipe.tbl").c_str(), 0600), 0);
    struct Case {
        const char *file;
        const char *message;
    };
    const Case cases[] = {
        {"bad.tbl", "bad.tbl:4: is neither CHARMAP"},
        {"empty.tbl", "empty.tbl: holds no character map entry"},
        {"pipe.tbl", "pipe.tbl: is not a regular file"},
        {".", ".: is a directory"},
        {"missing.tbl", "missing.tbl: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        CommandResult r =
            runExporter(dir.path(), {"-q", "-o", "out", "--charmap", c.file, "game.gb"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused map stops the run before the output directory is made. The cases share dir, so
        // an out left by one would fail those after it.
        EXPECT_FALSE(fileExists(dir.file("out")));
    }
}

// Variables given on make's command line override those set in the Makefile, so the build uses the
// RGBDS that rgbdsDir() found. Callers check first that it found one; with an empty directory the
// paths would become /rgbasm and so on.
std::string makeCommand(const std::string &goals) {
    const std::string bin = rgbdsDir();
    return "make " + goals + " RGBASM=" + shellQuote(bin + "/rgbasm") +
           " RGBLINK=" + shellQuote(bin + "/rgblink") + " RGBFIX=" + shellQuote(bin + "/rgbfix");
}

TEST(CharacterMap, TextComesOutThroughTheMapAndRebuildsTheImage) {
    if (rgbdsDir().empty()) {
        GTEST_SKIP() << RGBDS_MISSING;
    }
    TempDir dir;
    const std::string bin = shellQuote(rgbdsDir());
    CommandResult built = runShell(
        dir.path(), bin + "/rgbasm -o game.o " +
                        shellQuote(ROMSIEVE_SOURCE_DIR "/tests/export/fixtures/charmap.asm") +
                        " && " + bin + "/rgblink -t -o game.gb game.o && " + bin +
                        "/rgbfix -v -p 0 -t CHARTEST game.gb");
    ASSERT_EQ(built.status, 0) << built.err;
    writeFile(dir.file("game.inc"), charmapLines());
    // The table, the same encoding as CHARMAP lines, then no map at all as the control. All runs
    // export to the same out, so the last one also shows that charmap.inc from the runs before is
    // gone.
    for (const std::string &map : {tableFile(), dir.file("game.inc"), std::string()}) {
        SCOPED_TRACE(map.empty() ? "no map" : map);
        std::vector<std::string> args = {"-q", "-f", "-o", "out"};
        if (!map.empty()) {
            args.insert(args.end(), {"--charmap", map});
        }
        args.emplace_back("game.gb");
        CommandResult exported = runExporter(dir.path(), args);
        ASSERT_EQ(exported.status, 0) << exported.err;
        const std::string source = readFile(dir.file("out/bank_000.asm"));
        const bool through = !map.empty();
        // Comparing with through checks both directions at once: present with a map, absent
        // without one.
        EXPECT_EQ(source.find("INCLUDE \"charmap.inc\"") != std::string::npos, through);
        EXPECT_EQ(fileExists(dir.file("out/charmap.inc")), through);
        // PUSHC game switches to the map for this string only and POPC restores the previous one,
        // so strings outside the pair, such as the title, are not encoded through it.
        EXPECT_EQ(source.find("\tPUSHC game\n\tdb \"HELLO WORLD!<br>WELCOME\"\t; 0400\n\tPOPC\n") !=
                      std::string::npos,
                  through)
            << source;
        EXPECT_EQ(source.find("db \"START GAME<br>OPTIONS\"") != std::string::npos, through);
        // The title stays ASCII; the font's rows and the rows the map decodes stay bytes.
        EXPECT_NE(source.find("db \"CHARTEST\""), std::string::npos);
        // 3CH is "<" in ASCII, so the font row $3C, $3C, $66, $66 would read "<<ff" if it were
        // taken for text.
        EXPECT_EQ(source.find("db \"<<"), std::string::npos) << source;
        EXPECT_NE(source.find("db $3C, $3C, $66, $66"), std::string::npos);
        // Under the map these bytes would read EEII (84H is E, 88H is I), yet they must stay
        // bytes.
        EXPECT_NE(source.find("$84, $84, $88, $88"), std::string::npos) << source;
        CommandResult check = runShell(dir.file("out"), makeCommand("check"));
        ASSERT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("identical to the original"), std::string::npos) << check.out;
        // rgbasm can warn and still succeed, so the exit status alone would not show it.
        EXPECT_EQ(check.err.find("warning"), std::string::npos) << check.err;
    }
}

}  // namespace
