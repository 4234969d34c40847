#include "state/files.h"

#include "state/console.h"
#include "state/messages.h"

bool writeCollectedListing(RunState &rs) {
    const size_t length = static_cast<size_t>(rs.listingPending);
    rs.listingPending = 0;
    if (length == 0) {
        return true;
    }
    return std::fwrite(rs.listingBuffer, 1, length, rs.listingFile) == length &&
           std::ferror(rs.listingFile) == 0;
}

void closeAllFiles(RunState &rs) {
    if (rs.listingFile != nullptr) {
        bool failed = rs.listingCollecting != 0 && !writeCollectedListing(rs);
        if (std::fflush(rs.listingFile) != 0) {
            failed = true;
        }
        if (std::fclose(rs.listingFile) != 0) {
            failed = true;
        }
        rs.listingFile = nullptr;
        if (failed) {
            consoleLine(rs, MSG_WRITE_ERROR);
            rs.writeError = 1;
            rs.listingComplete = 0;
        }
    }
    rs.listingCollecting = 0;
    rs.listingPending = 0;
    if (rs.inputFile != nullptr) {
        std::fclose(rs.inputFile);
        rs.inputFile = nullptr;
    }
}
