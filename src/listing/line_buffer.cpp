#include "listing/line_buffer.h"

#include <cstring>

#include "state/files.h"

namespace {

// Appends a line of length bytes to the lines collected for the listing file, as a fully
// buffered stream of LISTING_BUFFER_SIZE bytes takes it: the line fills the buffer up to its
// end, the full buffer is written, and the rest of the line starts the buffer again. The
// file therefore receives the same bytes in the same writes as from such a stream, and a
// full or failing device is learned at the same line: when the write fails, the lines in the
// buffer and this line are lost.
bool collectLine(RunState &rs, size_t length) {
    char *out = rs.listingBuffer + rs.listingPending;
    const size_t room = static_cast<size_t>(LISTING_BUFFER_SIZE - rs.listingPending);
    if (length <= room) {
        std::memcpy(out, rs.lineBuffer, length);
        rs.listingPending += static_cast<int32_t>(length);
        return true;
    }
    std::memcpy(out, rs.lineBuffer, room);
    rs.listingPending = LISTING_BUFFER_SIZE;
    if (!writeCollectedListing(rs)) {
        return false;
    }
    std::memcpy(rs.listingBuffer, rs.lineBuffer + room, length - room);
    rs.listingPending = static_cast<int32_t>(length - room);
    return true;
}

}  // namespace

void collectListingLines(RunState &rs) {
    // The stream itself keeps no buffer, so nothing is copied twice.
    std::setvbuf(rs.listingFile, nullptr, _IONBF, 0);
    rs.listingPending = 0;
    rs.listingCollecting = 1;
}

int writeEndedLine(RunState &rs, size_t length) {
    // Once the listing pass has opened the file, the lines collect in the run's listing
    // buffer and reach the unbuffered stream a full buffer at a time; a full or failing
    // device is learned at the line whose bytes make the buffer go out, or at the final
    // write in closeAllFiles. Otherwise (a stream set up by someone else) each line goes to
    // the stream in one fwrite: a flush failure shows as a short count and, for a
    // line-buffered stream whose fwrite reports the full count, as the error indicator. The
    // indicator is cleared again after a failure, so that each later line is judged by its
    // own write.
    bool failed = true;
    if (rs.listingFile != nullptr) {
        if (rs.listingCollecting != 0) {
            failed = !collectLine(rs, length);
        } else {
            failed = std::fwrite(rs.lineBuffer, 1, length, rs.listingFile) != length ||
                     std::ferror(rs.listingFile) != 0;
        }
        // Only a failed write sets an indicator of an output stream (it never meets an end
        // of file), so clearing is needed only then.
        if (failed) {
            std::clearerr(rs.listingFile);
        }
    }
    if (failed) {
        consoleLine(rs, MSG_WRITE_ERROR);
        rs.writeError = 1;
        return 0;
    }
    rs.lineCount += 1;
    consoleCounter(rs, FMT_LINE_PROGRESS, static_cast<int>(rs.lineCount));
    return 1;
}

std::array<char, 4> hexDigits4(uint16_t v) {
    std::array<char, 4> digits{};
    for (int i = 0; i < 4; ++i) {
        int n = (v >> (12 - 4 * i)) & 0xF;
        digits[static_cast<size_t>(i)] = static_cast<char>(n < 10 ? '0' + n : 'A' + (n - 10));
    }
    return digits;
}

// Shared by both widths: digits are the last `width` of the four, and the counts include
// characters that appendChar refused.
int16_t writeHexDigitsNearTheLimit(RunState &rs, char prefix, uint16_t v, int width,
                                   char suffix) {
    int count = 0;
    if (prefix != 0 && prefix != '0') {
        appendChar(rs, prefix);
        ++count;
    }
    std::array<char, 4> digits = hexDigits4(v);
    const char *first = digits.data() + (4 - width);
    // A prefix of '0' marks a constant: the assembler needs a leading 0 only in front of
    // a letter digit.
    if (prefix == '0' && first[0] >= 'A' && first[0] <= 'F') {
        appendChar(rs, '0');
        ++count;
    }
    for (int i = 0; i < width; ++i) {
        appendChar(rs, first[i]);
    }
    count += width;
    if (suffix != 0) {
        appendChar(rs, suffix);
        ++count;
    }
    return static_cast<int16_t>(count);
}

int writeRuleLine(RunState &rs) {
    appendChar(rs, ';');
    for (int i = 0; i < 70; ++i) {
        appendChar(rs, '-');
    }
    return endLine(rs);
}
