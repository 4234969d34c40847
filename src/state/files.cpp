/*
 * Turns a file name or a block of memory into a stdio stream for the input image. A named file is
 * opened without waiting and its kind checked, and only one that can seek is made blocking again
 * before fdopen wraps it. A memory image gets the same interface through fopencookie, whose
 * callbacks share one heap record that the stream owns until fclose.
 */
#include "state/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

int openWithoutWaiting(const char *name, int flags, mode_t &type) {
    // The mode 0666 counts only when flags holds O_CREAT, and the umask still narrows it.
    const int fd = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    type = st.st_mode & S_IFMT;
    return fd;
}

bool makeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    // F_SETFL replaces the status flags as a set, so the current ones are read first and only
    // O_NONBLOCK is dropped.
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

std::FILE *streamOf(int fd, const char *mode) {
    std::FILE *file = fd < 0 ? nullptr : fdopen(fd, mode);
    if (file == nullptr && fd >= 0) {
        close(fd);
    }
    return file;
}

std::FILE *openInputImage(const char *name, bool &seekable) {
    mode_t type = 0;
    int fd = openWithoutWaiting(name, O_RDONLY, type);
    seekable = true;
    if (fd >= 0 && type != S_IFREG && type != S_IFDIR) {
        // A named pipe or a terminal cannot seek, and is never read: a read would wait for
        // a writer, or find nothing yet and take the image for empty. A device that can
        // seek (/dev/zero) is read as it gives its bytes.
        seekable = lseek(fd, 0, SEEK_CUR) != -1;
    }
    // With fd set to -1, streamOf returns null, so this failure looks like a failed open.
    if (fd >= 0 && seekable && !makeBlocking(fd)) {
        close(fd);
        fd = -1;
    }
    return streamOf(fd, "rb");
}

namespace {

// The bytes of a memory image and the position of its stream.
struct MemoryImage {
    const uint8_t *bytes;
    size_t size;
    size_t position;
};

ssize_t readMemoryImage(void *cookie, char *buffer, size_t length) {
    MemoryImage &image = *static_cast<MemoryImage *>(cookie);
    // The comparison keeps the unsigned subtraction from wrapping: at position 20 of 16 bytes,
    // left is 0 and the read reports the end.
    const size_t left = image.position < image.size ? image.size - image.position : 0;
    const size_t count = length < left ? length : left;
    std::memcpy(buffer, image.bytes + image.position, count);
    image.position += count;
    return static_cast<ssize_t>(count);
}

int seekMemoryImage(void *cookie, off64_t *offset, int whence) {
    MemoryImage &image = *static_cast<MemoryImage *>(cookie);
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(image.position)
                                              : static_cast<off64_t>(image.size);
    // Only a target before byte 0 is refused: with 16 bytes and SEEK_END, -16 lands on 0 and -17
    // fails.
    if (*offset < -base) {
        errno = EINVAL;
        return -1;
    }
    image.position = static_cast<size_t>(base + *offset);
    *offset = static_cast<off64_t>(image.position);
    return 0;
}

// Runs on fclose and frees the record alone; the image bytes stay the caller's.
int closeMemoryImage(void *cookie) {
    delete static_cast<MemoryImage *>(cookie);
    return 0;
}

}  // namespace

std::FILE *openMemoryImage(const uint8_t *bytes, size_t size) {
    MemoryImage *image = new (std::nothrow) MemoryImage{bytes, size, 0};
    if (image == nullptr) {
        return nullptr;
    }
    const cookie_io_functions_t functions = {readMemoryImage, nullptr, seekMemoryImage,
                                             closeMemoryImage};
    std::FILE *stream = fopencookie(image, "rb", functions);
    if (stream == nullptr) {
        // Without a stream no close callback will run, so the record is freed here.
        delete image;
    }
    return stream;
}

void closeInputFile(InputState &input) {
    if (input.inputFile != nullptr) {
        std::fclose(input.inputFile);
        // Clearing the pointer makes a repeated call do nothing.
        input.inputFile = nullptr;
    }
}
