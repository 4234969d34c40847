#include "listing/line_buffer.h"

#include <cstring>

#include "state/console.h"
#include "state/messages.h"

int endLine(RunState &rs) {
    appendChar(rs, '\r');
    appendChar(rs, '\n');
    appendChar(rs, '\0');
    rs.lineLength = 0;

    // One fwrite per line into the stream's buffer; the system call happens only when the
    // buffer fills. A full or failing device is therefore learned here, at the fwrite that
    // triggers that flush, or at the final flush in closeAllFiles; the lines that sat in a
    // buffer whose flush failed are lost with it. The flush failure shows as a short count
    // and, for a line-buffered stream whose fwrite reports the full count, as the error
    // indicator; that is cleared again so that each later line is judged by its own write.
    size_t length = std::strlen(rs.lineBuffer);
    bool failed = true;
    if (rs.listingFile != nullptr) {
        failed = std::fwrite(rs.lineBuffer, 1, length, rs.listingFile) != length ||
                 std::ferror(rs.listingFile) != 0;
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
