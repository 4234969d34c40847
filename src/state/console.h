// Every console text of a run goes through these routines, to the stream the run owns
// (RunState::console). The texts are Shift_JIS bytes (state/messages.h). Progress counters
// end in CR without LF; they stay in the stream's buffer until it fills or, at most 100 ms
// after the last flush, the routines flush it, so a pass prints thousands of them without
// a system call each and a terminal still shows them while the pass runs.
#pragma once

#include "state/run_state.h"

// Writes text exactly as it stands.
void consoleText(RunState &rs, const char *text);

// Writes text followed by one line feed.
void consoleLine(RunState &rs, const char *text);

// printf-style output, for the counters and summary lines. The directives %d and %x with an
// optional "0" flag and width, %s and %% are formatted here; any other format goes to
// vfprintf. The bytes are those of printf either way.
void consolePrintf(RunState &rs, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The same as consolePrintf for a format with one %d directive, with or without a "0"
// flag and a one-digit width, such as the progress counters ("F[%04d]\r"): printed for
// every listing line and table entry, so without a variable argument list. Any other
// format goes to consolePrintf.
void consoleCounter(RunState &rs, const char *format, int value);

// Gives the console stream the run's fixed buffer, fully buffered: called before the first
// message. The console routines still flush at least every 100 ms while they write, so that
// the counters show on a terminal.
void bufferConsole(RunState &rs);

// Flushes and closes the console stream, which must not outlive the run's buffer.
void closeConsole(RunState &rs);
