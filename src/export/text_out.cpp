/*
 * Moves what the put calls have buffered into the string or FILE, and forms hex digits through
 * put.
 */
#include "export/text_out.h"

#include <cerrno>

#include "state/hex.h"

void TextOut::writeOut(const char *data, size_t size) {
    if (size == 0 || errorNumber_ != 0) {
        return;
    }
    if (text_ != nullptr) {
        text_->append(data, size);
        return;
    }
    // A short fwrite may leave errno unset, so a stale value is cleared and EIO stands in.
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) {
        errorNumber_ = errno != 0 ? errno : EIO;
    }
}

bool TextOut::flush() {
    writeOut(buffer_, used_);
    // Emptied even after a failure, because put relies on flush to make room.
    used_ = 0;
    return errorNumber_ == 0;
}

void putHex8(TextOut &out, unsigned value) {
    char t[2];
    putHex(t, 0, value, 2, 0);
    out.put(t[0]);
    out.put(t[1]);
}

void putHex16(TextOut &out, unsigned value) {
    putHex8(out, (value >> 8) & 0xFF);
    putHex8(out, value & 0xFF);
}
