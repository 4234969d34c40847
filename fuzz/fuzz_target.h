// What the fuzz target shares with its replay driver: the furthest pass and the console
// messages that the inputs reached.
#pragma once

#include <cstddef>

#include "state/messages.h"

struct FuzzMessage {
    const char *name;
    const char *text;  // a part of the console text that only this message writes
    bool reachable;    // false: only a failing system call leads to it
};

inline constexpr FuzzMessage FUZZ_MESSAGES[] = {
    {"duplicate /d", MSG_DUPLICATE_D, true},
    {"duplicate /e", MSG_DUPLICATE_E, true},
    {"duplicate /o", MSG_DUPLICATE_O, true},
    {"duplicate /s", MSG_DUPLICATE_S, true},
    {"duplicate /w", MSG_DUPLICATE_W, true},
    {"invalid option", MSG_INVALID_OPTION, true},
    {"too many digits", MSG_TOO_MANY_DIGITS, true},
    {"bad file name", MSG_BAD_FILE_NAME, true},
    {"end not after start", MSG_END_NOT_AFTER_START, true},
    {"start before offset", MSG_START_BEFORE_OFFSET, true},
    {"input open error", MSG_INPUT_OPEN_ERROR, true},
    {"banner", MSG_BANNER_TITLE, true},
    {"usage", MSG_USAGE_7, true},
    {"seek error", MSG_SEEK_ERROR, false},
    {"read error", MSG_READ_ERROR, true},
    {"BL table full", MSG_BL_TABLE_FULL, true},
    {"M table full", MSG_M_TABLE_FULL, true},
    {"empty input", MSG_EMPTY_INPUT, true},
    {"write error", MSG_WRITE_ERROR, true},
    {"no analysis", FMT_NO_ANALYSIS + 4, true},  // the text behind "[%s]"
    {"find the start address", MSG_FIND_START_ADDRESS, true},
    {"output open error", MSG_OUTPUT_OPEN_ERROR, true},
    {"trace summary", " Check block ---- [", true},
    {"block summary", " Program block -- [", true},
    {"address summary", " Address data --- [", true},
    {"listing summary", " File out line -- [", true},
};
inline constexpr size_t FUZZ_MESSAGE_COUNT = sizeof FUZZ_MESSAGES / sizeof FUZZ_MESSAGES[0];

// The highest pass number any input reached.
extern int fuzzHighestPass;
// Set by the replay driver: the console of each run goes to a file that is searched for the
// messages above, and fuzzMessagesSeen tells which ones some input printed.
extern bool fuzzCaptureConsole;
extern bool fuzzMessagesSeen[FUZZ_MESSAGE_COUNT];
