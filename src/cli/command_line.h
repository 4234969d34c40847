// The program's entry: command line, file names, address checks, banner, passes, closing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/pass_driver.h"
#include "state/run_state.h"

// Exit statuses of the program.
inline constexpr int EXIT_LISTING_COMPLETE = 0;    // the listing was written whole, up to "\tEND"
inline constexpr int EXIT_COMMAND_LINE_ERROR = 1;  // usage text, or the arguments were refused
inline constexpr int EXIT_RUN_FAILED = 2;          // any other run without a complete listing

// Result of prepareRun when the settings are valid and the input image is open.
inline constexpr int RUN_READY = -1;

// Each argument is examined through a working copy of this size (19 characters and a
// terminator).
inline constexpr int ARGUMENT_COPY_SIZE = 20;

// Value of the hexadecimal digits from the argument's third character on (at most five).
int32_t parseHexOption(Settings &settings, ConsoleState &console, const char *argument);

// Everything before the banner: sets the settings to their start values, checks the argument
// count (usage text), scans every argument, checks the addresses, opens the input image and
// decides header mode. Returns RUN_READY when the passes can run, otherwise the exit status
// of a run that ends here (its message already printed, no file left open). image, when
// given, is read in place of the file the arguments name (which is then never opened): a
// stream that seeks as a regular file does, which the run owns from here on (closed on a
// return other than RUN_READY, as the input file is after the passes).
int prepareRun(Settings &settings, InputState &input, ListingState &listing, ConsoleState &console,
               int argc, const char *const *argv, std::FILE *image = nullptr);

// One whole run for the given arguments (argv[0] is the program name). Returns the exit
// status for the process.
int runRomsieve(RunState &rs, int argc, const char *const *argv);

// Streams a caller that runs the program in-process opens itself, in place of the files the
// arguments name; the names still stand in the settings (the listing's title shows the input
// name). The run owns both and closes them, whether or not it used them.
struct RunStreams {
    std::FILE *image = nullptr;    // read as the input image: it must seek as a file does
    std::FILE *listing = nullptr;  // written as the listing, instead of creating its file
};

// A whole run as above, over the given streams, with the figures of its summary lines.
int runRomsieve(RunState &rs, int argc, const char *const *argv, const RunStreams &streams,
                RunSummary &summary);
