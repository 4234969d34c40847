// Closing the run's files.
#pragma once

#include "state/run_state.h"

// Closes the listing file and the input file, whichever are open. The listing's last
// buffered lines reach the file only here: when that final flush or the close fails, the
// write-error message is printed, writeError is set and the listing does not count as
// complete.
void closeAllFiles(RunState &rs);
