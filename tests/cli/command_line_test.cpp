// The command line end to end: each case runs the real program in a fresh directory holding
// the case's input files, and compares the console bytes, the exit status and the files left
// behind. The same case is run in-process up to the banner, to check the settings and names
// it leaves in the run state where the case gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "listing/listing_file.h"
#include "state/files.h"
#include "state/messages.h"
#include "support/test_support.h"

namespace {

// Settings after the checks (or, when the run ends earlier, as the run left them).
struct ExpectedSettings {
    const char *inputName;  // up to 13 characters; the rest of the field must be zero
    const char *outputName;
    int32_t startAddress;
    int32_t endAddress;
    int32_t offsetAddress;
    uint8_t headerMode;
    uint8_t detailedMode;
};

// The run passes every check and reaches the passes; their output is not compared here.
constexpr int REACHES_PASSES = RUN_READY;

struct CommandLineCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> inputs;  // files created in the run's directory
    std::vector<const char *> lines;  // console lines, each ending in LF
    int exitStatus;                   // or REACHES_PASSES: then lines are the banner's two
    std::optional<ExpectedSettings> settings;
};

const std::vector<const char *> USAGE = {
    MSG_USAGE_1, MSG_USAGE_2, MSG_USAGE_3, MSG_USAGE_4,  MSG_USAGE_5,  MSG_USAGE_6,
    MSG_USAGE_7, MSG_USAGE_8, MSG_USAGE_9, MSG_USAGE_10, MSG_USAGE_11, MSG_USAGE_12,
};
const std::vector<const char *> BANNER = {MSG_BANNER_TITLE, ""};

// clang-format off
const CommandLineCase CASES[] = {
    // The argument count, the program name included, must be 2 to 7.
    {"NoArgument", {}, {}, USAGE, EXIT_COMMAND_LINE_ERROR, std::nullopt},
    {"SevenArguments", {"GAME", "/d", "/e100", "/s0", "/o0", "/wX", "/w"}, {"GAME.bin"}, USAGE,
     EXIT_COMMAND_LINE_ERROR, std::nullopt},
    {"SixArguments", {"/d", "/e7fff", "/o0", "/wOUT.TXT", "GAME", "/s100"}, {"GAME.bin"}, BANNER,
     REACHES_PASSES, ExpectedSettings{"GAME.bin", "OUT.TXT", 0x100, 0x7FFF, 0, 0, 1}},

    // Option letters fold to lower case; /d ignores what follows it.
    {"UpperCaseD", {"/D", "GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "GAME.lst", 0, 0x7FFF, 0, 1, 1}},
    {"DWithText", {"/dxyz", "GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "GAME.lst", 0, 0x7FFF, 0, 1, 1}},

    // Address options.
    {"FiveDigitStart", {"/s12345", "/eFFFFF", "GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "GAME.lst", 0x12345, 0xFFFFF, 0, 0, 0}},
    {"SixDigitStart", {"/s123456", "GAME"}, {"GAME.bin"}, {MSG_TOO_MANY_DIGITS},
     EXIT_COMMAND_LINE_ERROR, std::nullopt},
    {"StartStopsAtNonDigit", {"/s12g4", "GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "GAME.lst", 0x12, 0x7FFF, 0, 0, 0}},
    // /s alone gives 0 and still turns header mode off, so /e100 is not raised.
    {"StartAlone", {"/s", "/e100", "GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "GAME.lst", 0, 0x100, 0, 0, 0}},
    {"StartWithoutEnd", {"/s8000", "GAME"}, {"GAME.bin"}, {MSG_END_NOT_AFTER_START},
     EXIT_COMMAND_LINE_ERROR, std::nullopt},
    {"EndZero", {"/e0", "GAME"}, {"GAME.bin"}, {MSG_END_NOT_AFTER_START}, EXIT_COMMAND_LINE_ERROR,
     std::nullopt},
    {"EndRaisedToHeader", {"/e100", "GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "GAME.lst", 0, 0x14F, 0, 1, 0}},
    {"OffsetAlone", {"/o100", "GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "GAME.lst", 0x100, 0x7FFF, 0x100, 0, 0}},
    {"OffsetAfterStart", {"/o200", "/s100", "GAME"}, {"GAME.bin"}, {MSG_START_BEFORE_OFFSET},
     EXIT_COMMAND_LINE_ERROR, std::nullopt},

    // File names.
    {"PlainName", {"GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "GAME.lst", 0, 0x7FFF, 0, 1, 0}},
    {"EightCharacterBase", {"ABCDEFGH"}, {"ABCDEFGH.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"ABCDEFGH.bin", "ABCDEFGH.lst", 0, 0x7FFF, 0, 1, 0}},
    {"NineCharacterBase", {"ABCDEFGHI"}, {"ABCDEFGHI.bin"}, {MSG_BAD_FILE_NAME},
     EXIT_COMMAND_LINE_ERROR, ExpectedSettings{"", "", 0, 0x7FFF, 0, 1, 0}},
    {"NineCharacterBaseWithExtension", {"ABCDEFGHI.BIN"}, {"ABCDEFGHI.BIN"}, {MSG_BAD_FILE_NAME},
     EXIT_COMMAND_LINE_ERROR, std::nullopt},
    {"OwnExtension", {"ROM.GB"}, {"ROM.GB"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"ROM.GB", "ROM.lst", 0, 0x7FFF, 0, 1, 0}},
    // A drive in front of the name is part of the base and stays in the listing's name.
    {"DriveInBase", {"A:GAME"}, {"A:GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"A:GAME.bin", "A:GAME.lst", 0, 0x7FFF, 0, 1, 0}},
    {"OutputNameBeforeFileName", {"/wOUT.TXT", "GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "OUT.TXT", 0, 0x7FFF, 0, 1, 0}},
    {"OutputNameAfterFileName", {"GAME", "/wOUT.TXT"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "OUT.TXT", 0, 0x7FFF, 0, 1, 0}},
    {"OutputNameCutTo12", {"/wABCDEFGHIJKLMN", "GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "ABCDEFGHIJKL", 0, 0x7FFF, 0, 1, 0}},
    // The second name replaces both names; nothing of the longer first one remains.
    {"TwoFileNames", {"FIRSTONE.GB", "TWO"}, {"FIRSTONE.GB", "TWO.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"TWO.bin", "TWO.lst", 0, 0x7FFF, 0, 1, 0}},
    // 13 characters fill the input-name field with no terminator; a longer name is cut.
    {"ThirteenCharacterName", {"ABCDEFGH.ABCD"}, {"ABCDEFGH.ABCD"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"ABCDEFGH.ABCD", "ABCDEFGH.lst", 0, 0x7FFF, 0, 1, 0}},
    {"FourteenCharacterNameCut", {"ABCDEFGH.ABCDE"}, {"ABCDEFGH.ABCD"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"ABCDEFGH.ABCD", "ABCDEFGH.lst", 0, 0x7FFF, 0, 1, 0}},
    {"MissingInput", {"GAME"}, {}, {MSG_INPUT_OPEN_ERROR}, EXIT_RUN_FAILED, std::nullopt},
    {"EmptyArgument", {""}, {"GAME.bin"}, {MSG_INPUT_OPEN_ERROR}, EXIT_RUN_FAILED,
     ExpectedSettings{".bin", ".lst", 0, 0x7FFF, 0, 1, 0}},

    // Only options: the address checks come first, then the missing input.
    {"OnlyOptionsAddressCheckFirst", {"/s8000", "/d"}, {}, {MSG_END_NOT_AFTER_START},
     EXIT_COMMAND_LINE_ERROR, std::nullopt},
    {"OnlyOptions", {"/d", "/o100"}, {}, {MSG_INPUT_OPEN_ERROR}, EXIT_RUN_FAILED,
     ExpectedSettings{"", "", 0x100, 0x7FFF, 0x100, 1, 1}},

    // Repeated options keep their first value; invalid ones are reported every time.
    {"RepeatedDAndE", {"/d", "/D", "/e1", "/E2", "GAME"}, {"GAME.bin"},
     {MSG_DUPLICATE_D, MSG_DUPLICATE_E}, EXIT_COMMAND_LINE_ERROR,
     ExpectedSettings{"GAME.bin", "GAME.lst", 0, 1, 0, 1, 1}},
    {"RepeatedSOAndW", {"/s1", "/s2", "/o1", "/O2", "/w1", "/W2"}, {},
     {MSG_DUPLICATE_S, MSG_DUPLICATE_O, MSG_DUPLICATE_W}, EXIT_COMMAND_LINE_ERROR,
     ExpectedSettings{"", "1", 1, 0x7FFF, 1, 1, 0}},
    {"InvalidOptions", {"/", "/x", "/X", "/?", "GAME"}, {"GAME.bin"},
     {MSG_INVALID_OPTION, MSG_INVALID_OPTION, MSG_INVALID_OPTION, MSG_INVALID_OPTION},
     EXIT_COMMAND_LINE_ERROR, std::nullopt},
    // Every argument is examined after an error; the messages come in argument order, and
    // the dropped name leaves the earlier one in place.
    {"SeveralMessagesInOrder", {"GAME", "/x", "ABCDEFGHI", "/s1234567", "/d", "/d"}, {"GAME.bin"},
     {MSG_INVALID_OPTION, MSG_BAD_FILE_NAME, MSG_TOO_MANY_DIGITS, MSG_DUPLICATE_D},
     EXIT_COMMAND_LINE_ERROR, ExpectedSettings{"GAME.bin", "GAME.lst", 0x123456, 0x7FFF, 0, 1, 1}},

    // Arguments longer than the 19-character working copy.
    {"LongFileName", {"ABCDEFGH.ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, {"ABCDEFGH.ABCD"}, BANNER,
     REACHES_PASSES, ExpectedSettings{"ABCDEFGH.ABCD", "ABCDEFGH.lst", 0, 0x7FFF, 0, 1, 0}},
    {"LongBaseRejected", {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.bin"}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.bin"},
     {MSG_BAD_FILE_NAME}, EXIT_COMMAND_LINE_ERROR, std::nullopt},
    {"LongOutputOption", {"/wABCDEFGHIJKLMNOPQRSTUVWXYZ", "GAME"}, {"GAME.bin"}, BANNER,
     REACHES_PASSES, ExpectedSettings{"GAME.bin", "ABCDEFGHIJKL", 0, 0x7FFF, 0, 1, 0}},
    {"LongAddressOption", {"/e00000000000000000000000001", "GAME"}, {"GAME.bin"},
     {MSG_TOO_MANY_DIGITS}, EXIT_COMMAND_LINE_ERROR, std::nullopt},

    // A listing named after the input is refused only by the listing pass (see
    // ListingThatIsTheInput below); the command line accepts it.
    {"ListingNamedLikeInput", {"/wGAME.bin", "GAME"}, {"GAME.bin"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.bin", "GAME.bin", 0, 0x7FFF, 0, 1, 0}},
    {"InputNamedLikeListing", {"GAME.lst"}, {"GAME.lst"}, BANNER, REACHES_PASSES,
     ExpectedSettings{"GAME.lst", "GAME.lst", 0, 0x7FFF, 0, 1, 0}},
};
// clang-format on

// A small image (NOP, RET); what the passes make of it is checked elsewhere.
const std::string IMAGE("\x00\xC9", 2);

std::string joinLines(const std::vector<const char *> &lines) {
    std::string text;
    for (const char *line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// The regular files under dir, as paths relative to it, sorted.
std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            names.push_back(std::filesystem::relative(entry.path(), dir).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A name field as a whole: the expected text padded with zeros to the field's size.
std::string field(const char *text) {
    std::string padded(text);
    padded.resize(NAME_FIELD, '\0');
    return padded;
}

void createInputs(const TempDir &dir, const CommandLineCase &c) {
    for (const std::string &name : c.inputs) {
        writeFile(dir.file(name), IMAGE);
    }
}

// Runs a function with the working directory changed to dir, restoring it afterwards.
template <typename Function>
void inDirectory(const std::string &dir, Function function) {
    auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    function();
    std::filesystem::current_path(saved);
}

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, RealProgram) {
    const CommandLineCase &c = GetParam();
    TempDir dir;
    createInputs(dir, c);

    ProcessResult result = runRomsieveBinary(dir.path(), c.args);

    std::string expected = joinLines(c.lines);
    std::vector<std::string> files = filesIn(dir.path());
    if (c.exitStatus == REACHES_PASSES) {
        // The console goes on with the passes; it starts with the banner and nothing before.
        EXPECT_EQ(result.out.substr(0, expected.size()), expected) << fromCp932(result.out);
        EXPECT_TRUE(result.exitStatus == EXIT_LISTING_COMPLETE ||
                    result.exitStatus == EXIT_RUN_FAILED)
            << result.exitStatus;
        // Besides the inputs, only the listing may have appeared.
        ASSERT_TRUE(c.settings.has_value());
        for (const std::string &name : files) {
            bool isInput = std::find(c.inputs.begin(), c.inputs.end(), name) != c.inputs.end();
            EXPECT_TRUE(isInput || name == c.settings->outputName) << name;
        }
    } else {
        EXPECT_EQ(result.out, expected) << showControl(fromCp932(result.out));
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        std::vector<std::string> inputs = c.inputs;
        std::sort(inputs.begin(), inputs.end());
        EXPECT_EQ(files, inputs) << "no file is created when the run ends before the passes";
    }
    for (const std::string &name : c.inputs) {
        EXPECT_EQ(readFile(dir.file(name)), IMAGE) << name << " was changed";
    }
}

TEST_P(CommandLineTest, InProcessUpToTheBanner) {
    const CommandLineCase &c = GetParam();
    TempDir dir;
    createInputs(dir, c);
    std::vector<const char *> argv = {"romsieve"};
    for (const std::string &a : c.args) {
        argv.push_back(a.c_str());
    }
    auto rs = std::make_unique<RunState>();
    ConsoleCapture console(*rs);
    int status = 0;
    inDirectory(dir.path(), [&] {
        status = prepareRun(rs->settings, rs->input, rs->listing, rs->console,
                            static_cast<int>(argv.size()), argv.data());
    });

    EXPECT_EQ(status, c.exitStatus);
    EXPECT_EQ(rs->input.inputFile != nullptr, status == RUN_READY)
        << "the input is open only for the passes";
    // The banner is not printed yet: before the passes the console holds only the messages.
    EXPECT_EQ(console.text(), status == RUN_READY ? "" : joinLines(c.lines));
    if (c.settings.has_value()) {
        const ExpectedSettings &s = *c.settings;
        EXPECT_EQ(std::string(rs->settings.inputName, NAME_FIELD), field(s.inputName));
        EXPECT_EQ(std::string(rs->settings.outputName, NAME_FIELD), field(s.outputName));
        EXPECT_EQ(rs->settings.startAddress, s.startAddress);
        EXPECT_EQ(rs->settings.endAddress, s.endAddress);
        EXPECT_EQ(rs->settings.offsetAddress, s.offsetAddress);
        EXPECT_EQ(rs->settings.headerMode, s.headerMode);
        EXPECT_EQ(rs->settings.detailedMode, s.detailedMode);
    }
    closeListingFile(rs->listing, rs->console);
    closeInputFile(rs->input);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<CommandLineCase> &info) {
                             return std::string(info.param.name);
                         });

// A record left over from an earlier run starts again from the start values.
TEST(PrepareRunTest, StartsFromTheStartValues) {
    TempDir dir;
    writeFile(dir.file("GAME.bin"), IMAGE);
    auto rs = std::make_unique<RunState>();
    ConsoleCapture console(*rs);
    rs->settings.startAddress = 5;
    rs->settings.endAddress = 6;
    rs->settings.offsetAddress = 7;
    rs->settings.startGiven = rs->settings.endGiven = rs->settings.offsetGiven =
        rs->settings.outputNameGiven = 1;
    rs->settings.detailedMode = 1;
    rs->settings.headerMode = 0;
    rs->settings.commandLineError = 1;
    std::memset(rs->settings.inputName, 'x', NAME_FIELD);
    std::memset(rs->settings.outputName, 'y', NAME_FIELD);
    rs->input.endOfInput = rs->input.readError = rs->input.zeroLengthInput = 1;
    rs->listing.listingComplete = 1;
    rs->listing.writeError = 1;
    const char *argv[] = {"romsieve", "GAME"};
    int status = 0;
    inDirectory(dir.path(), [&] {
        status = prepareRun(rs->settings, rs->input, rs->listing, rs->console, 2, argv);
    });

    EXPECT_EQ(status, RUN_READY);
    EXPECT_EQ(rs->settings.startAddress, 0);
    EXPECT_EQ(rs->settings.endAddress, 0x7FFF);
    EXPECT_EQ(rs->settings.offsetAddress, 0);
    EXPECT_EQ(rs->settings.startGiven + rs->settings.endGiven + rs->settings.offsetGiven +
                  rs->settings.outputNameGiven,
              0);
    EXPECT_EQ(rs->settings.detailedMode, 0);
    EXPECT_EQ(rs->settings.headerMode, 1);
    EXPECT_EQ(rs->settings.commandLineError, 0);
    EXPECT_EQ(std::string(rs->settings.inputName, NAME_FIELD), field("GAME.bin"));
    EXPECT_EQ(std::string(rs->settings.outputName, NAME_FIELD), field("GAME.lst"));
    EXPECT_EQ(rs->input.endOfInput + rs->input.readError + rs->input.zeroLengthInput, 0);
    EXPECT_EQ(rs->listing.listingComplete + rs->listing.writeError, 0);
    closeListingFile(rs->listing, rs->console);
    closeInputFile(rs->input);
}

// A listing that would be the input image itself, by its name, another path or a link: the
// passes run, then the listing pass refuses to open it as it refuses a listing it cannot
// open, the image stays as it was, and the run does not end as a success.
struct SameFileCase {
    const char *name;
    std::vector<std::string> args;
    const char *link;  // made in the directory as a symbolic link to GAME.bin, or nullptr
};

const SameFileCase SAME_FILE_CASES[] = {
    {"ListingNamedLikeInput", {"/wGAME.bin", "GAME"}, nullptr},
    {"ListingByAnotherPath", {"GAME", "/w./GAME.bin"}, nullptr},
    {"ListingIsALinkToTheInput", {"GAME"}, "GAME.lst"},
};

TEST(ListingThatIsTheInput, IsRefusedAndTheImageKept) {
    for (const SameFileCase &c : SAME_FILE_CASES) {
        TempDir dir;
        writeFile(dir.file("GAME.bin"), IMAGE);
        if (c.link != nullptr) {
            std::filesystem::create_symlink("GAME.bin", dir.file(c.link));
        }
        ProcessResult result = runRomsieveBinary(dir.path(), c.args);
        std::string tail = std::string("* pass3 *\n") + MSG_OUTPUT_OPEN_ERROR + "\n";
        ASSERT_GE(result.out.size(), tail.size()) << c.name;
        EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail)
            << c.name << "\n"
            << showControl(fromCp932(result.out));
        EXPECT_EQ(result.exitStatus, EXIT_RUN_FAILED) << c.name;
        EXPECT_EQ(readFile(dir.file("GAME.bin")), IMAGE) << c.name;
    }
}

// A run over streams the caller opened (RunStreams) is the run over the files the arguments
// name: the same console text, status and listing bytes, with no file of its own created;
// the figures of its summary are those its console's summary lines show last.
TEST(RunRomsieveStreams, ListsAsTheRunOverTheFiles) {
    const std::string image = readFile(std::string(ROMSIEVE_SOURCE_DIR) + "/demo/DEMO.GB");
    const std::vector<std::vector<std::string>> argLists = {
        {"DEMO.GB"}, {"/d", "DEMO.GB"}, {"/o100", "/e3fff", "DEMO.GB"}};
    for (const std::vector<std::string> &args : argLists) {
        SCOPED_TRACE(args.front());
        TempDir files;
        writeFile(files.file("DEMO.GB"), image);
        const ProcessResult byFiles = runRomsieveInProcess(files.path(), args);
        ASSERT_EQ(byFiles.exitStatus, EXIT_LISTING_COMPLETE);

        TempDir empty;
        TempDir elsewhere;
        std::vector<const char *> argv = {"romsieve"};
        for (const std::string &a : args) {
            argv.push_back(a.c_str());
        }
        RunStreams streams;
        streams.image =
            openMemoryImage(reinterpret_cast<const uint8_t *>(image.data()), image.size());
        streams.listing = std::fopen(elsewhere.file("listing").c_str(), "wb");
        ASSERT_NE(streams.image, nullptr);
        ASSERT_NE(streams.listing, nullptr);
        auto rs = std::make_unique<RunState>();
        ConsoleCapture console(*rs);
        RunSummary summary;
        int status = 0;
        inDirectory(empty.path(), [&] {
            status = runRomsieve(*rs, static_cast<int>(argv.size()), argv.data(), streams, summary);
        });
        const std::string text = console.text();

        EXPECT_EQ(status, EXIT_LISTING_COMPLETE);
        EXPECT_EQ(text, byFiles.out);
        EXPECT_EQ(readFile(elsewhere.file("listing")), readFile(files.file("DEMO.lst")));
        EXPECT_TRUE(std::filesystem::is_empty(empty.path()));

        // The last value each summary line shows, from the console text.
        auto last = [&](const char *label) {
            const size_t at = text.rfind(label);
            return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(label));
        };
        EXPECT_EQ(summary.tracedEntries, last(" Check block ---- ["));
        EXPECT_EQ(summary.chainedBlocks, last(" Program block -- ["));
        EXPECT_EQ(summary.chainedAddresses, last(" Address data --- ["));
        EXPECT_EQ(summary.listingLines, last(" File out line -- ["));
        EXPECT_FALSE(summary.codeTableFull);
        EXPECT_FALSE(summary.addressTableFull);
    }
}

// Streams given to a run that ends on its command line are closed all the same.
TEST(RunRomsieveStreams, ClosedWhenTheRunEndsEarly) {
    int closed = 0;
    const cookie_io_functions_t counting = {nullptr, nullptr, nullptr, [](void *count) {
                                                ++*static_cast<int *>(count);
                                                return 0;
                                            }};
    RunStreams streams;
    streams.image = fopencookie(&closed, "rb", counting);
    streams.listing = fopencookie(&closed, "wb", counting);
    ASSERT_NE(streams.image, nullptr);
    ASSERT_NE(streams.listing, nullptr);
    auto rs = std::make_unique<RunState>();
    ConsoleCapture console(*rs);
    const char *argv[] = {"romsieve", "/x", "GAME"};
    RunSummary summary;
    EXPECT_EQ(runRomsieve(*rs, 3, argv, streams, summary), EXIT_COMMAND_LINE_ERROR);
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(summary.tracedEntries, -1);
}

}  // namespace
