#include "cli/command_line.h"

#include <cstdio>
#include <cstring>

#include "driver/pass_driver.h"
#include "listing/listing_file.h"
#include "state/cartridge.h"
#include "state/hex.h"
#include "state/console.h"
#include "state/files.h"
#include "state/messages.h"

namespace {

// The longest base a file name may have (the part before its first ".").
constexpr size_t MAX_BASE_LENGTH = 8;

// Characters of the text after "/w" that the output name keeps.
constexpr size_t MAX_OUTPUT_NAME = NAME_FIELD - 1;

// Digits an address option may have; the next one is refused.
constexpr int MAX_HEX_DIGITS = 5;

// The arguments accepted, the program name included.
constexpr int MIN_ARGC = 2;
constexpr int MAX_ARGC = 7;

void printUsage(ConsoleState &console) {
    const char *const lines[] = {
        MSG_USAGE_1, MSG_USAGE_2, MSG_USAGE_3, MSG_USAGE_4,  MSG_USAGE_5,  MSG_USAGE_6,
        MSG_USAGE_7, MSG_USAGE_8, MSG_USAGE_9, MSG_USAGE_10, MSG_USAGE_11, MSG_USAGE_12,
    };
    for (const char *line : lines) {
        consoleLine(console, line);
    }
}

void reportScanError(Settings &settings, ConsoleState &console, const char *message) {
    consoleLine(console, message);
    settings.commandLineError = 1;
}

// Copies at most limit characters of text into a name field of NAME_FIELD characters, after
// clearing it, so that a later, shorter name leaves nothing of an earlier one behind.
void setNameField(char (&field)[NAME_FIELD], const char *text, size_t limit) {
    std::memset(field, 0, sizeof field);
    for (size_t i = 0; i < limit && i < sizeof field && text[i] != '\0'; ++i) {
        field[i] = text[i];
    }
}

// Appends text to the terminated contents of a name field (the caller knows it fits).
void appendNameField(char (&field)[NAME_FIELD], const char *text) {
    size_t length = std::strlen(field);
    for (size_t i = 0; text[i] != '\0' && length < sizeof field - 1; ++i) {
        field[length++] = text[i];
    }
}

void scanOption(Settings &settings, ConsoleState &console, const char *argument) {
    // Only ASCII letters fold: a byte of 0x80 or more is no option letter at all.
    char letter = argument[1];
    if (letter >= 'A' && letter <= 'Z') {
        letter = static_cast<char>(letter - 'A' + 'a');
    }
    switch (letter) {
    case 'd':
        if (settings.detailedMode) {
            reportScanError(settings, console, MSG_DUPLICATE_D);
        } else {
            settings.detailedMode = 1;  // anything after the letter is ignored
        }
        break;
    case 'e':
        if (settings.endGiven) {
            reportScanError(settings, console, MSG_DUPLICATE_E);
        } else {
            settings.endAddress = parseHexOption(settings, console, argument);
            settings.endGiven = 1;
        }
        break;
    case 'o':
        if (settings.offsetGiven) {
            reportScanError(settings, console, MSG_DUPLICATE_O);
        } else {
            settings.offsetAddress = parseHexOption(settings, console, argument);
            settings.offsetGiven = 1;
        }
        break;
    case 's':
        if (settings.startGiven) {
            reportScanError(settings, console, MSG_DUPLICATE_S);
        } else {
            settings.startAddress = parseHexOption(settings, console, argument);
            settings.startGiven = 1;
        }
        break;
    case 'w':
        if (settings.outputNameGiven) {
            reportScanError(settings, console, MSG_DUPLICATE_W);
        } else {
            settings.outputNameGiven = 1;
            setNameField(settings.outputName, argument + 2, MAX_OUTPUT_NAME);
        }
        break;
    default:  // another letter, or "/" alone
        reportScanError(settings, console, MSG_INVALID_OPTION);
        break;
    }
}

// A file-name argument names the input image and, unless /w came first, the listing. The
// base (the part before the first ".") counts from the argument's first character, so a
// drive or directory in front of the name counts towards the eight characters.
void scanFileName(Settings &settings, ConsoleState &console, const char *argument) {
    size_t baseLength = 0;
    while (argument[baseLength] != '\0' && argument[baseLength] != '.') {
        ++baseLength;
    }
    if (baseLength > MAX_BASE_LENGTH) {
        reportScanError(settings, console, MSG_BAD_FILE_NAME);  // the argument is dropped
        return;
    }
    if (argument[baseLength] == '.') {
        // Cut to the field: a name of 13 characters fills it with no terminator.
        setNameField(settings.inputName, argument, NAME_FIELD);
    } else {
        setNameField(settings.inputName, argument, baseLength);
        appendNameField(settings.inputName, ".bin");
    }
    if (!settings.outputNameGiven) {
        setNameField(settings.outputName, argument, baseLength);
        appendNameField(settings.outputName, ".lst");
    }
}

// An argument is examined through a working copy of its first 19 characters. Nothing in the
// scan looks beyond an argument's 14th character (the 12 characters after "/w", the 13 of
// an input name, the six digits of an address, the nine that already make a base too
// long), so cutting a longer argument gives the same result as examining all of it.
void scanArgument(Settings &settings, ConsoleState &console, const char *argument) {
    char copy[ARGUMENT_COPY_SIZE] = {};
    for (int i = 0; i < ARGUMENT_COPY_SIZE - 1 && argument[i] != '\0'; ++i) {
        copy[i] = argument[i];
    }
    if (copy[0] == '/') {
        scanOption(settings, console, copy);
    } else {
        scanFileName(settings, console, copy);
    }
}

// The start values of the settings and of the input's flags, which a run begins with
// cleared. The record may have served an earlier run (whose input file is closed by now), so
// the listing's outcome flags, which decide the exit status, are cleared as well.
void initialiseSettings(Settings &settings, InputState &input, ListingState &listing) {
    settings = Settings{};
    input = InputState{};
    listing.listingComplete = 0;
    listing.writeError = 0;
    listing.writeErrno = 0;
}

// prepareRun up to the open of the input image: the settings and their checks. RUN_READY
// when the image is to be opened.
int checkArguments(Settings &settings, InputState &input, ListingState &listing,
                   ConsoleState &console, int argc, const char *const *argv) {
    initialiseSettings(settings, input, listing);

    if (argc < MIN_ARGC || argc > MAX_ARGC) {
        printUsage(console);
        return EXIT_COMMAND_LINE_ERROR;
    }

    // Every argument is examined, also after an error, so that all messages show at once.
    for (int i = 1; i < argc; ++i) {
        scanArgument(settings, console, argv[i] != nullptr ? argv[i] : "");
    }
    if (settings.commandLineError) {
        return EXIT_COMMAND_LINE_ERROR;
    }

    if (!settings.startGiven) {
        settings.startAddress = settings.offsetAddress;
    }
    // Both addresses hold at most five hex digits, so the difference cannot overflow.
    if (settings.endAddress - settings.startAddress <= 0) {
        consoleLine(console, MSG_END_NOT_AFTER_START);
        return EXIT_COMMAND_LINE_ERROR;
    }
    if (settings.offsetAddress > settings.startAddress) {
        consoleLine(console, MSG_START_BEFORE_OFFSET);
        return EXIT_COMMAND_LINE_ERROR;
    }

    return RUN_READY;
}

}  // namespace

int32_t parseHexOption(Settings &settings, ConsoleState &console, const char *argument) {
    int32_t value = 0;
    if (argument[0] == '\0' || argument[1] == '\0') {
        return value;
    }
    int digits = 0;
    for (const char *p = argument + 2; *p != '\0'; ++p) {
        const int digit = hexDigitValue(*p);
        if (digit < 0) {
            break;  // any other character ends the number without a message
        }
        value = value * 16 + digit;
        if (++digits > MAX_HEX_DIGITS) {
            reportScanError(settings, console, MSG_TOO_MANY_DIGITS);
            break;
        }
    }
    return value;
}

int prepareRun(Settings &settings, InputState &input, ListingState &listing, ConsoleState &console,
               int argc, const char *const *argv, std::FILE *image) {
    // Files are opened with an explicit binary mode ("rb", "wb"), so the image and the
    // listing pass byte for byte.
    const int status = checkArguments(settings, input, listing, console, argc, argv);
    if (status != RUN_READY) {
        if (image != nullptr) {
            std::fclose(image);
        }
        return status;
    }

    // The field may be full with no terminator: open through a terminated copy.
    char inputName[NAME_FIELD + 1] = {};
    std::memcpy(inputName, settings.inputName, NAME_FIELD);
    bool seekable = true;
    input.inputFile = image != nullptr ? image : openInputImage(inputName, seekable);
    if (input.inputFile == nullptr) {
        consoleLine(console, MSG_INPUT_OPEN_ERROR);
        return EXIT_RUN_FAILED;
    }
    if (!seekable) {
        // Every pass positions the image; one that cannot be positioned ends here, whether
        // or not anything writes into the pipe yet.
        consoleLine(console, MSG_SEEK_ERROR);
        closeListingFile(listing, console);
        closeInputFile(input);
        return EXIT_RUN_FAILED;
    }
    // A listing named after the input image (/wGAME.bin GAME, or the input GAME.lst) is
    // refused by the listing pass, when it would open it; the passes before it run as usual.

    if (settings.startGiven || settings.offsetGiven) {
        settings.headerMode = 0;
    }
    if (settings.headerMode && settings.endAddress < HEADER_LAST_ADDRESS) {
        settings.endAddress = HEADER_LAST_ADDRESS;
    }
    return RUN_READY;
}

int runRomsieve(RunState &rs, int argc, const char *const *argv) {
    RunSummary summary;
    return runRomsieve(rs, argc, argv, RunStreams{}, summary);
}

int runRomsieve(RunState &rs, int argc, const char *const *argv, const RunStreams &streams,
                RunSummary &summary) {
    summary = RunSummary{};
    rs.listing.givenFile = streams.listing;
    int status =
        prepareRun(rs.settings, rs.input, rs.listing, rs.console, argc, argv, streams.image);
    if (status == RUN_READY) {
        consoleLine(rs.console, MSG_BANNER_TITLE);
        consoleLine(rs.console, "");
        runPasses(rs, PROGRAM_PASSES, summary);
        // Closing flushes the listing's last lines; a failure there still spoils it.
        closeListingFile(rs.listing, rs.console);
        closeInputFile(rs.input);
        status = rs.listing.listingComplete && !rs.listing.writeError ? EXIT_LISTING_COMPLETE
                                                                      : EXIT_RUN_FAILED;
    }
    // A given listing stream that the listing pass never took (no code to list, or a run
    // that ended before it).
    if (rs.listing.givenFile != nullptr) {
        std::fclose(rs.listing.givenFile);
        rs.listing.givenFile = nullptr;
    }
    std::fflush(rs.console.stream);
    return status;
}
