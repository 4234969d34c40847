// Every console text of a run goes through these routines, to the stream the run owns
// (RunState::console). The texts are Shift_JIS bytes (state/messages.h). Progress counters
// end in CR without LF; they stay in the stream's buffer until it fills or a line feed
// flushes a terminal, so a pass prints thousands of them without a system call each.
#pragma once

#include "state/run_state.h"

// Writes text exactly as it stands.
void consoleText(RunState &rs, const char *text);

// Writes text followed by one line feed.
void consoleLine(RunState &rs, const char *text);

// printf-style output, for the counters and summary lines.
void consolePrintf(RunState &rs, const char *format, ...) __attribute__((format(printf, 2, 3)));
