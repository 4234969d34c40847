/*
 * Wraps a POSIX file descriptor so that a regular file can be read in full requests and cut into
 * lines. LineReader::next() searches its buffer for a line end and, when there is none, moves the
 * unread part (start_ to end_) to the front and fills up through InputFile::read(). A short count
 * from read() means the end of the file, and next() and skipRest() both rest on that. The line
 * handed out is a view into the buffer, good until the following call.
 */
#include "export/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string errnoText(int number) { return std::strerror(number != 0 ? number : EIO); }

}  // namespace

InputFile::~InputFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// fd_ and size_ are set last, so a failed call leaves the object as it was; the failures after
// ::open() close the descriptor themselves.
bool InputFile::open(const std::string &path, std::string &reason) {
    // O_NONBLOCK: opening a named pipe that no one writes to returns at once instead of
    // waiting for a writer; the file is then refused for what it is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = errnoText(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        reason = errnoText(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
        close(fd);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        reason = errnoText(errno);
        close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<long>(st.st_size);
    return true;
}

long InputFile::read(void *into, size_t length, std::string &reason) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd_, static_cast<char *>(into) + done, length - done);
        // A signal that came before any byte is no error: the same request is made again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            reason = "read error: " + errnoText(errno);
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

bool LineReader::skipRest(std::string &reason) {
    while (!atEnd_) {
        const long n = file_.read(buffer_, sizeof buffer_, reason);
        if (n < 0) {
            return false;
        }
        // Set before the search: when the line end lies in the last piece, next() still gives the
        // bytes behind it before it reports the end.
        atEnd_ = static_cast<size_t>(n) < sizeof buffer_;
        if (const void *lf = std::memchr(buffer_, '\n', static_cast<size_t>(n)); lf != nullptr) {
            start_ = static_cast<size_t>(static_cast<const char *>(lf) - buffer_) + 1;
            end_ = static_cast<size_t>(n);
            return true;
        }
    }
    start_ = end_ = 0;
    return true;
}

bool LineReader::next(std::string_view &line, std::string &reason) {
    overlong_ = false;
    while (true) {
        if (const void *lf = std::memchr(buffer_ + start_, '\n', end_ - start_); lf != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const char *>(lf) - buffer_);
            size_t length = at - start_;
            // length still counts a CR here, so 4097 bytes pass when the last is CR (leaving
            // 4096), while 4097 without one are too long.
            if (length > MAX_LINE + 1 || (length == MAX_LINE + 1 && buffer_[at - 1] != '\r')) {
                ++lineNumber_;
                if (skipLong_) {
                    start_ = at + 1;
                    overlong_ = true;
                    line = std::string_view();
                    return true;
                }
                reason = "line longer than " + std::to_string(MAX_LINE) + " bytes";
                return false;
            }
            if (length > 0 && buffer_[at - 1] == '\r') {
                --length;
            }
            line = std::string_view(buffer_ + start_, length);
            start_ = at + 1;
            ++lineNumber_;
            return true;
        }
        // 4097 bytes may yet end in CR, so they are not refused here; from 4098 on no CR helps. At
        // most 4097 bytes thus stay, and the read below has room for at least 4095.
        if (end_ - start_ > MAX_LINE + 1) {
            ++lineNumber_;
            if (skipLong_) {
                start_ = end_ = 0;
                overlong_ = true;
                line = std::string_view();
                return skipRest(reason);
            }
            reason = "line longer than " + std::to_string(MAX_LINE) + " bytes";
            return false;
        }
        if (atEnd_) {
            // reason stays untouched at the end of the file, which is how a caller tells it from
            // an error.
            if (start_ == end_) {
                return false;
            }
            // The last line, without a line end.
            size_t length = end_ - start_;
            if (buffer_[end_ - 1] == '\r') {
                --length;
            }
            line = std::string_view(buffer_ + start_, length);
            start_ = end_;
            ++lineNumber_;
            return true;
        }
        std::memmove(buffer_, buffer_ + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        const long n = file_.read(buffer_ + end_, sizeof buffer_ - end_, reason);
        if (n < 0) {
            ++lineNumber_;
            return false;
        }
        // A short read is the end of the file (read() fills the whole request otherwise).
        atEnd_ = static_cast<size_t>(n) < sizeof buffer_ - end_;
        end_ += static_cast<size_t>(n);
    }
}
