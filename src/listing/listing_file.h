// The listing file, from opening to closing. The listing pass opens the listing; its lines
// collect in the run's listing buffer and reach the unbuffered stream in writes of the whole
// buffer, so that a full or failing device is learned at the line whose bytes make the
// buffer go out, or at the final write in closeListingFile. Every failed write is reported
// here, once per failed write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "state/run_state.h"

// From now on, a run that SIGINT, SIGTERM or SIGHUP ends removes the listing file it was
// writing (a regular file it opened for the listing and has not closed yet); the signal
// then ends the process. For the program's own process only.
void removeListingOnSignal();

// Opens the listing file named outputName for writing and collects its lines. Never the
// image being read (romsieve game.lst, or a link to the image): such an output is reported
// as a listing that cannot be opened, as is a failed open. Returns false then. A stream the
// caller gave (ListingState::givenFile) is taken instead, as it is.
bool openListingFile(const Settings &settings, ListingState &listing, ConsoleState &console);

// Collects the lines for the already open listingFile from now on; the stream itself keeps
// no buffer, so nothing is copied twice.
void collectListingLines(ListingState &listing);

// writeListingLine for what its inline part does not take.
bool writeListingText(ListingState &listing, ConsoleState &console, size_t length);

// A line of up to LISTING_COPY_BLOCK bytes is copied into the listing's buffer as one fixed
// block when the buffer has as much room; the bytes behind the line are overwritten by the
// next lines and never written out.
constexpr size_t LISTING_COPY_BLOCK = 64;
static_assert(LISTING_COPY_BLOCK <= LINE_BUFFER_SIZE);

// Writes the first length bytes of lineBuffer, a whole line, to the listing. Returns false
// when the write failed, after the write-error message. A stream that does not collect
// (set up by someone else) receives each line in one fwrite. Inline for the usual line:
// short, collected, with room to spare in the buffer.
inline bool writeListingLine(ListingState &listing, ConsoleState &console, size_t length) {
    if (listing.listingCollecting != 0 && length <= LISTING_COPY_BLOCK &&
        listing.listingPending <= LISTING_BUFFER_SIZE - static_cast<int>(LISTING_COPY_BLOCK)) {
        std::memcpy(listing.listingBuffer + listing.listingPending, listing.lineBuffer,
                    LISTING_COPY_BLOCK);
        listing.listingPending += static_cast<int32_t>(length);
        return true;
    }
    return writeListingText(listing, console, length);
}

// Closes the listing file, if it is open. The listing's last collected or buffered lines
// reach the file only here: when that final write, the flush or the close fails, the
// write-error message is printed, writeError is set and the listing does not count as
// complete.
void closeListingFile(ListingState &listing, ConsoleState &console);
