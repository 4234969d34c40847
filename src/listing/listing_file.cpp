#include "listing/listing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "state/console.h"
#include "state/files.h"
#include "state/messages.h"
#include "state/signals.h"

namespace {

// The listing this run created, removed when a signal ends the run (removeListingOnSignal):
// a listing cut short has no END line but looks like a listing. It stays registered after
// it is closed, so that a run a signal ends leaves no listing wherever the signal lands,
// even between the last line and the exit: only a run that ends with status 0 leaves one.
char listingBeingWritten[NAME_FIELD + 1];
volatile std::sig_atomic_t listingRegistered = 0;

void removeListingBeingWritten() {
    if (listingRegistered != 0) {
        unlink(listingBeingWritten);
    }
}

// The listing would replace the very file being read: compared by identity, device and
// inode, following links. Only an existing output can be the input.
bool outputIsInput(const Settings &settings) {
    // inputName may fill its field without a terminator.
    char inputName[NAME_FIELD + 1] = {};
    std::memcpy(inputName, settings.inputName, NAME_FIELD);
    // When the names cannot be compared (a failed stat), the output counts as the input,
    // so that a failing file system never lets the image be truncated.
    std::error_code ec;
    const std::filesystem::file_status output = std::filesystem::status(settings.outputName, ec);
    if (output.type() == std::filesystem::file_type::not_found) {
        return false;
    }
    if (ec) {
        return true;
    }
    const bool same = std::filesystem::equivalent(settings.outputName, inputName, ec);
    return ec || same;
}

void reportWriteError(ListingState &listing, ConsoleState &console) {
    if (listing.writeError == 0) {
        listing.writeErrno = errno;  // before the message's own write
    }
    consoleLine(console, MSG_WRITE_ERROR);
    listing.writeError = 1;
}

// Writes the collected bytes in one write and empties the buffer, whether the write worked
// or not, as a stream's flush does. False when the write failed.
bool writeCollected(ListingState &listing) {
    const size_t length = static_cast<size_t>(listing.listingPending);
    listing.listingPending = 0;
    return length == 0 ||
           (std::fwrite(listing.listingBuffer, 1, length, listing.listingFile) == length &&
            std::ferror(listing.listingFile) == 0);
}

// Appends a line to the collected bytes as a fully buffered stream of LISTING_BUFFER_SIZE
// bytes takes it: the line fills the buffer up to its end, the full buffer is written, and
// the rest of the line starts the buffer again. When the write fails, the lines in the
// buffer and this line are lost.
bool collectLine(ListingState &listing, size_t length) {
    const size_t room = static_cast<size_t>(LISTING_BUFFER_SIZE - listing.listingPending);
    const size_t first = length < room ? length : room;
    std::memcpy(listing.listingBuffer + listing.listingPending, listing.lineBuffer, first);
    listing.listingPending += static_cast<int32_t>(first);
    if (first == length) {
        return true;
    }
    if (!writeCollected(listing)) {
        return false;
    }
    std::memcpy(listing.listingBuffer, listing.lineBuffer + first, length - first);
    listing.listingPending = static_cast<int32_t>(length - first);
    return true;
}

}  // namespace

void removeListingOnSignal() { installSignalCleanup(removeListingBeingWritten); }

bool openListingFile(const Settings &settings, ListingState &listing, ConsoleState &console) {
    listing.listingFile = nullptr;
    if (listing.givenFile != nullptr) {
        // The caller chose where the listing goes, and made sure it is not the image.
        listing.listingFile = listing.givenFile;
        listing.givenFile = nullptr;
    } else if (!outputIsInput(settings)) {
        // Not waiting for a reader: a named pipe that no one reads cannot be opened (ENXIO).
        // Once open, the listing is written as to any file, waiting where a pipe is full.
        CleanupSignalsHeld held;
        mode_t type = 0;
        int fd = openWithoutWaiting(settings.outputName, O_WRONLY | O_CREAT | O_TRUNC, type);
        if (fd >= 0 && !makeBlocking(fd)) {
            close(fd);
            fd = -1;
        }
        listing.listingFile = streamOf(fd, "wb");
        if (listing.listingFile != nullptr && type == S_IFREG) {
            std::memcpy(listingBeingWritten, settings.outputName, NAME_FIELD);
            listingBeingWritten[NAME_FIELD] = '\0';
            listingRegistered = 1;
        }
    }
    if (listing.listingFile == nullptr) {
        consoleLine(console, MSG_OUTPUT_OPEN_ERROR);
        return false;
    }
    collectListingLines(listing);
    return true;
}

void collectListingLines(ListingState &listing) {
    std::setvbuf(listing.listingFile, nullptr, _IONBF, 0);
    listing.listingPending = 0;
    listing.listingCollecting = 1;
}

bool writeListingText(ListingState &listing, ConsoleState &console, size_t length) {
    // A failed write leaves the stream's error indicator set; it is cleared, so that each
    // later line is judged by its own write. An unbuffered stream's flush failure shows as
    // a short count, a line-buffered one's as the indicator.
    bool failed = true;
    if (listing.listingFile != nullptr) {
        if (listing.listingCollecting != 0) {
            failed = !collectLine(listing, length);
        } else {
            failed = std::fwrite(listing.lineBuffer, 1, length, listing.listingFile) != length ||
                     std::ferror(listing.listingFile) != 0;
        }
        if (failed) {
            std::clearerr(listing.listingFile);
        }
    }
    if (failed) {
        reportWriteError(listing, console);
    }
    return !failed;
}

void closeListingFile(ListingState &listing, ConsoleState &console) {
    if (listing.listingFile != nullptr) {
        bool failed = listing.listingCollecting != 0 && !writeCollected(listing);
        if (std::fflush(listing.listingFile) != 0) {
            failed = true;
        }
        if (std::fclose(listing.listingFile) != 0) {
            failed = true;
        }
        listing.listingFile = nullptr;
        if (failed) {
            reportWriteError(listing, console);
            listing.listingComplete = 0;
        }
    }
    listing.listingCollecting = 0;
    listing.listingPending = 0;
}
