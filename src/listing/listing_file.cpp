#include "listing/listing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
bool outputIsInput(const RunState &rs) {
    // inputName may fill its field without a terminator.
    char inputName[NAME_FIELD + 1] = {};
    std::memcpy(inputName, rs.settings.inputName, NAME_FIELD);
    // When the names cannot be compared (a failed stat), the output counts as the input,
    // so that a failing file system never lets the image be truncated.
    std::error_code ec;
    const std::filesystem::file_status output = std::filesystem::status(rs.settings.outputName, ec);
    if (output.type() == std::filesystem::file_type::not_found) {
        return false;
    }
    if (ec) {
        return true;
    }
    const bool same = std::filesystem::equivalent(rs.settings.outputName, inputName, ec);
    return ec || same;
}

void reportWriteError(RunState &rs) {
    consoleLine(rs, MSG_WRITE_ERROR);
    rs.listing.writeError = 1;
}

// Writes the collected bytes in one write and empties the buffer, whether the write worked
// or not, as a stream's flush does. False when the write failed.
bool writeCollected(RunState &rs) {
    const size_t length = static_cast<size_t>(rs.listing.listingPending);
    rs.listing.listingPending = 0;
    return length == 0 ||
           (std::fwrite(rs.listing.listingBuffer, 1, length, rs.listing.listingFile) == length &&
            std::ferror(rs.listing.listingFile) == 0);
}

// Appends a line to the collected bytes as a fully buffered stream of LISTING_BUFFER_SIZE
// bytes takes it: the line fills the buffer up to its end, the full buffer is written, and
// the rest of the line starts the buffer again. When the write fails, the lines in the
// buffer and this line are lost.
bool collectLine(RunState &rs, size_t length) {
    const size_t room = static_cast<size_t>(LISTING_BUFFER_SIZE - rs.listing.listingPending);
    const size_t first = length < room ? length : room;
    std::memcpy(rs.listing.listingBuffer + rs.listing.listingPending, rs.listing.lineBuffer, first);
    rs.listing.listingPending += static_cast<int32_t>(first);
    if (first == length) {
        return true;
    }
    if (!writeCollected(rs)) {
        return false;
    }
    std::memcpy(rs.listing.listingBuffer, rs.listing.lineBuffer + first, length - first);
    rs.listing.listingPending = static_cast<int32_t>(length - first);
    return true;
}

}  // namespace

void removeListingOnSignal() { installSignalCleanup(removeListingBeingWritten); }

bool openListingFile(RunState &rs) {
    rs.listing.listingFile = nullptr;
    if (!outputIsInput(rs)) {
        // Not waiting for a reader: a named pipe that no one reads cannot be opened (ENXIO).
        // Once open, the listing is written as to any file, waiting where a pipe is full.
        CleanupSignalsHeld held;
        mode_t type = 0;
        int fd = openWithoutWaiting(rs.settings.outputName, O_WRONLY | O_CREAT | O_TRUNC, type);
        if (fd >= 0 && !makeBlocking(fd)) {
            close(fd);
            fd = -1;
        }
        rs.listing.listingFile = streamOf(fd, "wb");
        if (rs.listing.listingFile != nullptr && type == S_IFREG) {
            std::memcpy(listingBeingWritten, rs.settings.outputName, NAME_FIELD);
            listingBeingWritten[NAME_FIELD] = '\0';
            listingRegistered = 1;
        }
    }
    if (rs.listing.listingFile == nullptr) {
        consoleLine(rs, MSG_OUTPUT_OPEN_ERROR);
        return false;
    }
    collectListingLines(rs);
    return true;
}

void collectListingLines(RunState &rs) {
    std::setvbuf(rs.listing.listingFile, nullptr, _IONBF, 0);
    rs.listing.listingPending = 0;
    rs.listing.listingCollecting = 1;
}

bool writeListingText(RunState &rs, size_t length) {
    // A failed write leaves the stream's error indicator set; it is cleared, so that each
    // later line is judged by its own write. An unbuffered stream's flush failure shows as
    // a short count, a line-buffered one's as the indicator.
    bool failed = true;
    if (rs.listing.listingFile != nullptr) {
        if (rs.listing.listingCollecting != 0) {
            failed = !collectLine(rs, length);
        } else {
            failed =
                std::fwrite(rs.listing.lineBuffer, 1, length, rs.listing.listingFile) != length ||
                std::ferror(rs.listing.listingFile) != 0;
        }
        if (failed) {
            std::clearerr(rs.listing.listingFile);
        }
    }
    if (failed) {
        reportWriteError(rs);
    }
    return !failed;
}

void closeListingFile(RunState &rs) {
    if (rs.listing.listingFile != nullptr) {
        bool failed = rs.listing.listingCollecting != 0 && !writeCollected(rs);
        if (std::fflush(rs.listing.listingFile) != 0) {
            failed = true;
        }
        if (std::fclose(rs.listing.listingFile) != 0) {
            failed = true;
        }
        rs.listing.listingFile = nullptr;
        if (failed) {
            reportWriteError(rs);
            rs.listing.listingComplete = 0;
        }
    }
    rs.listing.listingCollecting = 0;
    rs.listing.listingPending = 0;
}
