// Closing the run's files.
#pragma once

#include "state/run_state.h"

// Writes the listing lines collected in listingBuffer (listingPending bytes) to the listing
// file in one write and empties the buffer, whether the write worked or not, as a stream's
// flush does. Returns false when the write failed (the stream's error indicator is left
// for the caller).
bool writeCollectedListing(RunState &rs);

// Closes the listing file and the input file, whichever are open. The listing's last
// collected or buffered lines reach the file only here: when that final write, flush or the
// close fails, the write-error message is printed, writeError is set and the listing does
// not count as complete.
void closeAllFiles(RunState &rs);
