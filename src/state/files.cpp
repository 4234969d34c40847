#include "state/files.h"

#include "state/console.h"
#include "state/messages.h"

void closeAllFiles(RunState &rs) {
    if (rs.listingFile != nullptr) {
        bool failed = std::fflush(rs.listingFile) != 0;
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
    if (rs.inputFile != nullptr) {
        std::fclose(rs.inputFile);
        rs.inputFile = nullptr;
    }
}
